// The input unit beside a flood, on the test clock: before every genuine
// packet the far end's address also sends hostile datagrams (random bytes up
// to 500, malformed headers, replays, a bad tag or another source), or 1,000
// random datagrams a second. Every genuine packet plays, sample for sample
// as the G.711 decode of what was sent, each where its sequence puts it; the
// flood costs the stream nothing, and the report names each kind dropped.
#include <random>

#include "wavedrv/tests/Rfc3711Check.h"
#include "wavedrv/tests/UnitHarness.h"

namespace halvo::wavedrv::testing {
namespace {

// G.711 mu-law decode (ITU-T G.711), written here from the standard.
int16_t UlawDecode(uint8_t code) {
  const uint8_t u = static_cast<uint8_t>(~code);
  const int t = ((u & 0x0F) * 8 + 132) << ((u >> 4) & 7);
  return static_cast<int16_t>((u & 0x80) != 0 ? 132 - t : t - 132);
}

// Packet k's audio: codes that never decode to 0 (0x7F and 0xFF are left
// out), so that silence is never taken for it.
uint8_t Code(int k, int i) {
  int c = (k * 37 + i * 11) % 254;
  if (c >= 0x7F) ++c;
  return static_cast<uint8_t>(c);
}

constexpr uint32_t kSsrc = 0x5E1D0056;
constexpr int kPackets = 200;       // 4 s of 20 ms packets
constexpr int kFloodFrom = 25, kFloodTo = 150;
constexpr size_t kSamples = 160;

enum class Flood { kHostile, kRandom };

struct FloodCase {
  bool srtp;
  Flood flood;
};

class InputFloodTest : public UnitTest, public ::testing::WithParamInterface<FloodCase> {
 protected:
  UdpAddr StartBlock() const {
    UdpAddr b = Block(kTagUlaw, 20);
    if (GetParam().srtp) {
      b.srtpAlgorithm = 1;
      b.keyLength = 16;
      b.saltLength = 14;
      for (int i = 0; i < 16; ++i) {
        b.key[i] = static_cast<uint8_t>(0x61 + i);
        b.salt[i] = static_cast<uint8_t>(0x17 * i);
      }
    }
    return b;
  }
  std::vector<uint8_t> Clear(int k, uint16_t seq, uint32_t ssrc = kSsrc) const {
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
  void Send(const std::vector<uint8_t>& datagram) {
    // Taken by the endpoint (judged, and kept or dropped): none is refused for want of a buffer.
    ASSERT_TRUE(receive_->Endpoint()->OnDatagram(datagram.data(), datagram.size(), Loopback(40000)))
        << "a datagram of " << datagram.size() << " bytes refused";
  }
  std::vector<uint8_t> Random(std::mt19937& rng, size_t maxLength) {
    std::vector<uint8_t> d(std::uniform_int_distribution<size_t>(0, maxLength)(rng));
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    return d;
  }
};

TEST_P(InputFloodTest, EveryGenuinePacketPlaysInItsPlace) {
  const UdpAddr block = StartBlock();
  InputLoss reported;
  context_->inputLoss = [&](const InputLoss& loss) {
    reported.datagrams += loss.datagrams;
    reported.missed += loss.missed;
    reported.outOfSequence += loss.outOfSequence;
    reported.malformed += loss.malformed;
    reported.late += loss.late;
    reported.repeated += loss.repeated;
    reported.unauthenticated += loss.unauthenticated;
    reported.foreignSsrc += loss.foreignSsrc;
  };
  ASSERT_EQ(receive_->StartStream(block, nullptr), STATUS_SUCCESS);
  auto file = File();
  ASSERT_EQ(receive_->Create(*file), STATUS_SUCCESS);
  ASSERT_EQ(SetFormat(*receive_, file, kTagPcm), STATUS_SUCCESS);
  ASSERT_EQ(SetState(*receive_, file, kWaveRecording), STATUS_SUCCESS);
  Rfc3711Check sender(block.key, block.salt, kDriverTagLength);
  Rfc3711Check forger(block.key, block.salt, kDriverTagLength);
  const uint8_t otherKey[16] = {1, 2, 3};
  Rfc3711Check stranger(otherKey, block.salt, kDriverTagLength);
  auto wire = [&](const std::vector<uint8_t>& clear, Rfc3711Check& with) {
    return GetParam().srtp ? with.Protect(clear) : clear;
  };

  std::mt19937 rng(69);
  std::vector<std::vector<uint8_t>> sent;  // the genuine datagrams, as sent
  std::vector<uint32_t> ids;
  const uint16_t first = 61000;  // the sequence wraps during the flood
  size_t hostile = 0;
  for (int k = 0; k < kPackets + 6; ++k) {
    ids.push_back(Queue(*receive_, file, {}, kSamples * 2));
    const auto seq = static_cast<uint16_t>(first + k);
    if (k >= kFloodFrom && k < kFloodTo) {
      if (GetParam().flood == Flood::kRandom) {
        for (int i = 0; i < 20; ++i, ++hostile) Send(Random(rng, 500));  // 1,000 a second
      } else {
        for (int i = 0; i < 10; ++i, ++hostile) {
          const size_t back = 1 + rng() % 30;
          switch (i) {
            case 0: case 1: case 2: Send(Random(rng, 500)); break;
            case 3: {  // 15 CSRCs in a packet too short for them
              auto p = Clear(k, seq);
              p[0] = 0x8F;
              p.resize(40);
              Send(p);
              break;
            }
            case 4: {  // an extension longer than the packet
              auto p = Clear(k, seq);
              p[0] = 0x90;
              p[14] = 0xFF;
              p[15] = 0xFF;
              Send(p);
              break;
            }
            case 5: {  // version 1
              auto p = wire(Clear(k, seq), forger);
              p[0] = 0x40;
              Send(p);
              break;
            }
            case 6: case 7: case 8:  // replays of what the sender sent
              Send(sent[sent.size() - std::min(back, sent.size())]);
              break;
            default:  // the next packet under another key, or from another source
              Send(GetParam().srtp ? wire(Clear(k, seq), stranger) : Clear(k, seq, 0x0BAD5EED));
              break;
          }
        }
      }
    }
    if (k < kPackets) {
      sent.push_back(wire(Clear(k, seq), sender));
      Send(sent.back());
    }
    Periods(*receive_, 1);
  }

  // The recording: one buffer a period, none missing.
  std::vector<int16_t> recorded;
  for (uint32_t id : ids) {
    ASSERT_TRUE(channel_->Has(id)) << "a period went missing";
    const auto data = channel_->Get(id).data;
    for (size_t i = 0; i + 1 < data.size(); i += 2) recorded.push_back(static_cast<int16_t>(data[i] | data[i + 1] << 8));
  }
  // The first three packets prove the source; from the fourth each plays in
  // its place, a packet time after the one before: no drift.
  std::vector<int16_t> fourth(kSamples);
  for (size_t i = 0; i < kSamples; ++i) fourth[i] = UlawDecode(Code(3, static_cast<int>(i)));
  const auto at = std::search(recorded.begin(), recorded.end(), fourth.begin(), fourth.end());
  ASSERT_NE(at, recorded.end()) << "the fourth packet never played";
  const size_t base = static_cast<size_t>(at - recorded.begin());
  int whole = 0;
  std::vector<int> wrong;
  for (int k = 3; k < kPackets; ++k) {
    const size_t start = base + static_cast<size_t>(k - 3) * kSamples;
    bool same = start + kSamples <= recorded.size();
    for (size_t i = 0; same && i < kSamples; ++i) same = recorded[start + i] == UlawDecode(Code(k, static_cast<int>(i)));
    if (same) ++whole;
    else wrong.push_back(k);
  }
  EXPECT_EQ(whole, kPackets - 3) << "packets not in their place: " << ::testing::PrintToString(wrong);

  // Nothing genuine was lost or refused; every hostile datagram is named.
  EXPECT_EQ(reported.datagrams, 0u) << "no overflow";
  EXPECT_EQ(reported.missed, 0u);
  EXPECT_EQ(reported.outOfSequence, 0u);
  const uint64_t named = reported.malformed + reported.late + reported.repeated + reported.unauthenticated +
                         reported.foreignSsrc;
  EXPECT_EQ(named, hostile) << "malformed " << reported.malformed << ", late " << reported.late << ", repeated "
                            << reported.repeated << ", authentication " << reported.unauthenticated
                            << ", other SSRC " << reported.foreignSsrc;
  if (GetParam().flood == Flood::kHostile) {
    EXPECT_GE(reported.malformed, 3u * (kFloodTo - kFloodFrom)) << "the malformed headers";
    EXPECT_GE(reported.late + reported.repeated, 3u * (kFloodTo - kFloodFrom)) << "the replays";
    EXPECT_GE(GetParam().srtp ? reported.unauthenticated : reported.foreignSsrc, 1u * (kFloodTo - kFloodFrom));
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndSrtp, InputFloodTest,
                         ::testing::Values(FloodCase{false, Flood::kHostile}, FloodCase{true, Flood::kHostile},
                                           FloodCase{false, Flood::kRandom}, FloodCase{true, Flood::kRandom}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) {
                           return std::string(info.param.srtp ? "Srtp" : "Plain") +
                                  (info.param.flood == Flood::kHostile ? "TenHostilePerPacket" : "ThousandRandomASecond");
                         });

}  // namespace
}  // namespace halvo::wavedrv::testing
