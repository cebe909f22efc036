#pragma once
// Change notification. Writers of any process record a sequence number on
// the changed key and its ancestors (RegistryStore); watchers compare those
// numbers with what they saw when they registered. Asynchronous watches are
// checked by one thread per process, which runs only while watches exist.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/registry/RegistryHandles.h"

namespace halvo::registry {

class Notifier {
 public:
  static Notifier& Instance();
  // Stops and frees this process's notifier (a later Instance makes a new one).
  static void ReleaseInstance();

  // Signals event once when the key changes as the filter says, or when the
  // handle is closed.
  LONG Watch(HKEY handle, const KeyHandle& key, bool subtree, DWORD filter, HANDLE event);
  // Returns once the key changes (or is deleted, or the handle is closed).
  LONG WaitForChange(HKEY handle, const KeyHandle& key, bool subtree, DWORD filter);
  void HandleClosed(HKEY handle);
  // Waits until at least count synchronous waits have taken their starting
  // point (so that a change made from then on ends them); false after guard.
  bool AwaitSynchronousWaits(size_t count, std::chrono::milliseconds guard);
  // Stops and joins the polling thread.
  void Stop();

 private:
  struct Entry {
    HKEY handle;
    KeyHandle key;
    bool subtree;
    DWORD filter;
    ChangeStamp stamp;
    HANDLE event;
  };
  Notifier();
  void Run();
  static bool HasChanged(const Entry& e);

  const pid_t pid_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Entry> entries_;
  std::thread thread_;
  bool running_ = false;
  bool stop_ = false;
  size_t synchronousWaits_ = 0;
  std::condition_variable synchronousWaitsChanged_;
};

}  // namespace halvo::registry
