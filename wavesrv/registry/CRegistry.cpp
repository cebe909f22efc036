/*
 * Reads, writes, enumerates and deletes registry values and keys below one root, either through a
 * single subkey held open between calls or through a key opened for one call. OpenSubkey sets the
 * handle and the open flag that the other methods test, and CloseSubkey clears both. Reads go
 * through Read, which picks the key and checks the value's type. Writes to a subkey that isn't
 * held open go through OpenOrCreate, so a missing path is made on the way. Results are Win32 error
 * codes handed back as they come, apart from the type mismatch code.
 */
#include "wavesrv/registry/CRegistry.h"

#include <cstring>

#include "platform/base/Utf.h"

namespace halvo::wavesrv {
namespace {

// A key opened for one call and closed when it goes.
struct ScopedKey {
  // Stays null when the open failed or when the call works on the held subkey, so m_hSubKey is
  // never closed from here.
  HKEY key = nullptr;
  ~ScopedKey() {
    if (key != nullptr) RegCloseKey(key);
  }
};

// A failed open is not reported: the result is then that of the create, so callers see why the key
// could not be made.
LONG OpenOrCreate(HKEY root, const char* path, HKEY* key) {
  if (RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, key) == ERROR_SUCCESS) return ERROR_SUCCESS;
  return RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key, nullptr);
}

}  // namespace

CRegistry::~CRegistry() {
  if (m_IsSubOpen) CloseSubkey();
}

// Any failure to open leads to the create, not just a missing key. A second open without
// CloseSubkey in between is refused, as it would overwrite the held handle.
LONG CRegistry::OpenSubkey(const char* path) {
  if (m_IsSubOpen) return ERROR_CANTOPEN;
  if (path == nullptr) return ERROR_INVALID_PARAMETER;
  LONG status = RegOpenKeyExA(m_Root, path, 0, KEY_ALL_ACCESS, &m_hSubKey);
  if (status != ERROR_SUCCESS) {
    // CreateSubkey refuses with ERROR_BADKEY while the handle is not null, so it must be cleared
    // first.
    m_hSubKey = nullptr;
    status = CreateSubkey(path);
  }
  if (status == ERROR_SUCCESS) m_IsSubOpen = 1;
  return status;
}

LONG CRegistry::CloseSubkey() {
  if (!m_IsSubOpen) return ERROR_SUCCESS;
  const LONG status = RegCloseKey(m_hSubKey);
  if (status != ERROR_SUCCESS) return status;  // stays marked open
  m_hSubKey = nullptr;
  m_IsSubOpen = 0;
  return ERROR_SUCCESS;
}

LONG CRegistry::CreateSubkey(const char* path) {
  if (m_IsSubOpen || m_hSubKey != nullptr) return ERROR_BADKEY;
  if (path == nullptr) return ERROR_INVALID_PARAMETER;
  const LONG status = RegCreateKeyExA(m_Root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                      &m_hSubKey, nullptr);
  if (status != ERROR_SUCCESS) m_hSubKey = nullptr;
  return status;
}

// A held subkey wins and the subkey argument is then ignored, whereas SetDWORD and SetString
// refuse that mix. With none held, the path is opened but not created, so reading a missing key
// returns the open's error.
LONG CRegistry::Read(DWORD wantedType, void* buffer, DWORD* size, const char* name, const char* subkey, bool wide) {
  ScopedKey once;
  HKEY key = m_hSubKey;
  if (!m_IsSubOpen) {
    if (subkey == nullptr) return ERROR_CANTOPEN;
    const LONG status = RegOpenKeyExA(m_Root, subkey, 0, KEY_QUERY_VALUE, &once.key);
    if (status != ERROR_SUCCESS) return status;
    key = once.key;
  }
  // The type first: a value of another type is refused whatever its size.
  DWORD type = 0;
  LONG status = RegQueryValueExA(key, name, nullptr, &type, nullptr, nullptr);
  if (status != ERROR_SUCCESS) return status;
  if (type != wantedType) return kWrongType;
  if (wide) {
    // The wide query takes a UTF-16 name, while callers pass names in UTF-8 for both kinds of
    // text.
    const std::u16string wideName = Utf8ToUtf16(name != nullptr ? name : "");
    return RegQueryValueExW(key, wideName.c_str(), nullptr, &type, static_cast<BYTE*>(buffer), size);
  }
  return RegQueryValueExA(key, name, nullptr, &type, static_cast<BYTE*>(buffer), size);
}

LONG CRegistry::GetDWORD(DWORD* buffer, const char* name) {
  if (!m_IsSubOpen) return ERROR_CANTOPEN;
  return GetDWORD(buffer, name, nullptr);
}

LONG CRegistry::GetDWORD(DWORD* buffer, const char* name, const char* subkey) {
  if (buffer == nullptr) return ERROR_INVALID_PARAMETER;
  // Read aside: a value of another type or size must not land in the caller's DWORD.
  DWORD value = 0, size = sizeof value;
  const LONG status = Read(REG_DWORD, &value, &size, name, subkey, false);
  if (status == ERROR_SUCCESS) *buffer = value;
  return status;
}

LONG CRegistry::SetDWORD(DWORD value, const char* name) {
  if (!m_IsSubOpen) return ERROR_CANTOPEN;
  return RegSetValueExA(m_hSubKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// A path is accepted only while no subkey is held, and a held subkey only without a path; both or
// neither give ERROR_CANTOPEN.
LONG CRegistry::SetDWORD(DWORD value, const char* name, const char* subkey) {
  if (m_IsSubOpen) {
    if (subkey != nullptr) return ERROR_CANTOPEN;
    return SetDWORD(value, name);
  }
  if (subkey == nullptr) return ERROR_CANTOPEN;
  ScopedKey once;
  const LONG status = OpenOrCreate(m_Root, subkey, &once.key);
  if (status != ERROR_SUCCESS) return status;
  return RegSetValueExA(once.key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG CRegistry::GetString(void* buffer, const char* name, const char* subkey) {
  DWORD length = 0;
  return GetStringWithLength(buffer, name, subkey, &length, false);
}

// On failure the caller's buffer is left alone and the length is 0. The text is read aside first,
// and a value longer than kStringBufferSize bytes fails in the query rather than being cut.
LONG CRegistry::GetStringWithLength(void* buffer, const char* name, const char* subkey, DWORD* length, bool wide) {
  if (buffer == nullptr || length == nullptr) return ERROR_INVALID_PARAMETER;
  *length = 0;
  uint8_t data[kStringBufferSize] = {};
  DWORD size = sizeof data;
  const LONG status = Read(REG_SZ, data, &size, name, subkey, wide);
  if (status != ERROR_SUCCESS) return status;
  std::memcpy(buffer, data, size);
  // The byte size counts the terminator: a wide value of 10 bytes gives (10 - 2) / 2 = 4
  // characters, a narrow one of 5 bytes gives 4. A size too small to hold a terminator gives 0.
  const DWORD terminator = wide ? 2 : 1;
  *length = size >= terminator ? (size - terminator) / (wide ? 2 : 1) : 0;
  return ERROR_SUCCESS;
}

LONG CRegistry::SetString(const void* text, const char* name, const char* subkey, bool wide) {
  if (text == nullptr) return ERROR_INVALID_PARAMETER;
  ScopedKey once;
  HKEY key = m_hSubKey;
  if (subkey != nullptr || !m_IsSubOpen) {
    if (m_IsSubOpen) return ERROR_CANTOPEN;
    if (subkey == nullptr) return ERROR_CANTOPEN;
    const LONG status = OpenOrCreate(m_Root, subkey, &once.key);
    if (status != ERROR_SUCCESS) return status;
    key = once.key;
  }
  if (wide) {
    const auto* units = static_cast<const char16_t*>(text);
    const std::u16string wideName = Utf8ToUtf16(name != nullptr ? name : "");
    // The size is in bytes with the terminator included: "abc" is stored as (3 + 1) * 2 = 8 bytes
    // here and as 4 in the narrow branch below.
    return RegSetValueExW(key, wideName.c_str(), 0, REG_SZ, static_cast<const BYTE*>(text),
                          static_cast<DWORD>((Utf16Length(units) + 1) * sizeof(char16_t)));
  }
  const auto* bytes = static_cast<const char*>(text);
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes),
                        static_cast<DWORD>(std::strlen(bytes) + 1));
}

LONG CRegistry::SetStringBuffer(const char* name, const char* subkey, const void* bytes, DWORD length) {
  // The upper limit of 1023 keeps one byte of the zeroed array free for the terminator; 5 bytes of
  // text are written as 6.
  if (bytes == nullptr || length < 1 || length > kStringBufferSize - 1) return ERROR_SUCCESS;  // nothing written
  uint8_t data[kStringBufferSize] = {};
  std::memcpy(data, bytes, length);
  ScopedKey once;
  HKEY key = m_hSubKey;
  if (!m_IsSubOpen) {
    if (subkey == nullptr) return ERROR_CANTOPEN;
    const LONG status = OpenOrCreate(m_Root, subkey, &once.key);
    if (status != ERROR_SUCCESS) return status;
    key = once.key;
  }
  return RegSetValueExA(key, name, 0, REG_SZ, data, length + 1);
}

// The path is relative to the root, not to the held subkey.
LONG CRegistry::DeleteSubkey(const char* path) { return RegDeleteKeyA(m_Root, path); }

// Opens without creating, unlike OpenSubkey. Any failure counts as absent, including a key that
// exists but may not be queried.
int CRegistry::SubkeyExists(const char* path) {
  ScopedKey once;
  return RegOpenKeyExA(m_Root, path, 0, KEY_QUERY_VALUE, &once.key) == ERROR_SUCCESS ? 1 : 0;
}

LONG CRegistry::DeleteValue(const char* name) {
  if (!m_IsSubOpen) return ERROR_CANTOPEN;
  return RegDeleteValueA(m_hSubKey, name);
}

// A given path is resolved from the root even while another subkey is held, and a missing one is
// an error rather than created.
LONG CRegistry::DeleteValue(const char* name, const char* subkey) {
  if (subkey == nullptr) return DeleteValue(name);
  ScopedKey once;
  const LONG status = RegOpenKeyExA(m_Root, subkey, 0, KEY_SET_VALUE, &once.key);
  if (status != ERROR_SUCCESS) return status;
  return RegDeleteValueA(once.key, name);
}

// Counts by enumerating until the indexes run out: with three subkeys, 0 to 2 succeed, 3 ends the
// loop and found is 3. The caller's count is written only after a full pass.
LONG CRegistry::GetSubkeyCount(DWORD* count) {
  if (!m_IsSubOpen) return ERROR_CANTOPEN;
  if (count == nullptr) return ERROR_INVALID_PARAMETER;
  DWORD found = 0;
  for (;; ++found) {
    char name[REG_MAX_KEY_NAME + 1];
    // Set again on each pass, because the call replaces it with the length of the name it
    // returned.
    DWORD length = sizeof name;
    const LONG status = RegEnumKeyExA(m_hSubKey, found, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return status;
  }
  *count = found;
  return ERROR_SUCCESS;
}

// Callers step the index up from 0 until ERROR_NO_MORE_ITEMS comes back.
LONG CRegistry::EnumSubkey(DWORD index, char* buffer) {
  if (!m_IsSubOpen) return ERROR_CANTOPEN;
  if (buffer == nullptr) return ERROR_INVALID_PARAMETER;
  DWORD length = kStringBufferSize;
  return RegEnumKeyExA(m_hSubKey, index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace halvo::wavesrv
