// How an open ends when the server closes the provider part-way, and how a
// failed step that keeps the link up still leads to a reconnection: the
// whole session against the simulator, on the test clock.
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/timers/TestClock.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "provider/cti/session/threads/CtiConnector.h"
#include "tools/parlow-sim/ParlowSimServer.h"

using halvo::test::FakeProvider;
using halvo::timers::TestClock;
using namespace std::chrono_literals;
using parlowsim::ParlowSimServer;
using parlowsim::Scenario;

namespace {

constexpr DWORD kRetryMs = 100;  // the reconnect delay of these tests (no random part)

Scenario Credentials() {
  Scenario s;
  s.checkCredentials = true;
  s.expectedUser = u"alice";
  s.expectedPassword = "secret";
  return s;
}

// A provider whose list steps can be made to fail or to act at a chosen call.
class StepProvider : public FakeProvider {
 public:
  // Called with the step's name and how often it has run (from 1); returns the step's result.
  std::function<DWORD(const std::string&, int)> step = [](const std::string&, int) { return DWORD(0); };
  ~StepProvider() override { Shutdown(); }

  DWORD InitializeLineList() override { return Run("InitializeLineList", lineLists); }
  DWORD InitializeDeviceList() override { return Run("InitializeDeviceList", deviceLists); }
  DWORD ReinitializeDevicesLines() override { return Run("ReinitializeDevicesLines", reinitialize); }
  DWORD ReOpenDevicesLines() override { return Run("ReOpenDevicesLines", reopen); }
  DWORD ReOpenParkDNs() override { return Run("ReOpenParkDNs", reopenParks); }

  int lineLists = 0, deviceLists = 0, reinitialize = 0, reopen = 0, reopenParks = 0;

 private:
  DWORD Run(const char* name, int& count) { return step(name, ++count); }
};

struct Session {
  TestClock clock;
  ParlowSimServer sim;
  StepProvider provider;

  void Start(const Scenario& s) {
    ASSERT_TRUE(sim.Start("127.0.0.1", 0, s));
    provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
    ASSERT_EQ(provider.Create(3000, kRetryMs), 0u);
  }
  CCtiConnector* Connector() { return provider.GetCtiInterface()->GetConnector(); }

  // Lets the reconnect delay pass once the connector is waiting it out.
  void PassReconnectDelay() {
    ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + kRetryMs)) << "no reconnect delay is being waited out";
    clock.Advance(kRetryMs);
  }

  // Sends the provider-closed event and waits until the session has taken it.
  bool CloseProviderFromTheServer(DWORD reason) {
    sim.SendToAll(parlowsim::MakeProviderClosedEvent(reason));
    return FakeProvider::WaitFor(
        [&] { return provider.GetTspConnectState() == TspConnectState_StopInitialization; }, 20s);
  }

  // The first connection is opened fully; a drop then reconnects, which runs
  // the refresh steps on the connect thread.
  void OpenThenReconnect() {
    ASSERT_EQ(provider.GetCtiInterface()->ctiConnect(), 1);
    ASSERT_EQ(provider.GetTspConnectState(), TspConnectState_TspInitialized);
    sim.DropAll();
    ASSERT_TRUE(FakeProvider::WaitFor([&] { return provider.m_LostHandled.load() == 1; }, 20s));
    PassReconnectDelay();
  }
};

// What a stop leaves behind: connect state 9, out of service, the lost
// connection handled without asking for any reconnection.
void ExpectStoppedForGood(Session& t, int lostHandled, DWORD requestsBefore, int linksInService) {
  // The attempt that the stop overtook has ended: the connect thread is back
  // to waiting once for each request (and once at its start).
  ASSERT_TRUE(FakeProvider::WaitFor([&] { return t.Connector()->IdleCount() == requestsBefore + 1; }, 20s));
  ASSERT_TRUE(FakeProvider::WaitFor([&] { return t.provider.m_LostHandled.load() == lostHandled; }, 20s));
  EXPECT_EQ(t.provider.GetTspConnectState(), TspConnectState_StopInitialization);
  EXPECT_EQ(t.provider.GetTspState(), TSP_STATE_OUT_OF_SERVICE);
  EXPECT_EQ(t.Connector()->RequestCount(), requestsBefore) << "no reconnection was asked for";
  EXPECT_EQ(t.provider.Count(kApiInternalLinkInServiceEvent), linksInService);
  ASSERT_TRUE(t.sim.WaitFor([&] { return t.sim.OpenConnections() == 0; }, 20s));
  // However long one waits, nothing connects again.
  t.clock.Advance(3600 * 1000);
  EXPECT_EQ(t.Connector()->AttemptCount(), requestsBefore) << "one attempt per request before the stop, none after";
}

}  // namespace

// The server closes the provider for good (reason 8) at each step of the
// first open: nothing may turn the stop back into a reconnection.
TEST(ProviderClosedDuringTheOpen, InPlaceOfTheOpenResponse) {
  Session t;
  Scenario s = Credentials();
  s.providerClosedOnPdu = 3;
  t.Start(s);
  EXPECT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1);
  ExpectStoppedForGood(t, 1, 0, 0);
  EXPECT_EQ(t.sim.ConnectionsAccepted(), 1u);
}

TEST(ProviderClosedDuringTheOpen, BetweenTheOpenResponseAndItsCompletion) {
  Session t;
  Scenario s = Credentials();
  s.providerClosedBeforeOpenCompletion = true;
  t.Start(s);
  t.provider.GetCtiInterface()->ctiConnect();
  ExpectStoppedForGood(t, 1, 0, 0);
  EXPECT_EQ(t.sim.ConnectionsAccepted(), 1u);
}

TEST(ProviderClosedDuringTheOpen, InPlaceOfTheCapabilities) {
  Session t;
  Scenario s = Credentials();
  s.providerClosedOnPdu = 127;
  t.Start(s);
  t.provider.GetCtiInterface()->ctiConnect();
  EXPECT_EQ(t.sim.OpensCompleted(), 1u);
  ExpectStoppedForGood(t, 1, 0, 0);
  EXPECT_EQ(t.sim.ConnectionsAccepted(), 1u);
}

TEST(ProviderClosedDuringTheOpen, WhileTheListsAreBuilt) {
  for (const char* during : {"InitializeLineList", "InitializeDeviceList"}) {
    Session t;
    t.Start(Credentials());
    t.provider.step = [&](const std::string& name, int) {
      if (name == during) {
        EXPECT_TRUE(t.CloseProviderFromTheServer(8)) << during;
      }
      return DWORD(0);  // the step itself succeeds
    };
    t.provider.GetCtiInterface()->ctiConnect();
    ExpectStoppedForGood(t, 1, 0, 0);
    EXPECT_EQ(t.sim.ConnectionsAccepted(), 1u) << during;
  }
}

TEST(ProviderClosedDuringTheOpen, WhileAReconnectionRefreshesAndReopens) {
  for (const char* during : {"ReinitializeDevicesLines", "ReOpenDevicesLines", "ReOpenParkDNs"}) {
    Session t;
    Scenario s = Credentials();
    s.monitorParkDNs = true;
    t.Start(s);
    t.provider.step = [&](const std::string& name, int) {
      if (name == during) {
        EXPECT_TRUE(t.CloseProviderFromTheServer(8)) << during;
      }
      return DWORD(0);
    };
    t.OpenThenReconnect();
    ASSERT_TRUE(t.sim.WaitFor([&] { return t.sim.ConnectionsAccepted() == 2; }, 20s));
    // One request after the drop; the stop asks for none.
    ExpectStoppedForGood(t, 2, 1, 1);
    EXPECT_EQ(t.sim.ConnectionsAccepted(), 2u) << during;
  }
}

TEST(ProviderClosedDuringTheOpen, EveryStoppingReasonStopsAndOthersReconnect) {
  struct Case {
    DWORD reason;
    bool stops;
  } cases[] = {{8, true}, {9, true}, {11, true}, {12, true}, {1, false}, {10, false}};
  for (const Case& c : cases) {
    Session t;
    Scenario s = Credentials();
    s.providerClosedOnPdu = 127;
    s.providerClosedReason = c.reason;
    t.Start(s);
    t.provider.GetCtiInterface()->ctiConnect();
    if (c.stops) {
      ExpectStoppedForGood(t, 1, 0, 0);
      continue;
    }
    // Not a stop: the lost connection asks for a reconnection, which comes
    // once the delay has passed on the clock.
    ASSERT_TRUE(FakeProvider::WaitFor([&] { return t.provider.m_LostHandled.load() == 1; }, 20s)) << c.reason;
    EXPECT_NE(t.provider.GetTspConnectState(), TspConnectState_StopInitialization);
    EXPECT_EQ(t.Connector()->RequestCount(), 1u) << c.reason;
    t.PassReconnectDelay();
    EXPECT_TRUE(t.sim.WaitFor([&] { return t.sim.ConnectionsAccepted() == 2; }, 20s)) << c.reason;
  }
}

// A step that fails while the link is healthy (connect state 13) must not
// leave the provider out of service on an open link: the link is closed and
// the lost connection brings a reconnection, which then succeeds.
TEST(AFailedStepOnAHealthyLink, ClosesTheLinkAndAReconnectionFollows) {
  struct Case {
    const char* step;
    bool onReconnection;
  } cases[] = {{"InitializeLineList", false},
               {"InitializeDeviceList", false},
               {"ReinitializeDevicesLines", true},
               {"ReOpenDevicesLines", true},
               {"ReOpenParkDNs", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    Session t;
    Scenario s = Credentials();
    s.monitorParkDNs = true;
    t.Start(s);
    t.provider.step = [&](const std::string& name, int count) {
      return name == c.step && count == 1 ? DWORD(1) : DWORD(0);  // fails the first time only
    };
    int lost = 0;
    if (c.onReconnection) {
      t.OpenThenReconnect();
      lost = 1;
    } else {
      t.provider.GetCtiInterface()->ctiConnect();
    }
    // The failed attempt closed its link and asked for nothing else itself ...
    ASSERT_TRUE(FakeProvider::WaitFor([&] { return t.provider.m_LostHandled.load() == lost + 1; }, 20s));
    EXPECT_TRUE(t.sim.WaitFor([&] { return t.sim.OpenConnections() == 0; }, 20s));
    // (A refresh that got as far as reopening had put the provider in
    // service already; the failed step takes it out again.)
    EXPECT_EQ(t.provider.GetTspState(), TSP_STATE_OUT_OF_SERVICE);
    // ... and the lost connection's reconnection brings the provider into service.
    t.PassReconnectDelay();
    EXPECT_TRUE(FakeProvider::WaitFor(
        [&] { return t.provider.GetTspConnectState() == TspConnectState_TspInitialized; }, 20s));
    EXPECT_EQ(t.sim.ConnectionsAccepted(), c.onReconnection ? 3u : 2u);
    EXPECT_EQ(t.provider.GetTspState(), TSP_STATE_IN_SERVICE);
  }
}

// The link drops while a reconnection refreshes and re-opens, after the
// step's requests were answered, so the step itself succeeds; the provider's
// lost-connection handling runs before the open ends. The open must not
// bring the provider into service on the dead link (where it would stay
// until the next reconnection): it stays out of service, and the
// reconnection the lost link asked for brings it in.
TEST(TheLinkLostDuringAReconnection, LeavesTheProviderOutOfServiceUntilTheNextOne) {
  struct Case {
    const char* dropDuring;
    const char* failsAfterTheDrop;  // a later step that the dead link fails, or none
  } cases[] = {{"ReinitializeDevicesLines", nullptr},
               {"ReOpenDevicesLines", nullptr},
               {"ReOpenParkDNs", nullptr},
               {"ReinitializeDevicesLines", "ReOpenDevicesLines"},
               {"ReinitializeDevicesLines", "ReOpenParkDNs"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dropDuring) + (c.failsAfterTheDrop ? std::string(", then ") + c.failsAfterTheDrop : ""));
    Session t;
    Scenario s = Credentials();
    s.monitorParkDNs = true;
    t.Start(s);
    std::atomic<bool> dropped{false};
    t.provider.step = [&](const std::string& name, int count) {
      if (count != 1) return DWORD(0);  // the reconnection after this one runs untouched
      if (name == c.dropDuring) {
        t.sim.DropAll();
        EXPECT_TRUE(FakeProvider::WaitFor([&] { return t.provider.m_LostHandled.load() == 2; }, 20s));
        dropped = true;
        return DWORD(0);
      }
      return dropped && c.failsAfterTheDrop && name == c.failsAfterTheDrop ? DWORD(1) : DWORD(0);
    };
    t.OpenThenReconnect();
    ASSERT_EQ(t.provider.Count(kApiInternalLinkInServiceEvent), 1);
    // The reconnection's open has ended (the connect thread is waiting again)
    // and the next one waits out its delay.
    ASSERT_TRUE(FakeProvider::WaitFor([&] { return t.Connector()->IdleCount() == 2u; }, 20s));
    ASSERT_TRUE(dropped.load());
    EXPECT_EQ(t.provider.GetTspState(), TSP_STATE_OUT_OF_SERVICE);
    EXPECT_EQ(t.provider.Count(kApiInternalLinkInServiceEvent), 1) << "no in-service report for the dead link";
    EXPECT_EQ(t.Connector()->RequestCount(), 2u);
    t.PassReconnectDelay();
    EXPECT_TRUE(FakeProvider::WaitFor(
        [&] { return t.provider.Count(kApiInternalLinkInServiceEvent) == 2; }, 20s));
    EXPECT_EQ(t.provider.GetTspState(), TSP_STATE_IN_SERVICE);
    EXPECT_EQ(t.sim.ConnectionsAccepted(), 3u);
  }
}

// Stopping an idle session needs no time to pass: every thread is woken by
// the stop itself. On the test clock a thread that noticed the stop only at
// the end of a timed wait would never end, since the clock stands still.
TEST(StoppingAnIdleSession, WakesEveryThreadWithoutAnyTimePassing) {
  Session t;
  t.Start(Credentials());
  ASSERT_EQ(t.provider.GetCtiInterface()->ctiConnect(), 1);
  ASSERT_TRUE(t.sim.WaitFor([&] { return t.sim.HeartbeatsReceived() == 1; }, 20s));
  ASSERT_TRUE(FakeProvider::WaitFor([&] { return t.Connector()->IdleCount() == 1; }, 20s));
  const uint64_t before = t.clock.NowMs();
  t.provider.StopConsumer();  // as the provider's shutdown stops its event thread first
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    t.provider.DeleteCtiInterface();
    stopped = true;
  });
  const bool inTime = FakeProvider::WaitFor([&] { return stopped.load(); }, 20s);
  if (!inTime) t.clock.Advance(24 * 3600 * 1000ull);  // let a stuck stop finish before failing
  stopper.join();
  EXPECT_TRUE(inTime);
  EXPECT_EQ(t.clock.NowMs(), before);
  EXPECT_TRUE(t.sim.WaitFor([&] { return t.sim.OpenConnections() == 0; }, 20s));
  EXPECT_EQ(t.provider.m_ThreadExits.load(), t.provider.m_ThreadEntries.load()) << "every session thread ended";
}
