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
