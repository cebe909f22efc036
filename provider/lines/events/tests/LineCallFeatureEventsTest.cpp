// The feature events of a line's calls: monitoring, recording, security,
// attributes and presentation, against what TAPI receives.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "provider/calls/CTspCallInfo.h"
#include "provider/lines/events/tests/LineEventsFixture.h"

namespace halvo::test {
namespace {

using LineCallFeatureEventsTest = LineEventsFixture;

// Each event is checked as one LINE_CALLDEVSPECIFIC message whose p1 is the type and p2 the
// disconnect mode, 0 for the started events. The mode depends on both numbers given to the ended
// events: 17 with 0 gives 0x20, but 17 with 1 gives 0x8000.
TEST_F(LineCallFeatureEventsTest, MonitoringAndRecordingAsCallDeviceSpecificEvents) {
  auto call = Call(10, 8);
  struct Case {
    const char* name;
    void (*fire)(CQuenfelTSPLine&);
    // Type 0 marks a row that must send nothing.
    DWORD type, mode;
  } const cases[] = {
      {"monitoring started", [](CQuenfelTSPLine& l) { l.CallMonitoringStartedEvent(Leg(10)); }, 11, 0},
      {"monitoring ended busy", [](CQuenfelTSPLine& l) { l.CallMonitoringEndedEvent(Leg(10), 17, 0); }, 12, 0x20},
      {"monitoring ended temporary", [](CQuenfelTSPLine& l) { l.CallMonitoringEndedEvent(Leg(10), 17, 1); }, 12,
       0x8000},
      {"recording started", [](CQuenfelTSPLine& l) { l.CallRecordingStartedEvent(Leg(10)); }, 13, 0},
      {"recording ended normal", [](CQuenfelTSPLine& l) { l.CallRecordingEndedEvent(Leg(10), 16, 0); }, 14, 0x1},
      {"unknown call", [](CQuenfelTSPLine& l) { l.CallRecordingStartedEvent(Leg(11)); }, 0, 0},
  };
  // The rows share one call and run in order: the recording that the type 14 row ends is the one
  // the type 13 row started.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder keeps the messages of earlier rows, so each row is measured against the count
    // before it fires.
    const size_t before = Of(LINE_CALLDEVSPECIFIC).size();
    c.fire(*line);
    const auto events = Of(LINE_CALLDEVSPECIFIC);
    if (c.type == 0) {
      EXPECT_EQ(events.size(), before);
      continue;
    }
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().htCall, call->GetHtCall());
    EXPECT_EQ(events.back().p1, c.type);
    EXPECT_EQ(events.back().p2, c.mode);
    if (c.type == 13) {
      EXPECT_TRUE(call->IsRecordingInProgress());
    }
    if (c.type == 14) {
      EXPECT_FALSE(call->IsRecordingInProgress());
    }
  }
}

// An application that asks at the event sees the call's recording state
// the event announces.
TEST_F(LineCallFeatureEventsTest, RecordingStateIsSetBeforeItsEventReachesTapi) {
  auto call = Call(12, 8);
  std::vector<std::pair<DWORD_PTR, bool>> seen;
  // The callback runs while the message is being delivered, so it reads the state an application
  // would see at that moment, not the state after the event method returns.
  tapi.onEvent = [&](const TapiRecorder::Event& e) {
    if (e.msg == LINE_CALLDEVSPECIFIC) seen.emplace_back(e.p1, call->IsRecordingInProgress());
  };
  line->CallRecordingStartedEvent(Leg(12));
  line->CallRecordingEndedEvent(Leg(12), 16, 0);
  // The lambda refers to locals of this test, while the recorder lives on into TearDown, which
  // closes the line. It must be removed before those locals go.
  tapi.onEvent = nullptr;
  EXPECT_EQ(seen, (std::vector<std::pair<DWORD_PTR, bool>>{{13, true}, {14, false}}));
}

TEST_F(LineCallFeatureEventsTest, SecurityStatusWaitsForAPendingConferenceSetUp) {
  auto call = Call(20, 8);
  // State 1 makes the update wait: the value 3 goes to the deferred status, the state moves to 2
  // and the call's own status is left alone.
  call->SetSetupConferencePendingState(1);
  line->CallSecurityStatusUpdateEvent(Leg(20), 3);
  EXPECT_EQ(call->GetSetupConferencePendingState(), 2u);
  EXPECT_EQ(call->GetDeferredSecurityStatus(), 3u);
  EXPECT_NE(call->GetCtiCallSecurityStatus(), 3u);
  // With no set-up pending, the next update takes the direct path and its value 2 is stored at
  // once.
  call->SetSetupConferencePendingState(0);
  line->CallSecurityStatusUpdateEvent(Leg(20), 2);
  EXPECT_EQ(call->GetCtiCallSecurityStatus(), 2u);
}

TEST_F(LineCallFeatureEventsTest, AttributeInformationReachesTheCall) {
  auto call = Call(30, 8);
  CallAttributeInfo info;
  info.AttType = 3;
  // Five bytes are the four digits and their terminator.
  std::memcpy(info.DN, "5000", 5);
  info.transID = 9;
  line->CallAttributeInfoEvent(Leg(30), info);
  EXPECT_STREQ(call->GetTspCallInfo().GetCtiRecording().DN, "5000");
  // The end of a recording clears the stored attribute information, even though no recording was
  // started on this call.
  line->CallRecordingEndedEvent(Leg(30), 16, 0);
  EXPECT_STREQ(call->GetTspCallInfo().GetCtiRecording().DN, "");
}

// The call is built by hand because it has to be marked not presentable before FireNewCall; the
// fixture's helper announces it at once.
TEST_F(LineCallFeatureEventsTest, PresentableCallAnnouncedOnce) {
  std::shared_ptr<CQuenfelTSPCall> call = line->GetCallList().GetNewCall();
  ASSERT_TRUE(call);
  call->SetCtiCallHandle(Leg(40));
  call->SetCtiCallState(2);
  call->SetCallPresentable(false);
  EXPECT_TRUE(line->FireNewCall(*call));
  EXPECT_TRUE(Of(LINE_NEWCALL).empty());  // held back from TAPI

  line->CallPresentableEvent(Leg(41), true);  // no such call
  EXPECT_TRUE(tapi.Events().empty());
  line->CallPresentableEvent(Leg(40), true);
  // Becoming presentable releases both messages that were held back, the new call and its current
  // state, here CTI state 2 reported as OFFERING.
  ASSERT_EQ(Of(LINE_NEWCALL).size(), 1u);
  ASSERT_EQ(Of(LINE_CALLSTATE).size(), 1u);
  EXPECT_EQ(Of(LINE_CALLSTATE)[0].p1, LINECALLSTATE_OFFERING);
  EXPECT_EQ(Of(LINE_CALLSTATE)[0].htCall, call->GetHtCall());
  const size_t events = tapi.Events().size();
  line->CallPresentableEvent(Leg(40), true);  // already presentable: nothing
  EXPECT_EQ(tapi.Events().size(), events);
}

}  // namespace
}  // namespace halvo::test
