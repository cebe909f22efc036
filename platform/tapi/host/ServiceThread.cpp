#include "platform/tapi/host/ServiceThread.h"

#include <pthread.h>

namespace halvo::tapi {

void ServiceThread::Start() {
  std::lock_guard lock(mutex_);
  if (running_) return;
  running_ = true;
  stopping_ = false;
  thread_ = PlatformThread([this] { Run(); });
}

bool ServiceThread::Post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (!running_ || stopping_) return false;
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
  return true;
}

size_t ServiceThread::Stop() {
  PlatformThread thread;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return 0;
    stopping_ = true;
    thread = std::move(thread_);
  }
  wake_.notify_one();
  thread.join();
  std::lock_guard lock(mutex_);
  const size_t dropped = queue_.size();
  queue_.clear();
  running_ = false;
  return dropped;
}

void ServiceThread::Run() {
  pthread_setname_np(pthread_self(), "tapi-service");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work();
    lock.lock();
  }
}

}  // namespace halvo::tapi
