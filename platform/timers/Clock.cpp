#include "platform/timers/Clock.h"

#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/timers/ClockCore.h"

namespace halvo::timers {

namespace detail {

namespace {

struct Installation {
  std::mutex lock;
  std::shared_ptr<TestClockCore> clock;
};

// Made on first use and never destroyed (waits may still ask for the clock
// from static destructors), except by a library's copy of this code as it
// unloads.
std::atomic<Installation*> g_Installation{nullptr};

Installation& Installed() {
  Installation* installed = g_Installation.load(std::memory_order_acquire);
  if (installed) return *installed;
  auto* made = new Installation;
  if (g_Installation.compare_exchange_strong(installed, made, std::memory_order_acq_rel)) return *made;
  delete made;
  return *installed;
}

// Read without the lock on every tick read and wait while no test clock is in.
std::atomic<bool> g_anyInstalled{false};

void Wake(Sleeper* sleeper) {
  if (sleeper->word) {
    sleeper->word->store(1, std::memory_order_release);
    FutexWake(sleeper->word);
  }
  if (sleeper->eventFd >= 0) {
    uint64_t one = 1;
    ssize_t written = ::write(sleeper->eventFd, &one, sizeof one);
    (void)written;  // a full counter is still readable, which is all it is for
  }
}

void FutexWait(std::atomic<uint32_t>* word, const timespec* absoluteMonotonic, uint32_t asleep) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET_PRIVATE, asleep, absoluteMonotonic, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

uint64_t MonotonicNs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

void FutexWake(std::atomic<uint32_t>* word) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

std::shared_ptr<TestClockCore> InstalledTestClock() {
  if (!g_anyInstalled.load(std::memory_order_acquire)) return nullptr;
  Installation& installed = Installed();
  std::lock_guard<std::mutex> guard(installed.lock);
  return installed.clock;
}

void ReleaseInstallation() {
  Installation* installed = g_Installation.exchange(nullptr, std::memory_order_acq_rel);
  if (!installed) return;
  g_anyInstalled.store(false, std::memory_order_release);
  { std::lock_guard<std::mutex> guard(installed->lock); }
  delete installed;
}

void Install(std::shared_ptr<TestClockCore> clock) {
  Installation& installed = Installed();
  std::lock_guard<std::mutex> guard(installed.lock);
  g_anyInstalled.store(clock != nullptr, std::memory_order_release);
  installed.clock = std::move(clock);
}

bool TestClockCore::AddSleeper(Sleeper* sleeper) {
  {
    std::lock_guard<std::mutex> guard(lock);
    if (Retired() || Now() >= sleeper->deadlineMs) return false;
    sleepers.push_back(sleeper);
  }
  sleepersChanged.notify_all();
  return true;
}

void TestClockCore::RemoveSleeper(Sleeper* sleeper) {
  {
    std::lock_guard<std::mutex> guard(lock);
    sleepers.erase(std::remove(sleepers.begin(), sleepers.end(), sleeper), sleepers.end());
  }
  sleepersChanged.notify_all();
}

void TestClockCore::SetNow(uint64_t ms) {
  std::lock_guard<std::mutex> guard(lock);
  // Under the lock: a sleeper either sees the new time when it registers or
  // is registered in time to be woken here.
  nowMs.store(ms, std::memory_order_release);
  for (Sleeper* sleeper : sleepers)
    if (sleeper->deadlineMs <= ms) Wake(sleeper);
}

void TestClockCore::Retire() {
  std::lock_guard<std::mutex> guard(lock);
  retired.store(true, std::memory_order_release);
  for (Sleeper* sleeper : sleepers) Wake(sleeper);
}

}  // namespace detail

uint64_t NowMs() {
  if (auto test = detail::InstalledTestClock()) return test->Now();
  return detail::MonotonicNs() / 1000000;
}

bool OnRealClock() { return detail::InstalledTestClock() == nullptr; }

uint64_t NowNs() {
  if (auto test = detail::InstalledTestClock()) return test->Now() * 1000000;
  return detail::MonotonicNs();
}

Deadline::Deadline(uint32_t timeoutMs) : infinite_(timeoutMs == kNoTimeout) {
  if (infinite_) return;
  test_ = detail::InstalledTestClock();
  if (test_) {
    testDeadlineMs_ = test_->Now() + timeoutMs;
  } else {
    realDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  }
}

Deadline::~Deadline() = default;

bool Deadline::Passed() const {
  if (infinite_) return false;
  // A clock that is going away ends the waits measured on it.
  if (test_) return test_->Retired() || test_->Now() >= testDeadlineMs_;
  return std::chrono::steady_clock::now() >= realDeadline_;
}

uint32_t Deadline::RemainingMs() const {
  if (infinite_) return kNoTimeout;
  if (Passed()) return 0;
  if (test_) return uint32_t(testDeadlineMs_ - test_->Now());
  auto left = std::chrono::ceil<std::chrono::milliseconds>(realDeadline_ - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : uint32_t(std::min<int64_t>(left, kNoTimeout - 1));
}

void Deadline::SleepOnWord(std::atomic<uint32_t>& word) const { SleepOnWordWhile(word, 0); }

void Deadline::SleepOnWordWhile(std::atomic<uint32_t>& word, uint32_t asleep) const {
  if (infinite_) {
    detail::FutexWait(&word, nullptr, asleep);
    return;
  }
  if (!test_) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(realDeadline_.time_since_epoch()).count();
    if (ns < 0) ns = 0;
    timespec at{time_t(ns / 1000000000), long(ns % 1000000000)};
    detail::FutexWait(&word, &at, asleep);
    return;
  }
  detail::Sleeper sleeper{testDeadlineMs_, &word, -1, asleep};
  if (!test_->AddSleeper(&sleeper)) return;
  detail::FutexWait(&word, nullptr, asleep);
  test_->RemoveSleeper(&sleeper);
}

namespace {

// The event descriptors of finished waits on the test clock, kept for the
// next ones: a wait polled in a loop costs no descriptor made and closed each
// time. Closed when this copy of the code goes.
class SpareWakes {
 public:
  ~SpareWakes() {
    for (int fd : spare_) ::close(fd);
  }
  // A drained descriptor, or -1 when none can be made.
  int Take() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!spare_.empty()) {
        const int fd = spare_.back();
        spare_.pop_back();
        return fd;
      }
    }
    return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  // fd is no longer any sleeper's: drained, it waits for the next wait.
  void Give(int fd) {
    uint64_t drained;
    ssize_t got = ::read(fd, &drained, sizeof drained);
    (void)got;
    std::lock_guard<std::mutex> guard(lock_);
    if (spare_.size() < kKept) {
      spare_.push_back(fd);
      return;
    }
    ::close(fd);
  }

 private:
  static constexpr size_t kKept = 64;  // more than the threads that wait at once
  std::mutex lock_;
  std::vector<int> spare_;
};

SpareWakes& Spares() {
  static SpareWakes spares;
  return spares;
}

}  // namespace

int Poll(pollfd* fds, nfds_t count, int timeoutMs) {
  auto test = timeoutMs < 0 ? nullptr : detail::InstalledTestClock();
  if (!test) {
    int r;
    do {
      r = ::poll(fds, count, timeoutMs);  // a retry after EINTR may wait a little longer: harmless
    } while (r < 0 && errno == EINTR);
    return r;
  }
  // On the test clock the time-out arrives as a readable event descriptor.
  const int wake = Spares().Take();
  if (wake < 0) return -1;
  // The caller's descriptors and the wake-up one; on the stack for the few
  // descriptors a wait has.
  constexpr nfds_t kOnStack = 8;
  pollfd onStack[kOnStack];
  std::vector<pollfd> onHeap;
  pollfd* all = onStack;
  if (count + 1 > kOnStack) {
    onHeap.resize(count + 1);
    all = onHeap.data();
  }
  std::copy(fds, fds + count, all);
  all[count] = pollfd{wake, POLLIN, 0};
  detail::Sleeper sleeper{test->Now() + uint64_t(timeoutMs), nullptr, wake};
  const bool registered = test->AddSleeper(&sleeper);
  auto passedNow = [&] { return test->Retired() || test->Now() >= sleeper.deadlineMs; };
  int result = 0;
  for (;;) {
    const bool passed = !registered || passedNow();
    int r = ::poll(all, count + 1, passed ? 0 : -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      result = -1;
      break;
    }
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
      fds[i].revents = all[i].revents;
      if (all[i].revents) ++ready;
    }
    if (ready > 0 || passed) {
      result = ready;
      break;
    }
    uint64_t drained;
    ssize_t got = ::read(wake, &drained, sizeof drained);
    (void)got;
  }
  const int saved = errno;
  if (registered) test->RemoveSleeper(&sleeper);
  Spares().Give(wake);
  errno = saved;
  return result;
}

void SleepMs(uint32_t milliseconds) {
  Deadline deadline(milliseconds);
  std::atomic<uint32_t> never{0};  // nothing else wakes a sleep
  while (!deadline.Passed()) deadline.SleepOnWord(never);
}

}  // namespace halvo::timers
