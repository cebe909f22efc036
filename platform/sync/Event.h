#pragma once
// Manual- and auto-reset events of one process.
#include "platform/base/Types.h"
#include "platform/sync/KernelObject.h"

// A manual-reset event stays signalled until ResetEvent and releases every
// waiter; an auto-reset event releases exactly one waiter and clears itself.
// Security attributes are ignored; named events are not supported here
// (a non-null name fails with ERROR_NOT_SUPPORTED).
HANDLE CreateEventA(void* securityAttributes, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

namespace halvo::sync {
class WakeBatch;
// SetEvent whose wake-ups are left in the batch: the event is signalled at
// once, the waiting threads are woken when the caller flushes (or destroys)
// the batch, typically after it has released a lock that they would want.
BOOL SetEventWakingLater(HANDLE event, WakeBatch& wakes);
}  // namespace halvo::sync
