#pragma once
// Byte-level helpers of the simulator: little-endian words and a small
// builder for JYR messages, written straight from the header and field
// tables of the protocol so the simulator does not share the client's
// encoders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parlowsim {

constexpr uint32_t kMagicCookie = 0xFFFFDDDD;
constexpr uint32_t kProtocolVersion = 0x000C0000;
constexpr uint32_t kHeaderSize = 32;

// Message numbers the simulator knows.
enum Pdu : uint32_t {
  kFailureResponse = 0,
  kProviderOpenRequest = 3,
  kProviderOpenResponse = 4,
  kProviderCloseRequest = 9,
  kProviderCloseResponse = 10,
  kAllocateGlobalCallHandleRequest = 11,
  kAllocateGlobalCallHandleResponse = 12,
  kHeartbeat = 120,
  kProviderOpenCompletedEvent = 126,
  kGetCapabilitiesRequest = 127,
  kGetCapabilitiesResponse = 128,
  kProviderClosedEvent = 155,
};

uint32_t Get32(const uint8_t* p);
void Put32(uint8_t* p, uint32_t v);
uint32_t Get32At(const std::vector<uint8_t>& m, size_t offset);  // 0 past the end

// Builds one message: header, a zeroed fixed part of the given size, then
// variable items appended without padding.
class MessageBuilder {
 public:
  MessageBuilder(uint32_t pdu, uint32_t fixedSize);
  // Writes a 32-bit word at an absolute offset of the fixed part.
  MessageBuilder& Word(size_t offset, uint32_t value);
  // Appends a NUL-terminated string and writes its {offset, size} at offset.
  MessageBuilder& String(size_t descriptorOffset, std::string_view text);
  // Appends raw bytes and writes {offset, size}.
  MessageBuilder& Bytes(size_t descriptorOffset, const std::vector<uint8_t>& bytes);
  // Appends a structure and writes {offset, size, fixedSize}.
  MessageBuilder& Struct(size_t descriptorOffset, const std::vector<uint8_t>& bytes);
  // Appends 16-bit characters plus a terminator and writes {offset, size, count, 2}.
  MessageBuilder& WideString(size_t descriptorOffset, std::u16string_view text);
  // Grows the variable part by n filler bytes (for oversized messages).
  MessageBuilder& Filler(size_t n, uint8_t value = 0x5A);
  // Finishes dwVariableSize and dwLen and returns the message.
  std::vector<uint8_t> Finish();

 private:
  std::vector<uint8_t> m_bytes;
};

// The text form of a header, for the simulator's own log lines.
std::string FormatHeader(const uint8_t* header);

// Reads a string item {offset, size} of a received message; empty when the
// descriptor does not lie inside the message.
std::string ReadString(const std::vector<uint8_t>& m, size_t descriptorOffset);
// Reads the bytes of {offset, size}; empty when outside the message.
std::vector<uint8_t> ReadBytes(const std::vector<uint8_t>& m, size_t descriptorOffset);
// Reads a 16-bit character array {offset, size, count, 2} without its terminator.
std::u16string ReadWide(const std::vector<uint8_t>& m, size_t descriptorOffset);

}  // namespace parlowsim
