#pragma once
// Millisecond tick counts from a monotonic clock.
#include "platform/base/Types.h"

// Milliseconds since an arbitrary start; wraps after about 49.7 days like the original.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// Sleeps the calling thread for the given number of milliseconds.
void Sleep(DWORD milliseconds);
