#pragma once
// Reading the switch's messages back in the tests.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace parlowsim_tests {

// The little-endian 32-bit word at a byte offset of a message.
inline uint32_t W(const std::vector<uint8_t>& m, size_t pos) {
  return uint32_t(m[pos]) | uint32_t(m[pos + 1]) << 8 | uint32_t(m[pos + 2]) << 16 | uint32_t(m[pos + 3]) << 24;
}

}  // namespace parlowsim_tests
