#pragma once
// The G.729 bit stream that the plug-in sends when it has no audio: 600
// frames of 10 bytes (6 seconds). Any G.729 stream serves, since the plug-in
// only copies it; this one is made at compile time, frame by frame, with the
// fields of the G.729 bit allocation filled from a fixed generator and the
// pitch parity bit of every frame correct, so a decoder accepts each frame.
#include <array>
#include <cstdint>

namespace halvo::codecs::g729 {

inline constexpr unsigned kFrameBytes = 10;
inline constexpr unsigned kFrames = 600;
inline constexpr unsigned kStreamBytes = kFrameBytes * kFrames;

namespace detail {

struct BitWriter {
  std::array<uint8_t, kFrameBytes> bytes{};
  unsigned position = 0;
  constexpr void Put(uint32_t value, unsigned width) {
    for (unsigned i = width; i-- > 0;) {
      if ((value >> i) & 1u) bytes[position / 8] |= static_cast<uint8_t>(0x80u >> (position % 8));
      ++position;
    }
  }
};

constexpr uint32_t Next(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// Field widths in transmission order: L0 L1 L2 L3 P1 P0 C1 S1 GA1 GB1 P2 C2 S2 GA2 GB2.
constexpr std::array<uint8_t, kFrameBytes> Frame(uint32_t& state) {
  constexpr unsigned kWidths[15] = {1, 7, 5, 5, 8, 1, 13, 4, 3, 4, 5, 13, 4, 3, 4};
  BitWriter w;
  uint32_t pitch = 0;
  for (unsigned field = 0; field < 15; ++field) {
    uint32_t value = Next(state) & ((1u << kWidths[field]) - 1u);
    if (field == 4) pitch = value;
    if (field == 5) {  // parity over the six most significant bits of the first pitch delay
      value = 0;
      for (unsigned bit = 2; bit < 8; ++bit) value ^= (pitch >> bit) & 1u;
    }
    w.Put(value, kWidths[field]);
  }
  return w.bytes;
}

constexpr std::array<uint8_t, kStreamBytes> MakeStream() {
  std::array<uint8_t, kStreamBytes> stream{};
  uint32_t state = 0x2F6A7B1Du;
  for (unsigned f = 0; f < kFrames; ++f) {
    const auto frame = Frame(state);
    for (unsigned i = 0; i < kFrameBytes; ++i) stream[f * kFrameBytes + i] = frame[i];
  }
  return stream;
}

}  // namespace detail

inline constexpr std::array<uint8_t, kStreamBytes> kSilenceStream = detail::MakeStream();

}  // namespace halvo::codecs::g729
