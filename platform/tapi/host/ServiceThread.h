#pragma once
// The host's own thread for work the service does apart from the provider's
// callbacks (creating announced devices). It takes work between Start and
// Stop; work queued outside that is dropped. The thread itself lives from
// its first Start (or Launch) to End, across the provider's restarts, as the
// service's threads do: a provider start does not pay for creating it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/base/PlatformThread.h"

namespace halvo::tapi {

class ServiceThread {
 public:
  ServiceThread() = default;
  ~ServiceThread() { End(); }
  ServiceThread(const ServiceThread&) = delete;
  ServiceThread& operator=(const ServiceThread&) = delete;

  // Creates the thread, if it is not there yet, without taking work.
  void Launch();
  // Takes work from now on (creating the thread first if need be).
  void Start();
  // False when the thread takes no work (the work is dropped).
  bool Post(std::function<void()> work);
  // Takes no more work: finishes the item in progress, drops the rest.
  // Returns how many items were dropped. The thread stays for the next Start.
  size_t Stop();
  // Stops, then ends and joins the thread.
  void End();

 private:
  void LaunchLocked();
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  bool accepting_ = false;
  bool busy_ = false;     // an item runs outside the lock
  bool ending_ = false;
  PlatformThread thread_;
};

}  // namespace halvo::tapi
