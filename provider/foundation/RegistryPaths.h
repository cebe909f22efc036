#pragma once
// Where the provider's keys lie, decided once at library load by the
// reported Windows version: major version 6 puts them in the network
// service's hive under HKEY_USERS, every other version under
// HKEY_LOCAL_MACHINE.
#include "platform/registry/Registry.h"

inline constexpr unsigned kRegistryPathSize = 260;

// The registry root of every provider key.
extern HKEY HalvoTSP_HKEY;
// The key of all instances, the media library's key, the base of the
// instance keys and the key of this library's instance (base + suffix).
extern char TspRootKey[kRegistryPathSize];
extern char RovIdoKey[kRegistryPathSize];
extern char TspInstanceKeyBase[kRegistryPathSize];
extern char TspInstanceKey[kRegistryPathSize];

// The key that holds the install directory, under HKEY_LOCAL_MACHINE.
inline constexpr const char* kAppPathsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\HalvoTSP.TSP";

// 2 for the NT platform with major version exactly 6, else 0. A 2 is kept
// and returned without asking again.
int GetOSVersionClass();
// Sets HalvoTSP_HKEY and the three paths from GetOSVersionClass().
void InitRegistryPaths();
// TspInstanceKey = TspInstanceKeyBase + suffix (the three-character instance suffix, or "").
void InitTspInstanceKey(const char* suffix);

namespace halvo::testing {
// Forgets a kept version class, so that a test can report another version.
void ResetOSVersionClass();
}  // namespace halvo::testing
