#pragma once
// Carryover: run by the installer before an earlier installation is taken
// away. It saves the provider's and the media library's settings under
// "_Temp" copies of their keys (for the new installation to take over),
// moves the earlier installation's Resources folder aside, ends its notifier
// and removes the earlier installation.
//
// A command line beginning with "-t" does nothing. Every step's result is
// checked: nothing is removed unless the settings were saved.
#include <ostream>
#include <string>
#include <vector>

namespace halvo::setup {

struct CarryoverContext {
  std::string registryTool;     // absolute path of halvo-reg
  std::string packageManager;   // absolute path of dpkg
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
};

inline constexpr int kCarryoverOk = 0;
inline constexpr int kCarryoverFailed = 1;

// The registry root of the settings: "HKEY_USERS\S-1-5-20" when the reported
// Windows version's major number is exactly 6, else "HKEY_LOCAL_MACHINE".
std::string SettingsRoot();

// The Debian package of the earlier installation: the App Paths key's value
// "PreviousPackage", default "halvotsp-legacy"; empty when the value is not a
// valid package name.
std::string PreviousPackage();

// The arguments given to the package manager to remove a package: with
// $HALVO_ROOT set, it acts on the dpkg database under that root.
std::vector<std::string> RemovalArguments(const std::string& package);

int RunCarryover(const std::string& commandLine, const CarryoverContext& context);

}  // namespace halvo::setup
