#pragma once
// Where the auto-update program finds the provider's update flags: the
// provider key under the registry root this system's version selects
// (HKEY_USERS\S-1-5-20 when the reported major version is exactly 6, else
// HKEY_LOCAL_MACHINE), and the instance keys below it.
#include <optional>
#include <string>

#include "platform/base/Types.h"
#include "platform/registry/Registry.h"

namespace halvo::updater {

struct ProviderKeyPaths {
  HKEY root = nullptr;
  std::string providerKey;  // below root
  std::string instanceKey;  // below root
};

// The instance suffix from the command line's first blank-separated word
// (at most 3 characters; longer words are cut); "001" without one.
std::string InstanceSuffix(const std::string& commandLine);

ProviderKeyPaths KeyPaths(const std::string& instanceSuffix);

// A DWORD value of the key at root\path, nothing when it cannot be read.
std::optional<DWORD> ReadDword(HKEY root, const std::string& path, const char* name);
// The language of the instance's user interface (HalvoTSPConfigLang), 0x0409 when missing.
DWORD InstanceLanguage(const ProviderKeyPaths& paths);
// Whether the provider instance of the suffix is installed: its number is
// within NumTSPs (10 when missing, as the update counts the instances) or it
// has an instance key of its own. Nothing when the registry cannot be read.
// *count is the count taken.
std::optional<bool> InstanceInstalled(const ProviderKeyPaths& paths, const std::string& instanceSuffix,
                                      DWORD* count);
// The install directory: value Path of the App Paths key; nothing when it is
// missing or not an absolute path.
std::optional<std::string> InstallDirectory();

}  // namespace halvo::updater
