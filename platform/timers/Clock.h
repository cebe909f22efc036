#pragma once
// The process clock: the tick count, timed waits and polls measure time on
// it. It is the monotonic clock, or a TestClock while a test has installed
// one (see TestClock.h), so that code which waits for time can be tested
// without waiting real time.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace halvo::timers {

inline constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;  // INFINITE

// Milliseconds since an arbitrary start on the process clock (what GetTickCount64 reports).
uint64_t NowMs();
// The same clock in nanoseconds (whole milliseconds on a test clock).
uint64_t NowNs();

namespace detail {
class TestClockCore;
}

// The end of a timed wait, fixed on the clock that is in force when the
// wait begins. On the test clock it passes only when the test advances the
// clock to it (or removes the clock); real time plays no part.
class Deadline {
 public:
  // A deadline timeoutMs from now; kNoTimeout never passes.
  explicit Deadline(uint32_t timeoutMs);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  bool Infinite() const { return infinite_; }
  bool Passed() const;
  // Milliseconds left on its clock (0 once passed; kNoTimeout when infinite).
  uint32_t RemainingMs() const;

  // Sleeps while word holds 0, at most until the deadline. Whoever sets the
  // word wakes it with a futex wake. Returns early on any wake-up; the
  // caller re-checks its condition and Passed().
  void SleepOnWord(std::atomic<uint32_t>& word) const;
  // The same while word holds asleep. The test clock's wake-up stores 1 in
  // the word, so asleep must not be 1.
  void SleepOnWordWhile(std::atomic<uint32_t>& word, uint32_t asleep) const;

 private:
  bool infinite_;
  std::shared_ptr<detail::TestClockCore> test_;  // null on the monotonic clock
  uint64_t testDeadlineMs_ = 0;
  std::chrono::steady_clock::time_point realDeadline_{};
};

// True while no test clock is installed: a wait may then hand its time-out
// to the kernel (a socket's receive time-out) instead of polling.
bool OnRealClock();

// poll(2) with a time-out on the process clock (negative: none). The same
// results as poll: the number of ready descriptors, 0 on time-out, -1 with
// errno on failure (EINTR is retried here).
int Poll(pollfd* fds, nfds_t count, int timeoutMs);

// Sleeps the calling thread for the given milliseconds on the process clock.
void SleepMs(uint32_t milliseconds);

}  // namespace halvo::timers
