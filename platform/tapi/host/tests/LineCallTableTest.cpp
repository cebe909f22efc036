// The host's table of lines and calls without a provider: the order of a
// creating request's return and its completion, and the event rules.
#include "platform/tapi/host/LineCallTable.h"

#include <gtest/gtest.h>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"

namespace {

using namespace halvo::tapi;

HDRVCALL Driver(uintptr_t v) { return reinterpret_cast<HDRVCALL>(v); }

struct Opened {
  LineCallTable table;
  uintptr_t htLine = 0;
  Opened() {
    htLine = reinterpret_cast<uintptr_t>(table.BeginOpen(3, 0x20001));
    table.EndOpen(reinterpret_cast<HTAPILINE>(htLine), 0, reinterpret_cast<HDRVLINE>(0x99));
  }
  BreachKind Event(uintptr_t htCall, DWORD message, DWORD_PTR p1 = 0) {
    EventSubject subject;
    return table.Event(htLine, htCall, message, p1, 0, 0, &subject).kind;
  }
};

TEST(LineCallTableTest, AFailedCompletionBeforeTheRequestReturnsLeavesTheCallGone) {
  Opened o;
  const HostCall call = o.table.BeginCall(3, o.htLine);
  o.table.SetCreatingRequest(call.id, 17);
  o.table.Completed(17, LINEERR_INVALLINESTATE);
  EXPECT_EQ(o.table.EndCall(call.id, 17, Driver(0x5)).kind, BreachKind::None);
  EXPECT_EQ(o.table.Call(call.id)->phase, CallPhase::Gone);
  EXPECT_EQ(o.Event(call.id, LINE_CALLSTATE, LINECALLSTATE_IDLE), BreachKind::ClosedCall);
}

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
  EXPECT_EQ(o.Event(0, LINE_CALLINFO), BreachKind::UnknownCall);
  // A handle wider than the host's ids never aliases one of them.
  EXPECT_EQ(o.Event((uintptr_t{1} << 40) | call.id, LINE_CALLSTATE, LINECALLSTATE_CONNECTED), BreachKind::UnknownCall);
  EXPECT_EQ(o.Event(call.id, LINE_CALLSTATE, LINECALLSTATE_IDLE), BreachKind::None);
  EXPECT_EQ(o.Event(call.id, LINE_CALLSTATE, LINECALLSTATE_IDLE), BreachKind::None) << "idle again is no change";
  EXPECT_EQ(o.Event(call.id, LINE_CALLSTATE, LINECALLSTATE_CONNECTED), BreachKind::StateAfterIdle);
  EXPECT_EQ(o.Event(call.id, LINE_CALLINFO), BreachKind::None);
  HostCall closing;
  ASSERT_TRUE(o.table.BeginCloseCall(call.id, &closing));
  EXPECT_EQ(o.Event(call.id, LINE_CALLINFO), BreachKind::None) << "until TSPI_lineCloseCall returns";
  o.table.EndCloseCall(call.id);
  EXPECT_EQ(o.Event(call.id, LINE_CALLINFO), BreachKind::ClosedCall);
  EXPECT_FALSE(o.table.BeginCloseCall(call.id, &closing));

  HostLine line;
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
  const CallId first = o.table.NewCall(o.htLine, 0x51, where, false, &f, &subject);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(f.kind, BreachKind::None);
  EXPECT_EQ(subject.deviceId, 3u);
  EXPECT_EQ(o.table.NewCall(o.htLine, 0x51, where, false, &f, &subject), 0u);
  EXPECT_EQ(f.kind, BreachKind::BadNewCall) << "a live call's handle again";
  f = {};
  EXPECT_EQ(o.table.NewCall(o.htLine, 0x52, where, true, &f, &subject), 0u);
  EXPECT_EQ(f.kind, BreachKind::None) << "refused, not wrong";
  EXPECT_EQ(o.table.NewCall(o.htLine, 0, where, false, &f, &subject), 0u);
  EXPECT_EQ(f.kind, BreachKind::BadNewCall);
  f = {};
  EXPECT_EQ(o.table.NewCall(0x1234, 0x53, where, false, &f, &subject), 0u);
  EXPECT_EQ(f.kind, BreachKind::UnknownLine);
  EXPECT_EQ(o.table.Calls().size(), 1u);
}

}  // namespace
