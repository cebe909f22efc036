#pragma once
// The provider library started through the host against the simulator's
// switch over a population of devices, on the test clock: what the end-to-end
// line and call tests share. Every test ends with the library unloaded and a
// journal that holds no breach of the service's rules.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"
#include "tools/parlow-sim/LineEvents.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/switch/LineEventCommand.h"
#include "tools/parlow-sim/switch/SimSwitch.h"

namespace provider_host_test {

// The message number of a call close request, as the tests count it among the frames the switch received.
inline constexpr uint32_t kCallCloseRequest = 58;

// The host's names the end-to-end tests use throughout.
using halvo::tapi::AsyncCall;
using halvo::tapi::CallId;
using halvo::tapi::EntryKind;
using halvo::tapi::EventMatch;
using halvo::tapi::Host;
using halvo::tapi::HostCall;
using halvo::tapi::JournalEntry;
using halvo::tapi::NoBreach;
using namespace std::chrono_literals;

// The directory number of a device's first line.
inline std::string Dn(uint32_t device) { return parlowsim::SimPopulation::LineDN(device, 0); }
inline std::u16string Dn16(uint32_t device) {
  const std::string n = Dn(device);
  return std::u16string(n.begin(), n.end());
}

// A DWORD of this instance's settings key; all ones when it is not there.
inline DWORD InstanceDword(const char* name) {
  CRegistry reg(HalvoTSP_HKEY);
  reg.OpenSubkey(TspInstanceKey);
  DWORD v = 0xFFFFFFFF;
  if (reg.GetDWORD(&v, name) != 0) v = 0xFFFFFFFF;
  return v;
}

// Stores a DWORD under the first instance's settings key, as the
// configuration does before the host loads it.
inline void SetInstanceDword(const char* name, DWORD value) {
  InitRegistryPaths();
  InitTspInstanceKey("001");
  CRegistry reg(HalvoTSP_HKEY);
  ASSERT_EQ(reg.OpenSubkey(TspInstanceKey), 0);
  ASSERT_EQ(reg.SetDWORD(value, name), 0);
}

class SwitchHost : public ::testing::Test {
 protected:
  using Request = std::vector<uint8_t>;
  using Replies = std::vector<std::vector<uint8_t>>;

  // A root, a loopback address and the test clock of this test's own.
  void UseRootAddressAndClock(const char* rootName) {
    root_ = UseFreshRoot(rootName);
    ASSERT_FALSE(root_.empty());
    address_ = FreshLoopbackAddress();
    clock_ = std::make_unique<halvo::timers::TestClock>();
  }

  // The simulator (with scenario_) and its switch over devices of
  // linesPerDevice lines each, whose first lines are the switch's lines; the
  // provider loaded, configured for it and initialised with every line.
  void StartSwitchHost(const char* rootName, uint32_t devices, uint32_t linesPerDevice = 1) {
    ASSERT_NO_FATAL_FAILURE(UseRootAddressAndClock(rootName));
    parlowsim::PopulationConfig population;
    population.devices = devices;
    population.linesPerDevice = linesPerDevice;
    population.parkNumbers = parkNumbers_;
    ShapePopulation(population);
    population_ = std::make_unique<parlowsim::SimPopulation>(population);
    sim_ = std::make_unique<parlowsim::ParlowSimServer>();
    parlowsim::SwitchConfig config;
    config.isLineNumber = [devices](const std::string& n) {
      for (uint32_t d = 0; d < devices; ++d) {
        if (n == Dn(d)) return true;
      }
      return false;
    };
    switch_ = std::make_unique<parlowsim::SimSwitch>(config);
    ASSERT_TRUE(StartSimulator()) << sim_->LastError();
    switch_->Attach(*sim_, [this](const Request& m, Replies* out) {
      return HandleAhead(m, out) || population_->Handle(m, out);
    });
    Host::IgnoreCurrentThreads();
    host_ = std::make_unique<Host>();
    ASSERT_TRUE(host_->Load(HALVO_TSP_PATH));
    ASSERT_EQ(Configure(*host_, address_), 0);
    ASSERT_NO_FATAL_FAILURE(BeforeInit());
    const halvo::tapi::InitResult r = host_->Init();
    ASSERT_EQ(r.result, 0) << r.failedExport;
    // Park number lines come on top when the server lets the user watch them.
    ASSERT_EQ(r.numLines, devices * linesPerDevice + (scenario_.monitorParkDNs ? parkNumbers_ : 0));
  }

  // Starts sim_ listening for the provider; a secure fixture starts it with TLS.
  virtual bool StartSimulator() { return sim_->Start(address_, kParlowPort, scenario_); }
  // Requests the switch does not take that a fixture's own simulator part
  // answers before the population does.
  virtual bool HandleAhead(const Request&, Replies*) { return false; }
  // Settings and far ends a fixture needs in place before Init.
  virtual void BeforeInit() {}
  // What a fixture changes of the simulator's devices and lines.
  virtual void ShapePopulation(parlowsim::PopulationConfig&) {}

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

  // A line event as the simulator's console and scripts give it.
  bool SendEvent(const std::string& line) {
    parlowsim::LineEventCommand command;
    std::string error;
    if (!parlowsim::ParseLineEventCommand(line, &command, &error) ||
        !parlowsim::SendLineEvent(*sim_, switch_.get(), population_.get(), command, &error)) {
      ADD_FAILURE() << line << ": " << error;
      return false;
    }
    return true;
  }

  // Waits for done() while the provider finds the simulator again (after a
  // lost link, or a server that came up late). The test clock moves, a
  // second a step, for the connector's retry delay, only while the provider
  // holds no connection to the simulator: while it holds one, the clock
  // stands still, so that no wait of the provider's for an answer times out
  // while a loaded simulator is slow to give it. The provider's connection
  // reaches the simulator's count only once the simulator has accepted it,
  // which a loaded machine can delay: the steps are therefore spaced in real
  // time, so that such a delay costs the provider's first wait for an answer
  // a step or two, not its whole time-out.
  bool AwaitReconnected(const std::function<bool()>& done, std::chrono::seconds guard = std::chrono::seconds(60)) {
    auto lastStep = std::chrono::steady_clock::now() - kReconnectStepSpacing;
    return WaitUntil(
        [&] {
          if (done()) return true;
          const auto now = std::chrono::steady_clock::now();
          if (sim_->OpenConnections() == 0 && now - lastStep >= kReconnectStepSpacing) {
            clock_->Advance(1000);
            lastStep = now;
          }
          return false;
        },
        guard);
  }
  static constexpr std::chrono::milliseconds kReconnectStepSpacing{100};

  // The completion of a request that returned its id; nullopt when none came.
  std::optional<LONG> Completed(const AsyncCall& call) {
    if (!call.Pending()) return std::nullopt;
    return host_->WaitForCompletion(call.requestId, 20000ms);
  }
  // What a request returned at once, or else its completion.
  std::optional<LONG> Outcome(const AsyncCall& call) {
    if (!call.Pending()) return call.result;
    return Completed(call);
  }

  HDRVLINE LineHandle(DWORD device) {
    std::optional<halvo::tapi::HostLine> line = host_->Line(device);
    return line ? line->hdLine : nullptr;
  }

  // Waits until the host's call reached the state and the journal holds the
  // event that took it there: the host takes a call's state before it
  // journals the event, so a test reading the journal after the state alone
  // could find it one event short.
  bool AwaitState(CallId call, DWORD state, unsigned seconds = 20) {
    return WaitUntil(
        [&] {
          std::optional<HostCall> c = host_->Call(call);
          return c && c->state == state && LastJournalledState(call) == state;
        },
        std::chrono::seconds(seconds));
  }
  // The state of the call's last journalled LINE_CALLSTATE; 0 before the first.
  DWORD LastJournalledState(CallId call) {
    DWORD state = 0;
    for (const auto& e : host_->CallJournal(call)) {
      if (e.kind == EntryKind::LineEvent && e.message == LINE_CALLSTATE) state = static_cast<DWORD>(e.param1);
    }
    return state;
  }
  // Whether the journal holds the LINE_NEWCALL that announced the call.
  bool NewCallJournalled(CallId call) {
    for (const auto& e : host_->CallJournal(call)) {
      if (e.kind == EntryKind::LineEvent && e.message == LINE_NEWCALL) return true;
    }
    return false;
  }

  // The call the provider offered on the line device, once it did.
  std::optional<HostCall> AwaitOffered(DWORD device) {
    std::optional<HostCall> found;
    WaitUntil(
        [&] {
          for (const HostCall& c : host_->Calls()) {
            if (c.deviceId == device && c.origin == halvo::tapi::CallOrigin::Offered && c.hdCall &&
                NewCallJournalled(c.id)) {
              found = c;
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(20));
    return found;
  }

  // Opens lines 0 and 1 and places a call from 0 to 1, offered there: the
  // made call and the offered one (null when either step failed).
  struct CallPair {
    CallId made = 0;
    std::optional<HostCall> offered;
  };
  CallPair PlaceCall() {
    CallPair pair;
    if (host_->OpenLine(0) != 0 || host_->OpenLine(1) != 0) return pair;
    const AsyncCall made = host_->MakeCall(0, Dn16(1));
    if (!made.Pending() || Completed(made) != 0) return pair;
    pair.made = made.call;
    pair.offered = AwaitOffered(1);
    return pair;
  }

  // The line events of the message on the device (with that second
  // parameter, unless it is 0).
  unsigned Count(DWORD device, DWORD message, DWORD param2 = 0) {
    unsigned n = 0;
    for (const auto& e : host_->LineJournal(device)) {
      if (e.kind == EntryKind::LineEvent && e.message == message && (param2 == 0 || e.param2 == param2)) ++n;
    }
    return n;
  }
  // The line events of the message on the call.
  unsigned CallCount(CallId call, DWORD message) {
    unsigned n = 0;
    for (const auto& e : host_->CallJournal(call)) {
      if (e.kind == EntryKind::LineEvent && e.message == message) ++n;
    }
    return n;
  }

  parlowsim::Scenario scenario_ = Credentials();
  uint32_t parkNumbers_ = 0;  // the server's park numbers
  std::string root_;
  std::string address_;
  std::unique_ptr<halvo::timers::TestClock> clock_;
  std::unique_ptr<parlowsim::SimPopulation> population_;
  std::unique_ptr<parlowsim::ParlowSimServer> sim_;
  std::unique_ptr<parlowsim::SimSwitch> switch_;  // none for a fixture without calls
  std::unique_ptr<Host> host_;
};

}  // namespace provider_host_test
