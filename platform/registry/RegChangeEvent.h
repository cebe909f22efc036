#pragma once
// A small waitable event for registry change notifications, usable before a
// general event facility exists. Its Handle() is what RegNotifyChangeKeyValue
// expects; other event kinds can be served by installing a signaller.
#include <condition_variable>
#include <mutex>

#include "platform/base/Types.h"

namespace halvo {

class RegChangeEvent {
 public:
  explicit RegChangeEvent(bool manualReset = false);
  ~RegChangeEvent();
  RegChangeEvent(const RegChangeEvent&) = delete;
  RegChangeEvent& operator=(const RegChangeEvent&) = delete;

  HANDLE Handle() { return this; }
  void Set();
  void Reset();
  // True when the event was signalled within timeoutMs (INFINITE waits for ever).
  // An auto-reset event is reset by a successful wait.
  bool Wait(DWORD timeoutMs);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
  bool manualReset_;
};

// Called for an event handle that is not a live RegChangeEvent (for example an
// event of the general event facility). Installing null removes it.
using RegistryEventSignaller = void (*)(HANDLE event);
void SetRegistryEventSignaller(RegistryEventSignaller signaller);

// Signals hEvent: a live RegChangeEvent directly, anything else through the
// installed signaller; a handle that neither knows is ignored.
void SignalRegistryEvent(HANDLE event);

}  // namespace halvo
