/*
 * Runs the tick on a thread of its own at fixed times counted from the start, until the destructor
 * sets the stop flag under the mutex, wakes the thread and joins it.
 */
#include "tools/halvo-tapi/ProgressTicker.h"

#include <pthread.h>

namespace halvo::tapitool {

ProgressTicker::ProgressTicker(std::chrono::milliseconds interval, Tick tick) {
  if (interval.count() <= 0) return;
  thread_ = std::thread([this, interval, tick = std::move(tick)] {
    pthread_setname_np(pthread_self(), "tapi-progress");
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    for (auto next = start + interval;; next += interval) {
      if (stop_.wait_until(lock, next, [this] { return stopping_; })) return;
      // Unlocked while the tick runs, so that the destructor can set the flag meanwhile.
      lock.unlock();
      tick(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
      lock.lock();
    }
  });
}

ProgressTicker::~ProgressTicker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace halvo::tapitool
