#pragma once
// Expected structure images typed from the public layouts: a little-endian
// DWORD or a UTF-16 text at a given byte offset.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace halvo::caps::test {

class ByteImage {
 public:
  explicit ByteImage(size_t size) : bytes_(size, 0) {}
  ByteImage& Dword(size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
    return *this;
  }
  // The characters of text (NULs included) and one terminating NUL character.
  ByteImage& Utf16(size_t offset, std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
      bytes_.at(offset + 2 * i) = static_cast<uint8_t>(text[i] & 0xFF);
      bytes_.at(offset + 2 * i + 1) = static_cast<uint8_t>(text[i] >> 8);
    }
    bytes_.at(offset + 2 * text.size()) = 0;
    bytes_.at(offset + 2 * text.size() + 1) = 0;
    return *this;
  }
  // ANSI characters and one terminating NUL.
  ByteImage& Ansi(size_t offset, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) bytes_.at(offset + i) = static_cast<uint8_t>(text[i]);
    bytes_.at(offset + text.size()) = 0;
    return *this;
  }
  ByteImage& Raw(size_t offset, const void* data, size_t size) {
    std::memcpy(bytes_.data() + offset, data, std::min(size, bytes_.size() - std::min(offset, bytes_.size())));
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

inline uint32_t DwordAt(const void* base, size_t offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, 4);
  return v;
}

// A buffer of the given size, aligned for the structures, filled with a marker.
inline std::vector<uint32_t> Buffer(size_t bytes, uint8_t fill = 0xA5) {
  std::vector<uint32_t> words((bytes + 3) / 4 + 1);
  std::memset(words.data(), fill, words.size() * 4);
  words[0] = static_cast<uint32_t>(bytes);
  return words;
}

}  // namespace halvo::caps::test
