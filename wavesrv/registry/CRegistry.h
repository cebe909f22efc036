#pragma once
// The wave server's registry wrapper: one root key, at most one subkey held
// open. Opening a missing subkey creates it. Results are Win32 error codes;
// ERROR_CANTOPEN (1011) means the wrapper is in the wrong open state for the
// call, ERROR_BADKEY (1010) that a key is held so nothing can be created, and
// kWrongType that the value has another type.
#include "platform/registry/Registry.h"

namespace halvo::wavesrv {

class CRegistry {
 public:
  static constexpr LONG kWrongType = -1;
  static constexpr DWORD kStringBufferSize = 1024;

  explicit CRegistry(HKEY root) : m_Root(root) {}
  virtual ~CRegistry();
  CRegistry(const CRegistry&) = delete;
  CRegistry& operator=(const CRegistry&) = delete;

  LONG OpenSubkey(const char* path);
  LONG CloseSubkey();
  LONG CreateSubkey(const char* path);

  LONG GetDWORD(DWORD* buffer, const char* name);
  LONG GetDWORD(DWORD* buffer, const char* name, const char* subkey);
  LONG SetDWORD(DWORD value, const char* name);
  LONG SetDWORD(DWORD value, const char* name, const char* subkey);

  // buffer holds kStringBufferSize bytes.
  LONG GetString(void* buffer, const char* name, const char* subkey = nullptr);
  // length: characters read without the terminator.
  LONG GetStringWithLength(void* buffer, const char* name, const char* subkey, DWORD* length, bool wide);
  // text: UTF-16 (char16_t) when wide, else UTF-8.
  LONG SetString(const void* text, const char* name, const char* subkey, bool wide);
  LONG SetString(const void* text, const char* name, bool wide) { return SetString(text, name, nullptr, wide); }
  // Writes length bytes (1 to 1023) and a terminating zero; other lengths write nothing.
  LONG SetStringBuffer(const char* name, const char* subkey, const void* bytes, DWORD length);

  LONG DeleteSubkey(const char* path);
  int SubkeyExists(const char* path);
  LONG DeleteValue(const char* name);
  LONG DeleteValue(const char* name, const char* subkey);
  LONG GetSubkeyCount(DWORD* count);
  // buffer holds kStringBufferSize bytes.
  LONG EnumSubkey(DWORD index, char* buffer);

  bool IsSubOpen() const { return m_IsSubOpen != 0; }

 private:
  // Reads a value of the wanted type from the open key, or from subkey
  // opened for querying just for this call; UTF-16 text when wide.
  LONG Read(DWORD wantedType, void* buffer, DWORD* size, const char* name, const char* subkey, bool wide);

  int32_t m_IsSubOpen = 0;
  HKEY m_Root;
  HKEY m_hSubKey = nullptr;
};

}  // namespace halvo::wavesrv
