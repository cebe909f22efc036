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
#include "provider/core/tests/ProviderHostSupport.h"
#include "tools/parlow-sim/LineEvents.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/switch/LineEventCommand.h"
#include "tools/parlow-sim/switch/SimSwitch.h"

namespace {

using halvo::tapi::AsyncCall;
using halvo::tapi::EntryKind;
using halvo::tapi::EventMatch;
using halvo::tapi::Host;
using halvo::tapi::HostCall;
using halvo::tapi::JournalEntry;
using halvo::tapi::NoBreach;
using namespace provider_host_test;
using namespace std::chrono_literals;

constexpr uint32_t kLines = 2;

std::string Dn(uint32_t device) { return parlowsim::SimPopulation::LineDN(device, 0); }
std::u16string Dn16(uint32_t device) {
  const std::string n = Dn(device);
  return std::u16string(n.begin(), n.end());
}

class LineEventsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = UseFreshRoot("line-events-e2e");
    ASSERT_FALSE(root_.empty());
    address_ = FreshLoopbackAddress();
    clock_ = std::make_unique<halvo::timers::TestClock>();
    parlowsim::PopulationConfig population;
    population.devices = kLines;
    population.linesPerDevice = 1;
    population_ = std::make_unique<parlowsim::SimPopulation>(population);
    sim_ = std::make_unique<parlowsim::ParlowSimServer>();
    parlowsim::SwitchConfig config;
    config.isLineNumber = [](const std::string& n) { return n == Dn(0) || n == Dn(1); };
    switch_ = std::make_unique<parlowsim::SimSwitch>(config);
    ASSERT_TRUE(sim_->Start(address_, kParlowPort, parlowsim::Scenario{})) << sim_->LastError();
    switch_->Attach(*sim_, [this](const auto& m, auto* out) { return population_->Handle(m, out); });
    Host::IgnoreCurrentThreads();
    host_ = std::make_unique<Host>();
    ASSERT_TRUE(host_->Load(HALVO_TSP_PATH));
    ASSERT_EQ(Configure(*host_, address_), 0);
    const halvo::tapi::InitResult r = host_->Init();
    ASSERT_EQ(r.result, 0) << r.failedExport;
    ASSERT_EQ(r.numLines, kLines);
  }

  void TearDown() override {
    if (host_) {
      host_->Shutdown();
      EXPECT_TRUE(host_->Unload());
      EXPECT_TRUE(NoBreach(*host_));
      host_.reset();
    }
    if (switch_) switch_->Detach();
    if (sim_) sim_->Stop();
    switch_.reset();
    sim_.reset();
    population_.reset();
    clock_.reset();
    unsetenv("HALVO_ROOT");
  }

  // A line event as the console and scripts give it.
  void Send(const std::string& command) {
    std::string error;
    parlowsim::LineEventCommand event;
    ASSERT_TRUE(parlowsim::ParseLineEventCommand(command, &event, &error)) << command << ": " << error;
    ASSERT_TRUE(parlowsim::SendLineEvent(*sim_, switch_.get(), population_.get(), event, &error)) << command << ": " << error;
  }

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
  unsigned Count(DWORD device, DWORD message) {
    unsigned n = 0;
    for (const JournalEntry& e : host_->LineJournal(device)) n += e.kind == EntryKind::LineEvent && e.message == message;
    return n;
  }

  // A call from line 0 offered on line 1.
  std::optional<HostCall> OfferCall() {
    if (host_->OpenLine(0) != 0 || host_->OpenLine(1) != 0) return std::nullopt;
    const AsyncCall made = host_->MakeCall(0, Dn16(1));
    if (!made.Pending() || host_->WaitForCompletion(made.requestId, 20000ms) != 0) return std::nullopt;
    std::optional<HostCall> found;
    WaitUntil(
        [&] {
          for (const HostCall& c : host_->Calls()) {
            if (c.deviceId == 1 && c.origin == halvo::tapi::CallOrigin::Offered && c.hdCall) {
              found = c;
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(20));
    return found;
  }

  std::string root_, address_;
  std::unique_ptr<halvo::timers::TestClock> clock_;
  std::unique_ptr<parlowsim::SimPopulation> population_;
  std::unique_ptr<parlowsim::ParlowSimServer> sim_;
  std::unique_ptr<parlowsim::SimSwitch> switch_;
  std::unique_ptr<Host> host_;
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
