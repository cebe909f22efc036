#include "platform/timers/Timer.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/timers/ClockCore.h"
#include "platform/timers/TimerQueue.h"

namespace halvo::timers {

namespace detail {
namespace {

struct TimerIds {
  std::mutex lock;
  uint32_t last = 0;
  std::unordered_map<uint32_t, std::weak_ptr<TimerQueue>> queues;
};

// Made on first use and never destroyed (timers may be cancelled from static
// destructors), except by a library's copy of this code as it unloads.
std::atomic<TimerIds*> g_Ids{nullptr};

TimerIds& Ids() {
  TimerIds* ids = g_Ids.load(std::memory_order_acquire);
  if (ids) return *ids;
  auto* made = new TimerIds;
  if (g_Ids.compare_exchange_strong(ids, made, std::memory_order_acq_rel)) return *made;
  delete made;
  return *ids;
}

// The queue of the monotonic clock, started with the first timer and shut
// down (its thread joined) when the process exits or the library unloads.
struct RealQueue {
  std::mutex lock;
  std::shared_ptr<TimerQueue> queue;
  bool closed = false;
  ~RealQueue() {
    std::shared_ptr<TimerQueue> ending;
    {
      std::lock_guard<std::mutex> guard(lock);
      closed = true;
      ending = queue;
    }
    if (ending) ending->Shutdown();
  }
};

std::shared_ptr<TimerQueue> MonotonicQueue() {
  static RealQueue real;
  std::lock_guard<std::mutex> guard(real.lock);
  if (real.closed) return nullptr;
  if (!real.queue) real.queue = std::make_shared<TimerQueue>("halvo-timers", nullptr);
  return real.queue;
}

uint32_t AllocateId(const std::shared_ptr<TimerQueue>& queue) {
  TimerIds& ids = Ids();
  std::lock_guard<std::mutex> guard(ids.lock);
  do {
    ++ids.last;
  } while (ids.last == 0 || ids.queues.count(ids.last) != 0);
  ids.queues[ids.last] = queue;
  return ids.last;
}

// A timer on the clock in force: first tick delayMs from now, then every periodMs (0: once).
uint32_t Arm(uint32_t delayMs, uint32_t periodMs, std::function<void(uint32_t)> callback) {
  if (!callback) return 0;
  std::shared_ptr<TimerQueue> queue;
  if (auto test = InstalledTestClock()) {
    queue = test->timers;
  } else {
    queue = MonotonicQueue();
  }
  if (!queue) return 0;
  const uint32_t id = AllocateId(queue);
  if (!queue->Add(id, delayMs, periodMs, std::move(callback))) {
    ReleaseTimerId(id);
    return 0;
  }
  return id;
}

}  // namespace

void ReleaseTimerIds() {
  TimerIds* ids = g_Ids.exchange(nullptr, std::memory_order_acq_rel);
  if (!ids) return;
  // Taking the lock once orders the release after every earlier use.
  { std::lock_guard<std::mutex> guard(ids->lock); }
  delete ids;
}

void ReleaseTimerId(uint32_t id) {
  TimerIds& ids = Ids();
  std::lock_guard<std::mutex> guard(ids.lock);
  ids.queues.erase(id);
}

}  // namespace detail

uint32_t StartTimer(uint32_t delayMs, TimerKind kind, std::function<void()> callback) {
  if (!callback) return 0;
  return StartTimerWithId(delayMs, kind, [callback = std::move(callback)](uint32_t) { callback(); });
}

uint32_t StartTimerWithId(uint32_t delayMs, TimerKind kind, std::function<void(uint32_t)> callback) {
  if (kind == TimerKind::Periodic) return StartPeriodicTimerWithId(delayMs, delayMs, std::move(callback));
  return detail::Arm(delayMs, 0, std::move(callback));
}

uint32_t StartPeriodicTimerWithId(uint32_t firstDelayMs, uint32_t periodMs, std::function<void(uint32_t)> callback) {
  if (periodMs == 0) return 0;
  return detail::Arm(firstDelayMs, periodMs, std::move(callback));
}

bool CancelTimer(uint32_t id) {
  std::shared_ptr<detail::TimerQueue> queue;
  {
    detail::TimerIds& ids = detail::Ids();
    std::lock_guard<std::mutex> guard(ids.lock);
    auto it = ids.queues.find(id);
    if (it == ids.queues.end()) return false;
    queue = it->second.lock();
  }
  if (!queue || !queue->Cancel(id)) return false;
  detail::ReleaseTimerId(id);
  return true;
}

}  // namespace halvo::timers
