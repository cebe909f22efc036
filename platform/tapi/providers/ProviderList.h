#pragma once
// The telephony service's list of installed providers, kept in the registry
// where every process (the service, the registration tool, the package's
// scripts) sees the same list:
//   HKLM\Software\Microsoft\Windows\CurrentVersion\Telephony\Providers
//     NumProviders, NextProviderID (DWORD)
//     ProviderID<i> (DWORD), ProviderFileName<i> (REG_SZ), i = 0 .. NumProviders-1
// Permanent ids are never reused: NextProviderID only grows. Changes are made
// under a named mutex so that two processes adding at once do not lose one.
#include <string>
#include <vector>

#include "platform/base/Types.h"

namespace halvo::tapi {

inline constexpr const char* kProviderListKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Providers";

struct ProviderEntry {
  DWORD permanentId = 0;
  std::string fileName;  // as added: a bare file name or an absolute path
};

// 0 with the list in order (an absent key is an empty list), or
// LINEERR_INIFILECORRUPT when the values contradict each other.
LONG ReadProviderList(std::vector<ProviderEntry>* list);

// Checks a provider file name: a bare file name or an absolute path, of at
// most 259 bytes, without control characters, "." or ".." components. Empty
// when acceptable, else what is wrong with it.
std::string ProviderFileNameProblem(const std::string& fileName);

// The directory bare provider file names are taken from: $HALVO_PROVIDER_DIR
// when it is an absolute path, else lib/halvo beside the bin directory of
// the running program (the installed layout).
std::string ProviderDirectory();
// The file a provider file name stands for.
std::string ResolveProviderPath(const std::string& fileName);

// Appends a provider: LINEERR_INVALPARAM for a bad name, LINEERR_NODRIVER
// when its file does not exist, LINEERR_NOMULTIPLEINSTANCE when a provider
// of that file name (compared without case, after the last '/') is listed.
LONG AddProvider(const std::string& fileName, DWORD* permanentId);
// Removes the provider of that permanent id: LINEERR_INVALPARAM when none.
LONG RemoveProvider(DWORD permanentId);

}  // namespace halvo::tapi
