// A stand-in for the password library with its two exports: it records what
// it was given in the instance key (the password's length only).
#include <cstring>
#include <string>

#include "platform/registry/Registry.h"

namespace {
void Write(const char* subKey, const char* name, const std::string& text) {
  HKEY key = nullptr;
  // The path below the root, as the real library takes it (the tests report version 6.1).
  if (RegOpenKeyExA(HKEY_USERS, subKey, 0, KEY_ALL_ACCESS, &key) != 0) return;
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
  // This module's own copy of the registry lets its connections go before it is unloaded.
  halvo::ReleaseRegistryConnections();
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int AddUserNameToReg(const char* userName, const char* subKey) {
  if (userName != nullptr && subKey != nullptr) Write(subKey, "FakeUserName", userName);
  return 1;
}

extern "C" __attribute__((visibility("default"))) int PasswordEncrypt(const char* password, const char* subKey) {
  if (password != nullptr && subKey != nullptr) Write(subKey, "FakePasswordLength", std::to_string(std::strlen(password)));
  return 1;
}
