/*
 * Keeps a set of the events now alive and signals a handle by looking it up there first. The
 * constructor and destructor maintain the set under LiveMutex, while each event guards its own
 * flag with mutex_. SignalRegistryEvent takes LiveMutex and then mutex_, so code holding mutex_
 * must not ask for LiveMutex.
 */
#include "platform/registry/RegChangeEvent.h"

#include <chrono>
#include <set>

#include "platform/base/WinError.h"

namespace halvo {
namespace {
// Live events, so that a handle is never dereferenced after its event is gone.
std::mutex& LiveMutex() {
  static std::mutex m;
  return m;
}
std::set<const void*>& LiveEvents() {
  static std::set<const void*> s;
  return s;
}
RegistryEventSignaller g_signaller = nullptr;
}  // namespace

RegChangeEvent::RegChangeEvent(bool manualReset) : manualReset_(manualReset) {
  std::lock_guard<std::mutex> lock(LiveMutex());
  LiveEvents().insert(this);
}

RegChangeEvent::~RegChangeEvent() {
  std::lock_guard<std::mutex> lock(LiveMutex());
  LiveEvents().erase(this);
}

void RegChangeEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_all();
}

void RegChangeEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

bool RegChangeEvent::Wait(DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [this] { return signalled_; };
  if (timeoutMs == INFINITE) {
    cv_.wait(lock, ready);
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return false;
  }
  // Cleared under the lock, so one Set lets one waiter of an auto-reset event through; others
  // woken with it find the flag false and wait on.
  if (!manualReset_) signalled_ = false;
  return true;
}

void SetRegistryEventSignaller(RegistryEventSignaller signaller) {
  std::lock_guard<std::mutex> lock(LiveMutex());
  g_signaller = signaller;
}

void SignalRegistryEvent(HANDLE event) {
  // Signalled under the live-set lock: the event cannot be destroyed meanwhile.
  std::lock_guard<std::mutex> lock(LiveMutex());
  if (LiveEvents().count(event)) {
    static_cast<RegChangeEvent*>(event)->Set();
  } else if (g_signaller) {
    // LiveMutex is still held here, so a signaller that creates or destroys a RegChangeEvent would
    // deadlock.
    g_signaller(event);
  }
}

}  // namespace halvo
