#pragma once
// A set of timers firing on one named thread, on the monotonic clock or on
// a test clock. Not for use outside platform/timers (Timer.h is the API).
#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/base/PlatformThread.h"

namespace halvo::timers::detail {

class TestClockCore;

class TimerQueue {
 public:
  // testClock null: the monotonic clock. The test clock outlives the queue.
  TimerQueue(std::string threadName, const TestClockCore* testClock);
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // periodMs 0: one-shot. False once the queue has been shut down.
  bool Add(uint32_t id, uint32_t delayMs, uint32_t periodMs, std::function<void(uint32_t)> callback);
  // False when the id is not armed here. When it returns true the callback
  // is not running and will not run again, unless it was called from the
  // callback itself, which then finishes on its own.
  bool Cancel(uint32_t id);
  // Cancels every timer, waits for a running callback and joins the thread.
  void Shutdown();

  // The test clock moved.
  void Poke();
  // The earliest due time in nanoseconds on the queue's clock.
  bool EarliestDue(uint64_t* dueNs);
  // Waits until nothing due at or before dueNs is left to run or running.
  void WaitIdleAt(uint64_t dueNs);
  size_t Count();
  bool OnFiringThread() const { return pthread_equal(pthread_self(), threadId_) != 0; }

 private:
  struct Entry {
    uint32_t id;
    uint64_t periodNs;
    std::pair<uint64_t, uint64_t> key;  // due time, arming order
    std::function<void(uint32_t)> callback;
  };
  uint64_t NowNs() const;
  void Loop();
  void Schedule(const std::shared_ptr<Entry>& entry, uint64_t dueNs);

  const TestClockCore* test_;
  std::string threadName_;
  std::mutex lock_;
  std::condition_variable changed_;  // wakes the firing thread
  std::condition_variable done_;     // a callback has returned
  std::map<uint32_t, std::shared_ptr<Entry>> entries_;
  std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<Entry>> schedule_;
  uint64_t armed_ = 0;
  uint32_t running_ = 0;
  bool stop_ = false;
  PlatformThread thread_;
  pthread_t threadId_{};
};

// Forgets a timer id once its one-shot has fired (Timer.cpp keeps the ids).
void ReleaseTimerId(uint32_t id);

}  // namespace halvo::timers::detail
