/*
 * Runs queued work one item at a time on a single thread. Post queues an item under the mutex and
 * wakes Run, which executes it unlocked, so the item may itself call Post or Stop. Stop empties
 * the queue and waits for the running item, and End then joins the thread.
 */
#include "platform/tapi/host/ServiceThread.h"

#include <pthread.h>

namespace halvo::tapi {

void ServiceThread::LaunchLocked() {
  if (thread_.joinable()) return;
  ending_ = false;
  thread_ = PlatformThread([this] { Run(); });
}

void ServiceThread::Launch() {
  std::lock_guard lock(mutex_);
  LaunchLocked();
}

void ServiceThread::Start() {
  std::lock_guard lock(mutex_);
  LaunchLocked();
  accepting_ = true;
}

bool ServiceThread::Post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (!accepting_) return false;
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
  return true;
}

size_t ServiceThread::Stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::unique_lock lock(mutex_);
    if (!accepting_) return 0;
    accepting_ = false;
    // The local outlives the locked block, so the captures of dropped items are destroyed after
    // the mutex is released.
    dropped.swap(queue_);
    // The item in progress ends first (unless it is the one stopping).
    if (!thread_.IsCurrent()) idle_.wait(lock, [this] { return !busy_; });
  }
  return dropped.size();
}

void ServiceThread::End() {
  Stop();
  PlatformThread thread;
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    ending_ = true;
    // Moved out to be joined without the lock, which Run needs to see ending_ and return.
    thread = std::move(thread_);
  }
  wake_.notify_one();
  thread.join();
}

void ServiceThread::Run() {
  pthread_setname_np(pthread_self(), "tapi-service");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
    if (ending_) return;
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    work();
    // Frees the captures while busy_ is still set, so a Stop waiting on idle_ waits for their
    // destructors too.
    work = nullptr;
    lock.lock();
    busy_ = false;
    idle_.notify_all();
  }
}

}  // namespace halvo::tapi
