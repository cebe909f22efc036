#pragma once
// What the session's threads (connect, receive, heartbeat) share: the body
// of a thread entry that runs its loop between the provider's thread hooks,
// and the join of a thread with its trace lines.
#include <cctype>
#include <cstdint>
#include <string>

#include "platform/base/Types.h"
#include "platform/sync/KernelObject.h"
#include "platform/sync/Wait.h"
#include "provider/trace/OVQScope.h"

// Checks the entry's parameter and owner, then runs loop() between the
// owner's ThreadEntryHook and ThreadExitHook; an exception from any of them
// is traced and goes no further. loopName is the loop's name with its
// brackets ("receiveLoop()"); exitingText the last line of the thread.
template <class Owner, class Loop>
DWORD RunSessionThread(OVQScope& scope, const void* self, Owner* owner, const char* loopName,
                       bool traceReturn, const char* exitingText, Loop&& loop) {
  if (!self) {
    scope.Error("Invalid thread input parameter (=NULL)");
    return 0;
  }
  if (!owner) {
    scope.Error("CtiInterface object pointer is NULL!");
    return 0;
  }
  void* hooks = nullptr;
  try {
    hooks = owner->ThreadEntryHook();
  } catch (...) {
    scope.Error("Exception caught in ThreadEntryHook()");
  }
  try {
    loop();
    if (traceReturn) scope.Trace(halvo::trace::kLevelDetailed, "%s returned.", loopName);
  } catch (...) {
    scope.Error("Exception caught in %s", loopName);
  }
  try {
    if (hooks) {
      owner->ThreadExitHook(hooks);
    } else {
      scope.Trace(halvo::trace::kLevelDetailed, "ThreadExitHook() skipped due to invalid hThreadHooks handle (=0)");
    }
  } catch (...) {
    scope.Error("Exception caught in ThreadExitHook()");
  }
  scope.Trace(halvo::trace::kLevelDetailed, "%s", exitingText);
  return 0;
}

// Waits for the thread without a time-out and closes its handle, tracing
// "Joining <kind> thread: ..." and "<Kind> thread exited: ..."; then clears
// the handle and the id. Does nothing without a handle.
inline void JoinSessionThread(OVQScope& scope, const char* kind, HANDLE& thread, DWORD& threadId) {
  if (!thread) return;
  std::string capitalised(kind);
  if (!capitalised.empty()) capitalised[0] = char(std::toupper(static_cast<unsigned char>(capitalised[0])));
  const int handleNumber = int(reinterpret_cast<uintptr_t>(thread));
  scope.Trace(halvo::trace::kLevelDetailed, "Joining %s thread: threadHandle=%d threadId=%d", kind, handleNumber, int(threadId));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  scope.Trace(halvo::trace::kLevelDetailed, "%s thread exited: threadHandle=%d threadId=%d", capitalised.c_str(), handleNumber,
              int(threadId));
  thread = nullptr;
  threadId = 0;
}
