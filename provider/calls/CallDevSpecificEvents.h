#pragma once
// The types of the call device-specific events (LINE_CALLDEVSPECIFIC) the
// provider sends to applications, named once.
#include "platform/base/Types.h"

inline constexpr DWORD kCallDevSpecificToneChanged = 7;
// Parameter 2 holds what changed (security, DSCP, ...), as the application's mask lets through.
inline constexpr DWORD kCallDevSpecificChanged = 8;
inline constexpr DWORD kCallDevSpecificHoldReversion = 9;
inline constexpr DWORD kCallDevSpecificMonitoringStarted = 11;
inline constexpr DWORD kCallDevSpecificMonitoringEnded = 12;
inline constexpr DWORD kCallDevSpecificRecordingStarted = 13;
inline constexpr DWORD kCallDevSpecificRecordingEnded = 14;
inline constexpr DWORD kCallDevSpecificMediaToBridgeStarted = 21;
inline constexpr DWORD kCallDevSpecificMediaToBridgeEnded = 22;
