#pragma once
// The Windows version that this system reports to its programs: setting
// HALVO_OS_VERSION ("major.minor" or "major.minor.build"), default "6.1".
#include "platform/base/Types.h"

inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);

// Fills the record (whose dwOSVersionInfoSize must be set to its size) with
// the reported version on the NT platform; FALSE with last error 87 for a
// wrong size. An unreadable setting reports the default.
BOOL GetVersionExA(OSVERSIONINFOA* info);
