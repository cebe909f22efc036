#pragma once
// CTI device types the provider treats apart from ordinary phones.
#include "platform/base/Types.h"

// CTI ports (software endpoints whose media the application handles) and
// route points (which hold calls until an application routes them).
inline constexpr DWORD kCtiDeviceTypeCtiPort = 72;
inline constexpr DWORD kCtiDeviceTypeRoutePoint = 73;

// Device types that have no answer key: their calls cannot be answered
// through the provider, and their lines report no answer mode.
inline constexpr DWORD kCtiDeviceTypesWithoutAnswerKey[] = {10, 12, 30027};

inline constexpr bool HasNoAnswerKey(DWORD deviceType) {
  for (DWORD type : kCtiDeviceTypesWithoutAnswerKey) {
    if (type == deviceType) return true;
  }
  return false;
}
