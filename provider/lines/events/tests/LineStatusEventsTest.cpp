// A line's status, feature and pseudo-call events, each gated by the masks
// the application set, against what TAPI receives.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "provider/cti/session/events/LineEventObjects.h"
#include "provider/cti/session/events/ProviderEventObjects.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/foundation/MediaSettings.h"
#include "provider/lines/events/tests/LineEventsFixture.h"

namespace halvo::test {
namespace {

// Bits for SetDevSpecificStatusMsgsFlag. Each call replaces the whole set, so passing 0 switches
// them all off again.
constexpr DWORD kNotifySpeedDial = 0x10, kNotifyPark = 0x80, kNotifyMonitorTerminated = 0x200;

using LineStatusEventsTest = LineEventsFixture;

// Each row rings a new call twice. Only CTI states 2 and 3 produce messages, and p3 counts the
// earlier rings of that call, so it runs 0 then 1 and starts again at 0 for the next call.
TEST_F(LineStatusEventsTest, RingsOnlyOfferedAndAcceptedCallsCountingFromZero) {
  line->SetDeviceAndLineStatus(LINEDEVSTATE_RINGING, 0);
  struct Case {
    DWORD state;
    size_t rings;
  } const cases[] = {{2, 2}, {3, 2}, {1, 0}, {8, 0}, {10, 0}};
  DWORD leg = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    const size_t before = Of(LINE_LINEDEVSTATE).size();
    auto call = Call(++leg, c.state);
    EXPECT_EQ(line->RingEvent(Leg(leg)), 0);
    EXPECT_EQ(line->RingEvent(Leg(leg)), 0);
    const auto events = Of(LINE_LINEDEVSTATE);
    ASSERT_EQ(events.size() - before, c.rings);
    for (size_t i = 0; i < c.rings; ++i) {
      EXPECT_EQ(events[before + i].p1, LINEDEVSTATE_RINGING);
      EXPECT_EQ(events[before + i].p2, 0u);  // ring mode
      EXPECT_EQ(events[before + i].p3, i);   // ring count
    }
  }
  // A ring for no call of the line, and one the mask leaves out.
  EXPECT_EQ(line->RingEvent(Leg(999)), 0);
  // The mask holds back only the message, not the counting: the ring for leg 500 still raises its
  // call's ring count to 1.
  line->SetDeviceAndLineStatus(0, 0);
  auto call = Call(500, 2);
  line->RingEvent(Leg(500));
  // Two ringing rows with two rings each make 4; the ring for the unknown leg 999 and the masked
  // one added nothing.
  EXPECT_EQ(Of(LINE_LINEDEVSTATE).size(), 4u);
  EXPECT_EQ(call->GetRingCount(), 1u);
}

CtiLineIntercomData Intercom(const char* dbDn, const char* currDn, BYTE overridden) {
  CtiLineIntercomData d;
  // strncpy fills the rest of the 48 bytes with zeros, so a short number ends properly.
  std::strncpy(d.configured.intercomSpeeddialDN, dbDn, 48);
  std::strncpy(d.current.intercomSpeeddialDN, currDn, 48);
  // Eight bytes are three UTF-16 characters and their terminator.
  std::memcpy(d.current.unicodeName, u"Ann", 8);
  d.bIsIntercomSpeeddialOverridden = overridden;
  return d;
}

// The expected counts are running totals. The first event changes both numbers but sends one
// message, an identical repeat sends none, and a change of the flag or the current number alone
// sends one more.
TEST_F(LineStatusEventsTest, SpeedDialChangesReportedOnceWhenAsked) {
  line->SetDevSpecificStatusMsgsFlag(kNotifySpeedDial);
  struct Step {
    const char* name;
    CtiLineIntercomData event;
    size_t events;  // LINE_DEVSPECIFIC so far
  } const steps[] = {
      {"first values", Intercom("2001", "2002", 0), 1},
      {"repeated: nothing", Intercom("2001", "2002", 0), 1},
      {"overridden flag", Intercom("2001", "2002", 1), 2},
      {"current DN", Intercom("2001", "2003", 1), 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(line->LineIntercomSpeeddialChangedEvent(s.event), 0);
    const auto events = Of(LINE_DEVSPECIFIC);
    // Asserted, not just expected, because back() on an empty vector would be undefined.
    ASSERT_EQ(events.size(), s.events);
    EXPECT_EQ(events.back().p1, 10u);
    EXPECT_EQ(events.back().p2, 1u);
    EXPECT_EQ(events.back().p3, 0u);
  }
  LineCapsData data;
  line->GetLineCapsData(&data);
  EXPECT_STREQ(data.speedDialCurr.intercomSpeeddialDN, "2003");
  EXPECT_TRUE(data.speedDialOverridden);
  EXPECT_EQ(std::u16string_view(data.speedDialCurr.unicodeName), u"Ann");

  // Without the notification the values are still kept, silently.
  line->SetDevSpecificStatusMsgsFlag(0);
  // The new configured number is stored although the total stays at 3; the capabilities data read
  // below shows 3001.
  line->LineIntercomSpeeddialChangedEvent(Intercom("3001", "", 0));
  line->LineIntercomSpeeddialRestorationFailedEvent();
  EXPECT_EQ(Of(LINE_DEVSPECIFIC).size(), 3u);
  line->GetLineCapsData(&data);
  EXPECT_STREQ(data.speedDialDb.intercomSpeeddialDN, "3001");
  line->SetDevSpecificStatusMsgsFlag(kNotifySpeedDial);
  line->LineIntercomSpeeddialRestorationFailedEvent();
  ASSERT_EQ(Of(LINE_DEVSPECIFIC).size(), 4u);
  // A failed restoration is told apart by p3, which is 1 here and 0 for a change of values.
  EXPECT_EQ(Of(LINE_DEVSPECIFIC).back().p3, 1u);
}

TEST_F(LineStatusEventsTest, UnterminatedSpeedDialTextsAreBounded) {
  CtiLineIntercomData d;
  // The arrays are filled to their last element, leaving no terminator for the line to find when
  // it copies them.
  std::memset(d.configured.intercomSpeeddialDN, '9', sizeof(d.configured.intercomSpeeddialDN));
  std::memset(d.configured.intercomSpeeddialName, 'n', sizeof(d.configured.intercomSpeeddialName));
  for (char16_t& c : d.configured.unicodeName) c = u'u';
  line->LineIntercomSpeeddialChangedEvent(d);
  LineCapsData data;
  line->GetLineCapsData(&data);
  // The search limit is one more than the expected length, so a text without a terminator after 48
  // characters would give 49 and fail. The name is checked the same way with 100 and 101.
  EXPECT_EQ(strnlen(data.speedDialDb.intercomSpeeddialDN, 49), 48u);
  EXPECT_EQ(strnlen(data.speedDialDb.intercomSpeeddialName, 101), 100u);
  EXPECT_EQ(std::u16string_view(data.speedDialDb.unicodeName).size(), 99u);
}

// A refresh is compared with the stored values just like a change event, so coming into service
// again with the same speed dials stays silent.
TEST_F(LineStatusEventsTest, InServiceRefreshesSpeedDialsAndAsksForTheLineInformation) {
  line->SetDevSpecificStatusMsgsFlag(kNotifySpeedDial);
  line->InServiceIntercomRefresh(Intercom("2001", "", 0));
  ASSERT_EQ(Of(LINE_DEVSPECIFIC).size(), 1u);
  line->InServiceIntercomRefresh(Intercom("2001", "", 0));
  EXPECT_EQ(Of(LINE_DEVSPECIFIC).size(), 1u);  // unchanged: nothing
  EXPECT_TRUE(line->IsInService());
}

TEST_F(LineStatusEventsTest, MonitorTerminatedOnlyWhenAsked) {
  CtiLineMonitorTerminatedData d;
  // Cause 17 arrives in p3 as disconnect mode 0x20, and the transaction id is passed on in p2.
  d.dwCause = 17;
  d.dwTransactionID = 0x44;
  line->LineMonitorTerminatedEvent(d);
  EXPECT_TRUE(Of(LINE_DEVSPECIFIC).empty());
  line->SetDevSpecificStatusMsgsFlag(kNotifyMonitorTerminated);
  line->LineMonitorTerminatedEvent(d);
  ASSERT_EQ(Of(LINE_DEVSPECIFIC).size(), 1u);
  EXPECT_EQ(Of(LINE_DEVSPECIFIC)[0].p1, 20u);
  EXPECT_EQ(Of(LINE_DEVSPECIFIC)[0].p2, 0x44u);
  EXPECT_EQ(Of(LINE_DEVSPECIFIC)[0].p3, 0x20u);  // user busy
}

CtiLineParkStatusData Park(const char* id, DWORD status) {
  CtiLineParkStatusData d;
  std::strncpy(d.dwtransactionId, id, 48);
  d.dwLineParkStatus_Enum = status;
  std::strncpy(d.ParkSlot, "9100", 48);
  return d;
}

// A transaction id stands for one pseudo call until its final status. T1 with status 1 announces a
// call and status 2 only adds a state to it; status 5 adds two states and ends the transaction, so
// the next T1 gets a new call.
TEST_F(LineStatusEventsTest, ParkTransactionsAsPseudoCalls) {
  // With the flag off the event must not register T1 either, since the first step below expects a
  // new call for that id.
  EXPECT_EQ(line->ParkStatusEvent(Park("T1", 1)), 0);
  EXPECT_TRUE(tapi.Events().empty());  // park status events are off
  line->SetDevSpecificStatusMsgsFlag(kNotifyPark);
  struct Step {
    const char* id;
    DWORD status;
    size_t newCalls, states;
  } const steps[] = {
      {"T1", 1, 1, 1},
      {"T1", 2, 1, 2},
      {"T2", 1, 2, 3},
      {"T1", 5, 2, 5},  // final: the park state, then IDLE
      {"T1", 1, 3, 6},  // the same id again: a new pseudo call
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.id << " " << s.status);
    EXPECT_EQ(line->ParkStatusEvent(Park(s.id, s.status)), 0);
    EXPECT_EQ(Of(LINE_NEWCALL).size(), s.newCalls);
    EXPECT_EQ(Of(LINE_CALLSTATE).size(), s.states);
  }
  // In order of arrival: T1 status 1, T1 status 2, T2 status 1, T1 status 5, T1 IDLE, then the
  // second T1. Index 4 must therefore carry the handle of index 0, and index 5 a different one.
  const auto states = Of(LINE_CALLSTATE);
  EXPECT_EQ(states[0].p1, 0x08008000u);
  EXPECT_EQ(states[0].p2, 1u);
  EXPECT_EQ(states[3].p1, 0x08008000u);
  EXPECT_EQ(states[3].p2, 5u);
  EXPECT_EQ(states[4].p1, LINECALLSTATE_IDLE);
  EXPECT_EQ(states[4].htCall, states[0].htCall);
  EXPECT_NE(states[5].htCall, states[0].htCall);
  EXPECT_EQ(line->GetParkTransactionCount(), 2u);  // T2 and the new T1
}

TEST_F(LineStatusEventsTest, ParkTransactionIdWithoutTerminatorStaysInItsField) {
  line->SetDevSpecificStatusMsgsFlag(kNotifyPark);
  CtiLineParkStatusData d;
  // The id fills its whole field. The second event must be matched to the first within those
  // bounds, so only one call is announced.
  std::memset(d.dwtransactionId, 'x', sizeof(d.dwtransactionId));
  line->ParkStatusEvent(d);
  line->ParkStatusEvent(d);
  EXPECT_EQ(Of(LINE_NEWCALL).size(), 1u);
}

// No notification flag is set here, unlike for park status: the alert is announced anyway. The
// state TAPI receives, 0x10008000, is the call's own 0x10000000 with the bit 0x8000 added.
TEST_F(LineStatusEventsTest, PickupAlertAnnouncesAPseudoCall) {
  CtiCallPickupAlertData d;
  d.GlobalCallHandle = {1, 77};
  EXPECT_EQ(line->PickupAlertEvent(d), 0);
  ASSERT_EQ(Of(LINE_NEWCALL).size(), 1u);
  const auto states = Of(LINE_CALLSTATE);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].p1, 0x10008000u);
  EXPECT_EQ(states[0].p2, 0u);
  const auto calls = line->GetCallList().GetCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]->GetCtiCallState(), 0x10000000u);
}

}  // namespace
}  // namespace halvo::test

namespace halvo::test {
namespace {

// With option 0 the reason decides: 4 sends nothing and keeps TAPI's open values, 5 clears them
// silently, and 1 clears them and sends LINE_CLOSE. With option 1, reasons 4 and 5 both send the
// CLOSE device state and LINE_CLOSE, then clear.
TEST_F(LineStatusEventsTest, ServerCloseByReasonAndMemoryOptimisation) {
  struct Case {
    unsigned em;
    DWORD reason;
    size_t closeStates, lineCloses;
    bool cleanedUp;
  } const cases[] = {
      {0, 4, 0, 0, false}, {0, 5, 0, 0, true}, {0, 1, 0, 1, true}, {1, 4, 1, 1, true}, {1, 5, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "EM " << c.em << " reason " << c.reason);
    HDRVLINE hdLine = nullptr;
    // The first row uses the line as the fixture opened it; each close event leaves it closed, so
    // later rows open it again.
    if (!line->IsOpen()) {
      ASSERT_EQ(line->Open(tapi.Handle(), &hdLine, 0x20000, &TapiRecorder::Proc), 0);
    }
    // Set again for every row, because a cleanup resets the mask. It lets the CLOSE state through
    // and, being nonzero, shows at the end whether the cleanup took place.
    line->SetDeviceAndLineStatus(LINEDEVSTATE_CLOSE, 0);
    SetEMOptions(c.em);
    const size_t states = Of(LINE_LINEDEVSTATE).size(), closes = Of(LINE_CLOSE).size();
    line->CloseEvent(c.reason);
    // The option is not held by the line, so it is put back before the checks, where a failed
    // assertion could leave the test early.
    SetEMOptions(0);
    EXPECT_FALSE(line->IsOpen());
    EXPECT_EQ(Of(LINE_LINEDEVSTATE).size() - states, c.closeStates);
    EXPECT_EQ(Of(LINE_CLOSE).size() - closes, c.lineCloses);
    if (c.closeStates != 0) {
      EXPECT_EQ(Of(LINE_LINEDEVSTATE).back().p1, LINEDEVSTATE_CLOSE);
      EXPECT_EQ(Of(LINE_LINEDEVSTATE).back().p2, 1u);
    }
    // Cleaned up: TAPI's open values are gone.
    EXPECT_EQ(line->GetLineStatesMask() == 0, c.cleanedUp);
  }
}

}  // namespace
}  // namespace halvo::test

namespace halvo::test {
namespace {

// A line failure routed by request id ends the request only while its id
// is still registered, once.
TEST_F(LineStatusEventsTest, FailuresRoutedByIdEndOnlyRegisteredRequests) {
  // Only a registered id can be completed. The first failure uses the registration up, so the same
  // failure sent again finds nothing to end.
  provider.AddRequestID(0x90);
  CtiFailureResponseData failure;
  failure.requestMessageNumber = 224;
  failure.result = 0x8CCC0001;
  line->LineAsyncFailureResponse(0x90, failure);
  line->LineAsyncFailureResponse(0x90, failure);
  line->LineAsyncFailureResponse(0, failure);  // the provider's own: nothing fires
  const auto completions = provider.Completions();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].first, 0x90u);
  // TAPI reports errors as negative results, so the sign alone shows that the request failed.
  EXPECT_LT(completions[0].second, 0);
}

}  // namespace
}  // namespace halvo::test
