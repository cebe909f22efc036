#pragma once
// Millisecond tick counts from a monotonic clock.
#include "platform/base/Types.h"

// Milliseconds since an arbitrary start; wraps after about 49.7 days like the original.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// Sleeps the calling thread for the given number of milliseconds.
void Sleep(DWORD milliseconds);

namespace halvo {
// Where the tick count and Sleep take their time from. The timers library
// installs its clock here, so that a test clock governs both; without one
// they read the monotonic clock.
struct TickSource {
  ULONGLONG (*now)();
  void (*sleep)(DWORD milliseconds);
};
// A null source restores the monotonic clock. The functions must stay
// callable for the life of the process (a reader may still hold them).
void SetTickSource(const TickSource* source);
}  // namespace halvo
