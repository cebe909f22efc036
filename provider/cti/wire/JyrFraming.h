#pragma once
// JYR message framing: the 32-byte header that starts every CTI message,
// the limits of the buffers that hold messages, and the reader's checks.
//
// Layout of a message: header (32 bytes), fixed part (dwFixedSize bytes),
// variable part (dwVariableSize bytes). Every descriptor offset counts from
// byte 0 of the header. All words are little-endian.
#include <cstddef>
#include <string>

#include "platform/base/Types.h"
#include "provider/cti/wire/JyrResult.h"

inline constexpr DWORD JYR_MAGIC_COOKIE = 0xFFFFDDDD;
inline constexpr DWORD JYR_PROTOCOL_VERSION = 0x000C0000;
inline constexpr DWORD JYR_HEADER_SIZE = 32;
inline constexpr DWORD JYR_DUMMY_HEADER_SIZE = 8;
inline constexpr DWORD JYR_PDU_NOT_SET = 0xFFFFFFFF;
inline constexpr DWORD JYR_MAX_PDU_NUMBER = 278;
inline constexpr DWORD JYR_HEARTBEAT = 120;

// One request is encoded into one buffer of this size (CCtiMsgBuffer).
inline constexpr size_t JYR_MESSAGE_BUFFER_SIZE = 16384;
// The receiver's raw buffer holds the whole message.
inline constexpr size_t JYR_RECEIVE_BUFFER_SIZE = 50000;
inline constexpr size_t JYR_MAX_RECEIVED_BODY = JYR_RECEIVE_BUFFER_SIZE - JYR_HEADER_SIZE;  // 49968

// Size of a parsed copy that holds any well-formed message of rawLength
// bytes: the decoders align arrays and embedded records to 4 bytes, and each
// aligned item is announced by a descriptor of at least 8 bytes, so the copy
// grows by less than half of the raw length.
constexpr size_t jyrParsedBufferSizeFor(size_t rawLength) { return rawLength + rawLength / 2 + 64; }
// The receiver's parsed buffer: large enough for every message that fits the
// receive buffer.
inline constexpr size_t JYR_PARSED_BUFFER_SIZE = jyrParsedBufferSizeFor(JYR_RECEIVE_BUFFER_SIZE);


struct JYR_DummyHeader {
  DWORD dwLen = 0;   // total length minus 8
  DWORD dwType = 0;  // always 0 from us; not examined on receipt
};

struct JYR_Header {
  JYR_DummyHeader dummyHeader;
  DWORD dwMagicCookie = JYR_MAGIC_COOKIE;
  DWORD dwProtocolVersion = JYR_PROTOCOL_VERSION;
  DWORD dwPDUNumber = JYR_PDU_NOT_SET;
  DWORD dwHeaderSize = JYR_HEADER_SIZE;
  DWORD dwFixedSize = 0;
  DWORD dwVariableSize = 0;

  JYR_Header() = default;
  JYR_Header(DWORD pduNumber, DWORD fixedSize) : dwPDUNumber(pduNumber), dwFixedSize(fixedSize) {}
};

class JyrWriter;
class JyrParser;

// Header byte offsets.
inline constexpr size_t JYR_OFF_LEN = 0;
inline constexpr size_t JYR_OFF_TYPE = 4;
inline constexpr size_t JYR_OFF_MAGIC = 8;
inline constexpr size_t JYR_OFF_VERSION = 12;
inline constexpr size_t JYR_OFF_PDU = 16;
inline constexpr size_t JYR_OFF_HEADER_SIZE = 20;
inline constexpr size_t JYR_OFF_FIXED_SIZE = 24;
inline constexpr size_t JYR_OFF_VARIABLE_SIZE = 28;
inline constexpr size_t JYR_OFF_SEQUENCE = 32;

// Reads the eight words of a header from at least 32 bytes.
JYR_Header jyrReadHeader(const BYTE* bytes);
// Writes the eight words of a header to 32 bytes.
void jyrWriteHeader(const JYR_Header& header, BYTE* bytes);

// Appends dwLen and dwType at the writer's next offset.
DWORD jyrPutDummyHeader(const JYR_Header& header, JyrWriter& out);
// Appends the whole header; the next offset becomes 32. Returns 0.
DWORD jyrPutHeader(const JYR_Header& header, JyrWriter& out);
// The encoder of the base shared by all messages: the header only.
DWORD jyrPutMessage(const JYR_Header& header, JyrWriter& out);

// Encodes the Heartbeat: the bare header (dwFixedSize 0).
DWORD jyrPutHeartbeat(JYR_Header& header, JyrWriter& out);

// Stores dwVariableSize = next - fixedEnd at offset 28 and in the header
// record, and the message length - 8 at offset 0. Returns 0, or
// JYR_RESULT_MESSAGE_TOO_LARGE when anything did not fit the buffer.
DWORD jyrFinishMessage(JYR_Header& header, JyrWriter& out, size_t fixedEnd);

// The header check of a reader: the magic word, and dwLen against the other
// sizes with sums that cannot wrap. The body size is returned through
// bodySize (dwFixedSize + dwVariableSize, 64 bits).
bool jyrIsValidHeader(const JYR_Header& header, uint64_t* bodySize = nullptr);

// "{{0x%08X, 0x%08X}, 0x%08X, ...}" over the eight header words.
std::string jyrHeaderText(const JYR_Header& header);

// Copies the eight header words of the raw message into the parsed message;
// the next offset becomes 32.
DWORD jyrGetHeader(JyrParser& in);
// The base decoder of provider events and of the Heartbeat: next = 32.
DWORD jyrGetMessageBase(JyrParser& in);
