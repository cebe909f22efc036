#pragma once
// The exported process-wide gLock mutex (used by callers and the worker-thread class).
#include "rovido/base/Export.h"

class clMutex;
// The gLock mutex itself.
clMutex& RtpGLockMutex();

extern "C" {
// Acquires without limit; the depth before this acquisition (0 also on failure).
ROVIDO_API int gLock();
// Acquires within ms; the new depth, 0 on failure or time-out.
ROVIDO_API int gTryToLock(int ms);
// Releases once, then on down to depth (a depth of 0 or below: once only); returns depth.
ROVIDO_API int gUnlock(int depth);
// The current depth; releases nothing.
ROVIDO_API int gRelease();
// Returns depth; acquires nothing.
ROVIDO_API int gRestore(int depth);
}
