#include "platform/sync/Wait.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "platform/base/CpuRelax.h"
#include "platform/base/LastError.h"
#include "platform/timers/Clock.h"
#include "platform/sync/Waitable.h"

namespace halvo::sync {

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

void FutexWake(std::atomic<uint32_t>* word) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

bool SpinningHelps() {
  static const bool helps = [] {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) return CPU_COUNT(&cpus) > 1;
    return ::sysconf(_SC_NPROCESSORS_ONLN) > 1;
  }();
  return helps;
}

namespace {
// Never destroyed at exit: objects may be signalled from static destructors.
std::atomic<std::mutex*> g_WaitLock{nullptr};
}  // namespace

std::mutex& WaitLock() {
  std::mutex* lock = g_WaitLock.load(std::memory_order_acquire);
  if (lock) return *lock;
  auto* made = new std::mutex;
  if (g_WaitLock.compare_exchange_strong(lock, made, std::memory_order_acq_rel)) return *made;
  delete made;
  return *lock;
}

void ReleaseWaitLock() {
  std::mutex* lock = g_WaitLock.exchange(nullptr, std::memory_order_acq_rel);
  if (!lock) return;
  // Taking the lock once orders the release after every earlier use.
  { std::lock_guard<std::mutex> guard(*lock); }
  delete lock;
}

void WakeBatch::Add(std::atomic<uint32_t>* word) {
  if (count_ < kInline) {
    inline_[count_++] = word;
  } else {
    more_.push_back(word);
  }
}

void WakeBatch::Flush() {
  for (size_t i = 0; i < count_; ++i) FutexWake(inline_[i]);
  for (auto* word : more_) FutexWake(word);
  count_ = 0;
  more_.clear();
}

void Waitable::RemoveWaiterLocked(Waiter* waiter) {
  if (first_ == waiter) first_ = nullptr;
  more_.erase(std::remove(more_.begin(), more_.end(), waiter), more_.end());
}

void Waitable::WakeWaitersLocked(WakeBatch& wakes) {
  signalCount_.fetch_add(1, std::memory_order_release);
  // A waiter already marked is awake or about to be: one wake is enough.
  auto wake = [&](Waiter* waiter) {
    if (waiter->woken.exchange(1, std::memory_order_acq_rel) == 0) wakes.Add(&waiter->woken);
  };
  if (first_ != nullptr) wake(first_);
  for (Waiter* waiter : more_) wake(waiter);
}

}  // namespace halvo::sync

using halvo::sync::Waitable;

namespace {

// Index of the satisfied object (all objects: 0), or -1 when the wait must go on.
// The objects of one wait, on the waiting thread's stack: a wait allocates nothing.
using WaitObjects = std::span<const std::shared_ptr<Waitable>>;

int TrySatisfyLocked(WaitObjects objects, bool waitAll) {
  if (waitAll) {
    for (const auto& object : objects)
      if (!object->IsSignaledLocked()) return -1;
    for (const auto& object : objects) object->ConsumeLocked();
    return 0;
  }
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i]->IsSignaledLocked()) {
      objects[i]->ConsumeLocked();
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The objects of one wait, kept alive for its length. Room for the most a
// wait may name, but only those named are built and destroyed: most waits
// name one.
class HeldObjects {
 public:
  HeldObjects() = default;
  HeldObjects(const HeldObjects&) = delete;
  HeldObjects& operator=(const HeldObjects&) = delete;
  ~HeldObjects() { std::destroy_n(Slots(), count_); }

  // False, holding nothing more, when object is null.
  bool Add(std::shared_ptr<Waitable> object) {
    if (!object) return false;
    std::construct_at(Slots() + count_, std::move(object));
    ++count_;
    return true;
  }
  WaitObjects Objects() { return WaitObjects(Slots(), count_); }

 private:
  using Held = std::shared_ptr<Waitable>;
  Held* Slots() { return std::launder(reinterpret_cast<Held*>(storage_)); }

  alignas(Held) std::byte storage_[sizeof(Held) * MAXIMUM_WAIT_OBJECTS];
  size_t count_ = 0;
};

uint32_t SignalCounts(WaitObjects objects) {
  uint32_t sum = 0;
  for (const auto& object : objects) sum += object->SignalCount();
  return sum;
}

DWORD WaitForObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, unsigned spinMicroseconds) {
  using halvo::sync::Clock;
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  HeldObjects held;
  for (DWORD i = 0; i < count; ++i) {
    if (!held.Add(halvo::sync::LookupHandleAs<Waitable>(handles[i]))) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  const WaitObjects objects = held.Objects();

  // On the process clock: under a test clock the wait times out only when
  // the test moves that clock past the deadline.
  const halvo::timers::Deadline deadline(milliseconds);
  const Clock::time_point start = Clock::now();
  std::unique_lock<std::mutex> lock(halvo::sync::WaitLock());
  int index = TrySatisfyLocked(objects, waitAll);
  if (index >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(index);
  if (milliseconds == 0) return WAIT_TIMEOUT;

  if (spinMicroseconds != 0 && halvo::sync::SpinningHelps()) {
    // A signal expected within microseconds costs less to watch for than a
    // sleep and a wake-up. The counts are read without the lock; the signal
    // itself is taken under it.
    const uint32_t seen = SignalCounts(objects);
    const uint64_t spinUs = std::min<uint64_t>(spinMicroseconds, uint64_t(deadline.RemainingMs()) * 1000);
    const Clock::time_point spinEnd = start + std::chrono::microseconds(spinUs);
    lock.unlock();
    while (SignalCounts(objects) == seen && Clock::now() < spinEnd) halvo::CpuRelax();
    lock.lock();
    index = TrySatisfyLocked(objects, waitAll);
    if (index >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(index);
  }

  halvo::sync::Waiter waiter;
  for (const auto& object : objects) object->AddWaiterLocked(&waiter);
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    if (deadline.Passed()) break;
    // Cleared under the lock: any signal from here on sets it again.
    waiter.woken.store(0, std::memory_order_relaxed);
    lock.unlock();
    deadline.SleepOnWord(waiter.woken);
    lock.lock();
    index = TrySatisfyLocked(objects, waitAll);
    if (index >= 0) {
      result = WAIT_OBJECT_0 + static_cast<DWORD>(index);
      break;
    }
  }
  for (const auto& object : objects) object->RemoveWaiterLocked(&waiter);
  return result;
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  return WaitForObjects(count, handles, waitAll != FALSE, milliseconds, 0);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForObjects(1, &handle, false, milliseconds, 0);
}

namespace halvo::sync {

DWORD WaitForSingleObjectSpinning(HANDLE handle, DWORD milliseconds, unsigned spinMicroseconds) {
  return WaitForObjects(1, &handle, false, milliseconds, spinMicroseconds);
}

}  // namespace halvo::sync
