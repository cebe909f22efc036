#pragma once
// Byte images typed as hex text ("E3 00 00 00 ...", spaces and line breaks
// free) for the structure tests.
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace halvo::phone_test {

inline std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  }
  return out;
}

// A caller's buffer: total bytes, the rest of a guard area filled with 0xAA
// to show nothing is written past dwTotalSize.
struct Buffer {
  explicit Buffer(uint32_t total, uint32_t guard = 64) : bytes(total + guard, 0xAA), total(total) {
    // The application's size word; the rest of the fixed part is garbage.
    bytes[0] = static_cast<uint8_t>(total);
    bytes[1] = static_cast<uint8_t>(total >> 8);
    bytes[2] = static_cast<uint8_t>(total >> 16);
    bytes[3] = static_cast<uint8_t>(total >> 24);
  }
  template <typename T>
  T* As() {
    return reinterpret_cast<T*>(bytes.data());
  }
  std::vector<uint8_t> Head(size_t n) const { return {bytes.begin(), bytes.begin() + n}; }
  bool GuardIntact() const {
    for (size_t i = total; i < bytes.size(); ++i) {
      if (bytes[i] != 0xAA) return false;
    }
    return true;
  }
  std::vector<uint8_t> bytes;
  uint32_t total;
};

}  // namespace halvo::phone_test
