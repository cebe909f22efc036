#pragma once
// What a line reads from an application's LINECALLPARAMS: every offset and
// size is checked against dwTotalSize, with arithmetic that cannot wrap,
// before a byte is read. The structure's buffer is dwTotalSize bytes long.
#include "platform/base/Types.h"
#include "platform/tapi/CallStructs.h"
#include "provider/foundation/ExtVersions.h"

// The lowest extension version that may carry a feature priority.
inline constexpr DWORD kFeaturePriorityMinVersion = kExtVersion8_1;

// The feature priority of the call parameters (1 when they carry none), or
// the LINEERR_ that refuses the call: an area outside the structure or too
// short for a DWORD, a version below kFeaturePriorityMinVersion, a value
// outside 1..3.
LONG ReadFeaturePriority(const LINECALLPARAMS& params, DWORD extVersion, DWORD* priority);
// True when the structure is long enough to hold dwNoAnswerTimeout.
bool HasNoAnswerTimeout(const LINECALLPARAMS& params);
