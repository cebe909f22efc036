// The input unit beside a flood, on the test clock: before every genuine
// packet the far end's address also sends hostile datagrams (random bytes up
// to 500, malformed headers, replays, a bad tag or another source), or 1,000
// random datagrams a second. Every genuine packet plays, sample for sample
// as the G.711 decode of what was sent, each where its sequence puts it; the
// flood costs the stream nothing, and the report names each kind dropped.
#include "wavedrv/tests/FloodTraffic.h"
#include "wavedrv/tests/UnitHarness.h"

namespace halvo::wavedrv::testing {
namespace {

using flood::Code;
using flood::Kind;
using flood::kSamples;
using flood::UlawDecode;

constexpr int kPackets = 200;  // 4 s of 20 ms packets
constexpr int kFloodFrom = 25, kFloodTo = 150;

struct FloodCase {
  bool srtp;
  Kind flood;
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
  void Send(const std::vector<uint8_t>& datagram) {
    // Taken by the endpoint (judged, and kept or dropped): none is refused for want of a buffer.
    ASSERT_TRUE(receive_->Endpoint()->OnDatagram(datagram.data(), datagram.size(), Loopback(40000)))
        << "a datagram of " << datagram.size() << " bytes refused";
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
  flood::Traffic traffic(GetParam().srtp ? block.key : nullptr, block.salt, 69);
  std::vector<uint32_t> ids;
  const uint16_t first = 61000;  // the sequence wraps during the flood
  size_t hostile = 0;
  for (int k = 0; k < kPackets + 6; ++k) {
    ids.push_back(Queue(*receive_, file, {}, kSamples * 2));
    const auto seq = static_cast<uint16_t>(first + k);
    if (k >= kFloodFrom && k < kFloodTo) {
      for (const auto& d : traffic.Flood(GetParam().flood, k, seq)) {
        Send(d);
        ++hostile;
      }
    }
    if (k < kPackets) Send(traffic.Genuine(k, seq));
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
  const std::vector<int16_t> fourth = flood::Decoded(3);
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
  if (GetParam().flood == Kind::kHostile) {
    EXPECT_GE(reported.malformed, 3u * (kFloodTo - kFloodFrom)) << "the malformed headers";
    EXPECT_GE(reported.late + reported.repeated, 3u * (kFloodTo - kFloodFrom)) << "the replays";
    EXPECT_GE(GetParam().srtp ? reported.unauthenticated : reported.foreignSsrc, 1u * (kFloodTo - kFloodFrom));
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndSrtp, InputFloodTest,
                         ::testing::Values(FloodCase{false, Kind::kHostile}, FloodCase{true, Kind::kHostile},
                                           FloodCase{false, Kind::kRandom}, FloodCase{true, Kind::kRandom}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) {
                           return std::string(info.param.srtp ? "Srtp" : "Plain") +
                                  (info.param.flood == Kind::kHostile ? "TenHostilePerPacket" : "ThousandRandomASecond");
                         });

}  // namespace
}  // namespace halvo::wavedrv::testing
