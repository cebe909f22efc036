#pragma once
// The traffic of the input unit's flood tests: a genuine mu-law stream whose
// every packet is told apart by its audio, and the datagrams of a flood sent
// before each genuine packet: ten hostile ones (random bytes up to 500,
// malformed headers, replays of what the sender sent, the next packet under
// another key or from another source), or twenty random ones (1,000 a
// second at 20 ms packets).
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "wavedrv/tests/Rfc3711Check.h"

namespace halvo::wavedrv::testing::flood {

constexpr size_t kSamples = 160;  // 20 ms
constexpr uint32_t kSsrc = 0x5E1D0056;

enum class Kind { kHostile, kRandom };

// G.711 mu-law decode (ITU-T G.711), written here from the standard.
inline int16_t UlawDecode(uint8_t code) {
  const uint8_t u = static_cast<uint8_t>(~code);
  const int t = ((u & 0x0F) * 8 + 132) << ((u >> 4) & 7);
  return static_cast<int16_t>((u & 0x80) != 0 ? 132 - t : t - 132);
}

// Packet k's audio: codes that never decode to 0 (0x7F and 0xFF are left
// out), different for each of 254 packets in a row.
inline uint8_t Code(int k, int i) {
  int c = (k * 37 + i * 11) % 254;
  if (c >= 0x7F) ++c;
  return static_cast<uint8_t>(c);
}

// What packet k must sound like in a linear recording.
inline std::vector<int16_t> Decoded(int k) {
  std::vector<int16_t> out(kSamples);
  for (size_t i = 0; i < kSamples; ++i) out[i] = UlawDecode(Code(k, static_cast<int>(i)));
  return out;
}

inline std::vector<uint8_t> Clear(int k, uint16_t seq, uint32_t ssrc = kSsrc) {
  std::vector<uint8_t> p(12 + kSamples);
  p[0] = 0x80;
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  const uint32_t ts = static_cast<uint32_t>(k) * kSamples;
  for (int i = 0; i < 4; ++i) {
    p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
    p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  }
  for (size_t i = 0; i < kSamples; ++i) p[12 + i] = Code(k, static_cast<int>(i));
  return p;
}

// One sender: the genuine packets (protected with the 4-byte tag when keys
// are given) and the flood before each.
class Traffic {
 public:
  // key and salt null: plain RTP.
  Traffic(const uint8_t* key, const uint8_t* salt, uint32_t seed) : rng_(seed) {
    if (key != nullptr) {
      sender_.emplace_back(key, salt, 4);
      forger_.emplace_back(key, salt, 4);
      const uint8_t otherKey[16] = {1, 2, 3};
      stranger_.emplace_back(otherKey, salt, 4);
    }
  }
  bool Srtp() const { return !sender_.empty(); }

  std::vector<uint8_t> Genuine(int k, uint16_t seq) {
    sent_.push_back(Srtp() ? sender_[0].Protect(Clear(k, seq)) : Clear(k, seq));
    return sent_.back();
  }

  // The flood to send before genuine packet k (sequence number seq).
  std::vector<std::vector<uint8_t>> Flood(Kind kind, int k, uint16_t seq) {
    std::vector<std::vector<uint8_t>> out;
    if (kind == Kind::kRandom) {
      for (int i = 0; i < 20; ++i) out.push_back(Random(500));
      return out;
    }
    for (int i = 0; i < 10; ++i) {
      switch (i) {
        case 0: case 1: case 2: out.push_back(Random(500)); break;
        case 3: {  // 15 CSRCs in a packet too short for them
          auto p = Clear(k, seq);
          p[0] = 0x8F;
          p.resize(40);
          out.push_back(p);
          break;
        }
        case 4: {  // an extension longer than the packet
          auto p = Clear(k, seq);
          p[0] = 0x90;
          p[14] = 0xFF;
          p[15] = 0xFF;
          out.push_back(p);
          break;
        }
        case 5: {  // version 1
          auto p = Srtp() ? forger_[0].Protect(Clear(k, seq)) : Clear(k, seq);
          p[0] = 0x40;
          out.push_back(p);
          break;
        }
        case 6: case 7: case 8:  // replays of what the sender sent
          if (!sent_.empty()) out.push_back(sent_[sent_.size() - std::min<size_t>(1 + rng_() % 30, sent_.size())]);
          else out.push_back(Random(500));
          break;
        default:  // the next packet under another key, or from another source
          out.push_back(Srtp() ? stranger_[0].Protect(Clear(k, seq)) : Clear(k, seq, 0x0BAD5EED));
          break;
      }
    }
    return out;
  }

 private:
  std::vector<uint8_t> Random(size_t maxLength) {
    std::vector<uint8_t> d(std::uniform_int_distribution<size_t>(0, maxLength)(rng_));
    for (auto& b : d) b = static_cast<uint8_t>(rng_());
    return d;
  }

  std::mt19937 rng_;
  std::vector<Rfc3711Check> sender_, forger_, stranger_;  // one each, or none
  std::vector<std::vector<uint8_t>> sent_;
};

}  // namespace halvo::wavedrv::testing::flood
