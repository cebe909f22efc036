#pragma once
// The G.711 conversion tables, computed at compile time from the segment
// rules: 256-entry decoding tables and 16384-entry encoding tables indexed by
// the sample's 16 bits read as unsigned and shifted right by 2.
#include <array>
#include <cstdint>

namespace halvo::codecs::g711 {

constexpr int16_t UlawDecode(uint8_t code) {
  const unsigned u = static_cast<uint8_t>(~code);
  int t = static_cast<int>(((u & 0x0F) << 3) + 0x84);
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) != 0 ? 0x84 - t : t - 0x84);
}

constexpr int16_t AlawDecode(uint8_t code) {
  const unsigned a = code ^ 0x55u;
  int t = static_cast<int>((a & 0x0F) << 4);
  const unsigned segment = (a & 0x70) >> 4;
  if (segment == 0) {
    t += 8;
  } else if (segment == 1) {
    t += 0x108;
  } else {
    t = (t + 0x108) << (segment - 1);
  }
  return static_cast<int16_t>((a & 0x80) != 0 ? t : -t);
}

// Index: the sample's 16 bits as unsigned, shifted right by 2.
constexpr uint8_t UlawEncodeIndex(unsigned index) {
  constexpr int kSegmentEnds[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
  int v = index >= 8192 ? static_cast<int>(index) - 16384 : static_cast<int>(index);
  unsigned mask = 0xFF;
  if (v < 0) {
    v = -v;
    mask = 0x7F;
  }
  if (v > 8159) v = 8159;
  v += 33;
  for (unsigned segment = 0; segment < 8; ++segment) {
    if (kSegmentEnds[segment] >= v)
      return static_cast<uint8_t>(((segment << 4) | ((static_cast<unsigned>(v) >> (segment + 1)) & 0x0F)) ^ mask);
  }
  // Only the clipped magnitude reaches here (8159 + 33): the loudest code.
  return static_cast<uint8_t>(0x7F ^ mask);
}

constexpr uint8_t AlawEncodeIndex(unsigned index) {
  constexpr int kSegmentEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  const int s = static_cast<int16_t>(static_cast<uint16_t>(index << 2));
  int m = 0;
  unsigned mask = 0;
  if (s >= 0) {
    m = s >> 3;
    mask = 0xD5;
  } else {
    // A-law has no zero level: the sample s stands for the span [s, s + 1),
    // whose mirror starts at -s - 1. Negating instead would move the four
    // samples just below each negative decision level one step outward.
    m = (~s) >> 3;
    mask = 0x55;
  }
  for (unsigned segment = 0; segment < 8; ++segment) {
    if (kSegmentEnds[segment] >= m) {
      const unsigned step = segment < 2 ? (static_cast<unsigned>(m) >> 1) : (static_cast<unsigned>(m) >> segment);
      return static_cast<uint8_t>(((segment << 4) | (step & 0x0F)) ^ mask);
    }
  }
  return static_cast<uint8_t>(0x7F ^ mask);
}

template <typename T, std::size_t N, typename F>
constexpr std::array<T, N> MakeTable(F f) {
  std::array<T, N> table{};
  for (std::size_t i = 0; i < N; ++i) table[i] = f(static_cast<unsigned>(i));
  return table;
}

inline constexpr auto kUlawDecode =
    MakeTable<int16_t, 256>([](unsigned c) { return UlawDecode(static_cast<uint8_t>(c)); });
inline constexpr auto kAlawDecode =
    MakeTable<int16_t, 256>([](unsigned c) { return AlawDecode(static_cast<uint8_t>(c)); });
inline constexpr auto kUlawEncode = MakeTable<uint8_t, 16384>(UlawEncodeIndex);
inline constexpr auto kAlawEncode = MakeTable<uint8_t, 16384>(AlawEncodeIndex);

constexpr unsigned EncodeIndex(int16_t sample) { return static_cast<uint16_t>(sample) >> 2; }

}  // namespace halvo::codecs::g711
