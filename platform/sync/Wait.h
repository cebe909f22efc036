#pragma once
// Waits on events and threads with a time-out in milliseconds (INFINITE for none).
#include "platform/base/Types.h"
#include "platform/base/WinError.h"

// A macro, because ACE's headers define a placeholder of this name on non-Windows systems.
#ifdef MAXIMUM_WAIT_OBJECTS
#undef MAXIMUM_WAIT_OBJECTS
#endif
#define MAXIMUM_WAIT_OBJECTS 64u

// WAIT_OBJECT_0 when signalled, WAIT_TIMEOUT, or WAIT_FAILED (last error
// ERROR_INVALID_HANDLE) for a handle that is not a live waitable object.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// waitAll FALSE: WAIT_OBJECT_0 + the lowest index of a signalled object (only
// that object's signal is taken). waitAll TRUE: WAIT_OBJECT_0 once all are
// signalled at the same moment (all signals taken together). WAIT_TIMEOUT, or
// WAIT_FAILED for a bad handle, a count of 0 or above MAXIMUM_WAIT_OBJECTS.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

namespace halvo::sync {

// WaitForSingleObject for a signal that is expected very soon: before it
// sleeps, the thread watches the object for up to spinMicroseconds (no spin
// on a single processor). The same results as WaitForSingleObject.
DWORD WaitForSingleObjectSpinning(HANDLE handle, DWORD milliseconds, unsigned spinMicroseconds);

// Spinning only pays when the signalling thread can run at the same time:
// the process may use more than one processor.
bool SpinningHelps();

}  // namespace halvo::sync
