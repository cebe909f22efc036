#pragma once
// A clock that a test moves by hand.
//
// How a test uses it: create a TestClock at the start of the test, before
// it starts the code it drives (it installs itself for the whole process;
// one at a time). From then on the tick count (GetTickCount, NowMs), Sleep,
// the timed waits (WaitForSingleObject, WaitForMultipleObjects, Poll) and
// the timers of Timer.h and MmTimer.h run on it:
// - a timed wait ends when its object is signalled or when the test moves
//   the clock to or past its deadline, never on real time;
// - a timer fires during Advance, on the clock's named thread, in the order
//   of its due times, each callback returning before the clock moves on;
//   a periodic timer fires once for each period the clock passes.
// A wait that begins after the clock has moved measures from the new time,
// so before moving the clock the test waits for the code to reach its wait:
// AwaitWaitUntil(clock.NowMs() + 30000) returns once some thread is in a
// timed wait that ends at that tick (a real-time guard bounds the wait for
// a failing test). What the code does once woken is then checked as usual,
// by waiting for its effect with a generous real-time guard.
// Destroying the clock ends the timed waits still measured on it with a
// time-out and cancels its timers: stop the code it drives first.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvo::timers {

namespace detail {
class TestClockCore;
}

class TestClock {
 public:
  static constexpr uint64_t kDefaultStartMs = 1000000;

  // Throws std::logic_error when another test clock is installed.
  explicit TestClock(uint64_t startMs = kDefaultStartMs, std::string firingThreadName = "test-clock");
  ~TestClock();
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  uint64_t NowMs() const;
  // Moves the clock forward, firing the timers due on the way (see above).
  // Throws std::logic_error when called from a timer callback.
  void Advance(uint64_t ms);
  // Advance to an absolute tick; a tick in the past changes nothing.
  void AdvanceTo(uint64_t ms);
  // Moves the clock forward at once, without stopping at the due times on
  // the way: the timers due meanwhile fire late, at the new time, as they do
  // when their thread was held up. Throws as Advance does.
  void Jump(uint64_t ms);

  // The deadlines of the timed waits now in progress, earliest first. A wait
  // whose thread has been woken (its object signalled) no longer counts,
  // though that thread may not have run yet.
  std::vector<uint64_t> WaitDeadlines() const;
  // Blocks (in real time, at most guard) until a timed wait with this
  // deadline is in progress; false when none came.
  bool AwaitWaitUntil(uint64_t deadlineMs, std::chrono::milliseconds guard = std::chrono::seconds(20)) const;
  // Blocks until at least count timed waits with this deadline are in progress.
  bool AwaitWaitsUntil(uint64_t deadlineMs, size_t count,
                       std::chrono::milliseconds guard = std::chrono::seconds(20)) const;
  // Blocks until at least count timed waits are in progress.
  bool AwaitWaits(size_t count, std::chrono::milliseconds guard = std::chrono::seconds(20)) const;

  // Timers armed on this clock (one-shots leave when they have fired).
  size_t TimerCount() const;
  // The tick at which the next timer is due; false when none is armed.
  bool NextTimerDue(uint64_t* ms) const;
  const std::string& FiringThreadName() const { return threadName_; }

 private:
  template <class Pred>
  bool AwaitSleepers(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds guard, Pred pred) const;

  std::shared_ptr<detail::TestClockCore> core_;
  std::string threadName_;
};

// A library loaded into the process (a provider module under a test host)
// carries its own copy of this code. A test program that exports
// kSharedTestClockSymbol (link it with
// -Wl,--export-dynamic-symbol=halvo_timers_shared_test_clock) offers its
// installed clock to such copies: the library adopts it when it loads and
// releases it when it unloads, so its waits and timers run on the test's
// clock. Outside such a test nothing is offered and nothing changes.
inline constexpr const char* kSharedTestClockSymbol = "halvo_timers_shared_test_clock";
// True when the loading program offered a clock and this copy now runs on it.
bool AdoptProcessTestClock();
void ReleaseAdoptedTestClock();
// For a library's copy of this code as it unloads, once none of its threads
// runs: frees what the copy kept for the process's lifetime (the record of
// the installed clock, the timer id table).
void ReleaseTimersForUnload();

}  // namespace halvo::timers
