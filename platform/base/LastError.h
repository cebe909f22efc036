#pragma once
// The per-thread last error of the Windows platform.
#include "platform/base/Types.h"

DWORD GetLastError();
void SetLastError(DWORD error);

// Maps an errno value to the nearest Windows error number.
DWORD WinErrorFromErrno(int err);
