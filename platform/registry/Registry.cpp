/*
 * Serves the Windows registry calls from a key store. The A and W entry points turn names into
 * UTF-8 and share one implementation each for opening, reading and writing; these resolve the HKEY
 * to a KeyHandle (store, key id, granted rights), check the right and then ask the store. Each
 * value carries a flag for the family that wrote it, and string data is converted only when the
 * other family reads it. Rights are settled when a key is opened and tested again on the handle by
 * later calls. Copies of value data are wiped after use.
 */
#include "platform/registry/Registry.h"

#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/base/Utf.h"
#include "platform/memory/SecureWipe.h"
#include "platform/registry/RegistryHandles.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/RegistryNotifier.h"
#include "platform/registry/RegistryStore.h"

using halvo::registry::KeyHandle;
using halvo::registry::KeyId;
using halvo::registry::KeyPath;
using halvo::registry::Store;
using halvo::registry::StoredValue;

namespace {

// Asking for one of these on a store that cannot be written makes OpenImpl refuse the open, rather
// than letting a later write fail.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | REG_DELETE | REG_WRITE_DAC |
                                REG_WRITE_OWNER;

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// A null name and an empty one reach the store alike. The view borrows the caller's text and must
// not outlive it.
std::string_view NameOf(const char* name) { return name ? std::string_view(name) : std::string_view(); }

std::string NameOf(const WCHAR* name) {
  return name ? halvo::Utf16ToUtf8(std::u16string_view(name, halvo::Utf16Length(name))) : std::string();
}

// Bytes are paired low first whatever the host's byte order, and an odd last byte is dropped: 5
// bytes give 2 units. The casts to uint8_t keep a byte such as E9 from being sign-extended into
// the high half.
std::string Utf16BytesToUtf8(const std::string& bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return halvo::Utf16ToUtf8(text);
}

// The reverse of Utf16BytesToUtf8, low byte first: the UTF-8 bytes C3 A9 become the single unit
// 00E9 and are written as E9 00.
std::string Utf8ToUtf16Bytes(const std::string& bytes) {
  std::u16string text = halvo::Utf8ToUtf16(bytes);
  std::string out(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    out[2 * i] = static_cast<char>(text[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return out;
}

// A string value written by the other family, as a caller of this one sees it.
std::string ConvertedBytes(const StoredValue& v, bool wideCaller) {
  return wideCaller ? Utf8ToUtf16Bytes(v.bytes) : Utf16BytesToUtf8(v.bytes);
}

void WipeValue(StoredValue* v) { halvo::SecureWipe(v->bytes.data(), v->bytes.size()); }

// Copies data to the caller's buffer by the usual size protocol.
LONG DeliverData(std::string_view data, BYTE* lpData, DWORD* lpcbData) {
  // Neither buffer nor size is a valid question: the caller wants to know only whether the value
  // exists, or its type.
  if (!lpcbData) return lpData ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  const DWORD needed = static_cast<DWORD>(data.size());
  // For 10 bytes of data and a size of 4, the buffer stays untouched, the size becomes 10 and the
  // caller can retry. With no buffer the same size is reported as a success.
  if (lpData && *lpcbData < needed) {
    *lpcbData = needed;
    return ERROR_MORE_DATA;
  }
  if (lpData && needed) std::memcpy(lpData, data.data(), needed);
  *lpcbData = needed;
  return ERROR_SUCCESS;
}

// Resolves hKey and checks subKey (and folds it, once for the whole call).
LONG ResolvePath(HKEY hKey, const char* subKey, KeyHandle* base, KeyPath* path) {
  // The handle is judged before the path, so a bad handle decides the error even when the path is
  // bad too.
  LONG r = halvo::registry::ResolveHandle(hKey, base);
  if (r != ERROR_SUCCESS) return r;
  return path->Parse(subKey);
}

// Opens subKey below hKey; with create, a missing key is made first (and
// disposition, where given, tells which happened).
LONG OpenImpl(HKEY hKey, const char* subKey, REGSAM sam, bool create, PHKEY result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyHandle base;
  KeyPath path;
  LONG r = ResolvePath(hKey, subKey, &base, &path);
  if (r != ERROR_SUCCESS) return r;
  // The two WOW64 flags choose a registry view and are not rights; they are dropped here, so both
  // views lead to the same keys.
  REGSAM granted = sam & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  // MAXIMUM_ALLOWED replaces whatever else was asked. On a read-only store it comes down to
  // KEY_READ, so such an open passes the write check below.
  if (granted & MAXIMUM_ALLOWED) granted = base.store->Writable() ? KEY_ALL_ACCESS : KEY_READ;
  KeyId id = 0;
  bool created = false;
  // Looking first means that a create call on an existing key works on a read-only store too,
  // provided no write right is asked.
  r = base.store->FindKey(base.key, path, &id);
  if (create && r == ERROR_FILE_NOT_FOUND) {
    if (!base.store->Writable()) return ERROR_ACCESS_DENIED;
    r = base.store->CreateKey(base.key, path, &id, &created);
  }
  if (r != ERROR_SUCCESS) return r;
  // Checked after the lookup, so a plain open of a missing key reports that it is missing even
  // when the store is read-only.
  if ((granted & kWriteRights) && !base.store->Writable()) return ERROR_ACCESS_DENIED;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = halvo::registry::AddHandle(KeyHandle{base.store, id, granted});
  return ERROR_SUCCESS;
}

// Hands a value to the caller: its type and its data by the size protocol,
// string values written by the other family converted, everything else as
// stored. Values may be credentials: no copy made here outlives the call.
LONG DeliverValue(const StoredValue& v, bool wide, DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
  // Set before the size is checked, so a caller whose buffer is too small still learns the type.
  if (lpType) *lpType = v.type;
  if (!IsStringType(v.type) || v.wide == wide) return DeliverData(v.bytes, lpData, lpcbData);
  // The size protocol runs on the converted bytes: the text "abc" stored wide takes 6 bytes, but a
  // narrow caller is told 3.
  std::string data = ConvertedBytes(v, wide);
  LONG r = DeliverData(data, lpData, lpcbData);
  halvo::SecureWipe(data.data(), data.size());
  return r;
}

// Where a value read is to go, for the store's delivery callback.
struct QueryTarget {
  bool wide;
  DWORD* lpType;
  BYTE* lpData;
  DWORD* lpcbData;
};

// The store takes a plain function and a context pointer, so the QueryTarget behind context must
// stay alive until the store call returns.
LONG DeliverToTarget(const StoredValue& v, void* context) {
  const auto* t = static_cast<const QueryTarget*>(context);
  return DeliverValue(v, t->wide, t->lpType, t->lpData, t->lpcbData);
}

// One common bit is enough to pass, so right must be a single right; a combination would be
// accepted when only part of it was granted.
LONG ResolveWithRight(HKEY hKey, REGSAM right, KeyHandle* h) {
  LONG r = halvo::registry::ResolveHandle(hKey, h);
  if (r != ERROR_SUCCESS) return r;
  return (h->granted & right) ? static_cast<LONG>(ERROR_SUCCESS) : static_cast<LONG>(ERROR_ACCESS_DENIED);
}

LONG QueryImpl(HKEY hKey, std::string_view name, bool wide, DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  KeyHandle h;
  LONG r = ResolveWithRight(hKey, KEY_QUERY_VALUE, &h);
  if (r != ERROR_SUCCESS) return r;
  QueryTarget target{wide, lpType, lpData, lpcbData};
  // The value goes from the store straight to the caller's buffer through the callback, leaving no
  // copy here to wipe.
  return h.store->GetValue(h.key, name, DeliverToTarget, &target);
}

LONG SetImpl(HKEY hKey, std::string_view name, bool wide, DWORD type, const BYTE* lpData, DWORD cbData) {
  // Null data with a count of zero is allowed and stores an empty value.
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  // The length is counted in UTF-8 bytes, also for names that came in as UTF-16, so a character
  // such as é counts as 2.
  if (name.size() > REG_MAX_VALUE_NAME) return ERROR_INVALID_PARAMETER;
  KeyHandle h;
  LONG r = ResolveWithRight(hKey, KEY_SET_VALUE, &h);
  if (r != ERROR_SUCCESS) return r;
  StoredValue v;
  v.type = type;
  // Binary data and numbers are not marked wide even when written by the W call, as their bytes
  // have no family. String bytes are stored as given, with no terminator added.
  v.wide = wide && IsStringType(type);
  if (cbData) v.bytes.assign(reinterpret_cast<const char*>(lpData), cbData);
  r = h.store->SetValue(h.key, name, v);
  // Wiped before the result is looked at, so a failed write leaves no copy behind either.
  WipeValue(&v);
  return r;
}

// Copies name (and its terminator) into a character buffer of *cch characters.
template <typename Char>
LONG DeliverName(const std::basic_string<Char>& name, Char* buffer, DWORD* cch) {
  if (!buffer || !cch) return ERROR_INVALID_PARAMETER;
  // On entry *cch counts room for the terminator, on return it does not: "Run" needs 4 and reports
  // 3. When the room is too small *cch keeps its value, so the caller has to choose a larger size
  // itself.
  if (*cch < name.size() + 1) {
    return ERROR_MORE_DATA;
  }
  std::memcpy(buffer, name.data(), name.size() * sizeof(Char));
  buffer[name.size()] = Char(0);
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExA(HKEY hKey, const char* lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return OpenImpl(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

LSTATUS RegOpenKeyExW(HKEY hKey, const WCHAR* lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  std::string sub = NameOf(lpSubKey);
  // A null subkey is passed on as null, not as the empty text that NameOf makes of it, so both
  // families give the path parser the same input.
  return OpenImpl(hKey, lpSubKey ? sub.c_str() : nullptr, samDesired, false, phkResult, nullptr);
}

LSTATUS RegCreateKeyExA(HKEY hKey, const char* lpSubKey, DWORD, char*, DWORD, REGSAM samDesired, const void*,
                        PHKEY phkResult, DWORD* lpdwDisposition) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return OpenImpl(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
}

LSTATUS RegCreateKeyExW(HKEY hKey, const WCHAR* lpSubKey, DWORD, WCHAR*, DWORD, REGSAM samDesired, const void*,
                        PHKEY phkResult, DWORD* lpdwDisposition) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  std::string sub = NameOf(lpSubKey);
  return OpenImpl(hKey, sub.c_str(), samDesired, true, phkResult, lpdwDisposition);
}

LSTATUS RegQueryValueExA(HKEY hKey, const char* lpValueName, DWORD*, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData) {
  return QueryImpl(hKey, NameOf(lpValueName), false, lpType, lpData, lpcbData);
}

LSTATUS RegQueryValueExW(HKEY hKey, const WCHAR* lpValueName, DWORD*, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData) {
  // The converted name is a temporary that lives until the call has returned, which keeps the view
  // inside QueryImpl valid.
  return QueryImpl(hKey, NameOf(lpValueName), true, lpType, lpData, lpcbData);
}

LSTATUS RegSetValueExA(HKEY hKey, const char* lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  return SetImpl(hKey, NameOf(lpValueName), false, dwType, lpData, cbData);
}

LSTATUS RegSetValueExW(HKEY hKey, const WCHAR* lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
  return SetImpl(hKey, NameOf(lpValueName), true, dwType, lpData, cbData);
}

LSTATUS RegDeleteValueA(HKEY hKey, const char* lpValueName) {
  KeyHandle h;
  // Removing a value takes the same right as writing one.
  LONG r = ResolveWithRight(hKey, KEY_SET_VALUE, &h);
  if (r != ERROR_SUCCESS) return r;
  return h.store->DeleteValue(h.key, NameOf(lpValueName));
}

LSTATUS RegDeleteKeyA(HKEY hKey, const char* lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  KeyHandle base;
  KeyPath path;
  LONG r = ResolvePath(hKey, lpSubKey, &base, &path);
  if (r != ERROR_SUCCESS) return r;
  KeyId id = 0;
  // The path is turned into a key id first, so a missing key ends here with the lookup's error and
  // DeleteKey sees only ids that were found.
  r = base.store->FindKey(base.key, path, &id);
  if (r != ERROR_SUCCESS) return r;
  return base.store->DeleteKey(id);
}

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD* lpcchName, DWORD*, char* lpClass,
                      DWORD* lpcchClass, void* lpftLastWriteTime) {
  KeyHandle h;
  LONG r = ResolveWithRight(hKey, KEY_ENUMERATE_SUB_KEYS, &h);
  if (r != ERROR_SUCCESS) return r;
  std::string name;
  r = h.store->EnumKey(h.key, dwIndex, &name);
  if (r != ERROR_SUCCESS) return r;
  r = DeliverName(name, lpName, lpcchName);
  if (r != ERROR_SUCCESS) return r;
  // Class and last write time are not looked up: the class is given as empty and the 8 bytes of
  // the time as zero.
  if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = '\0';
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) std::memset(lpftLastWriteTime, 0, 8);
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, char* lpValueName, DWORD* lpcchValueName, DWORD*, DWORD* lpType,
                      BYTE* lpData, DWORD* lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  KeyHandle h;
  LONG r = ResolveWithRight(hKey, KEY_QUERY_VALUE, &h);
  if (r != ERROR_SUCCESS) return r;
  std::string name;
  StoredValue v;
  r = h.store->EnumValue(h.key, dwIndex, &name, &v);
  if (r != ERROR_SUCCESS) return r;
  // The name goes first: if it does not fit, type, data and data size are left untouched. From
  // here on both ways out wipe v.
  r = DeliverName(name, lpValueName, lpcchValueName);
  if (r != ERROR_SUCCESS) {
    WipeValue(&v);
    return r;
  }
  // If the data does not fit, the name has already been delivered and its size overwritten. After
  // "Path" the size reads 4 while 5 are needed, so a caller must reset it before trying again.
  r = DeliverValue(v, false, lpType, lpData, lpcbData);
  WipeValue(&v);
  return r;
}

LSTATUS RegCloseKey(HKEY hKey) {
  // Predefined keys are accepted and left open, so callers may close whatever key they were given.
  if (halvo::registry::IsPredefined(hKey)) return ERROR_SUCCESS;
  if (!halvo::registry::RemoveHandle(hKey)) return ERROR_INVALID_HANDLE;
  // Told after the handle has left the table, so a later RegNotifyChangeKeyValue cannot resolve it
  // and add a watch.
  halvo::registry::Notifier::Instance().HandleClosed(hKey);
  return ERROR_SUCCESS;
}

LSTATUS RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent,
                                BOOL fAsynchronous) {
  KeyHandle h;
  LONG r = ResolveWithRight(hKey, KEY_NOTIFY, &h);
  if (r != ERROR_SUCCESS) return r;
  // At least one known kind of change must be asked for; unknown bits beside a known one are
  // passed on.
  if ((dwNotifyFilter & (REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET |
                         REG_NOTIFY_CHANGE_SECURITY)) == 0) {
    return ERROR_INVALID_PARAMETER;
  }
  if (fAsynchronous && !hEvent) return ERROR_INVALID_PARAMETER;
  auto& notifier = halvo::registry::Notifier::Instance();
  // With an event the call returns after placing the watch; without fAsynchronous it waits in this
  // thread and hEvent is ignored.
  if (fAsynchronous) return notifier.Watch(hKey, h, bWatchSubtree != 0, dwNotifyFilter, hEvent);
  return notifier.WaitForChange(hKey, h, bWatchSubtree != 0, dwNotifyFilter);
}

namespace halvo {
// The return value speaks only for the handle and its right. Once these hold it is ERROR_SUCCESS
// even if single reads fail, so callers must look at each result; if they do not hold, each result
// gets the same error.
LSTATUS RegQueryValuesA(HKEY hKey, RegValueQuery* queries, size_t count) {
  KeyHandle h;
  const LONG r = ResolveWithRight(hKey, KEY_QUERY_VALUE, &h);
  if (r != ERROR_SUCCESS) {
    for (size_t i = 0; i < count; ++i) queries[i].result = r;
    return r;
  }
  // In runs of a fixed size: no allocation for the store's queries.
  constexpr size_t kRun = 32;
  QueryTarget targets[kRun];
  Store::ValueQuery reads[kRun];
  // 70 queries are read in runs of 32, 32 and 6, reusing both arrays.
  for (size_t first = 0; first < count; first += kRun) {
    const size_t n = count - first < kRun ? count - first : kRun;
    size_t asked = 0;
    for (size_t i = 0; i < n; ++i) {
      RegValueQuery& q = queries[first + i];
      // A refused query takes no slot in reads, so asked falls behind i: if the second of three is
      // refused, reads[0] and reads[1] belong to the first and third.
      if (q.data && !q.size) {
        q.result = ERROR_INVALID_PARAMETER;
        continue;
      }
      targets[asked] = QueryTarget{false, q.type, q.data, q.size};
      reads[asked] = Store::ValueQuery{NameOf(q.name), DeliverToTarget, &targets[asked], ERROR_SUCCESS};
      ++asked;
    }
    h.store->GetValues(h.key, reads, asked);
    size_t answered = 0;
    for (size_t i = 0; i < n; ++i) {
      RegValueQuery& q = queries[first + i];
      // Must be the same test as in the loop above, or the answers would be matched to the wrong
      // queries.
      if (q.data && !q.size) continue;
      q.result = reads[answered++].result;
    }
  }
  return ERROR_SUCCESS;
}

// Watches are made from key handles and key handles refer to stores, so the release runs from the
// users down to what they use.
void ReleaseRegistryConnections() {
  registry::Notifier::ReleaseInstance();
  registry::ReleaseHandles();
  registry::Store::ReleaseKept();
}
}  // namespace halvo
