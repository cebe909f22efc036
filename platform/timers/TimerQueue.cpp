#include "platform/timers/TimerQueue.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <chrono>
#include <vector>

#include "platform/timers/ClockCore.h"

namespace halvo::timers::detail {

namespace {
constexpr uint64_t kNsPerMs = 1000000;
}  // namespace

TimerQueue::TimerQueue(std::string threadName, const TestClockCore* testClock)
    : test_(testClock), threadName_(std::move(threadName)) {
  thread_ = PlatformThread([this] { Loop(); });
  threadId_ = thread_.native_handle();
}

TimerQueue::~TimerQueue() { Shutdown(); }

uint64_t TimerQueue::NowNs() const { return test_ ? test_->Now() * kNsPerMs : MonotonicNs(); }

void TimerQueue::Schedule(const std::shared_ptr<Entry>& entry, uint64_t dueNs) {
  entry->key = {dueNs, ++armed_};
  schedule_.emplace(entry->key, entry);
}

bool TimerQueue::Add(uint32_t id, uint32_t delayMs, uint32_t periodMs, std::function<void(uint32_t)> callback) {
  auto entry = std::make_shared<Entry>();
  entry->id = id;
  entry->periodNs = uint64_t(periodMs) * kNsPerMs;
  entry->callback = std::move(callback);
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stop_) return false;
    entries_[id] = entry;
    Schedule(entry, NowNs() + uint64_t(delayMs) * kNsPerMs);
  }
  changed_.notify_all();
  return true;
}

bool TimerQueue::Cancel(uint32_t id) {
  std::shared_ptr<Entry> entry;  // its callback is destroyed outside the lock
  std::unique_lock<std::mutex> lock(lock_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  entry = std::move(it->second);
  entries_.erase(it);
  schedule_.erase(entry->key);
  // From the callback itself the wait would never end; it finishes on its own.
  if (!OnFiringThread()) done_.wait(lock, [&] { return running_ != id; });
  lock.unlock();
  changed_.notify_all();
  // A test clock's move may be waiting for this very timer to have run: with
  // it gone there may be nothing left for the firing thread to report.
  done_.notify_all();
  return true;
}

void TimerQueue::Shutdown() {
  std::map<uint32_t, std::shared_ptr<Entry>> cancelled;
  {
    std::unique_lock<std::mutex> lock(lock_);
    if (stop_ && !thread_.joinable()) return;
    stop_ = true;
    cancelled.swap(entries_);
    schedule_.clear();
    if (!OnFiringThread()) done_.wait(lock, [&] { return running_ == 0; });
  }
  changed_.notify_all();
  for (const auto& [id, entry] : cancelled) ReleaseTimerId(id);
  if (thread_.joinable()) {
    // A callback that ends the queue cannot wait for its own thread.
    if (OnFiringThread()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void TimerQueue::Poke() {
  { std::lock_guard<std::mutex> guard(lock_); }  // orders the move before the firing thread's next look
  changed_.notify_all();
}

bool TimerQueue::EarliestDue(uint64_t* dueNs) {
  std::lock_guard<std::mutex> guard(lock_);
  if (schedule_.empty()) return false;
  *dueNs = schedule_.begin()->first.first;
  return true;
}

void TimerQueue::WaitIdleAt(uint64_t dueNs) {
  std::unique_lock<std::mutex> lock(lock_);
  done_.wait(lock, [&] {
    return stop_ || (running_ == 0 && (schedule_.empty() || schedule_.begin()->first.first > dueNs));
  });
}

size_t TimerQueue::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  return entries_.size();
}

void TimerQueue::Loop() {
  pthread_setname_np(pthread_self(), threadName_.substr(0, 15).c_str());
  // Woken when due, not up to the default 50 us later: media pacing runs
  // off these ticks. A refusal leaves the default, which still works.
  (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::unique_lock<std::mutex> lock(lock_);
  while (!stop_) {
    if (schedule_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto first = schedule_.begin();
    const uint64_t due = first->first.first;
    const uint64_t now = NowNs();
    if (due > now) {
      if (test_) {
        changed_.wait(lock);  // the test clock moves only when poked
      } else {
        changed_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
      }
      continue;
    }
    std::shared_ptr<Entry> entry = first->second;
    if (entry->periodNs != 0) {
      // Drift-free: the next tick is a whole number of periods after the
      // first, however late this one runs. Ticks missed entirely (the
      // thread was held up for more than a period) are skipped, not bunched.
      uint64_t next = due + entry->periodNs;
      if (next <= now) next = due + ((now - due) / entry->periodNs + 1) * entry->periodNs;
      // The schedule's own node moves to the new time: no allocation a tick.
      auto node = schedule_.extract(first);
      entry->key = node.key() = {next, ++armed_};
      schedule_.insert(std::move(node));
    } else {
      schedule_.erase(first);
    }
    running_ = entry->id;
    lock.unlock();
    entry->callback(entry->id);
    lock.lock();
    running_ = 0;
    bool released = false;
    if (entry->periodNs == 0) {
      auto it = entries_.find(entry->id);
      if (it != entries_.end() && it->second == entry) {
        entries_.erase(it);
        released = true;
      }
    }
    if (released || entry.use_count() == 1) {
      // The callback object goes outside the lock: its captures may cancel timers.
      lock.unlock();
      if (released) ReleaseTimerId(entry->id);
      entry.reset();
      lock.lock();
    }
    done_.notify_all();
  }
  done_.notify_all();
}

}  // namespace halvo::timers::detail
