// Timers on the monotonic clock: firing, cancelling (also against a running
// callback), the multimedia-timer interface.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/timers/MmTimer.h"
#include "platform/timers/Timer.h"
#include "platform/timers/tests/TimerTestUtil.h"

using halvo::timers::CancelTimer;
using halvo::timers::StartTimer;
using halvo::timers::TimerKind;
using halvo::timers::testing::Counter;
using halvo::timers::testing::Flag;
using halvo::timers::testing::ThreadName;

TEST(Timer, OneShotFiresOnceOnTheTimerThreadAndReleasesItsId) {
  Counter fired;
  std::string thread;
  Flag done;
  const uint32_t id = StartTimer(5, TimerKind::OneShot, [&] {
    // Written before Raise() and read after Await(); the flag's lock orders the two, so the string
    // needs no lock of its own.
    thread = ThreadName();
    fired.Add();
    done.Raise();
  });
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(done.Await());
  EXPECT_EQ(thread, "halvo-timers");
  // The id goes once the callback has returned.
  for (int i = 0; i < 2000 && CancelTimer(id); ++i) std::this_thread::yield();
  EXPECT_FALSE(CancelTimer(id));
  // Checked after the id is gone, when no further firing can come.
  EXPECT_EQ(fired.Get(), 1);
}

TEST(Timer, RefusesWhatCannotRun) {
  // A failed start returns id 0, and CancelTimer(0) returns false below, so a caller may pass on
  // the id of a failed start without cancelling some other timer. A periodic timer needs a period
  // above 0, and an empty function is refused at the start rather than when it is due.
  EXPECT_EQ(StartTimer(0, TimerKind::Periodic, [] {}), 0u);
  EXPECT_EQ(StartTimer(10, TimerKind::OneShot, std::function<void()>()), 0u);
  EXPECT_FALSE(CancelTimer(0));
  EXPECT_FALSE(CancelTimer(0xFFFFFFF0u));
}

TEST(Timer, PeriodicRunsUntilCancelledAndNeverAfter) {
  Counter ticks;
  std::atomic<bool> cancelled{false};
  std::atomic<int> late{0};
  const uint32_t id = StartTimer(1, TimerKind::Periodic, [&] {
    // The flag is set only after CancelTimer has returned, so a tick that sees it has run after
    // the cancel.
    if (cancelled.load()) ++late;
    ticks.Add();
  });
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(ticks.AwaitAtLeast(5));
  ASSERT_TRUE(CancelTimer(id));
  cancelled = true;
  // Final already, since CancelTimer has waited for any tick that was running.
  const int atCancel = ticks.Get();
  // Another timer after it on the same thread: once it has run, any tick of
  // the cancelled timer that was still to come would have run too.
  Flag later;
  ASSERT_NE(StartTimer(5, TimerKind::OneShot, [&] { later.Raise(); }), 0u);
  ASSERT_TRUE(later.Await());
  EXPECT_EQ(late.load(), 0);
  EXPECT_EQ(ticks.Get(), atCancel);
  EXPECT_FALSE(CancelTimer(id)) << "cancelled once";
}

// Cancel racing a callback that is running: cancel returns only after the
// callback has returned, and the callback never runs again.
TEST(Timer, CancelWaitsForTheRunningCallback) {
  for (int round = 0; round < 100; ++round) {
    // New for each round and captured by reference. The callback may use these only because
    // CancelTimer returns after its last run, before they go out of scope.
    std::atomic<bool> cancelling{false};
    std::atomic<bool> inside{false};
    std::atomic<int> runsAfterCancel{0};
    std::atomic<bool> returned{false};
    Flag entered;
    const uint32_t id = StartTimer(1, TimerKind::Periodic, [&] {
      inside = true;
      if (returned.load()) ++runsAfterCancel;
      entered.Raise();
      // Holds on until the canceller is on its way, then a little longer: a
      // millisecond, not a count of yields, which on a loaded core each wait a
      // time slice (two minutes for the hundred rounds on two busy cores).
      while (!cancelling.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      inside = false;
    });
    ASSERT_NE(id, 0u);
    // From here on the callback is known to be running, and it cannot return before cancelling is
    // set, so the cancel below meets it in progress.
    ASSERT_TRUE(entered.Await());
    // Must come before CancelTimer: the callback waits for this flag and the cancel waits for the
    // callback, so the other order would hang.
    cancelling = true;
    ASSERT_TRUE(CancelTimer(id));
    returned = true;
    // The callback clears inside as its last step, so finding it still true would mean the cancel
    // had returned too early.
    EXPECT_FALSE(inside.load()) << "round " << round;
    EXPECT_EQ(runsAfterCancel.load(), 0) << "round " << round;
  }
}

TEST(Timer, CancelFromTheCallbackItselfReturnsAtOnce) {
  Counter runs;
  std::atomic<uint32_t> self{0};
  Flag done;
  const uint32_t id = halvo::timers::StartTimerWithId(1, TimerKind::Periodic, [&](uint32_t own) {
    // Uses the id passed in, because the callback can run before StartTimerWithId has returned and
    // id has been set.
    self = own;
    runs.Add();
    // On the firing thread the cancel cannot wait for the running callback, which is its own
    // caller. It returns true at once and the callback runs on to its end.
    EXPECT_TRUE(CancelTimer(own));
    done.Raise();
  });
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(done.Await());
  EXPECT_EQ(self.load(), id);
  Flag later;
  // Due after 5 ms, while the cancelled timer had a period of 1 ms: a tick that survived the
  // cancel would have raised runs above 1 by then.
  ASSERT_NE(StartTimer(5, TimerKind::OneShot, [&] { later.Raise(); }), 0u);
  ASSERT_TRUE(later.Await());
  EXPECT_EQ(runs.Get(), 1);
}

TEST(Timer, ManyTimersFromManyThreadsAllFireOnce) {
  constexpr int kThreads = 4, kEach = 100;
  // One slot per timer, sized before any thread starts, as atomics cannot be moved by a growing
  // vector.
  std::vector<std::atomic<int>> fired(kThreads * kEach);
  Counter total;
  std::vector<std::thread> starters;
  for (int t = 0; t < kThreads; ++t) {
    starters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Gives each timer a slot of its own: thread 3 with i = 99 gets 399, the last of 400.
        const int index = t * kEach + i;
        EXPECT_NE(StartTimer(uint32_t(1 + i % 7), TimerKind::OneShot, [&, index] {
                    ++fired[size_t(index)];
                    total.Add();
                  }),
                  0u);
      }
    });
  }
  // The starters are joined first because they use the locals above by reference; the timers they
  // started may still be due.
  for (auto& thread : starters) thread.join();
  ASSERT_TRUE(total.AwaitAtLeast(kThreads * kEach));
  // The total alone could reach 400 with one timer firing twice and another not at all, so each
  // slot is checked.
  for (auto& count : fired) EXPECT_EQ(count.load(), 1);
}

TEST(Timer, ScopedTimerIsCancelledWithItsScope) {
  Counter ticks;
  std::atomic<bool> gone{false};
  std::atomic<int> late{0};
  {
    halvo::timers::Timer timer;
    ASSERT_TRUE(timer.Start(1, TimerKind::Periodic, [&] {
      if (gone.load()) ++late;
      ticks.Add();
    }));
    // Proves the timer was really ticking before the end of the block cancels it.
    ASSERT_TRUE(ticks.AwaitAtLeast(2));
  }
  // Set after the Timer's destructor has run, so a tick that finds it true has outlived its owner
  // and counts as late.
  gone = true;
  Flag later;
  ASSERT_NE(StartTimer(3, TimerKind::OneShot, [&] { later.Raise(); }), 0u);
  ASSERT_TRUE(later.Await());
  EXPECT_EQ(late.load(), 0);
}

namespace {
// What a multimedia-timer callback received. message starts at 99 because the test expects 0,
// which an untouched field must not match.
struct MmRecord {
  std::atomic<UINT> id{0};
  std::atomic<UINT> message{99};
  std::atomic<int> calls{0};
  Flag fired;
};
void CALLBACK_Record(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  // The user value carries the address of the test's record, so the record must outlive the timer.
  auto* record = reinterpret_cast<MmRecord*>(user);
  record->id = timerId;
  record->message = message;
  ++record->calls;
  // Raised after the other fields are stored, so a test that has awaited it finds them filled in.
  record->fired.Raise();
}
}  // namespace

TEST(MmTimer, OneShotCallsBackWithItsIdAndUserValue) {
  MmRecord record;
  const MMRESULT id = timeSetEvent(2, 500, &CALLBACK_Record, reinterpret_cast<DWORD_PTR>(&record), TIME_ONESHOT);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(record.fired.Await());
  EXPECT_EQ(record.id.load(), id);
  EXPECT_EQ(record.message.load(), 0u);
  // fired is raised inside the callback, so the id may still be known for a moment. The loop gives
  // it a bounded number of tries to go.
  for (int i = 0; i < 2000 && timeKillEvent(id) == TIMERR_NOERROR; ++i) std::this_thread::yield();
  EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM) << "a fired one-shot is gone";
}

TEST(MmTimer, PeriodicKilledSynchronously) {
  MmRecord record;
  const MMRESULT id =
      timeSetEvent(1, 0, &CALLBACK_Record, reinterpret_cast<DWORD_PTR>(&record), TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(record.fired.Await());
  // The record lives on this test's stack, so no callback may still be using it once the kill has
  // returned.
  EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
  EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST(MmTimer, RefusesBadArgumentsAndReportsItsRange) {
  MmRecord record;
  const auto user = reinterpret_cast<DWORD_PTR>(&record);
  EXPECT_EQ(timeSetEvent(0, 0, &CALLBACK_Record, user, TIME_ONESHOT), 0u);
  // One above the largest accepted delay; the line before tries 0, just below the smallest.
  EXPECT_EQ(timeSetEvent(kTimerPeriodMax + 1, 0, &CALLBACK_Record, user, TIME_ONESHOT), 0u);
  EXPECT_EQ(timeSetEvent(10, 0, nullptr, user, TIME_ONESHOT), 0u);
  // Asks for an event to be set instead of a function call, a mode that is refused.
  EXPECT_EQ(timeSetEvent(10, 0, &CALLBACK_Record, user, TIME_ONESHOT | TIME_CALLBACK_EVENT_SET), 0u);
  EXPECT_EQ(timeKillEvent(0), MMSYSERR_INVALPARAM);
  TIMECAPS caps{};
  EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
  EXPECT_EQ(caps.wPeriodMin, 1u);
  EXPECT_EQ(caps.wPeriodMax, 1000000u);
  // TIMECAPS holds two 4-byte fields, so a size of 4 is too small for it.
  EXPECT_EQ(timeGetDevCaps(&caps, 4), TIMERR_STRUCT);
  EXPECT_EQ(timeGetDevCaps(nullptr, sizeof caps), TIMERR_STRUCT);
  EXPECT_EQ(timeBeginPeriod(4), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(4), TIMERR_NOERROR);
  EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
  // None of the refused calls has led to a callback.
  EXPECT_EQ(record.calls.load(), 0);
}
