#pragma once
// An independent G.711 reference for the tests, written from the
// recommendation's tables: the 129 decision values of each law, the
// quantised (decoder output) value of each interval as the interval's
// midpoint (mu-law's first interval decodes to 0), and the character
// signals: A-law sends sign (1 for positive) and interval number with the
// even bits inverted; mu-law sends the sign and the inverted interval number.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace halvo::test::g711ref {

// A-law decision values on the 4096 scale: segments 0 and 1 in steps of 2,
// then each segment twice as long with steps twice as large.
inline std::array<int, 129> AlawDecisionValues() {
  std::array<int, 129> x{};
  int start = 0;
  for (int segment = 0; segment < 8; ++segment) {
    const int step = segment < 2 ? 2 : (1 << segment);
    for (int j = 0; j < 16; ++j) x[segment * 16 + j] = start + step * j;
    start += 16 * step;
  }
  x[128] = start;  // 4096
  return x;
}

// mu-law decision values on the 8159 scale: 0, then 1, 3, ... 31 in steps of
// 2; segment k (1..7) in steps of 2^(k+1).
inline std::array<int, 129> UlawDecisionValues() {
  std::array<int, 129> x{};
  x[0] = 0;
  for (int j = 1; j <= 16; ++j) x[j] = 1 + 2 * (j - 1);
  int start = 31;
  for (int segment = 1; segment < 8; ++segment) {
    const int step = 1 << (segment + 1);
    for (int j = 1; j <= 16; ++j) x[segment * 16 + j] = start + step * j;
    start += 16 * step;
  }
  return x;  // x[128] == 8159
}

// The interval n with x[n] <= magnitude < x[n + 1]; overload goes to 127.
inline int Interval(const std::array<int, 129>& x, int magnitude) {
  for (int n = 0; n < 128; ++n)
    if (magnitude >= x[n] && magnitude < x[n + 1]) return n;
  return 127;
}

inline uint8_t AlawCharacter(bool negative, int n) {
  return static_cast<uint8_t>(((negative ? 0 : 0x80) | n) ^ 0x55);
}
inline uint8_t UlawCharacter(bool negative, int n) {
  return static_cast<uint8_t>((negative ? 0 : 0x80) | (0x7F - n));
}

// Decoder output on the 16-bit scale (A-law units are 8, mu-law units 4).
inline int16_t AlawDecoded(uint8_t code) {
  static const auto x = AlawDecisionValues();
  const int c = code ^ 0x55;
  const int n = c & 0x7F;
  const int y = (x[n] + x[n + 1]) / 2;
  return static_cast<int16_t>((c & 0x80) != 0 ? 8 * y : -8 * y);
}
inline int16_t UlawDecoded(uint8_t code) {
  static const auto x = UlawDecisionValues();
  const int n = 0x7F - (code & 0x7F);
  const int y = n == 0 ? 0 : (x[n] + x[n + 1]) / 2;
  return static_cast<int16_t>((code & 0x80) != 0 ? 4 * y : -4 * y);
}

// A-law bytes decoded to 16-bit PCM bytes in the machine's order, as a
// receiver hands them to its reader.
inline std::vector<uint8_t> AlawDecodedPcm(const std::vector<uint8_t>& alaw) {
  std::vector<uint8_t> pcm(alaw.size() * 2);
  for (size_t i = 0; i < alaw.size(); ++i) {
    const int16_t s = AlawDecoded(alaw[i]);
    std::memcpy(&pcm[2 * i], &s, 2);
  }
  return pcm;
}

// Encoding from a sign and a magnitude on the law's scale.
inline uint8_t AlawEncoded(bool negative, int magnitude) {
  static const auto x = AlawDecisionValues();
  return AlawCharacter(negative, Interval(x, magnitude));
}
inline uint8_t UlawEncoded(bool negative, int magnitude) {
  static const auto x = UlawDecisionValues();
  return UlawCharacter(negative, Interval(x, magnitude));
}

// The law's quantiser as a partition of the signed axis into 256 intervals,
// each [lower, upper): the positive ones straight from the decision values,
// the negative ones their mirror images, [-x[n + 1], -x[n]).
struct SignedInterval {
  int lower, upper;
  uint8_t character;
};
inline std::array<SignedInterval, 256> SignedPartition(const std::array<int, 129>& x,
                                                       uint8_t (*character)(bool, int)) {
  std::array<SignedInterval, 256> p{};
  for (int n = 0; n < 128; ++n) {
    p[127 - n] = {-x[n + 1], -x[n], character(true, n)};
    p[128 + n] = {x[n], x[n + 1], character(false, n)};
  }
  return p;
}

// How a 16-bit sample meets the quantiser. A-law has no zero level (zero is
// a decision value), so its uniform code, the sample's top 13 bits, stands
// for the span [v, v + 1) on the 4096 scale, and the code is the interval
// holding that whole span. mu-law has a zero level: its uniform code, the
// top 14 bits, is a point, placed by its magnitude with the same intervals on
// both sides, the loudest interval taking the overload.
inline uint8_t AlawOfSample(int16_t s) {
  static const auto partition = SignedPartition(AlawDecisionValues(), &AlawCharacter);
  const int v = s >> 3;
  for (const auto& i : partition)
    if (i.lower <= v && v + 1 <= i.upper) return i.character;
  return 0;  // unreachable: the partition covers [-4096, 4096)
}
inline uint8_t UlawOfSample(int16_t s) {
  const int u = s >> 2;
  return UlawEncoded(u < 0, std::abs(u));
}

// The rule the sox program follows: round to the 14- or 13-bit code; A-law
// takes a negative code's one's complement as its magnitude.
inline int RoundedCode(int16_t s, int unit, int largest) {
  const int v = (s + unit / 2) >= 0 ? (s + unit / 2) / unit : -((-(s + unit / 2) + unit - 1) / unit);
  return v > largest ? largest : v;
}
inline uint8_t SoxUlawOfSample(int16_t s) {
  const int u = RoundedCode(s, 4, 8191);
  return UlawEncoded(u < 0, std::abs(u));
}
inline uint8_t SoxAlawOfSample(int16_t s) {
  const int a = RoundedCode(s, 8, 4095);
  return AlawEncoded(a < 0, a < 0 ? -a - 1 : a);
}

}  // namespace halvo::test::g711ref
