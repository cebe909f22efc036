/*
 * Turns a command line into an instance suffix, the suffix into registry paths, and reads the
 * provider's settings through those paths. KeyPaths does no registry access itself; the readers
 * take its result, so root and key always match. A reader returns nothing on a failed read, apart
 * from InstanceLanguage, which falls back to a default, and InstanceInstalled, which keeps a
 * missing key or value apart from an error.
 */
#include "updater/watcher/ProviderKey.h"

#include <cstdlib>
#include <cstring>

#include "platform/registry/OsVersion.h"

namespace halvo::updater {

// Only blanks separate words: "  007" starts at index 2 and has no end, so the rest is taken;
// "12345 x" gives "12345", cut to "123".
std::string InstanceSuffix(const std::string& commandLine) {
  const size_t start = commandLine.find_first_not_of(' ');
  if (start == std::string::npos) return "001";
  const size_t end = commandLine.find(' ', start);
  const std::string word = commandLine.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return word.substr(0, 3);
}

ProviderKeyPaths KeyPaths(const std::string& instanceSuffix) {
  OSVERSIONINFOA info{};
  // GetVersionExA needs the structure's size filled in before the call; a failed call counts as
  // not version 6.
  info.dwOSVersionInfoSize = sizeof info;
  const bool six = GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 6;
  ProviderKeyPaths p;
  p.root = six ? HKEY_USERS : HKEY_LOCAL_MACHINE;
  p.providerKey = std::string(six ? "S-1-5-20\\" : "") + "Software\\Halvo Systems, Inc.\\Halvo TSP";
  p.instanceKey = p.providerKey + "\\Halvo TSP" + instanceSuffix;
  return p;
}

std::optional<DWORD> ReadDword(HKEY root, const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != 0) return std::nullopt;
  DWORD value = 0, type = 0, size = sizeof value;
  const LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  // A value of another type or length counts as unreadable, so a string is never returned as a
  // number.
  if (r != 0 || type != REG_DWORD || size != sizeof value) return std::nullopt;
  return value;
}

DWORD InstanceLanguage(const ProviderKeyPaths& paths) {
  return ReadDword(paths.root, paths.instanceKey, "HalvoTSPConfigLang").value_or(0x0409);
}

std::optional<bool> InstanceInstalled(const ProviderKeyPaths& paths, const std::string& instanceSuffix,
                                      DWORD* count) {
  *count = 10;
  // Base 10 is explicit so that leading zeros do not mean octal: "010" is 10.
  const unsigned long number = std::strtoul(instanceSuffix.c_str(), nullptr, 10);
  HKEY key = nullptr;
  const LONG opened = RegOpenKeyExA(paths.root, paths.providerKey.c_str(), 0, KEY_READ, &key);
  // Instance keys lie below the provider key, so without it only the default count can decide.
  if (opened == ERROR_FILE_NOT_FOUND) return number >= 1 && number <= *count;
  if (opened != 0) return std::nullopt;
  DWORD value = 0, type = 0, size = sizeof value;
  const LONG r = RegQueryValueExA(key, "NumTSPs", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (r == 0 && type == REG_DWORD && size == sizeof value) *count = value;
  else if (r != ERROR_FILE_NOT_FOUND && r != 0) return std::nullopt;
  // With a count of 2, "002" passes here, while "007" needs its own key.
  if (number >= 1 && number <= *count) return true;
  HKEY instance = nullptr;
  const LONG own = RegOpenKeyExA(paths.root, paths.instanceKey.c_str(), 0, KEY_READ, &instance);
  if (own == 0) RegCloseKey(instance);
  if (own != 0 && own != ERROR_FILE_NOT_FOUND) return std::nullopt;
  return own == 0;
}

std::optional<std::string> InstallDirectory() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\HalvoTSP.TSP", 0,
                    KEY_READ, &key) != 0) {
    return std::nullopt;
  }
  char buffer[1025] = {};
  // One byte less than the zeroed buffer, so the text stays terminated even if the stored value
  // has no terminator.
  DWORD type = 0, size = sizeof buffer - 1;
  const LONG r = RegQueryValueExA(key, "Path", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (r != 0 || type != REG_SZ || buffer[0] != '/') return std::nullopt;
  std::string dir(buffer, strnlen(buffer, size));
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // Trailing slashes are gone, so callers can append "/bin/..."; a lone "/" is kept.
  return dir;
}

}  // namespace halvo::updater
