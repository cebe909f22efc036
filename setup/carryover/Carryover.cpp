/*
 * Carries out the steps of RunCarryover in a fixed order, so that the package removal comes last
 * and is reached only after each settings key was copied or found absent. Registry lookups happen
 * in this process, while the copy and the removal are left to two external programs whose results
 * decide whether to go on. SettingsRoot chooses the hive, ReadAppPathsText supplies both the
 * installation folder and the package name, and RemovalArguments builds the dpkg command line.
 */
#include "setup/carryover/Carryover.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/base/Paths.h"
#include "platform/process/Process.h"
#include "platform/process/ProcessFinder.h"
#include "platform/registry/OsVersion.h"
#include "platform/registry/Registry.h"

namespace halvo::setup {
namespace {

constexpr const char* kAppPathsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\HalvoTSP.TSP";
constexpr const char* kCompanyKey = "Software\\Halvo Systems, Inc.\\";

// Gives nothing when the key or value is missing, the query fails or the type is not REG_SZ. The
// callers differ in what they make of that: PreviousPackage falls back to a default name, while
// RunCarryover stops when Path is missing.
std::optional<std::string> ReadAppPathsText(const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAppPathsKey, 0, KEY_READ, &key) != 0) return std::nullopt;
  char buffer[1025] = {};
  DWORD type = 0, size = sizeof buffer - 1;
  const LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (r != 0 || type != REG_SZ) return std::nullopt;
  // The stored size may count the terminating null, so the text is cut at the first null within
  // size. "/opt/halvo/" stored as 12 bytes comes back as 11 characters.
  return std::string(buffer, strnlen(buffer, size));
}

// Takes a root as SettingsRoot returns it and splits it for the API: "HKEY_USERS\S-1-5-20" becomes
// the handle HKEY_USERS with "S-1-5-20\" put before sub. A root other than HKEY_LOCAL_MACHINE must
// begin with "HKEY_USERS\", since that many characters are cut off unchecked.
bool KeyExists(const std::string& root, const std::string& sub) {
  HKEY base = root == "HKEY_LOCAL_MACHINE" ? HKEY_LOCAL_MACHINE : HKEY_USERS;
  std::string path = sub;
  if (root != "HKEY_LOCAL_MACHINE") path = root.substr(std::strlen("HKEY_USERS\\")) + "\\" + sub;
  HKEY key = nullptr;
  if (RegOpenKeyExA(base, path.c_str(), 0, KEY_READ, &key) != 0) return false;
  RegCloseKey(key);
  return true;
}

// Since the first character must be a lowercase letter or a digit, a registry value such as
// "--purge" can't reach dpkg as an option.
bool ValidPackageName(const std::string& name) {
  if (name.size() < 2 || name.size() > 100 || !(std::islower(static_cast<unsigned char>(name[0])) ||
                                                std::isdigit(static_cast<unsigned char>(name[0])))) {
    return false;
  }
  for (unsigned char c : name) {
    if (!(std::islower(c) || std::isdigit(c) || c == '+' || c == '-' || c == '.')) return false;
  }
  return true;
}

}  // namespace

std::string SettingsRoot() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  // The structure's size has to be set before this call. If the call fails, six is false and
  // HKEY_LOCAL_MACHINE is used.
  const bool six = GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 6;
  return six ? "HKEY_USERS\\S-1-5-20" : "HKEY_LOCAL_MACHINE";
}

std::string PreviousPackage() {
  // The default stands in only when no text could be read. A value that is present but empty is
  // kept, fails the name check and so gives an empty result.
  const std::string name = ReadAppPathsText("PreviousPackage").value_or("halvotsp-legacy");
  return ValidPackageName(name) ? name : std::string();
}

// Without a root the result is just --remove and the package. These two stay the last entries in
// either case, and the test fixture relies on that to turn the list into an install command.
std::vector<std::string> RemovalArguments(const std::string& package) {
  std::vector<std::string> args;
  const std::string root = RootDir();
  if (!root.empty()) {
    // A system below $HALVO_ROOT: its own dpkg database, and maintainer
    // scripts run there without chroot (they read $DPKG_ROOT).
    args.push_back("--root=" + root);
    args.push_back("--log=" + root + "/var/log/dpkg.log");
    args.push_back("--force-script-chrootless");
    if (geteuid() != 0) args.push_back("--force-not-root");
  }
  args.push_back("--remove");
  args.push_back(package);
  return args;
}

int RunCarryover(const std::string& commandLine, const CarryoverContext& c) {
  // A search from position 0 backwards can match only at the very start, so "-tx" matches but
  // "--test" and " -t" do not.
  if (commandLine.rfind("-t", 0) == 0) return kCarryoverOk;

  // 1. The settings, under the root this system's version selects.
  const std::string root = SettingsRoot();
  // If the second key fails to copy, the _Temp copy of the first stays, but no later step has run.
  for (const char* name : {"Halvo TSP", "ROVIdo"}) {
    const std::string source = std::string(kCompanyKey) + name;
    if (!KeyExists(root, source)) {
      *c.out << "Carryover: " << root << "\\" << source << " does not exist; nothing to save\n";
      continue;
    }
    const std::vector<std::string> args = {"copy", root + "\\" + source, root + "\\" + source + "_Temp", "/s", "/f"};
    std::string output;
    const int code = RunProgram(c.registryTool, args, &output);
    if (code == -1) {
      *c.err << "Call to Reg.exe failed: " << c.registryTool << " could not be run\n";
      return kCarryoverFailed;
    }
    if (code != 0) {
      *c.err << "Carryover: the settings in " << root << "\\" << source << " could not be saved (" << c.registryTool
             << " exited with " << code << "); the earlier installation is left in place\n";
      return kCarryoverFailed;
    }
    *c.out << "Carryover: saved " << root << "\\" << source << " as " << name << "_Temp\n";
  }

  // 2. The earlier installation's folder, from its App Paths entry.
  const std::optional<std::string> path = ReadAppPathsText("Path");
  // Emptiness is tested before the first character is looked at. A relative path would be resolved
  // against the current directory in the rename below, so it is refused.
  if (!path || path->empty() || (*path)[0] != '/') {
    *c.err << "Carryover: the installation folder (value Path of HKEY_LOCAL_MACHINE\\" << kAppPathsKey
           << ") is missing or not an absolute path; the earlier installation is left in place\n";
    return kCarryoverFailed;
  }
  // Trailing slashes go, so "/opt/halvo/" becomes "/opt/halvo" and the paths built from it hold
  // single slashes; a lone "/" is kept.
  std::string folder = *path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string resources = folder + "/Resources";
  const std::string aside = folder + "/Resources_Workaround";
  struct stat st{};
  // A missing Resources folder is passed over silently. A rename that fails is reported but does
  // not stop the removal.
  if (lstat(resources.c_str(), &st) == 0) {
    // Never over an existing folder of that name.
    if (renameat2(AT_FDCWD, resources.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
      *c.err << "Carryover: " << resources << " could not be renamed to " << aside << ": " << std::strerror(errno)
             << "\n";
    }
  }

  // 3. Its notifier, by its full path.
  EndProcessesOfProgram(folder + "/bin/HalvoTSPNotifier", geteuid() == 0 ? std::nullopt : std::optional(getuid()));

  // 4. The earlier installation itself.
  const std::string package = PreviousPackage();
  // The rename and the ending of the notifier come before this check, so a failure from here on
  // leaves them done.
  if (package.empty()) {
    *c.err << "Carryover: the value PreviousPackage of HKEY_LOCAL_MACHINE\\" << kAppPathsKey
           << " is not a package name; nothing was removed\n";
    return kCarryoverFailed;
  }
  const int removed = RunProgram(c.packageManager, RemovalArguments(package));
  if (removed == -1) {
    *c.err << "Cannot invoke Msiexec.exe: " << c.packageManager << " could not be run\n";
    return kCarryoverFailed;
  }
  if (removed != 0) {
    *c.err << "Carryover: removing " << package << " failed (" << c.packageManager << " exited with " << removed
           << ")\n";
    return kCarryoverFailed;
  }
  *c.out << "Carryover: removed " << package << "\n";
  return kCarryoverOk;
}

}  // namespace halvo::setup
