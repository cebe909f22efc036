// The host's lines and calls against the fake provider's small switch: a call
// from one line to another, refused new calls offered again, the members the
// host refuses itself, and every line and call breach the host catches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/tapi/CallStructs.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/Names.h"
#include "platform/tapi/host/Host.h"
#include "platform/tapi/host/HostTesting.h"
#include "platform/tapi/host/tests/fake/FakeAccess.h"
#include "platform/tapi/host/tests/fake/FakeProviderControl.h"

namespace {

using namespace halvo::tapi;

using fake_access::kWait;

// Runs a Host against the fake provider library and judges it by its return values and its
// journal. Start loads the fake, sets its behaviour and initialises it; Raise then makes it send
// events of its own. A request returns at once with a pending id, its completion and the call's
// state changes arrive later, and so the tests wait on journal entries instead of assuming an
// order. The tests that end with Unload check for breaches after it, because closing calls, lines
// and the provider can itself journal breaches.
std::string Hex(uintptr_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

// Helpers that use ASSERT return void, as GoogleTest requires, and a failed ASSERT leaves only the
// helper. The test body goes on after it, so the first failure printed is the one to read.
class LinesAndCallsTest : public ::testing::Test {
 protected:
  // The behaviour words are set between Load and Init, so the fake already has its line count and
  // its misdeeds when the host initialises it.
  void Start(Host& host, const char* behaviour = "lines=2 phones=0") {
    ASSERT_TRUE(host.Load(HALVO_FAKE_TSP_PATH)) << JournalText(host);
    fake_access::Symbol<FakeTspConfigure>(HALVO_FAKE_TSP_PATH, "FakeTsp_Configure")(behaviour);
    ASSERT_EQ(host.Init().result, 0) << JournalText(host);
  }

  // Passes a command to the fake as text. For "event", the first two words are the host's line and
  // call handles, and the message and its parameters follow as numbers.
  void Raise(const std::string& words) {
    fake_access::Symbol<FakeTspRaise>(HALVO_FAKE_TSP_PATH, "FakeTsp_Raise")(words.c_str());
  }

  // Waits for a call to reach a state; the entry's seq, or fails the test.
  uint64_t WaitState(Host& host, CallId call, DWORD state, uint64_t from = 0) {
    // Entries before from are skipped. The default of 0 also finds a state journaled before the
    // wait began; a state that comes round twice needs the seq of an entry in between.
    auto e = host.WaitFor(EventMatch::CallState(call, state), kWait, from);
    EXPECT_TRUE(e.has_value()) << "call " << call << " never reached " << CallStateName(state) << JournalText(host);
    return e ? e->seq : 0;
  }

  void Completes(Host& host, const AsyncCall& request, LONG expected = 0) {
    // A request refused at once has no completion to wait for, so its result is reported here
    // instead of as a wait that runs out.
    ASSERT_TRUE(request.Pending()) << ResultText(request.result) << JournalText(host);
    EXPECT_EQ(host.WaitForCompletion(request.requestId, kWait), expected) << JournalText(host);
  }

  // Line 0 opened, with a call placed to a number that rings on.
  AsyncCall RingingCall(Host& host) {
    EXPECT_EQ(host.OpenLine(0), 0);
    const AsyncCall made = host.MakeCall(0, u"5550000");
    Completes(host, made);
    WaitState(host, made.call, LINECALLSTATE_RINGBACK);
    return made;
  }

  // Kept in journal order and with repeats, so comparing the whole vector also catches a second
  // breach that nobody expected.
  std::vector<BreachKind> BreachKinds(const Host& host) {
    std::vector<BreachKind> out;
    for (const JournalEntry& e : host.Breaches()) out.push_back(e.breach);
    return out;
  }
};

TEST_F(LinesAndCallsTest, ACallFromOneLineToAnotherIsOfferedAnsweredHeldAndDropped) {
  Host host;
  Start(host);
  ASSERT_EQ(host.OpenLine(0), 0);
  ASSERT_EQ(host.OpenLine(1), 0);
  auto line0 = host.Line(0);
  ASSERT_TRUE(line0.has_value());
  EXPECT_EQ(line0->phase, LinePhase::Open);
  EXPECT_NE(line0->hdLine, nullptr);
  EXPECT_EQ(line0->version, 0x00020001u);
  EXPECT_EQ(host.OpenLine(0), 0) << "a second open of an open line is the host's own business";

  const AsyncCall made = host.MakeCall(0, u"100010");
  Completes(host, made);
  const CallId a = made.call;
  ASSERT_NE(a, 0u);
  auto offered = host.WaitFor(EventMatch::LineDeviceMessage(1, LINE_NEWCALL), kWait);
  ASSERT_TRUE(offered.has_value()) << JournalText(host);
  const CallId b = offered->callId;
  ASSERT_NE(b, 0u);
  // The two waits may stand in either order, because each looks through the journal from its
  // start.
  WaitState(host, b, LINECALLSTATE_OFFERING);
  WaitState(host, a, LINECALLSTATE_RINGBACK);
  EXPECT_EQ(host.Call(b)->origin, CallOrigin::Offered);
  EXPECT_EQ(host.Call(b)->deviceId, 1u);
  EXPECT_EQ(host.Call(a)->origin, CallOrigin::Made);

  Completes(host, host.Answer(b));
  WaitState(host, b, LINECALLSTATE_CONNECTED);
  WaitState(host, a, LINECALLSTATE_CONNECTED);

  std::vector<uint8_t> bytes;
  ASSERT_EQ(host.GetCallStatus(b, &bytes), 0);
  LINECALLSTATUS status;
  // Guards the copy below, which reads a whole LINECALLSTATUS from the returned bytes.
  ASSERT_GE(bytes.size(), sizeof status);
  std::memcpy(&status, bytes.data(), sizeof status);
  EXPECT_EQ(status.dwUsedSize, 56u);
  EXPECT_EQ(status.dwCallState, LINECALLSTATE_CONNECTED);
  EXPECT_EQ(status.dwCallFeatures & LINECALLFEATURE_HOLD, LINECALLFEATURE_HOLD);
  ASSERT_EQ(host.GetCallInfo(b, &bytes), 0);
  LINECALLINFO info;
  std::memcpy(&info, bytes.data(), sizeof info);
  EXPECT_EQ(info.dwLineDeviceID, 1u);
  // Six UTF-16 characters and a terminator make 6 * 2 + 2 = 14 bytes; the comparison below reads
  // the six characters without the terminator.
  ASSERT_EQ(info.dwCallerIDSize, 14u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(bytes.data() + info.dwCallerIDOffset), 6), u"100000");

  Completes(host, host.Hold(a));
  // The call was already CONNECTED before the hold. Waiting from the ONHOLD entry makes the next
  // wait find the second CONNECTED and not the first.
  uint64_t seq = WaitState(host, a, LINECALLSTATE_ONHOLD);
  Completes(host, host.Unhold(a));
  WaitState(host, a, LINECALLSTATE_CONNECTED, seq);
  Completes(host, host.Dial(a, u"123"));
  Completes(host, host.Drop(a));
  WaitState(host, a, LINECALLSTATE_IDLE);
  // Dropping a takes b to DISCONNECTED and then to IDLE. Starting the second wait at the first
  // one's seq checks that order as well.
  seq = WaitState(host, b, LINECALLSTATE_DISCONNECTED);
  WaitState(host, b, LINECALLSTATE_IDLE, seq);
  EXPECT_EQ(host.CloseCall(a), 0);
  EXPECT_EQ(host.Call(a)->phase, CallPhase::Closed);
  // The host refuses this drop itself: the request list checked below holds a single
  // TSPI_lineDrop, the one made before the close.
  EXPECT_EQ(host.Drop(a).result, LINEERR_INVALCALLHANDLE);
  EXPECT_EQ(host.CloseCall(b), 0);
  EXPECT_EQ(host.CloseLine(0), 0);
  EXPECT_EQ(host.CloseLine(1), 0);
  // A closed line is no longer found by its device, whereas a closed call can still be looked up
  // by id with phase Closed.
  EXPECT_FALSE(host.Line(0).has_value());

  // The call's own journal: its requests in order, and its states in order
  // (a request is journaled when it returns, which may be after its events).
  std::vector<std::string> requests, states;
  for (const JournalEntry& e : host.CallJournal(a)) {
    if (e.kind == EntryKind::Call) requests.push_back(e.exportName);
    if (e.kind == EntryKind::LineEvent && e.message == LINE_CALLSTATE) states.push_back(CallStateName(static_cast<DWORD>(e.param1)));
  }
  const std::vector<std::string> expectedRequests = {"TSPI_lineMakeCall", "TSPI_lineHold", "TSPI_lineUnhold",
                                                     "TSPI_lineDial", "TSPI_lineDrop", "TSPI_lineCloseCall"};
  const std::vector<std::string> expectedStates = {"LINECALLSTATE_PROCEEDING", "LINECALLSTATE_RINGBACK",
                                                   "LINECALLSTATE_CONNECTED",  "LINECALLSTATE_ONHOLD",
                                                   "LINECALLSTATE_CONNECTED",  "LINECALLSTATE_IDLE"};
  EXPECT_EQ(requests, expectedRequests) << JournalText(host);
  EXPECT_EQ(states, expectedStates) << JournalText(host);
  for (const JournalEntry& e : host.LineJournal(1)) EXPECT_NE(e.callId, a) << Describe(e);

  host.Unload();
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(LinesAndCallsTest, TransferAndConferenceSetUpsHandTheirNewCallsToTheHost) {
  Host host;
  Start(host);
  const CallId a = RingingCall(host).call;

  // A transfer set up, then completed as a conference: two new calls.
  const AsyncCall setup = host.SetupTransfer(a);
  Completes(host, setup);
  const CallId consult = setup.call;
  ASSERT_NE(consult, 0u);
  EXPECT_EQ(host.Call(consult)->deviceId, 0u);
  WaitState(host, consult, LINECALLSTATE_DIALTONE);
  WaitState(host, a, LINECALLSTATE_ONHOLDPENDTRANSFER);
  // In conference mode completing the transfer creates a third call, the conference, and the
  // consultation call goes on as CONFERENCED instead of ending.
  const AsyncCall joined = host.CompleteTransfer(a, consult, LINETRANSFERMODE_CONFERENCE);
  Completes(host, joined);
  ASSERT_NE(joined.call, 0u);
  WaitState(host, joined.call, LINECALLSTATE_CONNECTED);
  WaitState(host, consult, LINECALLSTATE_CONFERENCED);

  // A conference set up without a call: the conference and its consultation call.
  const AsyncCall conference = host.SetupConference(0, 0, 3);
  Completes(host, conference);
  ASSERT_NE(conference.call, 0u);
  ASSERT_NE(conference.consultCall, 0u);
  WaitState(host, conference.call, LINECALLSTATE_ONHOLDPENDCONF);
  WaitState(host, conference.consultCall, LINECALLSTATE_DIALTONE);
  // The five are the ringing call, the consultation call, the joined conference, and the second
  // conference with its own consultation call. None has been closed, so all must still be Live.
  EXPECT_EQ(host.Calls().size(), 5u);
  for (const HostCall& c : host.Calls()) EXPECT_EQ(c.phase, CallPhase::Live) << c.id;

  // A request the provider does not export creates nothing.
  const AsyncCall unparked = host.Unpark(0, 0, u"70000");
  EXPECT_EQ(unparked.result, LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(unparked.call, 0u);
  // The host had made a record before it found the export missing. The caller gets call id 0, and
  // the record stays in the list as Gone.
  EXPECT_EQ(host.Calls().back().phase, CallPhase::Gone);
  host.Unload();
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(LinesAndCallsTest, RefusedNewCallsAreOfferedAgainUntilTaken) {
  Host host;
  Start(host);
  ASSERT_EQ(host.OpenLine(1), 0);
  // Makes the host turn down the next two offers. The fake has to repeat the offer each time, so
  // the third one is taken.
  host.RefuseNewCalls(2);
  Raise("newcall 1 5551234");
  // Waits for the call's first state and not for LINE_NEWCALL, so the refused offers are already
  // in the journal when they are counted.
  auto offering = host.WaitFor(EventMatch::LineMessage(LINE_CALLSTATE), kWait);
  ASSERT_TRUE(offering.has_value()) << JournalText(host);
  EXPECT_EQ(offering->param1, LINECALLSTATE_OFFERING);
  int newCalls = 0;
  // Adds 1 for each LINE_NEWCALL event; two refused and one taken give 3.
  for (const JournalEntry& e : host.LineJournal(1)) newCalls += e.kind == EntryKind::LineEvent && e.message == LINE_NEWCALL;
  EXPECT_EQ(newCalls, 3);
  EXPECT_EQ(host.NewCallsToRefuse(), 0u);
  // Refused offers leave no call behind, so the one record is the call whose state was reported.
  ASSERT_EQ(host.Calls().size(), 1u);
  EXPECT_EQ(host.Calls()[0].id, offering->callId);
  host.Unload();
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(LinesAndCallsTest, MembersForLinesAndCallsTheHostDoesNotHoldAreRefusedWithoutAProviderCall) {
  Host host;
  Start(host);
  // Marks where the journal stands after Init, because loading and initialising journal provider
  // calls of their own.
  const size_t callsBefore = host.Entries().size();
  EXPECT_EQ(host.MakeCall(0, u"100010").result, LINEERR_INVALLINEHANDLE);
  EXPECT_EQ(host.CloseLine(0), LINEERR_INVALLINEHANDLE);
  EXPECT_EQ(host.Answer(42).result, LINEERR_INVALCALLHANDLE);
  EXPECT_EQ(host.CloseCall(42), LINEERR_INVALCALLHANDLE);
  EXPECT_EQ(host.SetStatusMessages(1, 0, 0), LINEERR_INVALLINEHANDLE);
  // An entry of kind Call stands for an export called in the provider. None may have been added,
  // which shows that the host gave these errors itself.
  for (size_t i = callsBefore; i < host.Entries().size(); ++i) EXPECT_NE(host.Entries()[i].kind, EntryKind::Call);
  // The open goes through, and a device the provider does not have is its to refuse.
  EXPECT_EQ(host.OpenLine(7), LINEERR_BADDEVICEID);
  EXPECT_FALSE(host.Line(7).has_value());
  host.Unload();
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(LinesAndCallsTest, AnOpenThatNeverReachedAProviderLeavesNoLine) {
  Host host;  // nothing loaded: the export is missing
  EXPECT_EQ(host.OpenLine(0), LINEERR_OPERATIONUNAVAIL);
  EXPECT_FALSE(host.Line(0).has_value());
  // An open line would answer 0 here, as a second open does. The same error again shows that the
  // failed first open did not leave the device marked as open.
  EXPECT_EQ(host.OpenLine(0), LINEERR_OPERATIONUNAVAIL);
  // Each attempt keeps its own record in LinesOpened even though Line finds nothing for the
  // device.
  ASSERT_EQ(host.LinesOpened().size(), 2u);
  EXPECT_EQ(host.LinesOpened()[0].phase, LinePhase::Closed);
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(LinesAndCallsTest, TheServiceClosesCallsAndLinesBeforeTheProviderShutsDown) {
  Host host;
  Start(host);
  RingingCall(host);
  // The call is still ringing and the line still open, so Unload has to do all the closing.
  host.Unload();
  std::vector<std::string> calls;
  for (const JournalEntry& e : host.Entries()) {
    // Version negotiation is left out so that it cannot stand among the last names, where only the
    // order of call, line and provider matters.
    if (e.kind == EntryKind::Call && e.exportName != "TSPI_lineNegotiateTSPIVersion") calls.push_back(e.exportName);
  }
  const std::vector<std::string> tail = {"TSPI_lineCloseCall", "TSPI_lineClose", "TSPI_providerShutdown"};
  ASSERT_GE(calls.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()), tail);
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(LinesAndCallsTest, LineCloseFromTheProviderIsAnsweredWithTheLineCloseFromTheServiceThread) {
  Host host;
  Start(host);
  const AsyncCall made = RingingCall(host);
  Raise("close-line 0");
  // Watches for the provider call and not for the event, because a call is journaled once it has
  // returned and its result is then known.
  auto closed = host.GetJournal().WaitFor(
      [](const JournalEntry& e) { return e.kind == EntryKind::Call && e.exportName == "TSPI_lineClose"; }, 0, kWait);
  ASSERT_TRUE(closed.has_value()) << JournalText(host);
  EXPECT_EQ(closed->result, 0);
  // The answer must not run on the fake's own worker, the thread that the provider raises its
  // events from.
  EXPECT_NE(closed->threadName, "fake-tsp-worker");
  EXPECT_TRUE(closed->exportName == "TSPI_lineClose" && closed->lineDevice == 0u);
  // The call went with the line: no TSPI_lineCloseCall, and no more requests on it.
  EXPECT_EQ(host.Call(made.call)->phase, CallPhase::Closed);
  EXPECT_FALSE(host.Line(0).has_value());
  EXPECT_EQ(host.Hold(made.call).result, LINEERR_INVALCALLHANDLE);
  host.Unload();
  // Checked after Unload as well, so the shutdown must not try to close a call that ended with its
  // line.
  for (const JournalEntry& e : host.Entries()) EXPECT_NE(e.exportName, "TSPI_lineCloseCall");
  EXPECT_TRUE(NoBreach(host));
}

TEST_F(LinesAndCallsTest, ARequestStillPendingWhenItsLineClosesIsABreachUnlessTheCloseEndsIt) {
  for (const bool endsIt : {false, true}) {
    Host host;
    // With dial-pending the fake leaves the dial uncompleted. With complete-at-close added it
    // completes the dial while TSPI_lineClose runs, which is what keeps the close free of a
    // breach.
    Start(host, endsIt ? "lines=2 phones=0 dial-pending complete-at-close" : "lines=2 phones=0 dial-pending");
    const AsyncCall made = RingingCall(host);
    const AsyncCall dial = host.Dial(made.call, u"12");
    ASSERT_TRUE(dial.Pending()) << JournalText(host);
    EXPECT_EQ(host.CloseLine(0), 0);
    // Read as soon as CloseLine returns: a request has to be ended by then, and a completion any
    // later would be too late.
    auto kinds = BreachKinds(host);
    if (endsIt) {
      EXPECT_TRUE(kinds.empty()) << JournalText(host);
      // The dial ends with an error and not with success, but a failed completion still ends the
      // request.
      EXPECT_EQ(host.WaitForCompletion(dial.requestId, kWait), LINEERR_INVALLINEHANDLE);
    } else {
      ASSERT_EQ(kinds, std::vector<BreachKind>{BreachKind::PendingAtClose}) << JournalText(host);
      const auto breaches = host.Breaches();
      EXPECT_EQ(breaches[0].lineDevice, 0u);
      // The breach text names the export that was left pending, so a reader of the journal can
      // tell which request it was.
      EXPECT_NE(breaches[0].text.find("TSPI_lineDial"), std::string::npos) << breaches[0].text;
    }
    // The shutdown does not report the same request again.
    host.Unload();
    EXPECT_EQ(BreachKinds(host).size(), endsIt ? 0u : 1u) << JournalText(host);
  }
}

// Entries written into the slots of a full bounded journal carry only their
// own call: each kept call entry names its export with its own request id
// (none for a synchronous export) and its own call.
TEST_F(LinesAndCallsTest, ABoundedJournalsCallEntriesCarryOnlyTheirOwnCall) {
  HostOptions options;
  // Far smaller than the run: forty rounds of three provider calls make at least 120 entries,
  // events not counted, so the slots are reused many times.
  options.journalCapacity = 16;
  Host host(options);
  Start(host);
  ASSERT_EQ(host.OpenLine(0), 0);
  // These lists are filled from what the host returned, not from the journal, so they can show an
  // entry that mixes two calls. A drop's request id beside another call's id would match no pair.
  std::vector<std::pair<DRV_REQUESTID, CallId>> made, dropped;
  std::vector<CallId> closed;
  for (int i = 0; i < 40; ++i) {
    const AsyncCall call = host.MakeCall(0, u"5550000");
    Completes(host, call);
    made.emplace_back(call.requestId, call.call);
    const AsyncCall drop = host.Drop(call.call);
    Completes(host, drop);
    dropped.emplace_back(drop.requestId, call.call);
    WaitState(host, call.call, LINECALLSTATE_IDLE);
    ASSERT_EQ(host.CloseCall(call.call), 0);
    closed.push_back(call.call);
  }
  const auto contains = [](const auto& kept, const auto& item) {
    return std::find(kept.begin(), kept.end(), item) != kept.end();
  };
  std::set<std::string> seen;
  for (const JournalEntry& e : host.Entries()) {
    if (e.kind != EntryKind::Call) continue;
    seen.insert(e.exportName);
    if (e.exportName == "TSPI_lineMakeCall") {
      EXPECT_TRUE(contains(made, std::make_pair(e.requestId, CallId(e.callId)))) << Describe(e);
    } else if (e.exportName == "TSPI_lineDrop") {
      EXPECT_TRUE(contains(dropped, std::make_pair(e.requestId, CallId(e.callId)))) << Describe(e);
    } else if (e.exportName == "TSPI_lineCloseCall") {
      // Closing a call is synchronous and has no request id. A number other than 0 would be left
      // over from the slot's earlier entry.
      EXPECT_EQ(e.requestId, 0u) << Describe(e);
      EXPECT_TRUE(contains(closed, CallId(e.callId))) << Describe(e);
    }
  }
  // Each count is 0 or 1, so 3 means every one of the three exports was among the entries kept.
  // Without this the loop could pass with nothing checked.
  EXPECT_EQ(seen.count("TSPI_lineMakeCall") + seen.count("TSPI_lineDrop") + seen.count("TSPI_lineCloseCall"), 3u)
      << JournalText(host);
}

// A service's host over many calls: what it keeps of the run stays within
// its bounds (measured in entries, not time), and an event for a call ended
// and forgotten long ago is still caught.
TEST_F(LinesAndCallsTest, ManyCallsKeepTheHostsRecordsBounded) {
  constexpr int kCalls = 2000;
  constexpr size_t kFinishedKept = 20, kJournalEntries = 400;
  HostOptions options;
  options.journalCapacity = kJournalEntries;
  options.finishedKept = kFinishedKept;
  Host host(options);
  Start(host);
  ASSERT_EQ(host.OpenLine(0), 0);
  CallId first = 0;
  HostRecordSizes early;
  for (int i = 0; i < kCalls; ++i) {
    const AsyncCall made = host.MakeCall(0, u"5550000");
    Completes(host, made);
    if (first == 0) first = made.call;
    Completes(host, host.Drop(made.call));
    WaitState(host, made.call, LINECALLSTATE_IDLE);
    ASSERT_EQ(host.CloseCall(made.call), 0);
    // Taken at i = 666, after 667 calls. That is well past both bounds, 20 finished records and
    // 400 journal entries, so the sizes should have levelled off by then.
    if (i == kCalls / 3) early = host.RecordSizes();
  }
  const HostRecordSizes late = host.RecordSizes();
  EXPECT_EQ(late.lines, 1u);
  // Every call has been closed by now, so the count is exactly the finished records kept, with no
  // live call on top.
  EXPECT_EQ(late.calls, kFinishedKept);
  EXPECT_EQ(late.requests, kFinishedKept);
  EXPECT_LE(late.journalEntries, kJournalEntries);
  // Two thirds of the calls later, nothing has grown.
  EXPECT_EQ(late.calls, early.calls);
  EXPECT_EQ(late.requests, early.requests);
  EXPECT_EQ(late.journalEntries, early.journalEntries);
  RecordProperty("calls", kCalls);
  RecordProperty("journalEntriesKept", static_cast<int>(late.journalEntries));

  const uint64_t from = host.GetJournal().NextSeq();
  // The first call's record was dropped long ago, with only 20 of 2000 kept, so its id has to be
  // recognised as once given without the record.
  Raise("event " + Hex(host.Line(0)->htLine) + " " + Hex(first) + " 2 0x100 0 0");
  ASSERT_TRUE(host.WaitFor(EventMatch::AnyBreach(), kWait, from)) << JournalText(host);
  host.Unload();
  // Holds after Unload too: the late event is the only breach of the whole run.
  EXPECT_EQ(BreachKinds(host), std::vector<BreachKind>{BreachKind::ClosedCall}) << JournalText(host);
}

// One provider misdeed each, done after lines 0 and 1 are open and line 0 has
// a ringing call; the host must see exactly the breach named.
struct LineBreachCase {
  // Also selects the misdeed, since the test compares it with the same text further down. A case
  // renamed in only one place raises nothing.
  const char* name;
  // Words added to the fake's setup for misdeeds it does by itself; empty where the test raises
  // the misdeed later.
  const char* behaviour;
  BreachKind expected;
};

TEST_F(LinesAndCallsTest, EveryLineAndCallBreachIsCaught) {
  const LineBreachCase cases[] = {
      {"event for a line handle never given", "", BreachKind::UnknownLine},
      {"event for a closed line", "", BreachKind::UnknownLine},
      {"event for a call handle never given", "", BreachKind::UnknownCall},
      {"call state without a call handle", "", BreachKind::UnknownCall},
      {"call event on another line", "", BreachKind::UnknownCall},
      {"event after the call was closed", "", BreachKind::ClosedCall},
      {"event for a call whose making failed", "make-fail", BreachKind::ClosedCall},
      {"state after idle", "", BreachKind::StateAfterIdle},
      {"new call without a handle slot", "", BreachKind::BadNewCall},
      {"new call naming a live call", "", BreachKind::BadNewCall},
      {"make call without a call handle", "make-no-handle", BreachKind::NoCallHandle},
      {"call status written past its end", "status-overrun", BreachKind::StructureMisfilled},
  };
  for (const LineBreachCase& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    Start(host, (std::string("lines=2 phones=0 ") + c.behaviour).c_str());
    ASSERT_EQ(host.OpenLine(0), 0);
    ASSERT_EQ(host.OpenLine(1), 0);
    const AsyncCall made = host.MakeCall(0, u"5550000");
    ASSERT_TRUE(made.Pending());
    // The result is left unchecked because the making is meant to fail in one of the cases.
    host.WaitForCompletion(made.requestId, kWait);
    const CallId a = made.call;
    // Both handles are taken while the lines are open, because Line finds nothing once a line has
    // been closed.
    const std::string line0 = Hex(host.Line(0)->htLine), line1 = Hex(host.Line(1)->htLine);
    const std::string name = c.name;
    // A call whose making failed never rings. The one made without a handle does, since the host
    // keeps it Live in spite of the breach.
    if (name != "event for a call whose making failed") WaitState(host, a, LINECALLSTATE_RINGBACK);
    // The wait further down starts here, so it sees only breaches caused by the misdeed below.
    const uint64_t from = host.GetJournal().NextSeq();
    if (name == "event for a line handle never given") {
      Raise("event 0x1234 0 8 0x40 0 0");
    } else if (name == "event for a closed line") {
      host.CloseLine(0);
      Raise("event " + line0 + " 0 8 0x40 0 0");
    } else if (name == "event for a call handle never given") {
      Raise("event " + line0 + " 0x777 2 0x100 0 0");
    } else if (name == "call state without a call handle") {
      Raise("event " + line0 + " 0 2 0x100 0 0");
    } else if (name == "call event on another line") {
      Raise("event " + line1 + " " + Hex(a) + " 2 0x100 0 0");
    } else if (name == "event after the call was closed") {
      host.CloseCall(a);
      Raise("event " + line0 + " " + Hex(a) + " 2 0x100 0 0");
    } else if (name == "event for a call whose making failed") {
      ASSERT_TRUE(host.Call(a).has_value());
      EXPECT_EQ(host.Call(a)->phase, CallPhase::Gone);
      // The host refuses to close a call that was never made, yet the record is still there, so
      // the event gives ClosedCall.
      EXPECT_EQ(host.CloseCall(a), LINEERR_INVALCALLHANDLE);
      Raise("event " + line0 + " " + Hex(a) + " 2 0x100 0 0");
    } else if (name == "state after idle") {
      const std::string hd = Hex(reinterpret_cast<uintptr_t>(host.Call(a)->hdCall));
      // The "state" command takes the provider's own call handle, unlike "event", which takes the
      // host's. The first of the two states is allowed; only the second, which leaves idle, is the
      // breach.
      Raise("state " + hd + " 0x1");
      Raise("state " + hd + " 0x100");
    } else if (name == "new call without a handle slot") {
      // The driver handle comes first and the slot address after it. The address is 0, so the host
      // has nowhere to put its own handle.
      Raise("event " + line0 + " 0 500 0xCA110099 0 0");
    } else if (name == "new call naming a live call") {
      const std::string hd = Hex(reinterpret_cast<uintptr_t>(host.Call(a)->hdCall));
      Raise("reoffer " + hd);
    } else if (name == "call status written past its end") {
      std::vector<uint8_t> bytes;
      host.GetCallStatus(a, &bytes);
    }
    // These two breaches are found as the host's own call into the provider returns, so there is
    // no event to wait for. The missing call handle was even journaled before from, where a wait
    // would miss it.
    if (name != "make call without a call handle" && name != "call status written past its end") {
      ASSERT_TRUE(host.WaitFor(EventMatch::AnyBreach(), kWait, from)) << JournalText(host);
    }
    host.Unload();
    // Compared after Unload, so the case also fails if the misdeed leads to a second breach during
    // shutdown.
    EXPECT_EQ(BreachKinds(host), std::vector<BreachKind>{c.expected}) << JournalText(host);
  }
}

}  // namespace
