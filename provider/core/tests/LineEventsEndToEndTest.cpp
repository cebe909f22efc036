// A line's status, feature and pseudo-call events and its calls' feature
// events end to end: the simulator's switch sends each as the server does,
// the provider library reports it through the host as TAPI's event with its
// parameters, or not at all while the application's masks leave it out.
// Every test ends with a journal that holds no breach.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/host/Host.h"
#include "platform/tapi/host/HostTesting.h"
#include "platform/timers/TestClock.h"
#include "provider/core/tests/SwitchHostHarness.h"
#include "tools/parlow-sim/LineEvents.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/switch/LineEventCommand.h"
#include "tools/parlow-sim/switch/SimSwitch.h"

namespace {

using namespace provider_host_test;

constexpr uint32_t kLines = 2;

class LineEventsEndToEnd : public SwitchHost {
 protected:
  void SetUp() override {
    scenario_ = parlowsim::Scenario{};
    StartSwitchHost("line-events-e2e", kLines);
  }

  // A line event as the console and scripts give it.
  void Send(const std::string& command) { ASSERT_TRUE(SendEvent(command)); }

  // The next line event of the message on the device, after fromSeq.
  std::optional<JournalEntry> Await(DWORD device, DWORD message, uint64_t fromSeq) {
    EventMatch match;
    match.kind = EntryKind::LineEvent;
    match.message = message;
    match.lineDevice = device;
    return host_->WaitFor(match, 20000ms, fromSeq);
  }
  uint64_t LastSeq() {
    const std::vector<JournalEntry> entries = host_->Entries();
    return entries.empty() ? 0 : entries.back().seq + 1;
  }
  // A call from line 0 offered on line 1.
  std::optional<HostCall> OfferCall() { return PlaceCall().offered; }
};

TEST_F(LineEventsEndToEnd, RingsWhileAskedAndCallFeatureEventsOnTheCall) {
  const std::optional<HostCall> offered = OfferCall();
  ASSERT_TRUE(offered);
  ASSERT_EQ(host_->SetStatusMessages(1, LINEDEVSTATE_RINGING, 0), 0);
  uint64_t from = LastSeq();
  Send("line-event ring " + Dn(1));
  std::optional<JournalEntry> ring = Await(1, LINE_LINEDEVSTATE, from);
  ASSERT_TRUE(ring);
  EXPECT_EQ(ring->param1, LINEDEVSTATE_RINGING);
  EXPECT_EQ(ring->param3, 0u);  // the first ring of the call
  Send("line-event ring " + Dn(1));
  ring = Await(1, LINE_LINEDEVSTATE, ring->seq + 1);
  ASSERT_TRUE(ring);
  EXPECT_EQ(ring->param3, 1u);

  // Rings left out by the mask do not reach TAPI; the events after them do.
  ASSERT_EQ(host_->SetStatusMessages(1, 0, 0), 0);
  Send("line-event ring " + Dn(1));
  struct Case {
    std::string command;
    DWORD type, mode;
  } const cases[] = {
      {"monitoring-started " + Dn(1), 11, 0},
      {"monitoring-ended " + Dn(1) + " cause=17 clearType=0", 12, 0x20},
      {"monitoring-ended " + Dn(1) + " cause=17 clearType=1", 12, 0x8000},
      {"recording-started " + Dn(1), 13, 0},
      {"recording-ended " + Dn(1) + " cause=16", 14, 0x1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    from = LastSeq();
    Send("line-event " + c.command);
    // Before the extension version 4.1 the call's device-specific events go as LINE_DEVSPECIFIC.
    const std::optional<JournalEntry> e = Await(1, LINE_DEVSPECIFIC, from);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->callId, offered->id);
    EXPECT_EQ(e->param1, c.type);
    EXPECT_EQ(e->param2, c.mode);
  }
  EXPECT_EQ(Count(1, LINE_LINEDEVSTATE), 2u);
}

TEST_F(LineEventsEndToEnd, MaskedPseudoCallAndMonitorEventsStayAway) {
  ASSERT_EQ(host_->OpenLine(1), 0);
  const uint64_t opened = LastSeq();
  ASSERT_EQ(host_->SetStatusMessages(1, LINEDEVSTATE_OUTOFSERVICE | LINEDEVSTATE_INSERVICE, 0), 0);
  // The line in service is told once the masks ask for it.
  const std::optional<JournalEntry> reported = Await(1, LINE_LINEDEVSTATE, opened);
  ASSERT_TRUE(reported);
  ASSERT_EQ(reported->param1, LINEDEVSTATE_INSERVICE);
  // The application has not asked for park status or monitoring notices.
  Send("line-event park-status " + Dn(1) + " transactionId=T1 status=1");
  Send("line-event monitor-terminated " + Dn(1) + " cause=17");
  Send("line-event intercom " + Dn(1) + " curr=5551234|Desk");
  uint64_t from = reported->seq + 1;
  Send("line-event out-of-service " + Dn(1) + " reason=2");
  std::optional<JournalEntry> state = Await(1, LINE_LINEDEVSTATE, from);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->param1, LINEDEVSTATE_OUTOFSERVICE);
  EXPECT_EQ(state->param2, 0u);  // the reason goes out from extension version 11.0 only
  from = state->seq + 1;
  Send("line-event in-service " + Dn(1));
  state = Await(1, LINE_LINEDEVSTATE, from);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->param1, LINEDEVSTATE_INSERVICE);
  EXPECT_EQ(Count(1, LINE_NEWCALL), 0u);
  EXPECT_EQ(Count(1, LINE_DEVSPECIFIC), 0u);
  EXPECT_EQ(Count(1, LINE_CALLSTATE), 0u);
}

TEST_F(LineEventsEndToEnd, ServerCloseReachesTheApplication) {
  ASSERT_EQ(host_->OpenLine(0), 0);
  const uint64_t from = LastSeq();
  Send("line-event close " + Dn(0) + " reason=1");
  const std::optional<JournalEntry> close = Await(0, LINE_CLOSE, from);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->param1, 0u);
}

}  // namespace
