// Calls that were there before the line opened: the server describes each
// in an existing-call event, and the provider rebuilds it as it stands. The
// provider library runs in the host against the simulator, which sends the
// events as its scripts do. Each row is one such call on an open line: the
// state, disconnect mode, reason and party ids TAPI then sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/host/ExportTable.h"
#include "platform/tapi/host/Host.h"
#include "platform/tapi/host/HostTesting.h"
#include "provider/core/tests/SwitchHostHarness.h"
#include "provider/lines/conference/tests/CallInfoReader.h"
#include "provider/lines/conference/tests/HostLines.h"
#include "tools/halvo-tapi/DevSpecificRecords.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/switch/SimSwitch.h"

namespace {

using namespace provider_host_test;
using conference_test::CallInfoReader;
using conference_test::kLineA;
using halvo::tapi::TspiTable;

class ExistingCallsEndToEnd : public SwitchHost {
 protected:
  void SetUp() override { StartSwitchHost("existing-e2e", 1); }

  // The call the provider announced on line A for the event, once it did.
  CallId Announce(const std::string& fields) {
    const size_t before = Announced().size();
    if (!SendEvent("line-event existing-call " + Dn(kLineA) + " bLineHandleSpecified=1 presentable=1 "
                   "bCallingPartyPi=1 bCallingPartyNamePi=1 bCalledPartyPi=1 bCalledPartyNamePi=1 " + fields)) {
      return 0;
    }
    if (!WaitUntil([&] { return Announced().size() == before + 1; }, std::chrono::seconds(20))) return 0;
    return Announced().back();
  }

  std::vector<CallId> Announced() {
    std::vector<CallId> calls;
    for (const HostCall& c : host_->Calls()) {
      if (c.deviceId == kLineA && c.origin == halvo::tapi::CallOrigin::Offered) calls.push_back(c.id);
    }
    return calls;
  }

  // The line asks for hold-reversion notices (device-specific status messages).
  LONG AskForHoldReversionNotices() {
    const HDRVLINE hd = LineHandle(kLineA);
    const LONG selected = host_->CallSync(
        "TSPI_lineSelectExtVersion", [&](const TspiTable& t) { return t.TSPI_lineSelectExtVersion(hd, 0x000B0000); });
    if (selected != 0) return selected;
    halvo::tapitool::DevSpecificRecord record;
    std::string error;
    if (!halvo::tapitool::BuildDevSpecificRecord("status-msgs", {"flags=8"}, &record, &error)) return -1;
    const AsyncCall call = host_->CallAsync("TSPI_lineDevSpecific", [&](const TspiTable& t, DRV_REQUESTID id) {
      return t.TSPI_lineDevSpecific(id, hd, 0, nullptr, record.bytes.data(), DWORD(record.bytes.size()));
    });
    if (!call.Pending()) return call.result;
    const std::optional<LONG> done = Completed(call);
    return done ? *done : LONG(-1);
  }

  // How many hold-reversion notices (call device-specific event 9) the call had.
  size_t HoldReversionNotices(CallId call) {
    size_t count = 0;
    for (const auto& e : host_->CallJournal(call)) {
      if (e.kind == EntryKind::LineEvent && e.message == LINE_CALLDEVSPECIFIC && e.param1 == 9) ++count;
    }
    return count;
  }

  // The second parameter of the call's last LINE_CALLSTATE.
  DWORD LastStateDetail(CallId call) {
    DWORD detail = 0;
    for (const auto& e : host_->CallJournal(call)) {
      if (e.kind == EntryKind::LineEvent && e.message == LINE_CALLSTATE) detail = DWORD(e.param2);
    }
    return detail;
  }
};

TEST_F(ExistingCallsEndToEnd, EachCallIsRebuiltAsItStood) {
  ASSERT_EQ(host_->OpenLine(kLineA), 0);
  const std::string lineA = Dn(kLineA);
  struct Row {
    const char* name;
    std::string fields;
    DWORD state;
    DWORD detail;  // the disconnect mode of a disconnected call; else not checked
    DWORD reason;
    const char* caller;     // null: not checked
    const char* connected;  // null: not checked
  };
  const Row rows[] = {
      // Transferred before the line opened: to this line it is a direct call.
      {"a transferred call", "CallHandle=9001 GlobalCallHandle=7001 state=8 origin=1 reason=2 CallingParty=5552001 "
                             "CalledParty=" + lineA + " UnmodifiedCallingParty=5552001 UnmodifiedCalledParty=" + lineA,
       LINECALLSTATE_CONNECTED, 0, LINECALLREASON_DIRECT, "5552001", "5552001"},
      // Its cause comes with the snapshot: the far end was busy.
      {"a call that ended busy", "CallHandle=9002 GlobalCallHandle=7002 state=14 cause=17 origin=4 reason=1 "
                                 "CallingParty=" + lineA + " CalledParty=5552002 UnmodifiedCallingParty=" + lineA +
                                 " UnmodifiedCalledParty=5552002",
       LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY, LINECALLREASON_DIRECT, nullptr, nullptr},
      // Made to a hunt pilot and answered by a member: the member is the far party.
      {"a call a hunt member answered", "CallHandle=9003 GlobalCallHandle=7003 state=8 origin=4 reason=1 "
                                        "CallingParty=" + lineA + " CalledParty=5559000 UnmodifiedCallingParty=" +
                                        lineA + " UnmodifiedCalledParty=5559000 cdpnHuntMemberDN=5552003 "
                                        "cdpnHuntMemberPartition=P1 cdpnPatternUsage=4",
       LINECALLSTATE_CONNECTED, 0, LINECALLREASON_DIRECT, nullptr, "5552003"},
      // From a hunt member calling through its pilot: the member is shown.
      {"a call from a hunt member", "CallHandle=9004 GlobalCallHandle=7004 state=8 origin=1 reason=1 "
                                    "CallingParty=5559100 CalledParty=" + lineA + " UnmodifiedCallingParty=5559100 "
                                    "UnmodifiedCalledParty=" + lineA + " cgpnHuntMemberDN=5552004 "
                                    "cgpnHuntMemberPartition=P1 cgpnPatternUsage=4",
       LINECALLSTATE_CONNECTED, 0, LINECALLREASON_DIRECT, "5552004", "5552004"},
  };
  std::vector<CallId> calls;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CallId call = Announce(row.fields);
    ASSERT_NE(call, 0u);
    calls.push_back(call);
    EXPECT_TRUE(AwaitState(call, row.state)) << "state " << (host_->Call(call) ? host_->Call(call)->state : 0);
    if (row.state == LINECALLSTATE_DISCONNECTED) {
      // The host takes the state before it journals the event: wait for the journal.
      EXPECT_TRUE(WaitUntil([&] { return LastStateDetail(call) == row.detail; }, std::chrono::seconds(20)))
          << "detail " << LastStateDetail(call);
    }
    CallInfoReader info;
    const bool settled = WaitUntil(
        [&] {
          info = CallInfoReader::Of(*host_, call);
          return info.info.dwReason == row.reason && (!row.caller || info.Caller() == row.caller) &&
                 (!row.connected || info.Connected() == row.connected);
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(settled) << "reason 0x" << std::hex << info.info.dwReason << std::dec << " caller '" << info.Caller()
                         << "' connected '" << info.Connected() << "' called '" << info.Called() << "'";
    EXPECT_TRUE(NoBreach(*host_));
  }
  for (CallId c : calls) EXPECT_EQ(host_->CloseCall(c), 0);
}

// A call held past its reversion time when the line opens: the snapshot
// says so, and TAPI hears of it as it would from the hold-reversion event
// (at once when the line asked for such notices, else once it asks); a held
// call whose hold is not reverting, or a reverting call no longer held,
// gives no notice.
TEST_F(ExistingCallsEndToEnd, AHoldRevertingWhenTheLineOpensIsNoticed) {
  ASSERT_EQ(host_->OpenLine(kLineA), 0);
  const std::string lineA = Dn(kLineA);
  struct Row {
    const char* name;
    std::string fields;
    DWORD state;
    size_t notices;  // once the line asks for them
  };
  const Row rows[] = {
      {"held, its hold reverting", "CallHandle=9101 GlobalCallHandle=7101 state=10 bHoldReversion=1", LINECALLSTATE_ONHOLD,
       1},
      {"held, its hold not reverting", "CallHandle=9102 GlobalCallHandle=7102 state=10", LINECALLSTATE_ONHOLD, 0},
      {"reverting but connected again", "CallHandle=9103 GlobalCallHandle=7103 state=8 bHoldReversion=1",
       LINECALLSTATE_CONNECTED, 0},
  };
  const std::string parties = " origin=4 reason=1 CallingParty=" + lineA + " CalledParty=5552101 UnmodifiedCallingParty=" +
                              lineA + " UnmodifiedCalledParty=5552101";
  std::vector<CallId> calls;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CallId call = Announce(row.fields + parties);
    ASSERT_NE(call, 0u);
    calls.push_back(call);
    EXPECT_TRUE(AwaitState(call, row.state));
    // The line has not asked for the notices yet.
    EXPECT_EQ(HoldReversionNotices(call), 0u);
  }
  ASSERT_EQ(AskForHoldReversionNotices(), 0);
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    if (rows[i].notices != 0) {
      EXPECT_TRUE(WaitUntil([&] { return HoldReversionNotices(calls[i]) == rows[i].notices; },
                            std::chrono::seconds(20)));
    }
  }
  // Now that the line asks, a reverting hold in the snapshot is told at once.
  const CallId later = Announce("CallHandle=9104 GlobalCallHandle=7104 state=10 bHoldReversion=1" + parties);
  ASSERT_NE(later, 0u);
  EXPECT_TRUE(WaitUntil([&] { return HoldReversionNotices(later) == 1; }, std::chrono::seconds(20)));
  calls.push_back(later);
  // Nothing more came for the calls without a reverting hold.
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(HoldReversionNotices(calls[i]), rows[i].notices) << rows[i].name;
  EXPECT_TRUE(NoBreach(*host_));
  for (CallId c : calls) EXPECT_EQ(host_->CloseCall(c), 0);
}

}  // namespace
