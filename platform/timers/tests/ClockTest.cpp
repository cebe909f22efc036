// Timed waits, polls, sleeps and the tick count on the monotonic and the test clock.
#include <gtest/gtest.h>

#include <vector>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/base/Tick.h"
#include "platform/sync/Event.h"
#include "platform/sync/KernelObject.h"
#include "platform/sync/Wait.h"
#include "platform/timers/Clock.h"
#include "platform/timers/MmTimer.h"
#include "platform/timers/TestClock.h"
#include "platform/timers/tests/TimerTestUtil.h"

using halvo::timers::TestClock;
using halvo::timers::testing::Flag;

namespace {

// Owns one unnamed event, unsignalled at first and auto-reset unless manual is true. Tests declare
// it before the TimedWait that uses it, so the waiting thread is joined before the handle is
// closed.
struct Event {
  explicit Event(bool manual = false) : h(CreateEventA(nullptr, manual, FALSE, nullptr)) {}
  ~Event() { CloseHandle(h); }
  HANDLE h;
};

// A thread that runs one timed wait and keeps its result and the tick it ended at.
struct TimedWait {
  // The thread starts while the object is still being built. That works because thread is the last
  // member: result, endedAt and done are already initialised when the new thread writes to them.
  template <class F>
  explicit TimedWait(F wait) : thread([this, wait] {
      result = wait();
      endedAt = GetTickCount64();
      // Raised last, so a test that has come back from done.Await() reads the final result and
      // endedAt.
      done.Raise();
    }) {}
  // Blocks until the wait has ended, so whatever the wait captured by reference has to outlive
  // this object.
  ~TimedWait() { thread.join(); }
  // A start value that matches no result the tests expect, so a wait that never stored one cannot
  // pass for a time-out or a signal.
  std::atomic<DWORD> result{0xDEAD};
  std::atomic<uint64_t> endedAt{0};
  Flag done;
  std::thread thread;
};

}  // namespace

TEST(MonotonicClock, TickCountAndNowAgreeAndAdvance) {
  const uint64_t a = halvo::timers::NowMs();
  const uint64_t tick = GetTickCount64();
  // The tick is read between two NowMs() calls and must lie between them. Equality is allowed
  // because the reads can fall in the same millisecond.
  EXPECT_LE(a, tick);
  EXPECT_LE(tick, halvo::timers::NowMs());
  const DWORD mm = timeGetTime();
  const uint64_t after = halvo::timers::NowMs();
  // The differences are taken in 32 bits, so a wrap between the reads cancels out: from 0xFFFFFFFE
  // to 1 is 3. A reading earlier than a would come out as a huge number and fail.
  EXPECT_LE(DWORD(mm - DWORD(a)), DWORD(after - a)) << "timeGetTime reads the same clock";
}

TEST(MonotonicClock, TimedWaitsStillTimeOutOnRealTime) {
  Event event;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(event.h, 30), DWORD(WAIT_TIMEOUT));
  // Only the lower bound is checked; a busy machine may end the wait later than 30 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pollfd pfd{fds[0], POLLIN, 0};
  EXPECT_EQ(halvo::timers::Poll(&pfd, 1, 20), 0);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(TestClockTicks, TickCountReadsTheTestClockAndWraps) {
  {
    // Starts 16 ms short of 2^32. Moving on by 0x20 (32 ms) gives 0x100000010, whose low 32 bits
    // are 0x10. The block ends the clock's life before the real clock is read again.
    TestClock clock(0xFFFFFFF0ull);
    EXPECT_EQ(GetTickCount64(), 0xFFFFFFF0ull);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
    clock.Advance(0x20);
    EXPECT_EQ(GetTickCount64(), 0x100000010ull);
    EXPECT_EQ(GetTickCount(), 0x10u) << "the 32-bit tick wraps like the original";
    EXPECT_EQ(timeGetTime(), 0x10u);
    EXPECT_EQ(halvo::timers::NowMs(), 0x100000010ull);
  }
  // Removed: the monotonic clock is back.
  const uint64_t real = GetTickCount64();
  EXPECT_NE(real, 0x100000010ull);
  EXPECT_LE(real, halvo::timers::NowMs());
}

// Waits that hand their time-out to the kernel may do so only while no
// test clock is installed.
TEST(TestClockTicks, RealClockOnlyWhileNoTestClockIsInstalled) {
  EXPECT_TRUE(halvo::timers::OnRealClock());
  {
    TestClock clock;
    EXPECT_FALSE(halvo::timers::OnRealClock());
  }
  EXPECT_TRUE(halvo::timers::OnRealClock());
}

TEST(TestClockWaits, TimedWaitEndsExactlyAtItsDeadline) {
  TestClock clock;
  const uint64_t start = clock.NowMs();
  Event event;
  TimedWait wait([&] { return WaitForSingleObject(event.h, 5000); });
  // The thread may not have reached its wait yet. If the clock moved first, the wait would count
  // its 5000 ms from the later time, ending at start + 9999 instead of start + 5000.
  ASSERT_TRUE(clock.AwaitWaitUntil(start + 5000));
  clock.Advance(4999);
  // Still in its wait: the registration outlives a move short of the deadline.
  ASSERT_TRUE(clock.AwaitWaitUntil(start + 5000));
  EXPECT_FALSE(wait.done.Raised());
  clock.Advance(1);
  ASSERT_TRUE(wait.done.Await());
  EXPECT_EQ(wait.result.load(), DWORD(WAIT_TIMEOUT));
  // The waiting thread read this tick itself, and the clock has not moved since the deadline.
  EXPECT_EQ(wait.endedAt.load(), start + 5000);
}

TEST(TestClockWaits, NoTimeOutOnRealTime) {
  TestClock clock;
  Event event;
  TimedWait wait([&] { return WaitForSingleObject(event.h, 1); });
  ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + 1));
  // A one-millisecond wait on the monotonic clock would be long over.
  EXPECT_FALSE(wait.done.Await(std::chrono::milliseconds(150)));
  // The clock never moves in this test, so the signal is the only thing that can end the wait.
  SetEvent(event.h);
  ASSERT_TRUE(wait.done.Await());
  EXPECT_EQ(wait.result.load(), DWORD(WAIT_OBJECT_0));
}

TEST(TestClockWaits, SignalEndsTheWaitBeforeItsDeadline) {
  TestClock clock;
  Event a, b;
  HANDLE both[2] = {a.h, b.h};
  TimedWait wait([&] { return WaitForMultipleObjects(2, both, FALSE, 60000); });
  ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + 60000));
  SetEvent(b.h);
  ASSERT_TRUE(wait.done.Await());
  // FALSE asks for any one of the handles; b has index 1, hence WAIT_OBJECT_0 + 1.
  EXPECT_EQ(wait.result.load(), DWORD(WAIT_OBJECT_0 + 1));
  EXPECT_TRUE(clock.WaitDeadlines().empty()) << "the ended wait left the clock";
}

TEST(TestClockWaits, ZeroAndInfiniteWaitsAreUntimed) {
  TestClock clock;
  Event event;
  // Runs on the test's own thread, the only one that moves the clock, so a zero wait that depended
  // on a move would never return.
  EXPECT_EQ(WaitForSingleObject(event.h, 0), DWORD(WAIT_TIMEOUT));
  TimedWait wait([&] { return WaitForSingleObject(event.h, INFINITE); });
  // With no deadline registered there is nothing to await first. The checks hold whether or not
  // the thread has entered its wait.
  clock.Advance(100000000);
  EXPECT_FALSE(wait.done.Raised());
  EXPECT_TRUE(clock.WaitDeadlines().empty()) << "an infinite wait has no deadline";
  SetEvent(event.h);
  ASSERT_TRUE(wait.done.Await());
  EXPECT_EQ(wait.result.load(), DWORD(WAIT_OBJECT_0));
}

TEST(TestClockWaits, ManyWaitersEachEndAtTheirOwnDeadline) {
  TestClock clock;
  const uint64_t start = clock.NowMs();
  Event event(true);
  constexpr int kWaiters = 16;
  // Held by pointer because a TimedWait cannot be moved: it contains atomics, and its thread uses
  // its address.
  std::vector<std::unique_ptr<TimedWait>> waits;
  for (int i = 0; i < kWaiters; ++i)
    waits.push_back(std::make_unique<TimedWait>([&, i] { return WaitForSingleObject(event.h, DWORD(100 * (i + 1))); }));
  // All 16 waits must be registered before the first move, so that their deadlines, 100 to 1600
  // ms, all count from start.
  ASSERT_TRUE(clock.AwaitWaits(kWaiters));
  for (int i = 0; i < kWaiters; ++i) {
    clock.AdvanceTo(start + 100 * (i + 1));
    // Awaited before the next move, or this waiter could read a later tick: the first might record
    // start + 200 instead of start + 100.
    ASSERT_TRUE(waits[size_t(i)]->done.Await());
    EXPECT_EQ(waits[size_t(i)]->result.load(), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(waits[size_t(i)]->endedAt.load(), start + 100 * uint64_t(i + 1));
    if (i + 1 < kWaiters) {
      EXPECT_FALSE(waits[size_t(i) + 1]->done.Raised());
    }
  }
}

TEST(TestClockWaits, RemovingTheClockEndsItsWaits) {
  Event event;
  // Declared outside the block so that it outlives the clock, and after event so that it is joined
  // before the handle closes.
  std::unique_ptr<TimedWait> wait;
  {
    TestClock clock;
    wait = std::make_unique<TimedWait>([&] { return WaitForSingleObject(event.h, 60000); });
    // A wait that began only after the clock was gone would last 60 real seconds, beyond the
    // 20-second guard of Await.
    ASSERT_TRUE(clock.AwaitWaits(1));
  }
  ASSERT_TRUE(wait->done.Await());
  EXPECT_EQ(wait->result.load(), DWORD(WAIT_TIMEOUT));
}

TEST(TestClockWaits, SleepEndsWhenTheClockPassesIt) {
  TestClock clock;
  const uint64_t start = clock.NowMs();
  TimedWait wait([] {
    Sleep(250);
    return DWORD(0);
  });
  ASSERT_TRUE(clock.AwaitWaitUntil(start + 250));
  clock.Advance(200);
  EXPECT_FALSE(wait.done.Raised());
  clock.Advance(100);
  ASSERT_TRUE(wait.done.Await());
  // The moves go to 200 and then 300, past the end at 250. The sleeper reads the tick after
  // waking, so it sees 300.
  EXPECT_EQ(wait.endedAt.load(), start + 300);
}

TEST(TestClockWaits, PollTimesOutOnTheClockAndSeesDataAtOnce) {
  TestClock clock;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    TimedWait wait([&] {
      pollfd pfd{fds[0], POLLIN, 0};
      return DWORD(halvo::timers::Poll(&pfd, 1, 2000));
    });
    ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + 2000));
    clock.Advance(2000);
    ASSERT_TRUE(wait.done.Await());
    EXPECT_EQ(wait.result.load(), 0u) << "time-out";
  }
  {
    TimedWait wait([&] {
      pollfd pfd{fds[0], POLLIN, 0};
      int r = halvo::timers::Poll(&pfd, 1, 2000);
      // Tells the outcomes apart in one number: 1 for data, 100 for a time-out, 99 for a poll that
      // returned -1.
      return DWORD(r == 1 && (pfd.revents & POLLIN) ? 1 : 100 + r);
    });
    ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + 2000));
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    ASSERT_TRUE(wait.done.Await());
    EXPECT_EQ(wait.result.load(), 1u);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

// Waits with few and with many descriptors, one after another (a finished
// wait's wake-up descriptor serves the next): data on the last descriptor is
// seen at once, and a time-out comes only when the clock passes it.
TEST(TestClockWaits, PollOfManyDescriptorsInTurn) {
  TestClock clock;
  for (size_t count : {size_t(1), size_t(7), size_t(8), size_t(12)}) {
    SCOPED_TRACE(count);
    // Pipe i has its read end at 2 * i and its write end at 2 * i + 1.
    std::vector<int> pipes(2 * count);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(::pipe(&pipes[2 * i]), 0);
    auto poll = [&] {
      std::vector<pollfd> pfds;
      for (size_t i = 0; i < count; ++i) pfds.push_back(pollfd{pipes[2 * i], POLLIN, 0});
      const int r = halvo::timers::Poll(pfds.data(), nfds_t(count), 500);
      for (size_t i = 0; i + 1 < count; ++i) {
        // Only the last pipe ever gets data, so an event on an earlier one is an error that names
        // its index: 203 means descriptor 3.
        if (pfds[i].revents != 0) return DWORD(200 + i);
      }
      return DWORD(r == 1 && (pfds[count - 1].revents & POLLIN) ? 1 : 100 + r);
    };
    {
      TimedWait wait(poll);
      ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + 500));
      clock.Advance(499);
      EXPECT_FALSE(wait.done.Raised());
      clock.Advance(1);
      ASSERT_TRUE(wait.done.Await());
      EXPECT_EQ(wait.result.load(), 100u) << "time-out";
    }
    {
      TimedWait wait(poll);
      ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + 500));
      // The write end of the last pipe; with 7 pipes that is index 13.
      ASSERT_EQ(::write(pipes[2 * (count - 1) + 1], "x", 1), 1);
      ASSERT_TRUE(wait.done.Await());
      EXPECT_EQ(wait.result.load(), 1u);
    }
    for (int fd : pipes) ::close(fd);
  }
}

TEST(TestClockWaits, ASecondClockIsRefused) {
  TestClock clock;
  EXPECT_THROW(TestClock second, std::logic_error);
}
