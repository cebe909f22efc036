// Timers on the test clock: due order, drift-free periods, the named firing
// thread, and what a test may and may not do with the clock.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/timers/Clock.h"
#include "platform/timers/MmTimer.h"
#include "platform/timers/TestClock.h"
#include "platform/timers/Timer.h"
#include "platform/timers/tests/TimerTestUtil.h"

using halvo::timers::StartTimer;
using halvo::timers::TestClock;
using halvo::timers::TimerKind;
using halvo::timers::testing::ThreadName;

namespace {
// What the callbacks saw, in the order they ran.
struct Log {
  // The lock covers callbacks adding entries on the firing thread. Tests read entries without it,
  // relying on a move of the clock to return only after the callbacks it made due have finished.
  std::mutex lock;
  std::vector<std::pair<int, uint64_t>> entries;  // who, tick
  void Add(int who) {
    std::lock_guard<std::mutex> guard(lock);
    // Read inside the callback, so the entry holds the clock's time at that firing, not the time
    // at which the whole move ends.
    entries.emplace_back(who, halvo::timers::NowMs());
  }
};
}  // namespace

TEST(TestClockTimers, PeriodicFiresOncePerPeriodWithoutDrift) {
  TestClock clock;
  const uint64_t start = clock.NowMs();
  Log log;
  // Declared after log, so it is destroyed, and its timer cancelled, before the log its callback
  // writes to.
  halvo::timers::Timer timer;
  ASSERT_TRUE(timer.Start(10, TimerKind::Periodic, [&] { log.Add(0); }));
  clock.Advance(9);
  EXPECT_TRUE(log.entries.empty());
  clock.Advance(991);  // to start + 1000
  // 9 + 991 = 1000 ms, which holds the firings at 10, 20 and so on up to 1000.
  ASSERT_EQ(log.entries.size(), 100u);
  for (size_t k = 0; k < log.entries.size(); ++k) EXPECT_EQ(log.entries[k].second, start + 10 * (k + 1)) << k;
  // Moves that do not fall on the period keep the phase.
  clock.Advance(15);
  clock.Advance(7);
  // The moves end at 1015 and 1022, so each passes one multiple of 10: 1010, then 1020.
  ASSERT_EQ(log.entries.size(), 102u);
  EXPECT_EQ(log.entries[100].second, start + 1010);
  EXPECT_EQ(log.entries[101].second, start + 1020);
}

TEST(TestClockTimers, LatePeriodicFiringKeepsThePhaseAndSkipsMissedTicks) {
  TestClock clock;
  const uint64_t start = clock.NowMs();
  Log log;
  halvo::timers::Timer timer;
  ASSERT_TRUE(timer.Start(20, TimerKind::Periodic, [&] { log.Add(0); }));
  // Due at +20, run 10 ms late: the next tick stays at +40, not +50.
  clock.Jump(30);
  clock.Advance(10);
  // Held up for five periods: one late firing, not five at once.
  clock.Jump(100);
  clock.Advance(20);
  std::vector<uint64_t> ticks;
  for (const auto& entry : log.entries) ticks.push_back(entry.second - start);
  // Jump lands first and fires afterwards, so the tick due at 20 is logged at 30. The second jump
  // goes from 40 to 140 over the ticks 60 to 140, which give one entry at 140; the phase then
  // leads to 160.
  EXPECT_EQ(ticks, (std::vector<uint64_t>{30, 40, 140, 160}));
}

TEST(TestClockTimers, PeriodicWithItsOwnFirstDelayKeepsThatPhase) {
  TestClock clock;
  const uint64_t start = clock.NowMs();
  EXPECT_EQ(halvo::timers::NowNs(), start * 1000000);
  Log log;
  // The arguments are the first delay, then the period. A period of 0 is refused with id 0, even
  // with a valid first delay.
  EXPECT_EQ(halvo::timers::StartPeriodicTimerWithId(3, 0, [&](uint32_t) { log.Add(0); }), 0u);  // no period
  const uint32_t id = halvo::timers::StartPeriodicTimerWithId(7, 4, [&](uint32_t) { log.Add(0); });
  ASSERT_NE(id, 0u);
  clock.Advance(20);
  // No Timer object owns this id, so it is cancelled by hand while log still exists.
  EXPECT_TRUE(halvo::timers::CancelTimer(id));
  std::vector<uint64_t> ticks;
  for (const auto& entry : log.entries) ticks.push_back(entry.second - start);
  // First at 7, then every 4 ms; the next, 23, lies beyond the move to 20.
  EXPECT_EQ(ticks, (std::vector<uint64_t>{7, 11, 15, 19}));
}

TEST(TestClockTimers, FireInDueOrderOnTheNamedThread) {
  TestClock clock(TestClock::kDefaultStartMs, "clock-under-test");
  const uint64_t start = clock.NowMs();
  Log log;
  std::vector<std::string> threads;
  std::mutex threadsLock;
  // The index into this array is what each callback logs. Timers 1 and 3 share 100 ms to test the
  // order of equal due times.
  const int delays[] = {300, 100, 200, 100, 50};
  for (int i = 0; i < 5; ++i) {
    ASSERT_NE(StartTimer(uint32_t(delays[i]), TimerKind::OneShot,
                         [&, i] {
                           log.Add(i);
                           std::lock_guard<std::mutex> guard(threadsLock);
                           threads.push_back(ThreadName());
                         }),
              0u);
  }
  EXPECT_EQ(clock.TimerCount(), 5u);
  uint64_t next = 0;
  ASSERT_TRUE(clock.NextTimerDue(&next));
  EXPECT_EQ(next, start + 50);
  clock.Advance(1000);
  // Equal due times run in the order they were started.
  const std::vector<std::pair<int, uint64_t>> expected = {
      {4, start + 50}, {1, start + 100}, {3, start + 100}, {2, start + 200}, {0, start + 300}};
  EXPECT_EQ(log.entries, expected);
  // Linux thread names hold 15 characters plus the terminator, and the given name has 16, so its
  // last letter goes.
  for (const auto& name : threads) EXPECT_EQ(name, "clock-under-tes") << "the name is cut to the system's limit";
  EXPECT_EQ(clock.TimerCount(), 0u);
  EXPECT_FALSE(clock.NextTimerDue(&next));
}

TEST(TestClockTimers, TimerStartedByACallbackFiresInTheSameMove) {
  TestClock clock;
  const uint64_t start = clock.NowMs();
  Log log;
  ASSERT_NE(StartTimer(100, TimerKind::OneShot,
                       [&] {
                         log.Add(1);
                         // Started at tick 100, so the two new timers are due at 150 and 600. The
                         // move runs to 200: the first still fires in it, the second stays armed
                         // and is the one counted at the end.
                         StartTimer(50, TimerKind::OneShot, [&] { log.Add(2); });
                         StartTimer(500, TimerKind::OneShot, [&] { log.Add(3); });
                       }),
            0u);
  clock.Advance(200);
  const std::vector<std::pair<int, uint64_t>> expected = {{1, start + 100}, {2, start + 150}};
  EXPECT_EQ(log.entries, expected);
  EXPECT_EQ(clock.TimerCount(), 1u);
}

TEST(TestClockTimers, CancelledTimersDoNotFire) {
  TestClock clock;
  Log log;
  const uint32_t a = StartTimer(10, TimerKind::OneShot, [&] { log.Add(1); });
  const uint32_t b = StartTimer(10, TimerKind::Periodic, [&] { log.Add(2); });
  ASSERT_TRUE(halvo::timers::CancelTimer(a));
  clock.Advance(25);
  ASSERT_TRUE(halvo::timers::CancelTimer(b));
  clock.Advance(100);
  // The move to 25 covers the periodic ticks at 10 and 20. Without the second cancel the move to
  // 125 would add ten more, 30 to 120.
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0].first, 2);
  EXPECT_EQ(log.entries[1].first, 2);
}

TEST(TestClockTimers, ManyTimersEachFireOnceAtTheirDueTime) {
  TestClock clock;
  const uint64_t start = clock.NowMs();
  constexpr int kTimers = 2000;
  // Sized up front, so each callback writes its own element and needs no lock.
  std::vector<uint64_t> firedAt(kTimers, 0);
  for (int i = 0; i < kTimers; ++i) {
    // Scatters the delays over 1 to 997 ms out of starting order: i = 1 gives 941, i = 2 gives
    // 884. With 2000 timers, many share a due time.
    const uint32_t delay = uint32_t(1 + (i * 7919) % 997);
    ASSERT_NE(StartTimer(delay, TimerKind::OneShot, [&, i] { firedAt[size_t(i)] = halvo::timers::NowMs(); }), 0u);
  }
  // Two moves, so the timers are split between them; together they reach 1000, past the longest
  // delay.
  clock.Advance(500);
  clock.Advance(500);
  for (int i = 0; i < kTimers; ++i) EXPECT_EQ(firedAt[size_t(i)], start + 1 + (i * 7919) % 997) << i;
}

TEST(TestClockTimers, MultimediaTimersRunOnTheTestClock) {
  TestClock clock;
  // The callback is passed as a plain function pointer and so cannot capture; the count has to be
  // static, and is reset in case the test runs more than once in a process.
  static std::atomic<int> calls;
  calls = 0;
  const MMRESULT id = timeSetEvent(500, 500, [](UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) { ++calls; }, 0, TIME_ONESHOT);
  ASSERT_NE(id, 0u);
  clock.Advance(499);
  EXPECT_EQ(calls.load(), 0);
  clock.Advance(1);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM) << "fired and gone";
}

TEST(TestClockTimers, MovingTheClockFromACallbackIsRefused) {
  TestClock clock;
  std::atomic<bool> refused{false};
  StartTimer(1, TimerKind::OneShot, [&] {
    // A move waits for the callbacks it makes due, so one made from a callback would wait for
    // itself. The exception is caught here and reported to the test through the flag.
    try {
      clock.Advance(1);
    } catch (const std::logic_error&) {
      refused = true;
    }
  });
  clock.Advance(1);
  EXPECT_TRUE(refused.load());
}

TEST(TestClockTimers, RemovingTheClockCancelsItsTimers) {
  uint32_t id = 0;
  std::atomic<int> calls{0};
  {
    TestClock clock;
    id = StartTimer(10, TimerKind::Periodic, [&] { ++calls; });
    ASSERT_NE(id, 0u);
    clock.Advance(10);
  }
  EXPECT_EQ(calls.load(), 1);
  // The id was valid while the clock lived; it is no longer known once the clock has gone.
  EXPECT_FALSE(halvo::timers::CancelTimer(id));
}

TEST(TestClockTimers, CancelFromAnotherThreadWaitsForTheCallback) {
  TestClock clock;
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<bool> cancelled{false};
  const uint32_t id = StartTimer(10, TimerKind::Periodic, [&] {
    inside = true;
    while (!release.load()) std::this_thread::yield();
    inside = false;
  });
  // Advance does not return while the callback spins, so it needs a thread of its own; the test
  // thread must stay free to set release.
  std::thread mover([&] { clock.Advance(10); });
  while (!inside.load()) std::this_thread::yield();
  std::thread canceller([&] {
    // The timer is periodic, so its id is still armed and the cancel succeeds even if the callback
    // has already returned by then.
    EXPECT_TRUE(halvo::timers::CancelTimer(id));
    EXPECT_FALSE(inside.load());
    cancelled = true;
  });
  // The canceller cannot finish while the callback holds on.
  release = true;
  canceller.join();
  mover.join();
  EXPECT_TRUE(cancelled.load());
}
