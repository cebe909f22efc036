/*
 * Answers a version query from HALVO_OS_VERSION, read afresh on each valid call, or with 6.1 build
 * 0.
 */
#include "platform/registry/OsVersion.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/LastError.h"
#include "platform/base/WinError.h"

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  unsigned major = 6, minor = 1, build = 0;
  if (const char* text = std::getenv("HALVO_OS_VERSION")) {
    unsigned a = 0, b = 0, c = 0;
    char extra = 0;
    // The extra %c catches text after the build: "6.1.7601x" yields 4 items and "6" yields 1, so
    // both keep the default, while "10.0" yields 2 and gets build 0.
    int n = std::sscanf(text, "%u.%u.%u%c", &a, &b, &c, &extra);
    if (n == 2 || n == 3) {
      major = a;
      minor = b;
      build = n == 3 ? c : 0;
    }
  }
  info->dwMajorVersion = major;
  info->dwMinorVersion = minor;
  info->dwBuildNumber = build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
  return TRUE;
}
