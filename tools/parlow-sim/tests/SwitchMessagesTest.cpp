// The switch's messages against bytes laid out by hand from the message
// layouts: header words, handles, and string items behind the fixed part.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tools/parlow-sim/switch/ConferenceMessages.h"
#include "tools/parlow-sim/switch/SwitchMessages.h"
#include "tools/parlow-sim/tests/MessageWords.h"

using namespace parlowsim;

namespace {

using parlowsim_tests::W;

std::vector<uint32_t> Words(const std::vector<uint8_t>& m, size_t from, size_t count) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < count; ++i) out.push_back(W(m, from + 4 * i));
  return out;
}

TEST(SwitchMessages, LineOpenResponseIsHeaderSequenceResultHandleAndAutoAccept) {
  auto m = SwitchLineOpenResponse(7, 3);
  ASSERT_EQ(m.size(), 52u);
  EXPECT_EQ(Words(m, 0, 13), (std::vector<uint32_t>{44, 0, 0xFFFFDDDD, 0x000C0000, 38, 32, 20, 0, 7, 0, 1, 3, 0}));
}

TEST(SwitchMessages, FailureResponseCarriesItsTextBehindTheFixedPart) {
  auto m = SwitchFailureResponse(9, 0x8CCC0009, "no");
  ASSERT_EQ(m.size(), 51u);
  EXPECT_EQ(Words(m, 0, 12), (std::vector<uint32_t>{43, 0, 0xFFFFDDDD, 0x000C0000, 0, 32, 16, 3, 9, 0x8CCC0009, 48, 3}));
  EXPECT_EQ(std::memcmp(m.data() + 48, "no", 3), 0);
}

TEST(SwitchMessages, CallStateEventPutsStateCauseAndPartiesAtTheirOffsets) {
  LegEventData e;
  e.lineId = 2;
  e.legId = 5;
  e.state = 14;
  e.cause = 17;
  e.reason = 1;
  e.calling = "100000";
  e.called = "5550001";
  auto m = SwitchCallStateEvent(e);
  // Fixed part to 464, then "100000\0" (7), "5550001\0" twice (8 + 8), and
  // the same three again untransformed.
  ASSERT_EQ(m.size(), 464u + 2 * (7 + 8 + 8));
  EXPECT_EQ(Words(m, 0, 8), (std::vector<uint32_t>{502, 0, 0xFFFFDDDD, 0x000C0000, 85, 32, 432, 46}));
  EXPECT_EQ(Words(m, 32, 6), (std::vector<uint32_t>{1, 2, 1, 5, 14, 17}));
  EXPECT_EQ(W(m, 76), 1u);                                       // dwCallReason
  EXPECT_EQ(Words(m, 80, 2), (std::vector<uint32_t>{464, 7}));   // CallingParty
  EXPECT_EQ(Words(m, 88, 2), (std::vector<uint32_t>{0, 0}));     // CallingPartyName absent
  EXPECT_EQ(Words(m, 96, 2), (std::vector<uint32_t>{471, 8}));   // CalledParty
  EXPECT_EQ(Words(m, 112, 2), (std::vector<uint32_t>{479, 8}));  // OriginalCalledParty
  EXPECT_EQ(W(m, 208), 0xFFFFFFFFu);                             // bCallingPartyPi
  EXPECT_EQ(std::memcmp(m.data() + 464, "100000\0005550001\0005550001", 23), 0);
  EXPECT_EQ(Words(m, 176, 6), (std::vector<uint32_t>{487, 7, 494, 8, 502, 8}));  // the untransformed three
  EXPECT_EQ(std::memcmp(m.data() + 487, "100000\0005550001\0005550001", 23), 0);
}

TEST(SwitchMessages, NewCallEventIsPresentableWithItsHandlesStateAndOrigin) {
  LegEventData e;
  e.lineId = 2;
  e.deviceName = "SEP000000001";
  e.legId = 5;
  e.globalId = 0x200000;
  e.state = 2;
  e.origin = 3;
  e.calling = "5550100";
  e.called = "100010";
  auto m = SwitchNewCallEvent(e);
  EXPECT_EQ(W(m, 24), 448u);
  EXPECT_EQ(Words(m, 32, 3), (std::vector<uint32_t>{1, 2, 0xFFFFFFFF}));
  EXPECT_EQ(Words(m, 44, 2), (std::vector<uint32_t>{480, 13}));  // DeviceName
  EXPECT_EQ(Words(m, 52, 4), (std::vector<uint32_t>{1, 5, 1, 0x200000}));
  EXPECT_EQ(Words(m, 92, 2), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(W(m, 416), 0xFFFFFFFFu);  // CallPresentable
  EXPECT_EQ(W(m, 420), 1u);           // FeaturePriority
  // The untransformed calling, called and original called numbers are the numbers.
  const auto text = [&](size_t descriptor) {
    return std::string(reinterpret_cast<const char*>(m.data() + W(m, descriptor)));
  };
  EXPECT_EQ(text(200), "5550100");
  EXPECT_EQ(text(208), "100010");
  EXPECT_EQ(text(216), "100010");
}

// The conference-state event tells a line whose leg another phone has by
// its remote-in-use flag (a BOOL32 at 108), and no other line.
TEST(SwitchMessages, ConferenceStateEventCarriesTheRemoteInUseFlag) {
  ConferenceEventData e;
  e.lineId = 2;
  e.legId = 5;
  EXPECT_EQ(W(SwitchConferenceStateEvent(e), 108), 0u);
  e.remoteInUse = true;
  const std::vector<uint8_t> m = SwitchConferenceStateEvent(e);
  EXPECT_EQ(W(m, 16), 107u);
  EXPECT_EQ(Words(m, 32, 4), (std::vector<uint32_t>{1, 2, 1, 5}));
  EXPECT_EQ(W(m, 108), 0xFFFFFFFFu);
}

}  // namespace
