// The line's own information after it comes into service: the lamp and the
// forward destinations the server's answer brings, against what TAPI and the
// line's device receive.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "provider/cti/session/responses/LineResponses.h"
#include "provider/lines/events/tests/LineEventsFixture.h"

namespace halvo::test {
namespace {

using LineInfoRefreshTest = LineEventsFixture;

LineGetInfoResult Info(DWORD lamp, const char* all, const char* busy = "", const char* noAnswer = "") {
  LineGetInfoResult info;
  info.dwMessageWaitingLampMode = lamp;
  std::strcpy(info.ForwardAllDestination, all);
  std::strcpy(info.ForwardBusyDestination, busy);
  std::strcpy(info.ForwardNoAnswerDestination, noAnswer);
  return info;
}

TEST_F(LineInfoRefreshTest, LampAndForwardAllReachTapiOnlyWhenTheyChange) {
  line->SetDeviceAndLineStatus(LINEDEVSTATE_MSGWAITON | LINEDEVSTATE_MSGWAITOFF, LINEADDRESSSTATE_FORWARD);
  struct Case {
    DWORD lamp;
    const char* all;
    std::vector<DWORD> lineStates;  // LINE_LINEDEVSTATE p1 of this step
    size_t forwardEvents;           // LINE_ADDRESSSTATE FORWARD of this step
  } const cases[] = {
      {1, "", {}, 0},                               // the line starts with lamp off and no forwarding
      {2, "", {LINEDEVSTATE_MSGWAITON}, 0},
      {2, "5000", {}, 1},
      {2, "5000", {}, 0},
      {1, "5001", {LINEDEVSTATE_MSGWAITOFF}, 1},
      {5, "", {LINEDEVSTATE_MSGWAITON}, 1},         // any mode but off lights the lamp
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.all);
    const size_t states = Of(LINE_LINEDEVSTATE).size(), forwards = Of(LINE_ADDRESSSTATE).size();
    line->GetInfoResponse(Info(c.lamp, c.all, "6000", "7000"));
    const auto stateEvents = Of(LINE_LINEDEVSTATE);
    ASSERT_EQ(stateEvents.size() - states, c.lineStates.size());
    for (size_t i = 0; i < c.lineStates.size(); ++i) EXPECT_EQ(stateEvents[states + i].p1, c.lineStates[i]);
    const auto forwardEvents = Of(LINE_ADDRESSSTATE);
    ASSERT_EQ(forwardEvents.size() - forwards, c.forwardEvents);
    if (c.forwardEvents != 0) {
      EXPECT_EQ(forwardEvents.back().p1, 0u);  // address id
      EXPECT_EQ(forwardEvents.back().p2, DWORD(LINEADDRESSSTATE_FORWARD));
    }
    EXPECT_EQ(line->GetForwardDestination(0), c.all);
    EXPECT_EQ(line->GetForwardDestination(1), "6000");  // taken without an event
    EXPECT_EQ(line->GetForwardDestination(2), "7000");
  }
}

TEST_F(LineInfoRefreshTest, MasksOffKeepTheEventsAway) {
  line->SetDeviceAndLineStatus(0, 0);
  line->GetInfoResponse(Info(2, "5000"));
  EXPECT_TRUE(Of(LINE_LINEDEVSTATE).empty());
  EXPECT_TRUE(Of(LINE_ADDRESSSTATE).empty());
  EXPECT_EQ(line->GetForwardDestination(0), "5000");
  EXPECT_EQ(line->GetLampMode(), 2u);
}

TEST_F(LineInfoRefreshTest, UnterminatedDestinationsStayInTheirFields) {
  LineGetInfoResult info = Info(1, "");
  std::memset(info.ForwardAllDestination, '9', sizeof info.ForwardAllDestination);
  std::memset(info.ForwardBusyDestination, '8', sizeof info.ForwardBusyDestination);
  std::memset(info.ForwardNoAnswerDestination, '7', sizeof info.ForwardNoAnswerDestination);
  line->GetInfoResponse(info);
  EXPECT_EQ(line->GetForwardDestination(0), std::string(48, '9'));
  EXPECT_EQ(line->GetForwardDestination(1), std::string(48, '8'));
  EXPECT_EQ(line->GetForwardDestination(2), std::string(48, '7'));
}

// A device that records the lamps it is told of.
class LampDevice : public FakeLineDevice {
 public:
  DWORD SetLampMode(DWORD feature, DWORD instance, DWORD mode) override {
    lamps.push_back({feature, instance, mode});
    return 0;
  }
  struct Lamp {
    DWORD feature, instance, mode;
  };
  std::vector<Lamp> lamps;
};

TEST(LineInfoRefreshDeviceTest, AnOrdinaryLinesDeviceRecordsTheMessageWaitingLamp) {
  FakeLineProvider provider;
  CQuenfelTSPLineList list;
  provider.lineList = &list;
  list.Init(&provider, nullptr);
  auto device = std::make_shared<LampDevice>();
  LineAttributes a;
  a.dn = "4100";
  a.permLineId = 0x41;
  auto line = list.AddLine(device, a, false);
  ASSERT_TRUE(line);
  line->GetInfoResponse(Info(2, ""));
  ASSERT_EQ(device->lamps.size(), 1u);
  EXPECT_EQ(device->lamps[0].feature, 15u);
  EXPECT_EQ(device->lamps[0].instance, 1u);
  EXPECT_EQ(device->lamps[0].mode, 2u);
  // The pickup-group line of the other tests has no device to tell.
}

TEST(LineInfoRefreshDeviceTest, TheRequestWithoutASessionSendsNothing) {
  FakeLineProvider provider;
  CQuenfelTSPLineList list;
  provider.lineList = &list;
  list.Init(&provider, nullptr);
  LineAttributes a;
  a.dn = "4101";
  a.permLineId = 0x42;
  auto device = std::make_shared<LampDevice>();
  auto line = list.AddLine(device, a, false);
  ASSERT_TRUE(line);
  line->GetInfoResponse(Info(2, "5000", "6000"));
  const std::vector<int32_t> queued = provider.EventIds();
  // No CTI interface: nothing leaves, nothing is queued, nothing the line
  // shows changes and its device hears of nothing.
  line->GetInfoRequest();
  EXPECT_EQ(provider.EventIds(), queued);
  EXPECT_TRUE(provider.Completions().empty());
  EXPECT_EQ(device->lamps.size(), 1u);
  EXPECT_TRUE(device->Calls().empty());
  EXPECT_EQ(line->GetLampMode(), 2u);
  EXPECT_EQ(line->GetForwardDestination(0), "5000");
  EXPECT_EQ(line->GetForwardDestination(1), "6000");
}

}  // namespace
}  // namespace halvo::test
