#pragma once
// The host's own thread for work the service does apart from the provider's
// callbacks (creating announced devices). Work queued after Stop is dropped.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/base/PlatformThread.h"

namespace halvo::tapi {

class ServiceThread {
 public:
  ServiceThread() = default;
  ~ServiceThread() { Stop(); }
  ServiceThread(const ServiceThread&) = delete;
  ServiceThread& operator=(const ServiceThread&) = delete;

  void Start();
  // False when the thread is not running (the work is dropped).
  bool Post(std::function<void()> work);
  // Finishes the work item in progress, drops the rest and joins the thread.
  // Returns how many items were dropped.
  size_t Stop();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
  bool stopping_ = false;
  PlatformThread thread_;
};

}  // namespace halvo::tapi
