/*
 * Builds a gain table by decoding each mu-law code to a linear sample, scaling it and encoding the
 * result again.
 */
#include "wavesrv/control/GainTable.h"

#include <cmath>
#include <cstdlib>

namespace halvo::wavesrv {

int UlawToLinear(uint8_t code) {
  static constexpr int kSegmentBase[8] = {0, 132, 396, 924, 1980, 4092, 8316, 16764};
  const int u = code ^ 0xFF;
  const int exponent = (u >> 4) & 7;
  const int mantissa = u & 0xF;
  // Code 0x80 inverts to 0x7F: exponent 7, mantissa 15, so 16764 + (15 << 10) = 32124.
  const int value = kSegmentBase[exponent] + (mantissa << (exponent + 3));
  return (u & 0x80) != 0 ? -value : value;
}

uint8_t LinearToUlaw(int sample) {
  const int sign = sample < 0 ? 0x80 : 0;
  int magnitude = std::abs(sample);
  // 32635 + 132 is 32767, which keeps the exponent within 7.
  if (magnitude > 32635) magnitude = 32635;
  magnitude += 132;
  int exponent = 0;
  // For sample 1000, 1132 >> 7 is 8, giving exponent 3.
  for (int top = (magnitude >> 7) & 0xFF; top > 1; top >>= 1) ++exponent;
  const int mantissa = (magnitude >> (exponent + 3)) & 0xF;
  return static_cast<uint8_t>(~(sign | exponent << 4 | mantissa));
}

std::array<uint8_t, 256> MakeGainTable(int32_t decibels) {
  const double gain = std::pow(10.0, decibels / 20.0);
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    // Toward zero, as the integer conversion of the scaled sample plus one half.
    const double scaled = gain * UlawToLinear(static_cast<uint8_t>(i)) + 0.5;
    // Keeps the conversion to int in range and its result negatable for std::abs.
    const double clamped = std::fmax(-2147483647.0, std::fmin(2147483647.0, scaled));
    table[static_cast<size_t>(i)] = LinearToUlaw(static_cast<int>(clamped));
  }
  return table;
}

}  // namespace halvo::wavesrv
