// The heartbeat and connect threads against hosts made for the test, on the
// test clock: every wait is checked by its deadline, nothing by sleeping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/timers/Clock.h"
#include "platform/timers/TestClock.h"
#include "provider/cti/session/threads/CtiConnector.h"
#include "provider/cti/session/threads/CtiHeartbeat.h"
#include "provider/cti/session/threads/SessionThreadHosts.h"

using halvo::timers::TestClock;
using namespace std::chrono_literals;

namespace {

// Waits (bounded in real time) until pred() holds.
template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds guard = 20s) {
  // The guard runs on steady_clock, which advancing a TestClock does not move, so a thread that
  // never gets there fails the test after 20 s instead of hanging it. The predicate is tried
  // before the time, so one that already holds succeeds even with a guard of zero.
  const auto end = std::chrono::steady_clock::now() + guard;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// Ticks at which things happened.
class Ticks {
 public:
  // Called on the thread under test while the test reads through Get() and Size(), hence the lock.
  // The tick comes from the same clock the tests move, so it can be compared with t0 exactly.
  void Add() {
    std::lock_guard<std::mutex> guard(lock_);
    ticks_.push_back(halvo::timers::NowMs());
  }
  std::vector<uint64_t> Get() {
    std::lock_guard<std::mutex> guard(lock_);
    return ticks_;
  }
  size_t Size() {
    std::lock_guard<std::mutex> guard(lock_);
    return ticks_.size();
  }

 private:
  std::mutex lock_;
  std::vector<uint64_t> ticks_;
};

// Counts what the heartbeat thread does to its host. The tests declare it before the heartbeat, so
// it is destroyed after the object that holds a pointer to it.
class HeartbeatHost : public IHeartbeatHost {
 public:
  void* ThreadEntryHook() override {
    ++entries;
    return this;
  }
  void ThreadExitHook(void*) override { ++exits; }
  DWORD SendHeartbeat(uint64_t) override {
    sent.Add();
    return 0;
  }
  Ticks sent;
  std::atomic<int> entries{0}, exits{0};
};

// A host whose answers the test scripts through atomics, which it may change while the connector
// thread runs; the two vectors need the lock.
class ConnectHost : public IConnectHost {
 public:
  void* ThreadEntryHook() override { return this; }
  void ThreadExitHook(void*) override {}
  bool connectToParlow() override {
    attempts.Add();
    // A failed walk leaves the state the test chose in failState, so the connector finds it when
    // it asks afterwards. A successful one leaves the state alone.
    if (!reachable) state = failState.load();
    return reachable;
  }
  int openCtiProvider() override {
    ++opens;
    return 1;
  }
  void setInitErrorCode(DWORD code) override {
    std::lock_guard<std::mutex> guard(lock);
    codes.push_back(code);
  }
  int GetTspConnectState() override { return state; }
  int GetTspState() override { return 1; }
  void StartReconnectProcess(int delayType, int) override {
    std::lock_guard<std::mutex> guard(lock);
    reconnects.push_back(delayType);
  }

  std::atomic<bool> reachable{true};
  std::atomic<int> state{16};
  std::atomic<int> failState{16};
  std::atomic<int> opens{0};
  Ticks attempts;
  std::mutex lock;
  std::vector<DWORD> codes;
  std::vector<int> reconnects;
};

}  // namespace

TEST(HeartbeatThread, SendsAtOnceWhenStartedThenEveryIntervalOnTheClock) {
  TestClock clock;
  const uint64_t t0 = clock.NowMs();
  HeartbeatHost host;
  CCtiHeartbeat heartbeat(30, 30, &host);
  // Before the provider is open the thread waits one interval and sends nothing.
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 30000));
  // Moving one millisecond gives the wait after the first heartbeat a deadline of its own,
  // t0+30001, which cannot be mistaken for the idle wait until t0+30000.
  clock.Advance(1);
  heartbeat.startHeartbeat(1);
  ASSERT_TRUE(Eventually([&] { return host.sent.Size() == 1; }));
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 1 + 30000));
  EXPECT_EQ(host.sent.Get(), std::vector<uint64_t>{t0 + 1});

  clock.AdvanceTo(t0 + 30000);
  // Short of its deadline the thread is still in the same wait.
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 30001));
  clock.AdvanceTo(t0 + 30001);
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 60001));
  EXPECT_EQ(host.sent.Get(), (std::vector<uint64_t>{t0 + 1, t0 + 30001}));

  // A new interval takes effect after the next heartbeat.
  heartbeat.setIntervals(5, 30);
  // The wait already running keeps its deadline of t0+60001. The third heartbeat goes out there,
  // and the next wait uses the new 5 s: 60001 + 5000 = 65001.
  clock.AdvanceTo(t0 + 60001);
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 65001));
  EXPECT_EQ(host.sent.Size(), 3u);
  EXPECT_EQ(heartbeat.SentCount(), 3u);
}

TEST(HeartbeatThread, SuspendedSendsNothingHoweverLongAndStartingTwiceSendsOnce) {
  TestClock clock;
  const uint64_t t0 = clock.NowMs();
  HeartbeatHost host;
  CCtiHeartbeat heartbeat(10, 30, &host);
  heartbeat.startHeartbeat(1);
  ASSERT_TRUE(Eventually([&] { return host.sent.Size() == 1; }));
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 10000));

  // Started again while active: no extra heartbeat. Had the thread been
  // woken, it would now wait from t0+1 and miss the heartbeat due at t0+10000.
  clock.Advance(1);
  heartbeat.startHeartbeat(1);
  clock.AdvanceTo(t0 + 10000);
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 20000));
  EXPECT_EQ(host.sent.Get(), (std::vector<uint64_t>{t0, t0 + 10000}));

  // Suspended: the thread notices at its next wake-up and then waits without end.
  heartbeat.stopHeartbeat();
  // Read before the clock moves, so that the wake-up at t0+20000 is the one counted below.
  const DWORD wakes = heartbeat.WakeCount();
  clock.AdvanceTo(t0 + 20000);
  ASSERT_TRUE(Eventually([&] { return heartbeat.WakeCount() == wakes + 1; }));
  EXPECT_TRUE(clock.WaitDeadlines().empty());
  // A day is 86,400,000 ms, room for 8640 heartbeats at 10 s. With no deadline pending, moving the
  // clock wakes nothing.
  clock.Advance(24 * 3600 * 1000ull);
  EXPECT_EQ(heartbeat.WakeCount(), wakes + 1);
  EXPECT_EQ(host.sent.Size(), 2u);
  EXPECT_FALSE(heartbeat.isActive());
}

TEST(HeartbeatThread, AZeroIntervalSendsOncePerSecond) {
  TestClock clock;
  const uint64_t t0 = clock.NowMs();
  HeartbeatHost host;
  CCtiHeartbeat heartbeat(0, 0, &host);
  heartbeat.startHeartbeat(1);
  ASSERT_TRUE(Eventually([&] { return host.sent.Size() == 1; }));
  // The deadline is t0+1000 and not t0: an interval of 0 becomes a wait of one second, so the
  // thread does not spin.
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 1000));
  clock.Advance(1000);
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 2000));
  EXPECT_EQ(host.sent.Get(), (std::vector<uint64_t>{t0, t0 + 1000}));
}

TEST(HeartbeatThread, StopsAtOnceAndRunsTheProvidersHooks) {
  TestClock clock;
  HeartbeatHost host;
  {
    CCtiHeartbeat heartbeat(30, 30, &host);
    heartbeat.startHeartbeat(1);
    // The stop has to meet a thread that is already waiting, or its quick return would say nothing
    // about waking one.
    ASSERT_TRUE(clock.AwaitWaits(1));
    const auto start = std::chrono::steady_clock::now();
    heartbeat.heartbeatThreadStop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the stop wakes the thread; no time passes on the clock";
  }
  // The heartbeat has been destroyed by now, after its explicit stop, so a count of 1 also shows
  // that destruction did not run the exit hook again.
  EXPECT_EQ(host.entries.load(), 1);
  EXPECT_EQ(host.exits.load(), 1);
}

TEST(ConnectThread, WaitsExactlyTheDelayOnTheClockThenConnects) {
  TestClock clock;
  const uint64_t t0 = clock.NowMs();
  ConnectHost host;
  CCtiConnector connector(&host);
  // The thread counts as idle once before its first request and once more when a request is
  // finished, so a count of 2 below means this request is done.
  ASSERT_TRUE(Eventually([&] { return connector.IdleCount() == 1; }));
  connector.startConnecting(5000);
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 5000));
  // One millisecond short of the deadline: an attempt made early would show in AttemptCount().
  clock.Advance(4999);
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 5000)) << "still waiting";
  EXPECT_EQ(connector.AttemptCount(), 0u);
  clock.Advance(1);
  ASSERT_TRUE(Eventually([&] { return connector.IdleCount() == 2; }));
  EXPECT_EQ(host.attempts.Get(), std::vector<uint64_t>{t0 + 5000});
  EXPECT_EQ(host.opens.load(), 1);
  EXPECT_EQ(connector.RequestCount(), 1u);
}

TEST(ConnectThread, AWithdrawnRequestMakesNoAttemptAndASecondOneCutsTheDelayShort) {
  TestClock clock;
  const uint64_t t0 = clock.NowMs();
  ConnectHost host;
  CCtiConnector connector(&host);
  ASSERT_TRUE(Eventually([&] { return connector.IdleCount() == 1; }));
  connector.startConnecting(30000);
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 30000));
  connector.stopConnecting();
  ASSERT_TRUE(Eventually([&] { return connector.IdleCount() == 2; }));
  EXPECT_EQ(connector.AttemptCount(), 0u);
  // The clock has not moved, so the next request will wait until the same t0+30000. Making sure
  // that no old wait is left means the match below can come only from the new one.
  EXPECT_TRUE(clock.WaitDeadlines().empty());

  connector.startConnecting(30000);
  ASSERT_TRUE(clock.AwaitWaitUntil(t0 + 30000));
  connector.startConnecting(30000);
  // Both starts end in one idle period and one attempt: the second replaces the rest of the delay
  // and does not queue another connect.
  ASSERT_TRUE(Eventually([&] { return connector.IdleCount() == 3; }));
  EXPECT_EQ(host.attempts.Get(), std::vector<uint64_t>{t0}) << "at once, with no time passed";
}

TEST(ConnectThread, AnUnreachableWalkRecordsItsCodeAndAsksForAnotherAttempt) {
  struct Case {
    int stateAfterWalk;
    DWORD code;
  } cases[] = {{16, 0x80000002u}, {9, 2u}};
  // With failState 9, for example, the walk returns false and leaves state 9; the connector
  // records code 2, asks for a reconnect with delay type 1 and never opens the provider.
  for (const Case& c : cases) {
    ConnectHost host;
    host.reachable = false;
    host.failState = c.stateAfterWalk;
    CCtiConnector connector(&host);
    connector.startConnecting(0);
    ASSERT_TRUE(Eventually([&] { return connector.IdleCount() == 2; }));
    // Declared after the connector, so the lock is released before the connector is destroyed and
    // its thread cannot be held up on it.
    std::lock_guard<std::mutex> guard(host.lock);
    EXPECT_EQ(host.codes, std::vector<DWORD>{c.code});
    EXPECT_EQ(host.reconnects, std::vector<int>{1});
    EXPECT_EQ(host.opens.load(), 0);
  }
}

TEST(ConnectThread, AStopThatCameWhileTheRequestWaitedWins) {
  for (int final : {8, 9}) {
    TestClock clock;
    ConnectHost host;
    CCtiConnector connector(&host);
    connector.startConnecting(1000);
    ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + 1000));
    // Set during the delay and before the clock reaches its end, so the connector has to look at
    // the state after waiting, not just when the request came.
    host.state = final;
    clock.Advance(1000);
    ASSERT_TRUE(Eventually([&] { return connector.IdleCount() == 2; }));
    EXPECT_EQ(connector.AttemptCount(), 0u) << final;
    EXPECT_EQ(host.attempts.Size(), 0u);
  }
}

TEST(ConnectThread, StopEndsADelayAtOnce) {
  TestClock clock;
  ConnectHost host;
  CCtiConnector connector(&host);
  connector.startConnecting(60000);
  ASSERT_TRUE(clock.AwaitWaits(1));
  const auto start = std::chrono::steady_clock::now();
  // The clock stands still, so the 60 s cannot run out; returning within a real second means the
  // stop itself ended the wait. The pending request is dropped, not attempted early.
  connector.stopConnectThread();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(connector.AttemptCount(), 0u);
}
