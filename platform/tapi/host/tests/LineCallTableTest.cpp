// The host's table of lines and calls without a provider: the order of a
// creating request's return and its completion, and the event rules.
#include "platform/tapi/host/LineCallTable.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"

namespace {

using namespace halvo::tapi;

// Drives a LineCallTable directly with made-up driver handles and reads its answers as breach
// kinds and phases. The tests start from Opened, which holds device 3 open. A call is made by
// BeginCall, then SetCreatingRequest, then EndCall with what the export returned; Completed may
// arrive before EndCall. Closing has two halves, and a line or call still accepts events until the
// second half has run. NewCall covers calls offered by a provider, and the last test checks what
// the table can still tell once finished records have been dropped.
HDRVCALL Driver(uintptr_t v) { return reinterpret_cast<HDRVCALL>(v); }

// Keeps htLine as an integer because Event takes handles in that form. EndOpen gets result 0 and a
// driver handle, which leaves the line open for the test.
struct Opened {
  LineCallTable table;
  uintptr_t htLine = 0;
  Opened() {
    htLine = reinterpret_cast<uintptr_t>(table.BeginOpen(3, 0x20001));
    table.EndOpen(reinterpret_cast<HTAPILINE>(htLine), 0, reinterpret_cast<HDRVLINE>(0x99));
  }
  // Names the line by the saved handle instead of looking it up, so a test can still send events
  // for the line after closing it.
  BreachKind Event(uintptr_t htCall, DWORD message, DWORD_PTR p1 = 0) {
    EventSubject subject;
    return table.Event(htLine, htCall, message, p1, 0, 0, &subject).kind;
  }
};

TEST(LineCallTableTest, AFailedCompletionBeforeTheRequestReturnsLeavesTheCallGone) {
  Opened o;
  const HostCall call = o.table.BeginCall(3, o.htLine);
  o.table.SetCreatingRequest(call.id, 17);
  // The error comes in while EndCall is still to run. EndCall then gets 17 and a handle, which
  // alone would make the call Live, so the table has to remember the earlier completion and leave
  // the call Gone.
  o.table.Completed(17, LINEERR_INVALLINESTATE);
  EXPECT_EQ(o.table.EndCall(call.id, 17, Driver(0x5)).kind, BreachKind::None);
  EXPECT_EQ(o.table.Call(call.id)->phase, CallPhase::Gone);
  // The table still knows the id, so the answer is ClosedCall and not UnknownCall.
  EXPECT_EQ(o.Event(call.id, LINE_CALLSTATE, LINECALLSTATE_IDLE), BreachKind::ClosedCall);
}

// With 17 as the creating request, of these results only 17 keeps the call Live. A missing handle
// is a breach and yet leaves the call Live, while 18 ends it just as an error does, with no breach
// from EndCall.
TEST(LineCallTableTest, CreatingRequestsEndAsTheirResultsSay) {
  struct Case {
    const char* name;
    LONG result;         // what the export returned (17 is the request id)
    HDRVCALL hdCall;
    BreachKind breach;
    CallPhase phase;
  } cases[] = {
      {"pending with a handle", 17, Driver(0x5), BreachKind::None, CallPhase::Live},
      {"pending without a handle", 17, nullptr, BreachKind::NoCallHandle, CallPhase::Live},
      {"an error", LINEERR_OPERATIONFAILED, Driver(0x5), BreachKind::None, CallPhase::Gone},
      {"another request's id", 18, Driver(0x5), BreachKind::None, CallPhase::Gone},
  };
  for (const Case& c : cases) {
    Opened o;
    const HostCall call = o.table.BeginCall(3, o.htLine);
    o.table.SetCreatingRequest(call.id, 17);
    EXPECT_EQ(o.table.EndCall(call.id, c.result, c.hdCall).kind, c.breach) << c.name;
    EXPECT_EQ(o.table.Call(call.id)->phase, c.phase) << c.name;
  }
}

TEST(LineCallTableTest, EventRules) {
  Opened o;
  const HostCall call = o.table.BeginCall(3, o.htLine);
  o.table.SetCreatingRequest(call.id, 17);
  // Events may come before the creating request returns.
  EXPECT_EQ(o.Event(call.id, LINE_CALLSTATE, LINECALLSTATE_PROCEEDING), BreachKind::None);
  o.table.EndCall(call.id, 17, Driver(0x5));
  EXPECT_EQ(o.Event(0, LINE_LINEDEVSTATE, LINEDEVSTATE_INSERVICE), BreachKind::None);
  // Call handle 0 is fine for a message about the line itself, but LINE_CALLINFO has to name a
  // call.
  EXPECT_EQ(o.Event(0, LINE_CALLINFO), BreachKind::UnknownCall);
  // A handle wider than the host's ids never aliases one of them.
  EXPECT_EQ(o.Event((uintptr_t{1} << 40) | call.id, LINE_CALLSTATE, LINECALLSTATE_CONNECTED), BreachKind::UnknownCall);
  EXPECT_EQ(o.Event(call.id, LINE_CALLSTATE, LINECALLSTATE_IDLE), BreachKind::None);
  EXPECT_EQ(o.Event(call.id, LINE_CALLSTATE, LINECALLSTATE_IDLE), BreachKind::None) << "idle again is no change";
  // Idle is the last state, but the call is not closed yet: leaving idle is a breach, while the
  // LINE_CALLINFO that follows is not.
  EXPECT_EQ(o.Event(call.id, LINE_CALLSTATE, LINECALLSTATE_CONNECTED), BreachKind::StateAfterIdle);
  EXPECT_EQ(o.Event(call.id, LINE_CALLINFO), BreachKind::None);
  HostCall closing;
  ASSERT_TRUE(o.table.BeginCloseCall(call.id, &closing));
  EXPECT_EQ(o.Event(call.id, LINE_CALLINFO), BreachKind::None) << "until TSPI_lineCloseCall returns";
  o.table.EndCloseCall(call.id);
  EXPECT_EQ(o.Event(call.id, LINE_CALLINFO), BreachKind::ClosedCall);
  EXPECT_FALSE(o.table.BeginCloseCall(call.id, &closing));

  HostLine line;
  // BeginClose finds the line by device and EndClose by handle, so the HostLine filled in here has
  // to be carried over to the second half.
  ASSERT_TRUE(o.table.BeginClose(3, &line));
  EXPECT_EQ(o.Event(0, LINE_LINEDEVSTATE, LINEDEVSTATE_CLOSE), BreachKind::None) << "until TSPI_lineClose returns";
  o.table.EndClose(line.htLine);
  EXPECT_EQ(o.Event(0, LINE_LINEDEVSTATE, LINEDEVSTATE_CLOSE), BreachKind::UnknownLine);
  EXPECT_FALSE(o.table.LineOfDevice(3).has_value());
}

TEST(LineCallTableTest, NewCallsAreCheckedBeforeTheyGetAHandle) {
  Opened o;
  Finding f;
  EventSubject subject;
  HTAPICALL slot = nullptr;
  const auto where = reinterpret_cast<DWORD_PTR>(&slot);
  // The fourth argument tells the table to refuse the call; false lets it in. A returned id of 0
  // means no call was taken, and the finding then tells a breach from a plain refusal.
  const CallId first = o.table.NewCall(o.htLine, 0x51, where, false, &f, &subject);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(f.kind, BreachKind::None);
  EXPECT_EQ(subject.deviceId, 3u);
  EXPECT_EQ(o.table.NewCall(o.htLine, 0x51, where, false, &f, &subject), 0u);
  EXPECT_EQ(f.kind, BreachKind::BadNewCall) << "a live call's handle again";
  // Clears the BadNewCall of the step before, which could otherwise be what the next check of the
  // finding reads.
  f = {};
  EXPECT_EQ(o.table.NewCall(o.htLine, 0x52, where, true, &f, &subject), 0u);
  EXPECT_EQ(f.kind, BreachKind::None) << "refused, not wrong";
  EXPECT_EQ(o.table.NewCall(o.htLine, 0, where, false, &f, &subject), 0u);
  EXPECT_EQ(f.kind, BreachKind::BadNewCall);
  f = {};
  EXPECT_EQ(o.table.NewCall(0x1234, 0x53, where, false, &f, &subject), 0u);
  EXPECT_EQ(f.kind, BreachKind::UnknownLine);
  // The four offers turned down left no record behind; the first call is the only one held.
  EXPECT_EQ(o.table.Calls().size(), 1u);
}

}  // namespace

namespace {

// A table that keeps two finished lines and calls: many calls made and
// closed leave two of them, live calls and open lines stay whatever their
// age, and events naming what was forgotten are still the breaches they were.
TEST(LineCallTableTest, FinishedLinesAndCallsBeyondTheLimitAreForgottenAndStillCaught) {
  Opened o;
  // The limit counts finished records only, so the open line and the live call below stay outside
  // it.
  o.table.SetFinishedLimit(2);
  const HostCall live = o.table.BeginCall(3, o.htLine);
  ASSERT_EQ(o.table.EndCall(live.id, 0, Driver(0x1000)).kind, BreachKind::None);
  std::vector<CallId> ended;
  for (uintptr_t i = 0; i < 50; ++i) {
    const HostCall call = o.table.BeginCall(3, o.htLine);
    // Request ids run from 100 to 149, one for each call, and EndCall has to be given the same
    // number for the call to become Live.
    o.table.SetCreatingRequest(call.id, static_cast<DRV_REQUESTID>(100 + i));
    // True for i = 4, 9 and so on up to 49, so ten calls fail and forty are made and closed. The
    // last call is a failed one, which means the two records kept at the end are one closed call
    // and one failed call.
    if (i % 5 == 4) {
      // Some fail to be made: gone, and finished all the same.
      o.table.EndCall(call.id, LINEERR_OPERATIONFAILED, nullptr);
    } else {
      ASSERT_EQ(o.table.EndCall(call.id, static_cast<LONG>(100 + i), Driver(0x2000 + i)).kind, BreachKind::None);
      HostCall closing;
      ASSERT_TRUE(o.table.BeginCloseCall(call.id, &closing));
      o.table.EndCloseCall(call.id);
    }
    ended.push_back(call.id);
  }
  EXPECT_EQ(o.table.CallCount(), 3u);  // the live call and the two latest ended ones
  EXPECT_EQ(o.table.Call(live.id)->phase, CallPhase::Live);
  EXPECT_FALSE(o.table.Call(ended.front()).has_value());
  EXPECT_TRUE(o.table.Call(ended.back()).has_value());

  struct Case {
    const char* name;
    uintptr_t htCall;
    BreachKind breach;
  } cases[] = {
      {"a live call", live.id, BreachKind::None},
      {"an ended call still kept", ended.back(), BreachKind::ClosedCall},
      {"an ended call forgotten", ended.front(), BreachKind::ClosedCall},
      {"a failed call forgotten", ended[4], BreachKind::ClosedCall},
      {"a handle never given", ended.back() + 1, BreachKind::UnknownCall},
  };
  // A forgotten call has no record and must still give ClosedCall, so the table has to tell ids it
  // once gave from ids it never gave. The last case relies on ids being given in rising order.
  for (const Case& c : cases) EXPECT_EQ(o.Event(c.htCall, LINE_CALLINFO), c.breach) << c.name;

  // Lines: opened and closed again and again, on another device.
  std::vector<uintptr_t> closed;
  for (int i = 0; i < 20; ++i) {
    const HTAPILINE ht = o.table.BeginOpen(4, 0x20001);
    o.table.EndOpen(ht, 0, reinterpret_cast<HDRVLINE>(0x77));
    HostLine line;
    ASSERT_TRUE(o.table.BeginClose(4, &line));
    o.table.EndClose(line.htLine);
    closed.push_back(line.htLine);
  }
  EXPECT_EQ(o.table.LineCount(), 3u);  // the open line and the two latest closed ones
  EXPECT_TRUE(o.table.LineOfDevice(3).has_value());
  EventSubject subject;
  // Lines make no such distinction: a closed handle still kept, one forgotten and one never given
  // all end as UnknownLine.
  for (uintptr_t ht : {closed.front(), closed.back(), closed.back() + 1}) {
    EXPECT_EQ(o.table.Event(ht, 0, LINE_LINEDEVSTATE, 0, 0, 0, &subject).kind, BreachKind::UnknownLine) << ht;
  }
}

}  // namespace
