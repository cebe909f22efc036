#pragma once
// The registry: a hierarchical store of keys and typed values shared by all
// processes of the system, kept in $HALVO_ROOT/var/lib/halvo/registry.db.
//
// Access model: the store belongs to the uid that owns the database file
// (the service). That uid and root may write; every other caller, a caller
// that cannot write the file, and any process run with
// HALVO_REGISTRY_READONLY=1 may only read. Opening a key with a write right
// (KEY_SET_VALUE, KEY_CREATE_SUB_KEY, DELETE, ...) without the right to write
// fails with ERROR_ACCESS_DENIED, as does every write through a handle that
// was not opened with the matching right.
//
// Names: key and value names keep the spelling of their creator and are
// compared without ASCII case.
//
// Processes: handles and database connections belong to the process that
// made them; a child after fork opens its own (do not fork while another
// thread is inside a registry call). HALVO_ROOT and HALVO_REGISTRY_READONLY
// are read when a process first opens the store of a root.
//
// Text: the A functions take UTF-8, the W functions UTF-16LE. A string value
// read back through the same family returns exactly the bytes written; read
// through the other family it is converted.
#include <cstddef>

#include "platform/base/Types.h"
#include "platform/base/WinError.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u));
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u));

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM REG_DELETE = 0x00010000;  // the standard DELETE right
inline constexpr REGSAM REG_READ_CONTROL = 0x00020000;
inline constexpr REGSAM REG_WRITE_DAC = 0x00040000;
inline constexpr REGSAM REG_WRITE_OWNER = 0x00080000;
inline constexpr REGSAM KEY_READ = REG_READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
inline constexpr REGSAM KEY_WRITE = REG_READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;
inline constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;

// Options and dispositions of RegCreateKeyEx.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Filters of RegNotifyChangeKeyValue.
inline constexpr DWORD REG_NOTIFY_CHANGE_NAME = 0x1;        // a subkey added or deleted
inline constexpr DWORD REG_NOTIFY_CHANGE_ATTRIBUTES = 0x2;
inline constexpr DWORD REG_NOTIFY_CHANGE_LAST_SET = 0x4;    // a value set or deleted
inline constexpr DWORD REG_NOTIFY_CHANGE_SECURITY = 0x8;

// Longest key name component and value name, in characters.
inline constexpr DWORD REG_MAX_KEY_NAME = 255;
inline constexpr DWORD REG_MAX_VALUE_NAME = 16383;

LSTATUS RegOpenKeyExA(HKEY hKey, const char* lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegOpenKeyExW(HKEY hKey, const WCHAR* lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);

// lpClass and lpSecurityAttributes are accepted and ignored.
LSTATUS RegCreateKeyExA(HKEY hKey, const char* lpSubKey, DWORD Reserved, char* lpClass, DWORD dwOptions,
                        REGSAM samDesired, const void* lpSecurityAttributes, PHKEY phkResult,
                        DWORD* lpdwDisposition);
LSTATUS RegCreateKeyExW(HKEY hKey, const WCHAR* lpSubKey, DWORD Reserved, WCHAR* lpClass, DWORD dwOptions,
                        REGSAM samDesired, const void* lpSecurityAttributes, PHKEY phkResult,
                        DWORD* lpdwDisposition);

// lpData null: only the size. *lpcbData too small: ERROR_MORE_DATA with the
// size needed in *lpcbData and the buffer left untouched.
LSTATUS RegQueryValueExA(HKEY hKey, const char* lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData);
LSTATUS RegQueryValueExW(HKEY hKey, const WCHAR* lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData);

// Stores exactly cbData bytes of lpData.
LSTATUS RegSetValueExA(HKEY hKey, const char* lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
LSTATUS RegSetValueExW(HKEY hKey, const WCHAR* lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);

LSTATUS RegDeleteValueA(HKEY hKey, const char* lpValueName);
// Deletes a key without subkeys (a key with subkeys: ERROR_ACCESS_DENIED).
LSTATUS RegDeleteKeyA(HKEY hKey, const char* lpSubKey);

// Subkeys and values in the order of their names compared without case.
// Counts are in characters without the terminator on output; the last-write
// time is not kept (lpftLastWriteTime, when given, is set to 8 zero bytes).
LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD* lpcchName, DWORD* lpReserved, char* lpClass,
                      DWORD* lpcchClass, void* lpftLastWriteTime);
LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, char* lpValueName, DWORD* lpcchValueName, DWORD* lpReserved,
                      DWORD* lpType, BYTE* lpData, DWORD* lpcbData);

LSTATUS RegCloseKey(HKEY hKey);

// One-shot notification of a change made by any process to the key (and,
// with bWatchSubtree, to its subkeys). Synchronous: returns after the change.
// Asynchronous: hEvent is signalled once after the change, or when hKey is
// closed; hEvent must be a halvo::RegChangeEvent handle or a handle that the
// signaller installed with halvo::SetRegistryEventSignaller understands.
LSTATUS RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent,
                                BOOL fAsynchronous);

namespace halvo {
// One value of RegQueryValuesA: its name, and where its type, data and size
// go (as RegQueryValueExA's lpType, lpData and lpcbData); result receives
// what RegQueryValueExA would have returned for it.
struct RegValueQuery {
  const char* name;
  DWORD* type;
  BYTE* data;
  DWORD* size;
  LSTATUS result;
};
// RegQueryValueExA of each query in turn, through one look-up of the handle
// and one hold of the store: a reader of many values of one key pays for
// those once. Returns the handle's error (then every query's result too),
// else ERROR_SUCCESS with each query's own result.
LSTATUS RegQueryValuesA(HKEY hKey, RegValueQuery* queries, size_t count);

// Stops the change notifier and closes the key handles and connections this
// process keeps (they are made afresh by the next registry call). For a
// module about to be unloaded, once none of its threads use the registry and
// its keys are closed: they otherwise last as long as the process.
void ReleaseRegistryConnections();
}  // namespace halvo
