// The call object: states fired through the line, requests and their
// completions (each exactly once), the no-answer timer on the test clock,
// digit and tone generation, tone monitoring and the call's data copies.
#include "provider/calls/CQuenfelTSPCall.h"

#include <gtest/gtest.h>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "platform/timers/TestClock.h"
#include "provider/calls/CallEventOutbox.h"
#include "provider/calls/CallRegistry.h"
#include "provider/calls/CallStateTables.h"
#include "provider/calls/tests/FakeCallLine.h"
#include "provider/cti/session/queue/InternalItems.h"

#include <cstring>
#include <thread>

namespace halvo::calls {
namespace {

using test::FakeCallLine;
using test::Recorded;

// The provider's own drop of a call nobody answered: TAPI never hears of it.
constexpr DRV_REQUESTID kNoAnswerDropId = 0xFFFFFFFF;

using test::kHt;

// Each test gets its own recording line and one call taken from that line's list. Member order
// matters: call is declared after line, so the test's hold on the call is released before the line
// and its list are destroyed.
class CallTest : public halvo::testing::FreshRootTest {
 protected:
  // The two handles differ on purpose: call-state events are recorded under kHt, device-specific
  // events under the leg id 0x42.
  void SetUp() override {
    FreshRootTest::SetUp();
    call = line.list.GetNewCall();
    call->SetHtCall(kHt);
    call->SetCtiCallHandle({1, 0x42});
  }
  // Covers the common event with reason 1 and the flags off. Tests that need the fourth argument
  // (remote in use), the seventh (reported for a new call) or the eighth (rolled over) call
  // CallStateEvent directly.
  void State(DWORD state, DWORD cause = 0, DWORD reason = 1) {
    call->CallStateEvent(state, cause, reason, false, 0, false, false, false);
  }
  // Returns a copy of what has been recorded so far, so a result held in a variable does not grow;
  // take it again after further events.
  std::vector<Recorded> States() const { return line.Of("callstate"); }
  FakeCallLine line;
  std::shared_ptr<CQuenfelTSPCall> call;
};

TEST_F(CallTest, PlainStatesFireTheirTapiStateWithTheLinesMediaMode) {
  State(kCtiOffering);
  State(kCtiAccepted);
  State(kCtiConnected);
  State(kCtiOnhold, 0, 1);
  State(kCtiConnected);
  State(kCtiDisconnected, 17);
  State(kCtiIdle, 17);
  const auto s = States();
  // An ASSERT, so that a wrong count ends the test before the loop indexes seven entries.
  ASSERT_EQ(s.size(), 7u);
  // Each row is the TAPI state and its mode. Cause 17 becomes the busy mode on DISCONNECTED, while
  // IDLE carries 0 although the same cause was passed with it.
  const DWORD expected[][2] = {{LINECALLSTATE_OFFERING, 0},
                               {LINECALLSTATE_ACCEPTED, 0},
                               {LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE},
                               {LINECALLSTATE_ONHOLD, 0},
                               {LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE},
                               {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY},
                               {LINECALLSTATE_IDLE, 0}};
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].htCall, uintptr_t(kHt));
    EXPECT_EQ(s[i].a, expected[i][0]) << i;
    EXPECT_EQ(s[i].b, expected[i][1]) << i;
    EXPECT_EQ(s[i].c, LINEMEDIAMODE_INTERACTIVEVOICE) << i;
  }
  // Once idle, nothing more is applied.
  State(kCtiConnected);
  EXPECT_EQ(States().size(), 7u);
  EXPECT_EQ(call->GetCtiCallState(), DWORD(kCtiIdle));
}

TEST_F(CallTest, FirstPartyMediaAddsAutomatedVoiceExceptOnParkLines) {
  line.openMode = 1;
  State(kCtiOffering);
  EXPECT_EQ(States().back().c, LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE);
  // openMode is still 1 here, so the park line setting has to win over the first-party one.
  line.parkDN = true;
  State(kCtiAccepted);
  EXPECT_EQ(States().back().c, LINEMEDIAMODE_INTERACTIVEVOICE);
}

TEST_F(CallTest, OnlyIdleMayFollowDisconnected) {
  State(kCtiDisconnected, 16);
  State(kCtiConnected);
  EXPECT_EQ(call->GetCtiCallState(), DWORD(kCtiDisconnected));
  State(kCtiIdle);
  // The two events are DISCONNECTED and IDLE; the CONNECTED between them neither fired nor
  // replaced the stored state.
  EXPECT_EQ(States().size(), 2u);
}

TEST_F(CallTest, RemoteInUseTurnsEveryStateButIdleIntoConnectedInactive) {
  // Both events carry the remote-in-use flag, so the different outcomes come from the state alone:
  // on hold is reported as connected inactive, idle stays idle.
  call->CallStateEvent(kCtiOnhold, 0, 1, true, 0, false, false, false);
  call->CallStateEvent(kCtiIdle, 16, 1, true, 0, false, false, false);
  const auto s = States();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].a, LINECALLSTATE_CONNECTED);
  EXPECT_EQ(s[0].b, LINECONNECTEDMODE_INACTIVE);
  EXPECT_EQ(s[1].a, LINECALLSTATE_IDLE);
}

TEST_F(CallTest, ANonPresentableCallStoresStatesAndFiresNothing) {
  call->SetCallPresentable(false);
  State(kCtiOffering);
  State(kCtiConnected);
  EXPECT_TRUE(States().empty());
  // The stored state must keep moving even though no event goes out, since later decisions on the
  // call read it.
  EXPECT_EQ(call->GetCtiCallState(), DWORD(kCtiConnected));
}

TEST_F(CallTest, BusyIsStoredNotFiredAndStatusStillNamesAState) {
  State(kCtiBusy);
  EXPECT_TRUE(States().empty());
  LINECALLSTATUS status{};
  status.dwTotalSize = sizeof(status);
  // A marker value that is no answer of the call: finding UNKNOWN afterwards proves that the field
  // was written, not left as it was.
  status.dwCallState = 0xDEAD;
  ASSERT_EQ(call->GetCallStatus(&status), 0);
  EXPECT_EQ(status.dwCallState, LINECALLSTATE_UNKNOWN);
  EXPECT_EQ(status.dwCallFeatures, LINECALLFEATURE_DROP);
  EXPECT_EQ(status.dwNeededSize, 56u);
}

TEST_F(CallTest, ProgressingNeedsTheVersionUnlessReportedForANewCall) {
  // With 0x50000 the plain event fires nothing. The same state sent again with the new-call flag
  // does fire, as UNKNOWN, so the first, silent event must not cause the second to be dropped as a
  // repeat.
  line.extVersion = 0x50000;
  State(kCtiProgressing, 5);
  EXPECT_TRUE(States().empty());
  call->CallStateEvent(kCtiProgressing, 5, 1, false, 0, false, true, false);
  ASSERT_EQ(States().size(), 1u);
  EXPECT_EQ(States()[0].a, LINECALLSTATE_UNKNOWN);
  // The flag bits of the version are masked off before comparing.
  line.extVersion = 0x80000000 | 0x50001;
  // 0x80050001 compares as 0x50001, just above the 0x50000 that fired nothing. The cause 5 travels
  // on as the event's mode.
  State(kCtiProgressing, 5);
  EXPECT_EQ(States().back().a, kTapiStateProgressing);
  EXPECT_EQ(States().back().b, 5u);
}

TEST_F(CallTest, RepeatedStateKeepsTheDisconnectModeThatWasFired) {
  State(kCtiDisconnected, 41);
  EXPECT_EQ(States().back().b, LINEDISCONNECTMODE_TEMPFAILURE);
  DWORD state = 0, data = 0, media = 0;
  // No cause is passed here: the call has to remember the mode it fired for cause 41 and hand back
  // the same one.
  EXPECT_TRUE(call->GetTapiCallStateFromCtiCallState(&state, &data, &media));
  EXPECT_EQ(state, LINECALLSTATE_DISCONNECTED);
  EXPECT_EQ(data, LINEDISCONNECTMODE_TEMPFAILURE);
}

TEST_F(CallTest, OnHoldForATransferBecomesOnHoldPendingTransferUnlessRolledOver) {
  State(kCtiConnected);
  // Reason 2 selects the transfer variant, and the stored CTI state changes with it to
  // kCtiTransferOnhold; reason 17 below takes both back to plain on hold.
  State(kCtiOnhold, 0, 2);
  EXPECT_EQ(States().back().a, LINECALLSTATE_ONHOLDPENDTRANSFER);
  EXPECT_EQ(call->GetCtiCallState(), DWORD(kCtiTransferOnhold));
  // The transfer failed: back to on hold.
  State(kCtiOnhold, 0, 17);
  EXPECT_EQ(States().back().a, LINECALLSTATE_ONHOLD);
  EXPECT_EQ(call->GetCtiCallState(), DWORD(kCtiOnhold));
  auto other = line.list.GetNewCall();
  other->SetHtCall(reinterpret_cast<HTAPICALL>(0x99));
  // The same reason 2 with the rolled-over flag set stays plain on hold. A second call is used so
  // that the first one's transfer history plays no part.
  other->CallStateEvent(kCtiOnhold, 0, 2, false, 0, false, false, true);
  EXPECT_EQ(States().back().a, LINECALLSTATE_ONHOLD);
  EXPECT_EQ(other->GetCtiCallState(), DWORD(kCtiOnhold));
}

TEST_F(CallTest, GetCallInfoChecksTheSizeAndQueuesTheDeviceSpecificEventOnce) {
  LINECALLINFO info{};
  // One byte below the 324 needed. The refusal still fills in the needed size, so that a caller
  // can allocate that much and ask again.
  info.dwTotalSize = 323;
  EXPECT_EQ(call->GetCallInfo(&info), LINEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(info.dwNeededSize, 324u);
  EXPECT_EQ(info.dwUsedSize, 0u);
  EXPECT_EQ(call->GetCallInfo(nullptr), LINEERR_OPERATIONFAILED);
  info.dwTotalSize = 324;
  ASSERT_EQ(call->GetCallInfo(&info), 0);
  EXPECT_EQ(info.dwTotalSize, 324u);
  EXPECT_EQ(info.dwLineDeviceID, 7u);
  EXPECT_EQ(info.dwTrunk, 0xFFFFFFFFu);
  EXPECT_EQ(info.dwReason, LINECALLREASON_UNKNOWN);
  // The second successful query must not queue another event, which is why one item is expected
  // after two calls.
  ASSERT_EQ(call->GetCallInfo(&info), 0);
  const auto queued = line.TakeQueued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]->GetApiID(), int32_t(kApiInternalSendDevspecificEvent));
  // The queued item names the call by its live handle. The cast relies on the API id checked just
  // above.
  EXPECT_EQ(static_cast<CTapiApiInternalSendDevspecificEvent&>(*queued[0]).m_Call, call->GetLiveHandle());
}

TEST_F(CallTest, CallStatusRefusesAStructureShorterThanItsFixedPart) {
  LINECALLSTATUS status{};
  status.dwTotalSize = 40;
  EXPECT_EQ(call->GetCallStatus(&status), LINEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(status.dwNeededSize, 56u);
  // A refused query reports the needed size but leaves the state field as it was.
  EXPECT_EQ(status.dwCallState, 0u);
}

TEST_F(CallTest, ACallWithoutACtiCallHandleHasNothingToSendARequestOn) {
  EXPECT_EQ(call->CheckCtiHandle(), 0);
  call->ClearCtiCallHandle();
  EXPECT_EQ(call->CheckCtiHandle(), LINEERR_OPERATIONUNAVAIL);
  // The fake line asks CheckCtiHandle before it files anything, so the refusal leaves no record on
  // the call.
  EXPECT_EQ(line.Request(*call, 1, 64), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(call->GetOutstandingRequestCount(), 0u);
}

TEST_F(CallTest, DropOnAnIdleCallCompletesAtOnceEveryTime) {
  State(kCtiIdle);
  // BeginDrop completes the request itself and leaves its send flag false, so the fake line
  // returns the id without filing a request. The second drop takes the same path, as an idle call
  // has no drop pending.
  EXPECT_EQ(line.Drop(*call, 11), 11);
  EXPECT_EQ(line.Drop(*call, 12), 12);
  const auto c = line.Of("complete");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].a, 11u);
  EXPECT_EQ(c[1].a, 12u);
  EXPECT_EQ(c[0].result, 0);
  EXPECT_EQ(call->GetOutstandingRequestCount(), 0u);  // nothing went out
}

TEST_F(CallTest, ASecondDropWhileTheFirstIsPendingIsRefused) {
  State(kCtiConnected);
  EXPECT_EQ(line.Drop(*call, 21), 21);
  // The error return is the whole answer for request 22: the completions checked below contain 21
  // and nothing for 22.
  EXPECT_EQ(line.Drop(*call, 22), LINEERR_INVALCALLSTATE);
  line.Answer(*call, 21, 0);
  const auto c = line.Of("complete");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].a, 21u);
  call->SetDropPending(false);  // as the drop's completion does
  // A drop the line could not send leaves the call droppable.
  bool send = false;
  TapiRequestToken unsent = line.Token(23);
  EXPECT_EQ(call->BeginDrop(unsent, &send), 0);
  EXPECT_TRUE(send);
  // BeginDrop has already marked the drop as pending by the time it asks for sending. Without this
  // undo, drop 24 would be refused just as 22 was.
  call->DropNotSent();
  EXPECT_EQ(line.Drop(*call, 24), 24);
}

TEST_F(CallTest, OnlyTheFirstCloseOfACallGoesOn) {
  EXPECT_TRUE(call->BeginClose());
  // The first caller takes the close and there is no way back, so a repeated close cannot end the
  // call's requests or close it a second time.
  EXPECT_FALSE(call->BeginClose());
  EXPECT_TRUE(call->IsClosePending());
}

TEST_F(CallTest, ClosingEndsEveryOutstandingRequestExactlyOnce) {
  State(kCtiConnected);
  ASSERT_EQ(line.Request(*call, 31, 74), 31);
  ASSERT_EQ(line.Request(*call, 32, 76), 32);
  ASSERT_EQ(line.Request(*call, 33, 64), 33);
  line.Answer(*call, 32, 0);  // answered before the close: not ended again
  // Close marks the call as closing, then ends its requests, then records the close of the call
  // itself.
  EXPECT_EQ(line.Close(*call), 0);
  const auto ended = line.Of("ended");
  // Requests 31 and 33 are left, in the order they were filed. Request 32 gave up its token to the
  // answer, and a token can be claimed once.
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(ended[0].a, 31u);
  EXPECT_EQ(ended[0].b, 74u);
  EXPECT_EQ(ended[1].a, 33u);
  const auto c = line.Of("complete");
  // One completion comes from the answer to 32, with result 0, and two from the close, with
  // errors.
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].a, 32u);
  EXPECT_EQ(c[0].result, 0);
  EXPECT_NE(c[1].result, 0);
  EXPECT_NE(c[2].result, 0);
  // The close completes before it returns; the call's records are gone.
  EXPECT_EQ(line.Of("closecall").size(), 1u);
  EXPECT_EQ(call->GetOutstandingRequestCount(), 0u);
  EXPECT_FALSE(call->HasOutstandingRequestOfKind(64));
  // A response that arrives after all finds nothing and completes nothing.
  line.Answer(*call, 33, 0);
  // The fake line still holds request 33, but its token was claimed when the call ended it, so the
  // late answer has nothing left to complete.
  EXPECT_EQ(line.Of("complete").size(), 3u);
}

TEST_F(CallTest, RecordsTellTheKindsOutstandingAndLapseWithTheirRequests) {
  State(kCtiConnected);
  ASSERT_EQ(line.Request(*call, 35, 80), 35);
  ASSERT_EQ(line.Request(*call, 36, 174), 36);
  EXPECT_TRUE(call->HasOutstandingRequestOfKind(80));
  EXPECT_TRUE(call->HasOutstandingRequestOfKind(174));
  EXPECT_FALSE(call->HasOutstandingRequestOfKind(82));
  // Answering completes the request and then takes its record off the call; the record of kind 174
  // stays untouched.
  line.Answer(*call, 35, 0);
  EXPECT_FALSE(call->HasOutstandingRequestOfKind(80));
  EXPECT_EQ(call->GetOutstandingRequestCount(), 1u);
  // A request gone without an answer (it could not leave) leaves no record behind.
  line.ForgetFiled();
  // Clearing the line's map is enough to make the record lapse, so the call's record does not keep
  // a request alive. Whoever files a request must hold it until it is answered or ended.
  EXPECT_FALSE(call->HasOutstandingRequestOfKind(174));
  EXPECT_EQ(call->GetOutstandingRequestCount(), 0u);
}

TEST_F(CallTest, AHandOverMovesTheRecordsToTheCallThatTakesTheLeg) {
  State(kCtiConnected);
  auto other = line.list.GetNewCall();
  ASSERT_EQ(line.Request(*call, 37, 80), 37);
  // The receiver takes over the duty to end request 37: closing the old call completes nothing,
  // closing the new one completes it once.
  other->TakeOutstandingRequestsOf(*call);
  EXPECT_EQ(call->GetOutstandingRequestCount(), 0u);
  EXPECT_TRUE(other->HasOutstandingRequestOfKind(80));
  EXPECT_EQ(line.Close(*call), 0);
  EXPECT_TRUE(line.Of("complete").empty());  // not the closed call's any more
  EXPECT_EQ(line.Close(*other), 0);
  const auto c = line.Of("complete");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].a, 37u);
}

TEST_F(CallTest, CallClosedEventFakesDisconnectedThenIdle) {
  State(kCtiConnected);
  // Drops the CONNECTED event so that the indexes below count from the close event.
  line.Clear();
  call->CallCloseEvent();
  auto s = States();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].a, LINECALLSTATE_DISCONNECTED);
  EXPECT_EQ(s[0].b, LINEDISCONNECTMODE_TEMPFAILURE);
  EXPECT_EQ(s[1].a, LINECALLSTATE_IDLE);
  line.Clear();
  call->CallCloseEvent();  // idle: nothing
  EXPECT_TRUE(States().empty());
  auto other = line.list.GetNewCall();
  // A call already disconnected has had its DISCONNECTED, so the close event adds IDLE alone.
  other->CallStateEvent(kCtiDisconnected, 16, 1, false, 0, false, false, false);
  line.Clear();
  other->CallCloseEvent();
  s = States();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].a, LINECALLSTATE_IDLE);
}

TEST_F(CallTest, DigitGenerationOneAtATimeWithAnyEndToEndId) {
  State(kCtiConnected);
  EXPECT_EQ(call->BeginDigitGeneration(0, nullptr), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(call->BeginDigitGeneration(0, u""), LINEERR_INVALDIGITS);
  // End-to-end id 0 is the application's own: it gets its LINE_GENERATE.
  EXPECT_EQ(call->BeginDigitGeneration(0, u"12"), 0);
  // Refused because the generation with id 0 is still running. Since 0 is a valid id, it cannot
  // double as the mark for "none running".
  EXPECT_EQ(call->BeginDigitGeneration(5, u"3"), LINEERR_OPERATIONFAILED);
  call->GenerateDigitsComplete(0);
  call->GenerateDigitsComplete(0);  // no generation running: nothing
  EXPECT_EQ(call->BeginDigitGeneration(6, u"3"), 0);
  // The result picks the termination mode: 0 gave DONE above, a nonzero result gives CANCEL. The
  // id reported is the one kept from the start, here 6.
  call->GenerateDigitsComplete(0x8CCC0001);
  const auto g = line.Of("generate");
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].a, LINEGENERATETERM_DONE);
  EXPECT_EQ(g[0].b, 0u);
  EXPECT_EQ(g[1].a, LINEGENERATETERM_CANCEL);
  EXPECT_EQ(g[1].b, 6u);
  // A generation the line refused is not left running.
  EXPECT_EQ(call->BeginDigitGeneration(7, u"3"), 0);
  // Takes back the running mark; without it id 8 would fail as id 5 did.
  call->DigitGenerationNotStarted();
  EXPECT_EQ(call->BeginDigitGeneration(8, u"3"), 0);
  // Without a CTI call handle there is nothing to play the digits on.
  call->DigitGenerationNotStarted();
  // The running generation is cleared first, so the refusal that follows comes from the absent
  // handle and not from a generation in progress.
  call->ClearCtiCallHandle();
  EXPECT_EQ(call->BeginDigitGeneration(9, u"3"), LINEERR_OPERATIONUNAVAIL);
}

TEST_F(CallTest, TheBeepsToneChangeEndsTheToneGenerationOnce) {
  State(kCtiConnected);
  call->CallToneChangedEvent(45, 0, 0, 0);  // none running: nothing
  // Starts with id 0, so the call has to track that a tone is running apart from its id. The first
  // change to tone 45 ends it, and the next finds nothing running.
  call->BeginToneGeneration(0);
  call->CallToneChangedEvent(45, 0, 0, 0);
  call->CallToneChangedEvent(45, 0, 0, 0);
  const auto g = line.Of("generate");
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].a, LINEGENERATETERM_DONE);
  EXPECT_EQ(g[0].b, 0u);
}

TEST_F(CallTest, ToneChangedEventsByToneFeatureVersionAndFilter) {
  // One row per case: line version, the event's four arguments, the line's filter, then the
  // expected event count and its two parameters. Rows come in pairs around a version limit: tone
  // 49 with feature 121 fires from 0x50000, with feature 23 from 0x80000, and tone 50 from
  // 0xB0000.
  struct Row {
    DWORD ext, tone, feature, code, word4;
    bool filter;
    int events;
    // For tone 49 with feature 121, code 0 gives p3 1, code 1 gives 2 and code 3 no event. Feature
    // 23 gives 4, and tone 50 passes word4 through, here 9.
    DWORD p2, p3;
  } rows[] = {
      {0x4FFFF, 49, 121, 1, 0, true, 0, 0, 0},  {0x50000, 49, 121, 1, 0, true, 1, 49, 2},
      {0x50000, 49, 121, 0, 0, true, 1, 49, 1}, {0x50000, 49, 121, 3, 0, true, 0, 0, 0},
      {0x50000, 49, 121, 2, 0, false, 0, 0, 0}, {0x7FFFF, 49, 23, 0, 0, true, 0, 0, 0},
      {0x80000, 49, 23, 0, 0, true, 1, 49, 4},  {0x80000, 49, 7, 0, 0, true, 0, 0, 0},
      {0xAFFFF, 50, 0, 0, 9, true, 0, 0, 0},    {0xB0000, 50, 0, 0, 9, true, 1, 50, 9},
      {0xB0000, 77, 0, 0, 0, true, 0, 0, 0},
  };
  for (const auto& r : rows) {
    // Events are counted per row, so what the previous row recorded has to go first.
    line.Clear();
    line.extVersion = r.ext;
    line.toneChangedEvents = r.filter;
    call->CallToneChangedEvent(r.tone, r.feature, r.code, r.word4);
    const auto d = line.Of("devspecific");
    ASSERT_EQ(int(d.size()), r.events) << r.tone << "/" << r.feature << " ext " << std::hex << r.ext;
    if (r.events == 1) {
      // For this kind of event the recorded handle is the CTI leg id from SetUp, not the TAPI
      // handle.
      EXPECT_EQ(d[0].htCall, 0x42u);
      // This 7 is the event's type argument; that the fake line's device id is also 7 is a
      // coincidence.
      EXPECT_EQ(d[0].a, 7u);
      EXPECT_EQ(d[0].b, r.p2);
      EXPECT_EQ(d[0].c, r.p3);
    }
  }
}

TEST_F(CallTest, MonitorTonesIsSilenceDetectionOnAFirstPartyCall) {
  // Silence is a tone entry whose three frequencies are 0. The second entry differs in its 440
  // alone, and that is enough for it to be refused.
  const LINEMONITORTONE silence{0x77, 3000, 0, 0, 0};
  const LINEMONITORTONE tone{0x77, 3000, 440, 0, 0};
  // The line's own conditions are tried first, one at a time, with a valid silence entry, so each
  // error can be put down to a single setting.
  line.openMode = 2;
  EXPECT_EQ(call->MonitorTones(1, &silence, 1), LINEERR_RESOURCEUNAVAIL);
  line.openMode = 1;
  line.intercomDN = true;
  EXPECT_EQ(call->MonitorTones(1, &silence, 1), LINEERR_OPERATIONUNAVAIL);
  line.intercomDN = false;
  EXPECT_EQ(call->MonitorTones(1, &tone, 1), LINEERR_INVALTONE);
  // One entry stands behind the pointer, so the count of 2 has to be refused before a second entry
  // is read.
  EXPECT_EQ(call->MonitorTones(1, &silence, 2), LINEERR_INVALTONE);
  // On a ringing call it waits for the connected state.
  State(kCtiOffering);
  EXPECT_EQ(call->MonitorTones(1, &silence, 1), 0);
  EXPECT_TRUE(line.Of("silenceon").empty());
  // List 1 holds the call's single place although detection has not been switched on yet, so
  // another list id is turned away.
  EXPECT_EQ(call->MonitorTones(2, &silence, 1), LINEERR_RESOURCEUNAVAIL);
  State(kCtiConnected);
  ASSERT_EQ(line.Of("silenceon").size(), 1u);
  // The duration waits with the list and reaches the line unchanged once the call connects.
  EXPECT_EQ(line.Of("silenceon")[0].a, 3000u);
  call->SilenceDetectEvent(1234);
  const auto m = line.Of("monitortone");
  ASSERT_EQ(m.size(), 1u);
  // The event carries the entry's application value 0x77 and the list id 1, which is how an
  // application tells its monitors apart.
  EXPECT_EQ(m[0].a, 0x77u);
  EXPECT_EQ(m[0].b, 1u);
  // The same list id without a list stops it.
  EXPECT_EQ(call->MonitorTones(1, nullptr, 0), 0);
  EXPECT_EQ(line.Of("silenceoff").size(), 1u);
  EXPECT_EQ(call->GetSilenceDetectionState(), 0u);
  State(kCtiIdle);
  EXPECT_EQ(call->MonitorTones(3, &silence, 1), LINEERR_INVALCALLSTATE);
}

// Adds a clock that moves when a test advances it. As a member of the derived fixture it exists
// before SetUp creates the call.
class NoAnswerTimerTest : public CallTest {
 protected:
  halvo::timers::TestClock clock;
};

TEST_F(NoAnswerTimerTest, OneTimerFromDialingKilledWhenConnected) {
  // The timeout is in seconds and the clock in milliseconds: 10 runs out at 10000.
  call->SetNoAnswerTimeout(10);
  State(kCtiDialing);
  EXPECT_TRUE(call->IsNoAnswerTimerRunning());
  State(kCtiRingback);
  State(kCtiProceeding);
  // Ringback and proceeding follow dialing without starting a second timer.
  EXPECT_EQ(clock.TimerCount(), 1u);
  State(kCtiConnected);
  EXPECT_FALSE(call->IsNoAnswerTimerRunning());
  EXPECT_EQ(clock.TimerCount(), 0u);
  clock.Advance(20000);
  EXPECT_TRUE(line.Of("queue").empty());
}

TEST_F(NoAnswerTimerTest, AFiredTimerDropsTheCallWithoutEverReportingTheInternalRequest) {
  call->SetNoAnswerTimeout(10);
  State(kCtiDialing);
  // One millisecond short of the 10000, so the next step of 1 is the one that fires.
  clock.Advance(9999);
  EXPECT_TRUE(line.Of("queue").empty());
  clock.Advance(1);
  // The timer itself just queues an item. The drop is left to the worker that takes it, a role the
  // test plays below.
  auto queued = line.TakeQueued();
  ASSERT_EQ(queued.size(), 1u);
  ASSERT_EQ(queued[0]->GetApiID(), int32_t(kApiInternalNoAnswerTimerFired));
  const LiveHandle handle = static_cast<CTapiApiInternalNoAnswerTimerFired&>(*queued[0]).m_Call;
  EXPECT_EQ(handle, call->GetLiveHandle());
  // The event thread's worker drops the call with the internal request id.
  call->SetNoAnswerDisconnect(true);
  // Cast to LONG the id is -1, so this successful return looks like a negative error code; compare
  // it with the id, not by its sign.
  ASSERT_EQ(line.Drop(*call, kNoAnswerDropId), LONG(kNoAnswerDropId));
  // Its response completes nothing towards TAPI.
  line.Answer(*call, kNoAnswerDropId, 0);
  EXPECT_TRUE(line.Of("complete").empty());
  // DISCONNECTED reports no answer whatever the cause; IDLE is held back.
  line.Clear();
  State(kCtiDisconnected, 16);
  State(kCtiIdle, 16);
  auto s = States();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].a, LINECALLSTATE_DISCONNECTED);
  EXPECT_EQ(s[0].b, LINEDISCONNECTMODE_NOANSWER);
  // The application's own drop completes at once and fires IDLE.
  EXPECT_EQ(line.Drop(*call, 71), 71);
  const auto c = line.Of("complete");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].a, 71u);
  // Read again because the earlier snapshot ends before the drop.
  s = States();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].a, LINECALLSTATE_IDLE);
  EXPECT_EQ(call->GetOutstandingRequestCount(), 0u);  // it never went to the switch
}

TEST_F(NoAnswerTimerTest, ARemovedCallsTimerNeverFires) {
  call->SetNoAnswerTimeout(1);
  State(kCtiDialing);
  // The list and the test each hold the call, so both must let go before it is destroyed and its
  // timer with it.
  line.list.RemoveCall(call->GetCallIndex());
  call.reset();
  clock.Advance(5000);
  EXPECT_TRUE(line.Of("queue").empty());
  EXPECT_EQ(clock.TimerCount(), 0u);
}

TEST_F(CallTest, SignatureCheckNeverReadsAGoneCall) {
  EXPECT_FALSE(CQuenfelTSPCall::checkSignature(nullptr));
  EXPECT_TRUE(CQuenfelTSPCall::checkSignature(call.get()));
  // An int is far smaller than a call, so a check that read a call's fields through this pointer
  // would run past the variable.
  int notACall = 0;
  EXPECT_FALSE(CQuenfelTSPCall::checkSignature(reinterpret_cast<CQuenfelTSPCall*>(&notACall)));
  // Kept as a bare address. After the reset below it must not be dereferenced, just compared.
  const CQuenfelTSPCall* gone = call.get();
  line.list.RemoveCall(call->GetCallIndex());
  call.reset();
  EXPECT_FALSE(CQuenfelTSPCall::checkSignature(gone));
}

TEST_F(CallTest, ACopiedCallKeepsItsOwnCloseDropAndGenerationState) {
  State(kCtiConnected);
  // The source gets a pending drop, a running digit generation and a close before the copy, so
  // each of these could be carried over by mistake.
  ASSERT_EQ(line.Drop(*call, 81), 81);
  ASSERT_EQ(call->BeginDigitGeneration(3, u"1"), 0);
  ASSERT_EQ(line.Close(*call), 0);
  auto copy = line.list.GetNewCall();
  copy->SetCtiCallHandle({1, 0x43});
  // The target comes first and the source second. The call state is taken over, while the copy can
  // still generate digits, drop and close.
  CQuenfelTSPCall::CopyCallMemberVar(*copy, *call);
  EXPECT_EQ(copy->GetCtiCallState(), DWORD(kCtiConnected));
  EXPECT_FALSE(copy->IsClosePending());
  EXPECT_FALSE(copy->IsDropPending());
  EXPECT_EQ(copy->BeginDigitGeneration(4, u"1"), 0);
  EXPECT_EQ(line.Drop(*copy, 82), 82);
  EXPECT_EQ(line.Close(*copy), 0);
}

TEST_F(CallTest, CalledPartyWithAHuntMemberReportedAsTheMember) {
  call->SetCtiCalledParty("5000", "5000", "Pilot", "PP", 1, "5001", "MP", true);
  // A reference into the call, so unlike the event snapshots it shows each later change.
  const CTspCallInfo& info = call->GetTspCallInfo();
  EXPECT_STREQ(info.GetCtiCalledParty(), "5001");
  EXPECT_STREQ(info.GetCtiUnmodifiedCalledParty(), "5001");
  EXPECT_STREQ(info.GetCtiCalledPartyPartition(), "MP");
  EXPECT_STREQ(info.GetCtiCalledPartyHuntPilotDN(), "5000");
  EXPECT_STREQ(info.GetCtiCalledPartyHuntPilotPartition(), "PP");
  EXPECT_EQ(info.GetCtiCalledPartyPatternUsage(), 4u);
  // The second report has to clear what the first one left behind: the pattern usage goes from 4
  // back to 0 and the hunt fields are emptied.
  call->SetCtiCalledParty("6000", "6000", "", "P", 1, "", "", true);
  EXPECT_EQ(info.GetCtiCalledPartyPatternUsage(), 0u);
  EXPECT_STREQ(info.GetCtiCalledPartyHuntPilotDN(), "");
  EXPECT_STREQ(info.GetCtiCalledPartyHuntMemberDN(), "");
}

TEST_F(CallTest, CallInformationRecordStartsAsSpecifiedAndOriginSticks) {
  const CTspCallInfo& info = call->GetTspCallInfo();
  EXPECT_EQ(info.GetTemplate().dwOrigin, LINECALLORIGIN_UNKNOWN);
  EXPECT_EQ(info.GetTemplate().dwCallerIDFlags, LINECALLPARTYID_UNKNOWN);
  EXPECT_EQ(info.GetTemplate().dwBearerMode, 3u);
  EXPECT_EQ(info.GetTemplate().dwCallStates, 0xCD07u);
  call->SetCtiCallOrigin(1);
  // The first origin stays: 3 is ignored because 1 was set before.
  call->SetCtiCallOrigin(3);
  EXPECT_EQ(info.GetCtiCallOrigin(), 1u);
  // A 60-character called number keeps its first 48 characters.
  const std::string sixty(60, '7');
  call->GetTspCallInfo().SetCtiCalledParty(sixty.c_str());
  EXPECT_EQ(std::string(info.GetCtiCalledParty()), std::string(48, '7'));
  const std::string fortyEight(48, '8');
  call->GetTspCallInfo().SetCtiCalledParty(fortyEight.c_str());
  // Exactly 48 characters is the longest number kept whole.
  EXPECT_EQ(std::string(info.GetCtiCalledParty()), fortyEight);
  EXPECT_EQ(call->SetTapiCallID({3, 0x400005}), LINECALLINFOSTATE_CALLID);
  // The id packs the first number above bit 22 and the low 22 bits of the second below it:
  // 0x400005 loses its bit 22 and leaves 5.
  EXPECT_EQ(info.GetTapiCallID(), (3u << 22) | 5u);
  // {3, 5} packs to the same id as before, so no change is reported.
  EXPECT_EQ(call->SetTapiCallID({3, 5}), 0u);
}

TEST_F(CallTest, MoveCallInfoLeavesTheSourceWithoutItsLeg) {
  auto target = line.list.GetNewCall();
  call->SetCtiGlobalCallHandle({1, 9});
  call->SetCtiUniqueCallRefID("ref-1");
  call->SetCtiCallAttributeBitMask(0x20);
  // The target comes first and the source second. The leg must end up on one call: the target
  // gains both handles and the attribute bit, the source loses them.
  CQuenfelTSPCall::MoveCallInfoForConference(*target, *call);
  EXPECT_EQ(target->GetCtiCallHandle(), (CtiCallHandle{1, 0x42}));
  EXPECT_EQ(target->GetCtiGlobalCallHandle(), (CtiGlobalCallHandle{1, 9}));
  EXPECT_TRUE(target->IsCallAttributeBit5Set());
  EXPECT_FALSE(call->GetCtiCallHandle().IsSet());
  EXPECT_STREQ(call->GetTspCallInfo().GetCtiUniqueCallRefID(), "");
  EXPECT_FALSE(call->IsCallAttributeBit5Set());
}

TEST_F(CallTest, MediaParametersKeptUntilTheirKeyArrives) {
  call->SetPendingReceptionParams(0x0100007F, 5004, 20);
  // Starting from 0 shows that the getter wrote each value, in the order in which they were
  // stored.
  DWORD a = 0, p = 0, s = 0;
  call->GetPendingReceptionParams(&a, &p, &s);
  EXPECT_EQ(a, 0x0100007Fu);
  EXPECT_EQ(p, 5004u);
  EXPECT_EQ(s, 20u);
}

TEST_F(CallTest, EventsLeaveOnlyAfterTheCallLockIsReleased) {
  // The line sees its event with no call lock held on the thread: it can
  // take the call's lock from another thread at once.
  struct Probe : FakeCallLine {
    // Must be set before the first event, since FireCallState locks through it.
    std::shared_ptr<CQuenfelTSPCall> watched;
    bool lockFree = false;
    void FireCallState(HTAPICALL ht, DWORD st, DWORD d, DWORD m) override {
      // The attempt needs its own thread: the mutex is recursive, so on the firing thread it would
      // succeed even with the lock held.
      std::thread other([&] {
        std::unique_lock<std::recursive_mutex> l(watched->Lock(), std::try_to_lock);
        lockFree = l.owns_lock();
      });
      // Joined before anything else, so lockFree is written by the time the test reads it.
      other.join();
      FakeCallLine::FireCallState(ht, st, d, m);
    }
  } probe;
  probe.watched = probe.list.GetNewCall();
  probe.watched->CallStateEvent(kCtiOffering, 0, 1, false, 0, false, false, false);
  // The flag starts false, so this also fails if the event was not fired.
  EXPECT_TRUE(probe.lockFree);
}

}  // namespace
}  // namespace halvo::calls
