#include "platform/registry/RegistryNotifier.h"
#include "platform/registry/ProcessId.h"

#include <unistd.h>

#include <chrono>

#include "platform/registry/RegChangeEvent.h"

namespace halvo::registry {
namespace {
constexpr auto kPollInterval = std::chrono::milliseconds(50);

bool StampDiffers(const ChangeStamp& a, const ChangeStamp& b, DWORD filter) {
  return ((filter & REG_NOTIFY_CHANGE_NAME) && a.names != b.names) ||
         ((filter & REG_NOTIFY_CHANGE_LAST_SET) && a.values != b.values);
}
}  // namespace

Notifier::Notifier() : pid_(ProcessId()) {}

namespace {

// One notifier per process: after fork the child gets its own and leaves the
// parent's (whose thread does not exist in the child) untouched.
std::mutex g_NotifierMutex;
Notifier* g_Notifier = nullptr;

}  // namespace

Notifier& Notifier::Instance() {
  struct StopAtExit {
    ~StopAtExit() {
      if (g_Notifier && g_Notifier->pid_ == ProcessId()) g_Notifier->Stop();
    }
  };
  static StopAtExit stopAtExit;
  std::lock_guard<std::mutex> lock(g_NotifierMutex);
  if (!g_Notifier || g_Notifier->pid_ != ProcessId()) g_Notifier = new Notifier();
  return *g_Notifier;
}

void Notifier::ReleaseInstance() {
  std::lock_guard<std::mutex> lock(g_NotifierMutex);
  if (g_Notifier && g_Notifier->pid_ == ProcessId()) {
    g_Notifier->Stop();
    delete g_Notifier;
  }
  g_Notifier = nullptr;
}

bool Notifier::HasChanged(const Entry& e) {
  ChangeStamp now;
  if (e.key.store->GetChangeStamp(e.key.key, e.subtree, &now) != ERROR_SUCCESS) return true;  // deleted
  return StampDiffers(e.stamp, now, e.filter);
}

LONG Notifier::Watch(HKEY handle, const KeyHandle& key, bool subtree, DWORD filter, HANDLE event) {
  Entry e{handle, key, subtree, filter, {}, event};
  LONG r = key.store->GetChangeStamp(key.key, subtree, &e.stamp);
  if (r != ERROR_SUCCESS) return r;
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(e));
  if (!running_) {
    // A thread that found no work has finished (or is about to); reap it.
    if (thread_.joinable()) thread_.join();
    stop_ = false;
    running_ = true;
    thread_ = std::thread([this] { Run(); });
  }
  return ERROR_SUCCESS;
}

void Notifier::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (entries_.empty()) break;
    std::vector<Entry> snapshot = entries_;
    lock.unlock();
    std::vector<HKEY> fired;
    std::vector<HANDLE> events;
    for (const Entry& e : snapshot) {
      if (HasChanged(e)) {
        fired.push_back(e.handle);
        events.push_back(e.event);
      }
    }
    lock.lock();
    for (size_t i = 0; i < fired.size(); ++i) {
      // Only entries still registered fire (a closed handle has signalled already).
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->handle == fired[i] && it->event == events[i]) {
          entries_.erase(it);
          SignalRegistryEvent(events[i]);
          break;
        }
      }
    }
    if (entries_.empty()) break;
    cv_.wait_for(lock, kPollInterval, [this] { return stop_; });
  }
  running_ = false;
}

LONG Notifier::WaitForChange(HKEY handle, const KeyHandle& key, bool subtree, DWORD filter) {
  Entry e{handle, key, subtree, filter, {}, nullptr};
  LONG r = key.store->GetChangeStamp(key.key, subtree, &e.stamp);
  if (r != ERROR_SUCCESS) return r;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++synchronousWaits_;
    synchronousWaitsChanged_.notify_all();
  }
  while (!HasChanged(e)) {
    std::this_thread::sleep_for(kPollInterval);
    KeyHandle still;
    if (ResolveHandle(handle, &still) != ERROR_SUCCESS) break;  // closed meanwhile
  }
  std::lock_guard<std::mutex> lock(mutex_);
  --synchronousWaits_;
  return ERROR_SUCCESS;
}

bool Notifier::AwaitSynchronousWaits(size_t count, std::chrono::milliseconds guard) {
  std::unique_lock<std::mutex> lock(mutex_);
  return synchronousWaitsChanged_.wait_for(lock, guard, [&] { return synchronousWaits_ >= count; });
}

void Notifier::HandleClosed(HKEY handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->handle == handle) {
      SignalRegistryEvent(it->event);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void Notifier::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

}  // namespace halvo::registry
