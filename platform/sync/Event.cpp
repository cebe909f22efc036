#include "platform/sync/Event.h"

#include <memory>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"
#include "platform/sync/Waitable.h"

namespace {

class Event final : public halvo::sync::Waitable {
 public:
  Event(bool manualReset, bool signaled) : manualReset_(manualReset), signaled_(signaled) {}

  bool IsSignaledLocked() const override { return signaled_; }
  void ConsumeLocked() override {
    if (!manualReset_) signaled_ = false;
  }
  void SetLocked(bool signaled, halvo::sync::WakeBatch& wakes) {
    signaled_ = signaled;
    if (signaled) WakeWaitersLocked(wakes);
  }

 private:
  const bool manualReset_;
  bool signaled_;
};

BOOL SetState(HANDLE handle, bool signaled, halvo::sync::WakeBatch& wakes) {
  auto event = halvo::sync::LookupHandleAs<Event>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(halvo::sync::WaitLock());
  event->SetLocked(signaled, wakes);
  return TRUE;
}

BOOL SetState(HANDLE handle, bool signaled) {
  halvo::sync::WakeBatch wakes;  // flushed after the lock is released
  return SetState(handle, signaled, wakes);
}

}  // namespace

HANDLE CreateEventA(void* /*securityAttributes*/, BOOL manualReset, BOOL initialState, const char* name) {
  if (name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return halvo::sync::RegisterHandle(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) { return SetState(event, true); }
BOOL halvo::sync::SetEventWakingLater(HANDLE event, WakeBatch& wakes) { return SetState(event, true, wakes); }
BOOL ResetEvent(HANDLE event) { return SetState(event, false); }
