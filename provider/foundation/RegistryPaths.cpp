/*
 * Works out the registry root and key paths from the reported Windows version. InitRegistryPaths()
 * asks GetOSVersionClass() for the class, picks the hive and rebuilds the paths in the shared
 * global buffers, the instance paths being derived from TspRootKey. InitTspInstanceKey() must come
 * after it, because InitRegistryPaths() sets TspInstanceKey back to the bare base.
 */
#include "provider/foundation/RegistryPaths.h"

#include <cstring>
#include <string>

#include "platform/registry/OsVersion.h"

HKEY HalvoTSP_HKEY = HKEY_LOCAL_MACHINE;
char TspRootKey[kRegistryPathSize] = "Software\\Halvo Systems, Inc.\\Halvo TSP";
char RovIdoKey[kRegistryPathSize] = "Software\\Halvo Systems, Inc.\\RovIdo";
char TspInstanceKeyBase[kRegistryPathSize] = "Software\\Halvo Systems, Inc.\\Halvo TSP\\Halvo TSP";
char TspInstanceKey[kRegistryPathSize] = "Software\\Halvo Systems, Inc.\\Halvo TSP\\Halvo TSP";

namespace {
constexpr const char* kNetworkServiceHive = "S-1-5-20";
constexpr const char* kTspRootPath = "Software\\Halvo Systems, Inc.\\Halvo TSP";
constexpr const char* kRovIdoPath = "Software\\Halvo Systems, Inc.\\RovIdo";
constexpr const char* kInstanceName = "Halvo TSP";
int g_osVersionClass = 0;

// Paths are far shorter than their buffers; a longer one is cut, never overrun.
void SetPath(char (&dst)[kRegistryPathSize], const std::string& value) {
  size_t n = value.size() < kRegistryPathSize - 1 ? value.size() : kRegistryPathSize - 1;
  std::memcpy(dst, value.data(), n);
  dst[n] = '\0';
}
}  // namespace

int GetOSVersionClass() {
  // Only a 2 is kept; after a 0 the next call asks the system again.
  if (g_osVersionClass == 2) return 2;
  OSVERSIONINFOA info{};
  // GetVersionExA() needs the structure size filled in beforehand, or it fails.
  info.dwOSVersionInfoSize = sizeof(info);
  if (GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 6) {
    g_osVersionClass = 2;
  }
  return g_osVersionClass;
}

void InitRegistryPaths() {
  if (GetOSVersionClass() == 2) {
    HalvoTSP_HKEY = HKEY_USERS;
    SetPath(TspRootKey, std::string(kNetworkServiceHive) + "\\" + kTspRootPath);
    SetPath(RovIdoKey, std::string(kNetworkServiceHive) + "\\" + kRovIdoPath);
  } else {
    HalvoTSP_HKEY = HKEY_LOCAL_MACHINE;
    SetPath(TspRootKey, kTspRootPath);
    SetPath(RovIdoKey, kRovIdoPath);
  }
  // Built from TspRootKey, so this must follow the branch above to take up the hive prefix.
  SetPath(TspInstanceKeyBase, std::string(TspRootKey) + "\\" + kInstanceName);
  SetPath(TspInstanceKey, TspInstanceKeyBase);
}

void InitTspInstanceKey(const char* suffix) {
  // Starts from the base, not the current key, so a second call replaces the suffix instead of
  // adding another.
  SetPath(TspInstanceKey, std::string(TspInstanceKeyBase) + (suffix ? suffix : ""));
}

namespace halvo::testing {
void ResetOSVersionClass() { g_osVersionClass = 0; }
}  // namespace halvo::testing
