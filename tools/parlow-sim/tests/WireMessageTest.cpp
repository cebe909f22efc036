// The switch's message buffers are reused by the thread that built them:
// whatever one message wrote never shows in the next (every byte a message
// leaves unwritten is zero, as in a fresh buffer).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tools/parlow-sim/media/MediaMessages.h"
#include "tools/parlow-sim/switch/ConferenceMessages.h"
#include "tools/parlow-sim/switch/SwitchMessages.h"
#include "tools/parlow-sim/switch/WireMessage.h"

using namespace parlowsim;

namespace {

using Build = std::function<std::vector<uint8_t>()>;

// Built on a thread of its own: a thread's first message has a fresh buffer.
std::vector<uint8_t> BuiltFresh(const Build& build) {
  std::vector<uint8_t> bytes;
  std::thread([&] { bytes = build(); }).join();
  return bytes;
}

bool AllZero(const std::vector<uint8_t>& m, size_t from) {
  for (size_t i = from; i < m.size(); ++i) {
    if (m[i] != 0) return false;
  }
  return true;
}

// A leg with short texts (gaps of zeros among its fields).
LegEventData Leg() {
  LegEventData e;
  e.lineId = 2;
  e.legId = 5;
  e.calling = "5550100";
  e.called = "100010";
  return e;
}

// Messages that write a buffer far and wide: long texts, records through the
// raw writer, key material.
void DirtyTheBuffers() {
  LegEventData big = Leg();
  big.calling = std::string(200, 'c');
  big.called = std::string(200, 'd');
  big.deviceName = std::string(100, 'n');
  (void)SwitchNewCallEvent(big);
  (void)SwitchFailureResponse(3, 0x8CCC0009, std::string(4000, 'x'));
  ConferenceEventData conference;
  conference.lineId = 7;
  conference.legId = 9;
  conference.remoteInUse = true;
  (void)SwitchConferenceStateEvent(conference);
  MediaKey key;
  key.algorithm = 1;
  for (uint8_t& b : key.key) b = 0xAB;
  for (uint8_t& b : key.salt) b = 0xCD;
  (void)MediaKeyEvent(4, 5, true, key);
}

TEST(WireMessage, AMessageBuiltAfterOthersHasTheBytesOfOneBuiltInAFreshBuffer) {
  const std::vector<std::pair<const char*, Build>> cases = {
      {"call state", [] { return SwitchCallStateEvent(Leg()); }},
      {"new call", [] { return SwitchNewCallEvent(Leg()); }},
      {"initiate answer", [] { return SwitchCallInitiateResponse(11, 2, 5); }},
      {"call answer", [] { return SwitchCallResponse(44, 12); }},
      {"failure", [] { return SwitchFailureResponse(13, 0x8CCC0009, "no"); }},
      {"conference state", [] { return SwitchConferenceStateEvent(ConferenceEventData{}); }},
      {"line open answer", [] { return SwitchLineOpenResponse(14, 3); }},
  };
  for (const auto& [name, build] : cases) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> fresh = BuiltFresh(build);
    DirtyTheBuffers();
    EXPECT_EQ(build(), fresh);
    // And once more, right behind itself.
    EXPECT_EQ(build(), fresh);
  }
}

TEST(WireMessage, StoresPastTheEndOfTheItemsAreNotSeenByALaterMessage) {
  constexpr size_t kWideFixedPart = 12000;
  // A setter's store, and a raw store, beyond what either message sends.
  { WireMessage(1, 64).Word(9000, 0xFFFFFFFF).Finish(); }
  {
    WireMessage m(1, 64);
    m.Writer().Store32(11000, 0xFFFFFFFF);
    (void)m.Finish();
  }
  const std::vector<uint8_t> wide = WireMessage(2, kWideFixedPart).Finish();
  ASSERT_EQ(wide.size(), kWideFixedPart);
  EXPECT_TRUE(AllZero(wide, JYR_HEADER_SIZE));
}

TEST(WireMessage, MessagesBuiltAtTheSameTimeKeepTheirOwnBytes) {
  WireMessage first(1, 64);
  WireMessage second(2, 64);
  first.Word(40, 0x11111111);
  second.Word(40, 0x22222222).Word(44, 0x33333333);
  const std::vector<uint8_t> a = first.Finish(), b = second.Finish();
  const std::vector<uint8_t> a0 = BuiltFresh([] { return WireMessage(1, 64).Word(40, 0x11111111).Finish(); });
  const std::vector<uint8_t> b0 =
      BuiltFresh([] { return WireMessage(2, 64).Word(40, 0x22222222).Word(44, 0x33333333).Finish(); });
  EXPECT_EQ(a, a0);
  EXPECT_EQ(b, b0);
}

}  // namespace
