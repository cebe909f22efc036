// Lines and calls end to end: the provider library driven through the host
// against the simulator's switch, on the test clock. Every test ends with a
// journal that holds no breach of the service's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "platform/tapi/CallStructs.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/host/Host.h"
#include "platform/tapi/host/ExportTable.h"
#include "platform/tapi/host/HostTesting.h"
#include "platform/timers/TestClock.h"
#include "provider/core/tests/SwitchHostHarness.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/switch/SimSwitch.h"

namespace {

using namespace provider_host_test;

constexpr uint32_t kLines = 3;
constexpr uint32_t kHeartbeatFrame = 120;

class CallsEndToEnd : public SwitchHost {
 protected:
  void SetUp() override { StartSwitchHost("calls-e2e", kLines); }

  // The line device whose directory number is that of the device index (the
  // provider numbers its lines in directory-number order).
  static DWORD LineOf(uint32_t device) { return device; }

  // LINECALLSTATUS of a call: state, mode and features.
  struct Status {
    LONG result = -1;
    DWORD state = 0, mode = 0, features = 0;
  };
  Status StatusOf(CallId call) {
    std::vector<uint8_t> bytes;
    Status s;
    s.result = host_->GetCallStatus(call, &bytes);
    if (s.result == 0 && bytes.size() >= sizeof(LINECALLSTATUS)) {
      LINECALLSTATUS status;
      std::memcpy(&status, bytes.data(), sizeof status);
      s.state = status.dwCallState;
      s.mode = status.dwCallStateMode;
      s.features = status.dwCallFeatures;
    }
    return s;
  }

  // The (state, state detail) pairs of LINE_CALLSTATE the call reported, in order.
  std::vector<std::pair<DWORD, DWORD>> StatesOf(CallId call) {
    std::vector<std::pair<DWORD, DWORD>> out;
    for (const auto& e : host_->CallJournal(call)) {
      if (e.kind == halvo::tapi::EntryKind::LineEvent && e.message == LINE_CALLSTATE) {
        out.push_back({DWORD(e.param1), DWORD(e.param2)});
      }
    }
    return out;
  }

  // Moves the test clock to the next armed timer, when there is one.
  bool AdvanceToNextTimer() {
    uint64_t due = 0;
    if (!clock_->NextTimerDue(&due)) return false;
    clock_->AdvanceTo(due);
    return true;
  }
};

// Features a call has in each state on an ordinary line with one call (or
// one call each side), with no call attributes set.
constexpr DWORD kOfferingFeatures =
    LINECALLFEATURE_ACCEPT | LINECALLFEATURE_DROP | LINECALLFEATURE_REDIRECT | LINECALLFEATURE_ANSWER;
constexpr DWORD kRingbackFeatures = LINECALLFEATURE_DROP;
constexpr DWORD kConnectedFeatures =
    LINECALLFEATURE_DROP | LINECALLFEATURE_GENERATEDIGITS | LINECALLFEATURE_GENERATETONE |
    LINECALLFEATURE_MONITORDIGITS | LINECALLFEATURE_MONITORTONES | LINECALLFEATURE_HOLD |
    LINECALLFEATURE_SETUPTRANSFER | LINECALLFEATURE_REDIRECT | LINECALLFEATURE_PARK | LINECALLFEATURE_BLINDTRANSFER |
    LINECALLFEATURE_SETUPCONF;
constexpr DWORD kOnHoldFeatures = LINECALLFEATURE_DROP | LINECALLFEATURE_REDIRECT | LINECALLFEATURE_UNHOLD;

TEST_F(CallsEndToEnd, ACallFromOneLineToAnotherIsOfferedAnsweredHeldRetrievedAndDropped) {
  const CallPair pair = PlaceCall();
  ASSERT_TRUE(pair.offered);
  const CallId a = pair.made, b = pair.offered->id;

  // One row per step: the request (none for the first), then each side's
  // state and features once the states have settled.
  struct Step {
    const char* name;
    std::function<AsyncCall()> request;
    DWORD stateA, featuresA, stateB, featuresB;
  };
  const Step steps[] = {
      {"offered", nullptr, LINECALLSTATE_RINGBACK, kRingbackFeatures, LINECALLSTATE_OFFERING, kOfferingFeatures},
      {"answered", [&] { return host_->Answer(b); }, LINECALLSTATE_CONNECTED, kConnectedFeatures,
       LINECALLSTATE_CONNECTED, kConnectedFeatures},
      {"held", [&] { return host_->Hold(a); }, LINECALLSTATE_ONHOLD, kOnHoldFeatures, LINECALLSTATE_CONNECTED,
       kConnectedFeatures},
      {"retrieved", [&] { return host_->Unhold(a); }, LINECALLSTATE_CONNECTED, kConnectedFeatures,
       LINECALLSTATE_CONNECTED, kConnectedFeatures},
      {"dropped", [&] { return host_->Drop(a); }, LINECALLSTATE_IDLE, 0, LINECALLSTATE_IDLE, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.request) {
      EXPECT_EQ(Completed(step.request()), 0);
    }
    EXPECT_TRUE(AwaitState(a, step.stateA));
    EXPECT_TRUE(AwaitState(b, step.stateB));
    const Status sa = StatusOf(a), sb = StatusOf(b);
    EXPECT_EQ(sa.result, 0);
    EXPECT_EQ(sa.state, step.stateA);
    EXPECT_EQ(sa.features, step.featuresA) << std::hex << sa.features;
    EXPECT_EQ(sb.result, 0);
    EXPECT_EQ(sb.state, step.stateB);
    EXPECT_EQ(sb.features, step.featuresB) << std::hex << sb.features;
  }
  // The whole story each side told, in order.
  const std::vector<std::pair<DWORD, DWORD>> wantA = {
      {LINECALLSTATE_DIALING, 0},        {LINECALLSTATE_PROCEEDING, 0},
      {LINECALLSTATE_RINGBACK, 0},       {LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE},
      {LINECALLSTATE_ONHOLD, 0},         {LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE},
      {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL}, {LINECALLSTATE_IDLE, 0}};
  const std::vector<std::pair<DWORD, DWORD>> wantB = {{LINECALLSTATE_OFFERING, 0},
                                                      {LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE},
                                                      {LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL},
                                                      {LINECALLSTATE_IDLE, 0}};
  EXPECT_EQ(StatesOf(a), wantA);
  EXPECT_EQ(StatesOf(b), wantB);
  EXPECT_EQ(host_->CloseCall(a), 0);
  EXPECT_EQ(host_->CloseCall(b), 0);
}

// Far ends that do not take the call: the caller's call ends DISCONNECTED with
// the mode of the reason, then IDLE once dropped.
TEST_F(CallsEndToEnd, BusyUnansweredAndRefusingFarEnds) {
  using K = parlowsim::FarEndBehaviour::Kind;
  struct Case {
    const char* number;
    parlowsim::FarEndBehaviour behaviour;
    DWORD noAnswerSeconds;  // the call's no-answer time-out (0: none)
    DWORD mode;
  };
  const Case cases[] = {
      {"5550001", {K::Busy, 0, 0}, 0, LINEDISCONNECTMODE_BUSY},
      {"5550002", {K::Refuse, 0, 21}, 0, LINEDISCONNECTMODE_REJECT},
      {"5550003", {K::NoAnswer, 0, 0}, 10, LINEDISCONNECTMODE_NOANSWER},
  };
  ASSERT_EQ(host_->OpenLine(LineOf(0)), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    switch_->SetFarEnd(c.number, c.behaviour);
    LINECALLPARAMS params{};
    params.dwTotalSize = sizeof params;
    params.dwNoAnswerTimeout = c.noAnswerSeconds;
    const std::string n(c.number);
    const AsyncCall made = host_->MakeCall(LineOf(0), std::u16string(n.begin(), n.end()), &params);
    ASSERT_TRUE(made.Pending()) << std::hex << made.result;
    EXPECT_EQ(Completed(made), 0);
    if (c.noAnswerSeconds != 0) {
      // Rings until the provider's no-answer timer, on the test clock, gives up.
      ASSERT_TRUE(AwaitState(made.call, LINECALLSTATE_RINGBACK) || AwaitState(made.call, LINECALLSTATE_PROCEEDING));
      ASSERT_TRUE(WaitUntil([&] { return clock_->TimerCount() > 0; }, std::chrono::seconds(20)));
      clock_->Advance(c.noAnswerSeconds * 1000);
    }
    ASSERT_TRUE(WaitUntil([&] {
      for (const auto& [state, detail] : StatesOf(made.call)) {
        if (state == LINECALLSTATE_DISCONNECTED || state == LINECALLSTATE_IDLE) return true;
      }
      return false;
    }, std::chrono::seconds(20)));
    bool disconnected = false;
    for (const auto& [state, detail] : StatesOf(made.call)) {
      if (state == LINECALLSTATE_DISCONNECTED) {
        disconnected = true;
        EXPECT_EQ(detail, c.mode) << std::hex << detail;
      }
    }
    EXPECT_TRUE(disconnected);
    // The switch ends such a call by itself, its IDLE right behind the
    // DISCONNECTED; under load that can take well over a second, and a drop
    // sent meanwhile finds the call gone. Drop only a call that stays.
    if (!AwaitState(made.call, LINECALLSTATE_IDLE)) {
      EXPECT_EQ(Completed(host_->Drop(made.call)), 0);
      EXPECT_TRUE(AwaitState(made.call, LINECALLSTATE_IDLE));
    }
    EXPECT_EQ(host_->CloseCall(made.call), 0);
  }
}

// A call request the server fails reaches the application as the LINEERR_
// (or device-specific result) of the CTI error; codes without an entry give
// the make-call default.
TEST_F(CallsEndToEnd, EachCtiFailureCodeReachesTheApplicationAsItsResult) {
  struct Group {
    LONG result;
    std::vector<DWORD> codes;
  };
  const Group groups[] = {
      {LINEERR_CALLUNAVAIL, {0x8CCC00C4, 0x8CCC00F9}},
      {LINEERR_CONFERENCEFULL, {0x8CCC0046}},
      {LINEERR_INVALADDRESS, {0x8CCC0034, 0x8CCC0040, 0x8CCC0074, 0x8CCC0082}},
      {LINEERR_INVALCALLSTATE, {0x8CCC0009, 0x8CCC0038, 0x8CCC003F, 0x8CCC0042, 0x8CCC0108}},
      {LINEERR_INVALLINEHANDLE, {0x8CCC0071}},
      {LINEERR_INVALPARAM, {0x8CCC0028, 0x8CCC0029, 0x8CCC002A, 0x8CCC002B, 0x8CCC0073, 0x8CCC00B4}},
      {LINEERR_OPERATIONFAILED,
       {0x8CCC0001, 0x8CCC007A, 0x8CCC007B, 0x8CCC007C, 0x8CCC0081, 0x8CCC00DB, 0x8CCC00DC, 0x8CCC00DD, 0x8CCC00DE,
        0x8CCC00E1, 0x8CCC00E2, 0x8CCC00E4, 0x8CCC00E7, 0x8CCC00E9, 0x8CCC00EA, 0x8CCC00EB, 0x8CCC00ED, 0x8CCC00F7,
        0x8CCC00F8, 0x8CCC00FA, 0x8CCC00FB, 0x8CCC00FE, 0x8CCC00FF, 0x8CCC0101, 0x8CCC010A, 0x8CCC010B, 0x8CCC0112}},
      {LINEERR_OPERATIONUNAVAIL,
       {0x8CCC000E, 0x8CCC0045, 0x8CCC0072, 0x8CCC0099, 0x8CCC009D, 0x8CCC00F5, 0x8CCC00FD, 0x8CCC010C}},
      {LINEERR_RESOURCEUNAVAIL, {0x8CCC0049, 0x8CCC007D, 0x8CCC00B0, 0x8CCC00F3, 0x8CCC00F4}},
      {LONG(0xC0000001), {0x8CCC00CA}},
      {LONG(0xC0000002), {0x8CCC00CB}},
      {LONG(0xC0000003), {0x8CCC00CC}},
      {LONG(0xC0000004), {0x8CCC00CD}},
      {LONG(0xC0000005), {0x8CCC00CE}},
      {LONG(0xC0000006), {0x8CCC00DF, 0x8CCC00EC}},
      {LONG(0xC0000007), {0x8CCC00E3, 0x8CCC00E5, 0x8CCC00E6, 0x8CCC00EE, 0x8CCC0109}},
      {LONG(0xC0000008), {0x8CCC00E8}},
      {LONG(0xC000000A), {0x8CCC00F1}},
      {LONG(0xC000000B), {0x8CCC00F2}},
      {LONG(0xC000000C), {0x8CCC00F6}},
      {LONG(0xC000000D), {0x8CCC0103}},
      {LONG(0xC000000E), {0x8CCC0104}},
      // Not in the table: the make-call default.
      {LINEERR_INVALLINESTATE, {0x8CCC0002, 0x8CCC0113}},
  };
  ASSERT_EQ(host_->OpenLine(LineOf(0)), 0);
  size_t tried = 0;
  for (const Group& g : groups) {
    for (DWORD code : g.codes) {
      SCOPED_TRACE(::testing::Message() << std::hex << code);
      const std::string number = "66" + std::to_string(tried++);
      switch_->SetFarEnd(number, {parlowsim::FarEndBehaviour::Kind::Fail, 0, code});
      const AsyncCall made = host_->MakeCall(LineOf(0), std::u16string(number.begin(), number.end()));
      ASSERT_TRUE(made.Pending()) << std::hex << made.result;
      EXPECT_EQ(Completed(made), g.result);
    }
  }
  EXPECT_EQ(tried, 79u);
}

// TAPI refuses the new call twice (no handle); the line offers it again on
// its retry timer, on the test clock, and the third offer is taken.
TEST_F(CallsEndToEnd, ANewCallRefusedTwiceIsOfferedAgainByTheRetryTimer) {
  ASSERT_EQ(host_->OpenLine(LineOf(0)), 0);
  ASSERT_EQ(host_->OpenLine(LineOf(1)), 0);
  host_->RefuseNewCalls(2);
  const AsyncCall made = host_->MakeCall(LineOf(0), Dn16(1));
  ASSERT_TRUE(made.Pending());
  EXPECT_EQ(Completed(made), 0);
  std::optional<HostCall> offered;
  ASSERT_TRUE(WaitUntil([&] {
    for (const HostCall& c : host_->Calls()) {
      if (c.deviceId == LineOf(1) && c.origin == halvo::tapi::CallOrigin::Offered && c.hdCall) offered = c;
    }
    // The host gives the call its handle before it journals the LINE_NEWCALL counted below.
    if (offered && NewCallJournalled(offered->id)) return true;
    AdvanceToNextTimer();
    return false;
  }, std::chrono::seconds(30)));
  EXPECT_EQ(host_->NewCallsToRefuse(), 0u);
  EXPECT_EQ(Count(LineOf(1), LINE_NEWCALL), 3u);
  EXPECT_TRUE(AwaitState(offered->id, LINECALLSTATE_OFFERING));
  EXPECT_EQ(Completed(host_->Answer(offered->id)), 0);
  EXPECT_TRUE(AwaitState(made.call, LINECALLSTATE_CONNECTED));
  EXPECT_EQ(Completed(host_->Drop(made.call)), 0);
  EXPECT_TRUE(AwaitState(made.call, LINECALLSTATE_IDLE));
  EXPECT_TRUE(AwaitState(offered->id, LINECALLSTATE_IDLE));
}

// The server never answers a hold, so it is pending when the link goes.
class CallsLinkLoss : public CallsEndToEnd {
 protected:
  CallsLinkLoss() { scenario_.ignorePdu = parlowsim::kCallHold; }
};

TEST_F(CallsLinkLoss, PendingRequestsCompleteOnceLinesGoOutOfServiceAndComeBack) {
  constexpr DWORD kStates = LINEDEVSTATE_INSERVICE | LINEDEVSTATE_OUTOFSERVICE;
  const CallPair pair = PlaceCall();
  ASSERT_TRUE(pair.offered);
  for (uint32_t d : {0u, 1u}) ASSERT_EQ(host_->SetStatusMessages(LineOf(d), kStates, 0), 0);
  const AsyncCall made{0, 0, pair.made};
  const std::optional<HostCall>& offered = pair.offered;
  EXPECT_EQ(Completed(host_->Answer(offered->id)), 0);
  ASSERT_TRUE(AwaitState(made.call, LINECALLSTATE_CONNECTED));
  const AsyncCall hold = host_->Hold(made.call);
  ASSERT_TRUE(hold.Pending());
  EXPECT_FALSE(host_->WaitForCompletion(hold.requestId, 200ms));

  const uint32_t opens = sim_->OpensCompleted();
  sim_->DropAll();
  // The pending hold ends with an error, once; both calls end.
  const std::optional<LONG> held = host_->WaitForCompletion(hold.requestId, 20000ms);
  ASSERT_TRUE(held);
  EXPECT_LT(*held, 0);
  EXPECT_TRUE(AwaitState(made.call, LINECALLSTATE_IDLE));
  EXPECT_TRUE(AwaitState(offered->id, LINECALLSTATE_IDLE));
  EventMatch outOfService = EventMatch::LineMessage(LINE_LINEDEVSTATE);
  outOfService.param1 = LINEDEVSTATE_OUTOFSERVICE;
  uint64_t lost = 0;
  for (uint32_t d : {0u, 1u}) {
    EventMatch m = outOfService;
    m.lineDevice = LineOf(d);
    const std::optional<halvo::tapi::JournalEntry> e = host_->WaitFor(m, 20000ms);
    ASSERT_TRUE(e) << "line " << d;
    lost = std::max(lost, e->seq);
  }

  // The provider reconnects after its retry delay on the test clock.
  ASSERT_TRUE(AwaitReconnected([&] { return sim_->OpensCompleted() > opens; }));
  EventMatch inService = EventMatch::LineMessage(LINE_LINEDEVSTATE);
  inService.param1 = LINEDEVSTATE_INSERVICE;
  for (uint32_t d : {0u, 1u}) {
    EventMatch m = inService;
    m.lineDevice = LineOf(d);
    EXPECT_TRUE(host_->WaitFor(m, 20000ms, lost)) << "line " << d;
  }
  // And carries calls again.
  const AsyncCall again = host_->MakeCall(LineOf(0), Dn16(1));
  ASSERT_TRUE(again.Pending()) << std::hex << again.result;
  EXPECT_EQ(Completed(again), 0);
  std::optional<HostCall> second;
  ASSERT_TRUE(WaitUntil([&] {
    for (const HostCall& c : host_->Calls()) {
      if (c.deviceId == LineOf(1) && c.origin == halvo::tapi::CallOrigin::Offered && c.id != offered->id) second = c;
    }
    return second.has_value();
  }, std::chrono::seconds(20)));
  EXPECT_EQ(Completed(host_->Drop(again.call)), 0);
  EXPECT_TRUE(AwaitState(again.call, LINECALLSTATE_IDLE));
}

// Handles TAPI should never send, sent anyway: a call handle of a call that
// has gone, a line handle given as a call handle, a made-up value and a line
// handle of a line that is not open all get the invalid-handle result, and
// the provider sends nothing for them.
TEST_F(CallsEndToEnd, StaleForeignAndMadeUpHandlesGetTheInvalidHandleResults) {
  const CallPair pair = PlaceCall();
  ASSERT_TRUE(pair.offered);
  const AsyncCall made{0, 0, pair.made};
  const std::optional<HostCall>& offered = pair.offered;
  const HDRVCALL stale = host_->Call(made.call)->hdCall;
  const HDRVLINE line = host_->Line(LineOf(0))->hdLine;
  EXPECT_EQ(Completed(host_->Drop(made.call)), 0);
  EXPECT_TRUE(AwaitState(made.call, LINECALLSTATE_IDLE));
  EXPECT_TRUE(AwaitState(offered->id, LINECALLSTATE_IDLE));
  EXPECT_EQ(host_->CloseCall(made.call), 0);
  EXPECT_EQ(host_->CloseCall(offered->id), 0);

  // The provider lets go of a closed call on its event thread, soon after
  // the close returned; from then on its handle is stale.
  std::vector<uint8_t> probe(sizeof(LINECALLSTATUS), 0);
  reinterpret_cast<LINECALLSTATUS*>(probe.data())->dwTotalSize = sizeof(LINECALLSTATUS);
  ASSERT_TRUE(WaitUntil([&] {
    return host_->CallSync("TSPI_lineGetCallStatus", [&](const halvo::tapi::TspiTable& t) {
      return t.TSPI_lineGetCallStatus(stale, reinterpret_cast<LINECALLSTATUS*>(probe.data()));
    }) == LINEERR_INVALCALLHANDLE;
  }, std::chrono::seconds(20)));

  const size_t framesBefore = sim_->Frames().size();
  const HDRVCALL foreign = reinterpret_cast<HDRVCALL>(line);
  const HDRVCALL madeUp = reinterpret_cast<HDRVCALL>(uintptr_t(0x7FFFFFF1));
  for (HDRVCALL hd : {stale, foreign, madeUp}) {
    SCOPED_TRACE(::testing::Message() << hd);
    const AsyncCall hold = host_->CallAsync(
        "TSPI_lineHold", [&](const halvo::tapi::TspiTable& t, DRV_REQUESTID r) { return t.TSPI_lineHold(r, hd); });
    EXPECT_EQ(hold.result, LINEERR_INVALCALLHANDLE);
    const AsyncCall add = host_->CallAsync("TSPI_lineAddToConference", [&](const halvo::tapi::TspiTable& t,
                                                                           DRV_REQUESTID r) {
      return t.TSPI_lineAddToConference(r, hd, hd);
    });
    EXPECT_EQ(add.result, LINEERR_INVALCONSULTCALLHANDLE);
    std::vector<uint8_t> status(sizeof(LINECALLSTATUS), 0);
    LINECALLSTATUS* s = reinterpret_cast<LINECALLSTATUS*>(status.data());
    s->dwTotalSize = sizeof(LINECALLSTATUS);
    EXPECT_EQ(host_->CallSync("TSPI_lineGetCallStatus",
                              [&](const halvo::tapi::TspiTable& t) { return t.TSPI_lineGetCallStatus(hd, s); }),
              LINEERR_INVALCALLHANDLE);
  }
  const HDRVLINE closedOrMadeUp[] = {host_->Line(LineOf(2)) ? host_->Line(LineOf(2))->hdLine : nullptr,
                                     reinterpret_cast<HDRVLINE>(uintptr_t(0x7FFFFFF3)),
                                     reinterpret_cast<HDRVLINE>(stale)};
  for (HDRVLINE hd : closedOrMadeUp) {
    if (!hd) continue;
    const AsyncCall call = host_->CallAsync("TSPI_lineMakeCall", [&](const halvo::tapi::TspiTable& t,
                                                                     DRV_REQUESTID r) {
      HDRVCALL out = nullptr;
      return t.TSPI_lineMakeCall(r, hd, reinterpret_cast<HTAPICALL>(uintptr_t(0x5000)), &out, u"100010", 0, nullptr);
    });
    EXPECT_EQ(call.result, LINEERR_INVALLINEHANDLE);
  }
  // None of these requests reached the server. The link's heartbeats and
  // the closes of the two calls above may still go out meanwhile (a loaded
  // machine sends them late): only they are allowed.
  const std::vector<parlowsim::ReceivedFrame> frames = sim_->Frames();
  for (size_t i = framesBefore; i < frames.size(); ++i) {
    EXPECT_TRUE(frames[i].pdu == kHeartbeatFrame || frames[i].pdu == kCallCloseRequest)
        << "request " << frames[i].pdu << " reached the server";
  }
}

// The server answers a hold late, after the application closed the call and
// its line: the request is completed once (by the close, or by the answer
// that finds no line), never twice and never left open.
class CallsLateAnswer : public CallsEndToEnd {
 protected:
  CallsLateAnswer() {
    scenario_.latePdu = parlowsim::kCallHold;
    scenario_.lateMs = 300;
  }
};

TEST_F(CallsLateAnswer, AResponseForALineThatHasGoneStillEndsItsRequestOnce) {
  const CallPair pair = PlaceCall();
  ASSERT_TRUE(pair.offered);
  const AsyncCall made{0, 0, pair.made};
  const std::optional<HostCall>& offered = pair.offered;
  EXPECT_EQ(Completed(host_->Answer(offered->id)), 0);
  ASSERT_TRUE(AwaitState(made.call, LINECALLSTATE_CONNECTED));
  const uint32_t answered = uint32_t(sim_->Frames().size());
  const AsyncCall hold = host_->Hold(made.call);
  ASSERT_TRUE(hold.Pending());
  // The call and then the line close while the answer is on its way.
  EXPECT_EQ(host_->CloseLine(LineOf(0)), 0);
  const std::optional<LONG> result = host_->WaitForCompletion(hold.requestId, 20000ms);
  EXPECT_TRUE(result.has_value());
  // Past the late answer: still one completion (the host counts them).
  ASSERT_TRUE(WaitUntil([&] { return sim_->LateMessagesSent() >= 1; }));
  EXPECT_GT(sim_->Frames().size(), answered);
  EXPECT_TRUE(AwaitState(offered->id, LINECALLSTATE_IDLE));
}

}  // namespace
