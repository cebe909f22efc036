#include "wavedrv/media/RtpFrame.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvo::wavedrv {
namespace {

std::vector<uint8_t> Packet(uint16_t seq, uint8_t first = 0x80, uint8_t pt = 0, size_t payload = 160) {
  std::vector<uint8_t> p(12 + payload, 0x7F);
  p[0] = first;
  p[1] = pt;
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  return p;
}

TEST(RtpFrameTest, HeaderBytesAndSequenceStep) {
  uint8_t h[12];
  uint16_t seq = 0xFFFF;
  BuildRtpHeader(h, 6, &seq, 0x01020304, 0xA1B2C3D4);
  const uint8_t expected[12] = {0x80, 8, 0xFF, 0xFF, 1, 2, 3, 4, 0xA1, 0xB2, 0xC3, 0xD4};
  EXPECT_EQ(std::vector<uint8_t>(h, h + 12), std::vector<uint8_t>(expected, expected + 12));
  EXPECT_EQ(seq, 0);
  BuildRtpHeader(h, 0x133, &seq, 0, 0);
  EXPECT_EQ(h[1], 18);
  BuildRtpHeader(h, 7, &seq, 0, 0);
  EXPECT_EQ(h[1], 0);
}

TEST(RtpFrameTest, DeliversFromTheFourthPacketOfAnUnbrokenRun) {
  RtpReceiveState state;
  size_t length = 0;
  std::vector<bool> delivered;
  for (uint16_t seq : {99, 100, 101, 102, 103, 104}) {
    auto p = Packet(seq);
    delivered.push_back(StripRtpHdr(p.data(), p.size(), &state, &length) != nullptr);
  }
  EXPECT_EQ(delivered, (std::vector<bool>{false, false, false, true, true, true}));
  EXPECT_EQ(length, 160u);
}

// A packet lost among a stream's first four restarts the sequence check; what
// it then refuses past the stream's first three packets is audio lost, and
// counted, so that the count and the loss together account for every packet
// from the fourth sent on.
TEST(RtpFrameTest, PacketsRefusedAfterTheFirstThreeAreCountedAsLostAudio) {
  const struct {
    std::vector<uint16_t> arriving;
    uint16_t firstPlayed;
    uint64_t refused;
  } cases[] = {
      {{1, 2, 3, 4, 5, 6}, 4, 0},
      {{1, 3, 4, 5, 6}, 5, 0},        // 2 lost: 4 is the only one missing
      {{1, 2, 4, 5, 6, 7}, 6, 1},     // 3 lost: 4 and 5 missing
      {{1, 2, 3, 5, 6, 7, 8}, 7, 2},  // 4 lost: 4, 5 and 6 missing
      {{2, 3, 4, 5}, 5, 0},           // 1 lost: 4 missing
  };
  for (const auto& c : cases) {
    RtpReceiveState state;
    size_t length = 0;
    uint16_t firstPlayed = 0;
    for (uint16_t seq : c.arriving) {
      auto p = Packet(seq);
      if (StripRtpHdr(p.data(), p.size(), &state, &length) != nullptr && firstPlayed == 0) firstPlayed = seq;
    }
    EXPECT_EQ(firstPlayed, c.firstPlayed) << ::testing::PrintToString(c.arriving);
    EXPECT_EQ(state.refusedAudio, c.refused) << ::testing::PrintToString(c.arriving);
  }
  // Once the stream runs, the first packet of a sender's new run is refused, and counted.
  RtpReceiveState state;
  size_t length = 0;
  for (uint16_t seq : {1, 2, 3, 4, 5, 9000, 9001}) {
    auto p = Packet(seq);
    StripRtpHdr(p.data(), p.size(), &state, &length);
  }
  EXPECT_EQ(state.refusedAudio, 1u);
}

TEST(RtpFrameTest, RefusesBadHeaders) {
  RtpReceiveState state;
  state.receiving = true;  // past the first packet and probation
  size_t length = 0;
  const struct {
    std::vector<uint8_t> packet;
    const char* why;
  } cases[] = {
      {Packet(1, 0x80, 97), "payload type 97"},
      {Packet(1, 0x40), "version 1"},
      {Packet(1, 0x8F, 0, 20), "15 CSRCs past the end"},
      {Packet(1, 0x90, 0, 2), "extension past the end"},
      {[] { auto p = Packet(1, 0xA0, 0, 4); p.back() = 4; return p; }(), "padding as long as the payload"},
      {std::vector<uint8_t>(11, 0x80), "shorter than a header"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StripRtpHdr(c.packet.data(), c.packet.size(), &state, &length), nullptr) << c.why;
    EXPECT_EQ(length, 0u) << c.why;
  }
}

TEST(RtpFrameTest, CsrcsAndPaddingMoveThePayload) {
  RtpReceiveState state;
  state.receiving = true;
  state.sourceSsrc = 0x7F7F7F7F;  // the packets' own
  size_t length = 0;
  auto p = Packet(1, 0x82, 0, 168);  // two CSRCs, then 160 bytes
  const uint8_t* payload = StripRtpHdr(p.data(), p.size(), &state, &length);
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(payload - p.data(), 20);
  EXPECT_EQ(length, 160u);
  auto padded = Packet(2, 0xA0, 0, 164);
  padded.back() = 4;
  ASSERT_NE(StripRtpHdr(padded.data(), padded.size(), &state, &length), nullptr);
  EXPECT_EQ(length, 160u);
}

TEST(RtpFrameTest, LargeJumpsNeedTwoPacketsInARow) {
  RtpSource s;
  InitSeq(&s, 1000);
  EXPECT_TRUE(UpdateSeq(&s, 1001));
  EXPECT_FALSE(UpdateSeq(&s, 9000));
  EXPECT_TRUE(UpdateSeq(&s, 9001)) << "the second of a new run resynchronises";
  EXPECT_TRUE(UpdateSeq(&s, 8990)) << "late packets within the misorder window pass";
}

}  // namespace
}  // namespace halvo::wavedrv
