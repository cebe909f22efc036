#pragma once
// Helpers of the wire tests: messages written out by hand as little-endian
// words and bytes, independent of the encoders under test.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/base/Types.h"

namespace wire_test {

using Bytes = std::vector<BYTE>;

// Little-endian bytes of the given 32-bit words.
inline Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words) {
    out.push_back(BYTE(w));
    out.push_back(BYTE(w >> 8));
    out.push_back(BYTE(w >> 16));
    out.push_back(BYTE(w >> 24));
  }
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Text(const std::string& s, bool withNul = true) {
  Bytes out(s.begin(), s.end());
  if (withNul) out.push_back(0);
  return out;
}

// A message image of `size` zero bytes whose words are then set by offset.
class Image {
 public:
  explicit Image(size_t size) : bytes_(size, 0) {}
  Image& Word(size_t offset, uint32_t value) {
    Grow(offset + 4);
    for (int i = 0; i < 4; ++i) bytes_[offset + i] = BYTE(value >> (8 * i));
    return *this;
  }
  Image& Words(size_t offset, std::initializer_list<uint32_t> values) {
    for (uint32_t v : values) { Word(offset, v); offset += 4; }
    return *this;
  }
  Image& Put(size_t offset, const Bytes& data) {
    Grow(offset + data.size());
    for (size_t i = 0; i < data.size(); ++i) bytes_[offset + i] = data[i];
    return *this;
  }
  // Header words 0..28 for a message of the image's size.
  Image& Header(uint32_t pdu, uint32_t fixedSize) {
    const uint32_t total = static_cast<uint32_t>(bytes_.size());
    return Words(0, {total - 8, 0, 0xFFFFDDDD, 0x000C0000, pdu, 32, fixedSize, total - 32 - fixedSize});
  }
  const Bytes& bytes() const { return bytes_; }
  BYTE* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  void Grow(size_t n) {
    if (bytes_.size() < n) bytes_.resize(n, 0);
  }
  Bytes bytes_;
};

inline uint32_t WordAt(const BYTE* p, size_t offset) {
  return uint32_t(p[offset]) | uint32_t(p[offset + 1]) << 8 | uint32_t(p[offset + 2]) << 16 |
         uint32_t(p[offset + 3]) << 24;
}
inline uint32_t WordAt(const Bytes& b, size_t offset) { return WordAt(b.data(), offset); }

}  // namespace wire_test
