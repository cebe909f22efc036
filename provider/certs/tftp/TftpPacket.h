#pragma once
// TFTP packets (RFC 1350), network byte order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tftp {

constexpr uint16_t kOpReadRequest = 1;
constexpr uint16_t kOpData = 3;
constexpr uint16_t kOpAck = 4;
constexpr uint16_t kOpError = 5;

constexpr uint16_t kErrorDiskFull = 3;  // "Disk full or allocation exceeded"

inline uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// opcode 1, the name, 0, "octet", 0.
std::vector<uint8_t> BuildReadRequest(const std::string& fileName);
// opcode 4 and the block number.
std::vector<uint8_t> BuildAck(uint16_t block);
// opcode 5, the code, the text, 0.
std::vector<uint8_t> BuildError(uint16_t code, const std::string& text);
// The text of an error packet of size bytes: up to its zero byte or its end,
// non-printable characters replaced, so a server's text is safe to trace.
std::string ErrorText(const uint8_t* packet, size_t size);

}  // namespace tftp
