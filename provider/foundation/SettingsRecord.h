#pragma once
// Little-endian fields of a fixed-size settings record, read and written at
// their offsets. Text fields are bounded by their size: a reader never looks
// beyond the field, a writer cuts the text and always leaves a NUL.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace halvo::settings {

inline uint32_t GetU32(const uint8_t* r, size_t off) {
  return static_cast<uint32_t>(r[off]) | static_cast<uint32_t>(r[off + 1]) << 8 |
         static_cast<uint32_t>(r[off + 2]) << 16 | static_cast<uint32_t>(r[off + 3]) << 24;
}
inline void PutU32(uint8_t* r, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) r[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t GetU16(const uint8_t* r, size_t off) {
  return static_cast<uint16_t>(r[off] | r[off + 1] << 8);
}
inline void PutU16(uint8_t* r, size_t off, uint16_t v) {
  r[off] = static_cast<uint8_t>(v);
  r[off + 1] = static_cast<uint8_t>(v >> 8);
}

// True when the 8-bit text field holds a NUL within its size.
inline bool TextTerminated(const uint8_t* r, size_t off, size_t size) {
  return std::memchr(r + off, 0, size) != nullptr;
}
// The text up to its NUL or the end of the field.
inline std::string GetText(const uint8_t* r, size_t off, size_t size) {
  const char* p = reinterpret_cast<const char*>(r + off);
  return std::string(p, strnlen(p, size));
}
inline void PutText(uint8_t* r, size_t off, size_t size, std::string_view text) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memset(r + off, 0, size);
  std::memcpy(r + off, text.data(), n);
}

// UTF-16LE text fields; size in bytes.
inline size_t WideLength(const uint8_t* r, size_t off, size_t size) {
  size_t n = 0;
  while (2 * n + 1 < size && (r[off + 2 * n] | r[off + 2 * n + 1]) != 0) ++n;
  return n;
}
inline bool WideTerminated(const uint8_t* r, size_t off, size_t size) { return 2 * WideLength(r, off, size) + 1 < size; }
inline std::u16string GetWide(const uint8_t* r, size_t off, size_t size) {
  std::u16string out(WideLength(r, off, size), u'\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char16_t>(GetU16(r, off + 2 * i));
  return out;
}
inline void PutWide(uint8_t* r, size_t off, size_t size, std::u16string_view text) {
  size_t max = size / 2 - 1;
  size_t n = text.size() < max ? text.size() : max;
  std::memset(r + off, 0, size);
  for (size_t i = 0; i < n; ++i) PutU16(r, off + 2 * i, text[i]);
}

}  // namespace halvo::settings
