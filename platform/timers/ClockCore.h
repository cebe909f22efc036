#pragma once
// The timers library's shared insides: the installed test clock and the
// threads that sleep on it. Not for use outside platform/timers.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvo::timers::detail {

class TimerQueue;

// A thread in a timed wait on the test clock: woken through its futex word
// or its event descriptor once the clock reaches its deadline.
struct Sleeper {
  uint64_t deadlineMs;
  std::atomic<uint32_t>* word;  // or null
  int eventFd;                  // or -1
  uint32_t asleep = 0;          // what the word holds while its thread sleeps
};

class TestClockCore {
 public:
  explicit TestClockCore(uint64_t startMs) : nowMs(startMs) {}

  uint64_t Now() const { return nowMs.load(std::memory_order_acquire); }
  // Registers the sleeper unless its deadline has passed already (false).
  bool AddSleeper(Sleeper* sleeper);
  void RemoveSleeper(Sleeper* sleeper);
  // Moves the clock and wakes every sleeper whose deadline it reached.
  void SetNow(uint64_t ms);
  // Ends every timed wait: the clock is going away.
  void Retire();
  bool Retired() const { return retired.load(std::memory_order_acquire); }

  std::atomic<uint64_t> nowMs;
  std::atomic<bool> retired{false};
  mutable std::mutex lock;             // guards sleepers; held while the clock moves
  std::condition_variable sleepersChanged;
  std::vector<Sleeper*> sleepers;
  std::shared_ptr<TimerQueue> timers;  // fires on the clock's named thread
};

// The installed test clock, or null (the monotonic clock is in force).
std::shared_ptr<TestClockCore> InstalledTestClock();
void Install(std::shared_ptr<TestClockCore> clock);  // null uninstalls
// Frees the record of the installed clock and the timer id table (made afresh
// on next use): for a library's copy of this code as it unloads.
void ReleaseInstallation();
void ReleaseTimerIds();

uint64_t MonotonicNs();
void FutexWake(std::atomic<uint32_t>* word);

}  // namespace halvo::timers::detail
