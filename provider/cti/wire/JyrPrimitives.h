#pragma once
// JYR primitive encodings: descriptors, the var-data table, the bounded
// encoder cursor (JyrWriter), the bounded decoder context (JyrParser) and the
// jyrPut*/jyrGet* operations every message encoder and decoder is built from.
//
// ---------------------------------------------------------------------------
// How to write a message
// ---------------------------------------------------------------------------
// Every byte received comes from the network, and every request may carry
// application data. So:
//  * encoders write through a JyrWriter, which never stores outside its
//    buffer; when data does not fit, it remembers the overflow and the
//    encoder's final jyrFinishMessage() returns JYR_RESULT_MESSAGE_TOO_LARGE;
//  * decoders read through a JyrParser, which keeps every copy inside both
//    the received message and the parsed buffer; anything that would leave
//    them marks the message malformed and the decoder returns
//    JYR_RESULT_MALFORMED. Never index the raw or parsed bytes directly.
//
// A request record mirrors the fixed part; each variable item is a
// JYR_VarRef {var-data index, byte or element count} that the builder got
// from a JYR_VarDataTable. Example, the provider close exchange (a request
// with nothing beyond its base, a response with nothing beyond its base),
// and a string field taken from FailureResponse:
//
//   struct ProviderCloseRequest {
//     static constexpr DWORD PDU = 9, FIXED_SIZE = 4, FIXED_END = 36;
//     JYR_Header header{PDU, FIXED_SIZE};
//     DWORD dwSequenceNumber = 0;
//     static void Trace(const JyrMessageView& msg);   // wire-form dumper
//   };
//
//   DWORD jyrPutProviderCloseRequest(ProviderCloseRequest& rec, JyrWriter& out) {
//     jyrPutRequest(rec.header, rec.dwSequenceNumber, out);  // base: header + seq
//     out.SetNext(ProviderCloseRequest::FIXED_END);          // end of fixed part
//     // fields in offset order, e.g. for a string field at offset 40:
//     //   jyrPutStringVar(out, 40, rec.Name, table);
//     return jyrFinishMessage(rec.header, out, ProviderCloseRequest::FIXED_END);
//   }
//
//   // Decoder of a response with a string at 40 (FailureResponse, fixed end 48):
//   DWORD jyrGetFailureResponse(JyrParser& in) {
//     jyrGetResponse(in);                      // copies seq and result, next = 40
//     jyrBeginFixedPart(in, 48);               // checks the length, next = 48
//     jyrGetStringDescriptor(in, 40);          // fixed fields copied as received
//     jyrGetString(in, 40);                    // then items, in descriptor order
//     return jyrFinishParsed(in, 48);          // parsed dwVariableSize; 0 or error
//   }
//
// Fixed fields are copied with jyrGetDWORD/jyrGetCtiLineHandle/... at their
// absolute offset; variable items are then re-based with jyrGetString,
// jyrGetByteArray, jyrGetArray or the structure decoders of
// SharedStructures.h, which read the descriptor already copied to the parsed
// copy and rewrite it to point into the parsed copy. The table entry is
// described in MessageTable.h. Dumpers read a JyrMessageView (bounded).
// ---------------------------------------------------------------------------
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/base/Types.h"
#include "provider/cti/wire/JyrFraming.h"

// Little-endian loads and stores on raw bytes (callers check the bounds).
inline DWORD jyrLoad32(const BYTE* p) {
  return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}
inline WORD jyrLoad16(const BYTE* p) { return WORD(p[0] | p[1] << 8); }
inline void jyrStore32(BYTE* p, DWORD v) {
  p[0] = BYTE(v); p[1] = BYTE(v >> 8); p[2] = BYTE(v >> 16); p[3] = BYTE(v >> 24);
}
inline void jyrStore16(BYTE* p, WORD v) { p[0] = BYTE(v); p[1] = BYTE(v >> 8); }

inline constexpr DWORD JYR_TRUE = 0xFFFFFFFF;
inline constexpr DWORD JYR_FALSE = 0;

// Descriptors as they stand on the wire (8, 12 and 16 bytes).
struct JYR_ByteArray {
  DWORD dwOffset = 0;
  DWORD dwSize = 0;
};
struct JYR_Struct {
  DWORD dwOffset = 0;
  DWORD dwSize = 0;
  DWORD dwFixedSize = 0;  // element count for a boolean array
};
struct JYR_Array {
  DWORD dwOffset = 0;
  DWORD dwSize = 0;
  DWORD dwElementCount = 0;
  DWORD dwElementSize = 0;
};

// In a request record: {var-data index, byte count (strings and blocks) or
// element count (arrays)}. Index 0 is "no data".
struct JYR_VarRef {
  DWORD dwIndex = 0;
  DWORD dwCount = 0;
};

inline constexpr DWORD JYR_VARDATA_FULL = 0xFFFFFFFF;
inline constexpr DWORD JYR_VARDATA_MAX_CAPACITY = 16;

// The index table through which a builder hands variable data to an encoder.
class JYR_VarDataTable {
 public:
  explicit JYR_VarDataTable(DWORD capacity);
  DWORD Capacity() const { return capacity_; }
  DWORD NextIndex() const { return next_; }
  // Stores the pointer in the next slot and returns its index, or
  // JYR_VARDATA_FULL when the table is full (the data is then dropped).
  DWORD Add(const void* data);
  // A present string: {index, strlen + 1}; null gives {0, 0}.
  JYR_VarRef AddString(const char* text);
  // Bytes or array elements: {index, count}; null gives {0, 0}.
  JYR_VarRef AddData(const void* data, DWORD count);
  // Index above the capacity gives null, index 0 gives null.
  const void* Resolve(DWORD index) const;

 private:
  DWORD capacity_;
  DWORD next_ = 1;
  std::array<const void*, JYR_VARDATA_MAX_CAPACITY + 1> slots_{};
};

// The bounded encoder cursor: a message buffer and the next free offset.
class JyrWriter {
 public:
  JyrWriter(BYTE* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  BYTE* Data() const { return buffer_; }
  size_t Capacity() const { return capacity_; }
  size_t Next() const { return next_; }
  void SetNext(size_t next) { next_ = next; }
  bool Overflowed() const { return overflow_; }

  // Bounded stores; a store outside the buffer writes nothing and marks the
  // overflow.
  bool Fits(size_t pos, size_t size) const { return size <= capacity_ && pos <= capacity_ - size; }
  bool Store32(size_t pos, DWORD value);
  bool Store16(size_t pos, WORD value);
  bool StoreBytes(size_t pos, const void* data, size_t size);
  bool Zero(size_t pos, size_t size);
  // Claims size bytes at the next offset (zero-filled); start receives it.
  bool Reserve(size_t size, size_t* start);

 private:
  BYTE* buffer_;
  size_t capacity_;
  size_t next_ = 0;
  bool overflow_ = false;
};

// The IPv6 address as a builder hands it over: 16 bytes, then the port.
struct CtiIPv6Address {
  BYTE address[16] = {};
  DWORD port = 0;
};

// ---- encoders: each returns the position after the field it wrote --------
size_t jyrPutDWORD(JyrWriter& out, size_t pos, DWORD value);
void jyrAppendDWORD(JyrWriter& out, DWORD value);
size_t jyrPutWORD(JyrWriter& out, size_t pos, WORD value);
// 0xFFFFFFFF when the low byte of value is non-zero, else 0.
size_t jyrPutBOOL(JyrWriter& out, size_t pos, DWORD value);
// Low word (vormelId) first, then the high word.
size_t jyrPutHandle(JyrWriter& out, size_t pos, uint64_t handle);
size_t jyrPutHandle(JyrWriter& out, size_t pos, DWORD vormelId, DWORD id);
size_t jyrPutQWORD(JyrWriter& out, size_t pos, uint64_t value);
void jyrAppendQWORD(JyrWriter& out, uint64_t value);
// {next, size} and the size bytes appended; null data or size 0: {0, 0}.
size_t jyrPutString(JyrWriter& out, size_t descPos, const void* data, DWORD size);
size_t jyrPutByteArray(JyrWriter& out, size_t descPos, const void* data, DWORD size);
// The same, taking the data from a record's var-data reference.
size_t jyrPutStringVar(JyrWriter& out, size_t descPos, const JYR_VarRef& ref, const JYR_VarDataTable& table);
size_t jyrPutByteArrayVar(JyrWriter& out, size_t descPos, const JYR_VarRef& ref, const JYR_VarDataTable& table);
// Arrays {next, elementSize x count, count, elementSize}; null or 0: {0,0,0,0}.
size_t jyrPutWordArray(JyrWriter& out, size_t descPos, const WORD* values, DWORD count);
size_t jyrPutDWORDArray(JyrWriter& out, size_t descPos, const DWORD* values, DWORD count);
size_t jyrPutQWORDArray(JyrWriter& out, size_t descPos, const uint64_t* values, DWORD count);
// 12-byte records of three words each (words holds 3 x count values).
size_t jyrPutArray12(JyrWriter& out, size_t descPos, const DWORD* words, DWORD count);
size_t jyrPutWordArrayVar(JyrWriter& out, size_t descPos, const JYR_VarRef& ref, const JYR_VarDataTable& table);
size_t jyrPutDWORDArrayVar(JyrWriter& out, size_t descPos, const JYR_VarRef& ref, const JYR_VarDataTable& table);
// N BOOL32 words, element i true when source byte i (i < min(N, srcCount))
// is non-zero; descriptor {next, 4N, N}. N words are always written.
size_t jyrPutBoolArray(JyrWriter& out, size_t descPos, DWORD elementCount, const BYTE* source, DWORD sourceCount);
// JYR_Struct {b, 28, 12} -> {{b + 12, 16}, port} + 16 address bytes; null: {0,0,0}.
size_t jyrPutIPv6Address(JyrWriter& out, size_t descPos, const CtiIPv6Address* address);
// Item writers for records laid out in the variable part: write at *cursor
// and advance it by 8 (string) or 16 (16-bit array).
void jyrPutStringItem(JyrWriter& out, const JYR_VarRef& ref, size_t* cursor, const JYR_VarDataTable& table);
void jyrPutWordArrayItem(JyrWriter& out, const JYR_VarRef& ref, size_t* cursor, const JYR_VarDataTable& table);

// The bounded decoder context: the received message (bounded by the length
// its header announces) and the parsed copy being built.
class JyrParser {
 public:
  JyrParser(const BYTE* raw, size_t rawLength, BYTE* parsed, size_t parsedCapacity)
      : raw_(raw), rawLength_(rawLength), parsed_(parsed), capacity_(parsedCapacity) {}
  const BYTE* Raw() const { return raw_; }
  size_t RawLength() const { return rawLength_; }
  BYTE* Parsed() const { return parsed_; }
  size_t ParsedCapacity() const { return capacity_; }
  size_t Next() const { return next_; }
  void SetNext(size_t next) { next_ = next; }
  bool Malformed() const { return malformed_; }
  void Fail() { malformed_ = true; }
  DWORD Result() const { return malformed_ ? JYR_RESULT_MALFORMED : 0; }
  // Limits the raw view (the received message may be followed by bytes that
  // are not part of it).
  void SetRawLength(size_t length) { rawLength_ = length; }

  bool RawHas(uint64_t offset, uint64_t size) const { return offset <= rawLength_ && size <= rawLength_ - offset; }
  bool ParsedHas(uint64_t offset, uint64_t size) const { return offset <= capacity_ && size <= capacity_ - offset; }
  // Bounded reads and writes; outside gives 0 / does nothing and marks the
  // message malformed.
  DWORD RawDword(size_t pos) {
    if (!RawHas(pos, 4)) { malformed_ = true; return 0; }
    return jyrLoad32(raw_ + pos);
  }
  DWORD ParsedDword(size_t pos) {
    if (!ParsedHas(pos, 4)) { malformed_ = true; return 0; }
    return jyrLoad32(parsed_ + pos);
  }
  void SetParsedDword(size_t pos, DWORD value) {
    if (!ParsedHas(pos, 4)) { malformed_ = true; return; }
    jyrStore32(parsed_ + pos, value);
  }
  bool Copy(uint64_t rawPos, uint64_t parsedPos, uint64_t size) {
    if (!RawHas(rawPos, size) || !ParsedHas(parsedPos, size)) { malformed_ = true; return false; }
    if (size) std::memmove(parsed_ + parsedPos, raw_ + rawPos, static_cast<size_t>(size));
    return true;
  }
  // Claims size zero-filled bytes at the next offset.
  bool Reserve(uint64_t size, size_t* start) {
    if (!ZeroParsed(next_, size)) return false;
    *start = next_;
    next_ += static_cast<size_t>(size);
    return true;
  }
  bool ZeroParsed(uint64_t pos, uint64_t size) {
    if (!ParsedHas(pos, size)) { malformed_ = true; return false; }
    if (size) std::memset(parsed_ + pos, 0, static_cast<size_t>(size));
    return true;
  }
  void AlignNext() {
    const size_t aligned = (next_ + 3) & ~size_t(3);
    if (aligned > capacity_) { malformed_ = true; return; }
    // The gap is cleared so no byte of an earlier message stays in the copy.
    if (aligned != next_) std::memset(parsed_ + next_, 0, aligned - next_);
    next_ = aligned;
  }

 private:
  const BYTE* raw_;
  size_t rawLength_;
  BYTE* parsed_;
  size_t capacity_;
  size_t next_ = 0;
  bool malformed_ = false;
};

// ---- decoders: copy from the raw message to the same parsed offset --------
size_t jyrGetDWORD(JyrParser& in, size_t pos);
size_t jyrGetWORD(JyrParser& in, size_t pos);
size_t jyrGetQWORD(JyrParser& in, size_t pos);
// Copies `words` consecutive 32-bit words (a run of scalar fields).
size_t jyrGetDWORDs(JyrParser& in, size_t pos, size_t words);
size_t jyrGetCtiDeviceHandle(JyrParser& in, size_t pos);
size_t jyrGetCtiLineHandle(JyrParser& in, size_t pos);
size_t jyrGetCtiCallHandle(JyrParser& in, size_t pos);
size_t jyrGetCtiGlobalCallHandle(JyrParser& in, size_t pos);
size_t jyrGetRtpAddress(JyrParser& in, size_t pos);
size_t jyrGetStringDescriptor(JyrParser& in, size_t pos);
size_t jyrGetByteArrayDescriptor(JyrParser& in, size_t pos);
size_t jyrGetStruct(JyrParser& in, size_t pos);
size_t jyrGetArrayDescriptor(JyrParser& in, size_t pos);

// Item decoders: read the descriptor from the parsed copy at descPos (as
// received), copy the item behind the parsed next offset, rewrite the
// descriptor to point at the copy.
// String: both words non-zero -> size bytes, cut at the first NUL and padded
// with NULs; else {0, 0}. No alignment.
inline void jyrGetString(JyrParser& in, size_t descPos);
// Bytes as they are; {next, size}; no offset test, no alignment.
inline void jyrGetByteArray(JyrParser& in, size_t descPos);
// Aligned to 4; element size 2 or 4 (else an empty array).
inline void jyrGetArray(JyrParser& in, size_t descPos);

constexpr size_t jyrAlign4(size_t x) { return (x + 3) & ~size_t(3); }
// 32 + fixed <= offset <= 32 + fixed + var and size fits behind offset.
inline bool jyrIsInVariablePart(DWORD offset, DWORD size, const JYR_Header& header);
// 1 -> 1, 2 -> 2, anything else -> 0.
constexpr DWORD NormalizeCtiModeValue(DWORD value) { return value == 1 || value == 2 ? value : 0; }

// Message decoder steps: after the base decoder, claim the fixed part
// (checks that the received message holds it; zero-fills the parsed bytes
// not yet copied) and at the end store the parsed dwVariableSize.
void jyrBeginFixedPart(JyrParser& in, size_t fixedEnd);
DWORD jyrFinishParsed(JyrParser& in, size_t fixedEnd);

// ---- the item decoders' bodies, inline: a message of many items (a call
// state event has over forty) pays no call per item ------------------------
inline void jyrGetString(JyrParser& in, size_t descPos) {
  const DWORD offset = in.ParsedDword(descPos);
  const DWORD size = in.ParsedDword(descPos + 4);
  if (in.Malformed()) return;
  if (offset == 0 || size == 0) {
    in.SetParsedDword(descPos, 0);
    in.SetParsedDword(descPos + 4, 0);
    return;
  }
  const size_t start = in.Next();
  if (!in.RawHas(offset, size) || !in.ParsedHas(start, size)) { in.Fail(); return; }
  const BYTE* src = in.Raw() + offset;
  const BYTE* nul = static_cast<const BYTE*>(std::memchr(src, 0, size));
  const size_t text = nul ? size_t(nul - src) : size_t(size);
  std::memmove(in.Parsed() + start, src, text);
  std::memset(in.Parsed() + start + text, 0, size - text);
  in.SetNext(start + size);
  in.SetParsedDword(descPos, static_cast<DWORD>(start));
  in.SetParsedDword(descPos + 4, size);
}

inline void jyrGetByteArray(JyrParser& in, size_t descPos) {
  const DWORD offset = in.ParsedDword(descPos);
  const DWORD size = in.ParsedDword(descPos + 4);
  if (in.Malformed()) return;
  const size_t start = in.Next();
  if (!in.Copy(offset, start, size)) return;
  in.SetNext(start + size);
  in.SetParsedDword(descPos, static_cast<DWORD>(start));
  in.SetParsedDword(descPos + 4, size);
}

inline void jyrGetArray(JyrParser& in, size_t descPos) {
  const DWORD offset = in.ParsedDword(descPos);
  DWORD count = in.ParsedDword(descPos + 8);
  const DWORD elementSize = in.ParsedDword(descPos + 12);
  if (in.Malformed()) return;
  in.AlignNext();
  if (elementSize != 2 && elementSize != 4) count = 0;
  const uint64_t bytes = uint64_t(count) * elementSize;
  const size_t start = in.Next();
  if (!in.Copy(offset, start, bytes)) return;
  in.SetNext(start + static_cast<size_t>(bytes));
  in.SetParsedDword(descPos, static_cast<DWORD>(start));
  in.SetParsedDword(descPos + 4, static_cast<DWORD>(bytes));
  in.SetParsedDword(descPos + 8, count);
  in.SetParsedDword(descPos + 12, elementSize);
}

inline bool jyrIsInVariablePart(DWORD offset, DWORD size, const JYR_Header& header) {
  const uint64_t begin = uint64_t(JYR_HEADER_SIZE) + header.dwFixedSize;
  const uint64_t end = begin + header.dwVariableSize;
  return begin <= offset && offset <= end && size <= end - offset;
}
