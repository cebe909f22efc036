#include "credseal/Credseal.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "credseal/KYVEncryption.h"
#include "platform/base/Utf.h"
#include "platform/memory/SecureWipe.h"
#include "platform/module/Module.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryWriteTransaction.h"
#include "provider/foundation/RegistryPaths.h"

namespace {

// Longest stored user name, with its terminator, in bytes.
constexpr size_t kMaxUserNameBytes = 1024;

HKEY Root() { return GetOSVersionClass() == 2 ? HKEY_USERS : HKEY_LOCAL_MACHINE; }

// Opens an existing key for writing; the installer's key is never created here.
HKEY OpenExisting(const char* subKey) {
  HKEY key = nullptr;
  return RegOpenKeyExA(Root(), subKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS ? key : nullptr;
}

// The text is UTF-8 that converts without a replacement character.
bool ConvertsCleanly(std::string_view text, std::u16string* wide) {
  *wide = halvo::Utf8ToUtf16(text);
  return halvo::Utf16ToUtf8(*wide) == text;
}

BOOL CredsealEntry(HMODULE, DWORD reason, void*) {
  // The registry code linked into this library keeps connections of its own,
  // which would be left behind unreleased when the library is unloaded.
  if (reason == DLL_PROCESS_DETACH) halvo::ReleaseRegistryConnections();
  return TRUE;
}

}  // namespace

HALVO_MODULE_ENTRY(CredsealEntry)

extern "C" int AddUserNameToReg(const char* userName, const char* subKey) {
  if (!userName || !subKey) return 0;
  std::u16string wide;
  if (!ConvertsCleanly(userName, &wide)) return 0;
  const size_t bytes = 2 * (wide.size() + 1);
  if (bytes > kMaxUserNameBytes) return 0;
  std::string data(bytes, '\0');
  for (size_t i = 0; i < wide.size(); ++i) {
    data[2 * i] = static_cast<char>(wide[i] & 0xFF);
    data[2 * i + 1] = static_cast<char>(wide[i] >> 8);
  }
  HKEY key = OpenExisting(subKey);
  if (!key) return 0;
  LSTATUS r = RegSetValueExA(key, "UserName", 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(bytes));
  RegCloseKey(key);
  return r == ERROR_SUCCESS ? 1 : 0;
}

extern "C" int PasswordEncrypt(const char* password, const char* subKey) {
  if (!password || !subKey) return 0;
  const size_t length = strnlen(password, CREDSEAL_MAX_PASSWORD_BYTES + 1);
  if (length == 0 || length > CREDSEAL_MAX_PASSWORD_BYTES) return 0;
  unsigned char copy[CREDSEAL_MAX_PASSWORD_BYTES];
  std::memcpy(copy, password, length);
  KYVEncryption cipher;
  unsigned char* sealed = nullptr;
  size_t sealedLength = 0;
  const bool encrypted = cipher.EncryptText(copy, length, &sealed, &sealedLength);
  halvo::SecureWipe(copy, sizeof copy);
  if (!encrypted) return 0;
  int result = 0;
  // Both values in one transaction, the password replaced where it stands:
  // a reader never finds it missing, and a failed store keeps the old one.
  halvo::registry::WriteTransaction transaction;
  HKEY key = transaction.Status() == ERROR_SUCCESS ? OpenExisting(subKey) : nullptr;
  if (key) {
    const DWORD one = 1;
    if (RegSetValueExA(key, "UsingBinaryPassword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4) ==
            ERROR_SUCCESS &&
        RegSetValueExA(key, "Password", 0, REG_BINARY, sealed, static_cast<DWORD>(sealedLength)) == ERROR_SUCCESS) {
      result = transaction.Commit() == ERROR_SUCCESS ? 1 : 0;
    }
    RegCloseKey(key);
  }
  halvo::SecureWipe(sealed, sealedLength);
  KYVEncryption::FreeBuffer(sealed);
  return result;
}
