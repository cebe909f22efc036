/*
 * Reads the optional feature priority out of a call's device-specific area, and tests whether the
 * structure is long enough for its no-answer time-out.
 */
#include "provider/lines/CallParamsCheck.h"

#include <cstddef>
#include <cstring>

#include "platform/tapi/LineErr.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/lines/LineTrace.h"

// The priority is set to 1 before the first check, so an absent area succeeds with 1 and a refused
// call leaves 1 behind. The version is checked only once an area is present, so callers without
// one pass at any version.
LONG ReadFeaturePriority(const LINECALLPARAMS& params, DWORD extVersion, DWORD* priority) {
  OVQScope scope("CQuenfelTSPLine::MakeCall()", kCategoryGeneral);
  *priority = 1;
  const size_t fieldsEnd = offsetof(LINECALLPARAMS, dwDevSpecificOffset) + sizeof(DWORD);
  // An older, shorter structure has no device-specific area.
  if (params.dwTotalSize < fieldsEnd) return 0;
  if (params.dwDevSpecificOffset == 0 || params.dwDevSpecificSize == 0) return 0;
  // The sum needs 64 bits: offset 0xFFFFFFF0 with size 0x20 gives 0x100000010 and is refused,
  // where 32 bits would wrap to 0x10 and pass.
  const uint64_t end = uint64_t(params.dwDevSpecificOffset) + params.dwDevSpecificSize;
  if (params.dwDevSpecificOffset < fieldsEnd || end > params.dwTotalSize) {
    scope.Error("Call parameters: device-specific part outside the structure");
    return LINEERR_INVALCALLPARAMS;
  }
  const DWORD version = extVersion & kExtVersionMask;
  if (version < kFeaturePriorityMinVersion) {
    scope.Trace(kLevelDetailed, "Feature Priority not Supported: Ext Ver = 0x%08X", version);
    return LINEERR_OPERATIONUNAVAIL;
  }
  if (params.dwDevSpecificSize < sizeof(DWORD)) {
    scope.Error("Call parameters: device-specific part shorter than the feature priority");
    return LINEERR_INVALCALLPARAMS;
  }
  DWORD value = 0;
  // Copied bytewise because the application's offset need not be DWORD-aligned.
  std::memcpy(&value, reinterpret_cast<const BYTE*>(&params) + params.dwDevSpecificOffset, sizeof value);
  scope.Trace(kLevelDetailed, "Feature Priority = %u", value);
  if (value < 1 || value > 3) {
    scope.Error("Invalid Feature Priority");
    return LINEERR_OPERATIONFAILED;
  }
  *priority = value;
  return 0;
}

bool HasNoAnswerTimeout(const LINECALLPARAMS& params) {
  return params.dwTotalSize >= offsetof(LINECALLPARAMS, dwNoAnswerTimeout) + sizeof(DWORD);
}
