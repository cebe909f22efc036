// Lines and calls end to end: the provider library driven through the host
// against the simulator's switch, on the test clock. Every test ends with a
// journal that holds no breach of the service's rules.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/host/Host.h"
#include "platform/tapi/host/HostTesting.h"
#include "platform/timers/TestClock.h"
#include "provider/core/tests/ProviderHostSupport.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/switch/SimSwitch.h"

namespace {

using halvo::tapi::AsyncCall;
using halvo::tapi::CallId;
using halvo::tapi::EventMatch;
using halvo::tapi::Host;
using halvo::tapi::HostCall;
using halvo::tapi::NoBreach;
using namespace provider_host_test;
using namespace std::chrono_literals;

constexpr uint32_t kLines = 3;

std::string Dn(uint32_t device) { return parlowsim::SimPopulation::LineDN(device, 0); }
std::u16string Dn16(uint32_t device) {
  const std::string n = Dn(device);
  return std::u16string(n.begin(), n.end());
}

parlowsim::PopulationConfig Population() {
  parlowsim::PopulationConfig c;
  c.devices = kLines;
  c.linesPerDevice = 1;
  return c;
}

parlowsim::SwitchConfig SwitchOf() {
  parlowsim::SwitchConfig c;
  c.isLineNumber = [](const std::string& n) {
    for (uint32_t d = 0; d < kLines; ++d) {
      if (n == Dn(d)) return true;
    }
    return false;
  };
  return c;
}

class CallsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = UseFreshRoot("calls-e2e");
    ASSERT_FALSE(root_.empty());
    address_ = FreshLoopbackAddress();
    clock_ = std::make_unique<halvo::timers::TestClock>();
    population_ = std::make_unique<parlowsim::SimPopulation>(Population());
    sim_ = std::make_unique<parlowsim::ParlowSimServer>();
    switch_ = std::make_unique<parlowsim::SimSwitch>(SwitchOf());
    ASSERT_TRUE(sim_->Start(address_, kParlowPort, Credentials())) << sim_->LastError();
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

  // The line device whose directory number is that of the device index (the
  // provider numbers its lines in directory-number order).
  static DWORD LineOf(uint32_t device) { return device; }

  // The completion of a request that returned its id; nullopt when none came.
  std::optional<LONG> Completed(const AsyncCall& call) {
    if (!call.Pending()) return std::nullopt;
    return host_->WaitForCompletion(call.requestId, 20000ms);
  }

  // Waits until the host's call reached the state.
  bool AwaitState(CallId call, DWORD state) {
    return WaitUntil(
        [&] {
          std::optional<HostCall> c = host_->Call(call);
          return c && c->state == state;
        },
        std::chrono::seconds(20));
  }

  // The call the provider offered on the line device, once it did.
  std::optional<HostCall> AwaitOffered(DWORD device) {
    std::optional<HostCall> found;
    WaitUntil(
        [&] {
          for (const HostCall& c : host_->Calls()) {
            if (c.deviceId == device && c.origin == halvo::tapi::CallOrigin::Offered && c.hdCall) {
              found = c;
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(20));
    return found;
  }

  std::string root_;
  std::string address_;
  std::unique_ptr<halvo::timers::TestClock> clock_;
  std::unique_ptr<parlowsim::SimPopulation> population_;
  std::unique_ptr<parlowsim::ParlowSimServer> sim_;
  std::unique_ptr<parlowsim::SimSwitch> switch_;
  std::unique_ptr<Host> host_;
};

TEST_F(CallsEndToEnd, ACallFromOneLineToAnotherIsOfferedAnsweredHeldRetrievedAndDropped) {
  ASSERT_EQ(host_->OpenLine(LineOf(0)), 0);
  ASSERT_EQ(host_->OpenLine(LineOf(1)), 0);
  const AsyncCall made = host_->MakeCall(LineOf(0), Dn16(1));
  ASSERT_TRUE(made.Pending()) << std::hex << made.result;
  EXPECT_EQ(Completed(made), 0);
  std::optional<HostCall> offered = AwaitOffered(LineOf(1));
  ASSERT_TRUE(offered);
  EXPECT_TRUE(AwaitState(offered->id, LINECALLSTATE_OFFERING));
  EXPECT_TRUE(AwaitState(made.call, LINECALLSTATE_RINGBACK));

  EXPECT_EQ(Completed(host_->Answer(offered->id)), 0);
  EXPECT_TRUE(AwaitState(offered->id, LINECALLSTATE_CONNECTED));
  EXPECT_TRUE(AwaitState(made.call, LINECALLSTATE_CONNECTED));

  EXPECT_EQ(Completed(host_->Hold(made.call)), 0);
  EXPECT_TRUE(AwaitState(made.call, LINECALLSTATE_ONHOLD));
  EXPECT_EQ(Completed(host_->Unhold(made.call)), 0);
  EXPECT_TRUE(AwaitState(made.call, LINECALLSTATE_CONNECTED));

  EXPECT_EQ(Completed(host_->Drop(made.call)), 0);
  EXPECT_TRUE(AwaitState(made.call, LINECALLSTATE_IDLE));
  EXPECT_TRUE(AwaitState(offered->id, LINECALLSTATE_IDLE));
  EXPECT_EQ(host_->CloseCall(made.call), 0);
  EXPECT_EQ(host_->CloseCall(offered->id), 0);
}

}  // namespace
