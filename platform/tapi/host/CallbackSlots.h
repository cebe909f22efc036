#pragma once
// The procedures a host hands to its provider. The service-provider interface
// passes no context with a callback, so each host takes a slot of its own and
// gets procedures that lead to it alone: several hosts (instances) in one
// process are told apart exactly, even for a completion of an unknown id.
#include <cstddef>

#include "platform/base/Types.h"
#include "platform/tapi/Tspi.h"

namespace halvo::tapi {

class CallbackSink {
 public:
  virtual void OnCompletion(DRV_REQUESTID id, LONG result) = 0;
  virtual void OnLineEvent(HTAPILINE line, HTAPICALL call, DWORD message, DWORD_PTR p1, DWORD_PTR p2,
                           DWORD_PTR p3) = 0;
  virtual void OnPhoneEvent(HTAPIPHONE phone, DWORD message, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) = 0;

 protected:
  ~CallbackSink() = default;
};

struct SlotProcedures {
  ASYNC_COMPLETION completion = nullptr;
  LINEEVENT lineEvent = nullptr;
  PHONEEVENT phoneEvent = nullptr;
};

inline constexpr size_t kCallbackSlots = 32;

// A free slot for sink, or -1 when every slot is taken.
int ClaimCallbackSlot(CallbackSink* sink);
// Frees the slot after any callback running through it has returned; later
// callbacks through its procedures are counted as orphans.
void ReleaseCallbackSlot(int slot);
SlotProcedures ProceduresOfSlot(int slot);
// Callbacks that arrived through a released slot, since the process started.
unsigned long OrphanCallbacks();

}  // namespace halvo::tapi
