#pragma once
// The provider's registry wrapper: one root key and at most one open subkey,
// with fixed result codes (0, the registry's error number, ERROR_CANTOPEN,
// ERROR_BADKEY, ERROR_MORE_DATA, or -1 for a value of another type).
#include "platform/registry/Registry.h"

// Longest value name or subkey path, in characters.
inline constexpr unsigned kRegistryMaxName = 1023;
// Largest value read through the wrapper.
inline constexpr unsigned kRegistryMaxValue = 1024;
// Result of a read that found the value with another type than asked for.
inline constexpr int kRegistryWrongType = -1;

class CRegistry {
 public:
  explicit CRegistry(HKEY root);
  virtual ~CRegistry();
  CRegistry(const CRegistry&) = delete;
  CRegistry& operator=(const CRegistry&) = delete;

  int OpenSubkey(const char* path);
  int OpenSubkeyReadOnly(const char* path);
  int CreateSubkey(const char* path);
  int CloseSubkey();
  int SubkeyExists(const char* path);

  int GetDWORD(void* dst, const char* name);
  int GetDWORD(void* dst, const char* name, const char* path);
  // GetDWORD(&value, name) of each entry on the open subkey, in one call to
  // the registry: result and value as each read alone would leave them.
  struct DwordRead {
    const char* name;
    DWORD value;
    int result;
    // The value read, or fallback when it could not be read.
    DWORD ValueOr(DWORD fallback) const { return result == 0 ? value : fallback; }
  };
  void GetDWORDs(DwordRead* reads, size_t count);
  // dst receives at most dstSize bytes: a longer value is cut and ends in a NUL.
  int GetString(void* dst, unsigned dstSize, const char* name, bool wide);
  // GetString(dst, dstSize, name, false) of each entry on the open subkey, in
  // one call to the registry: result and dst as each read alone would leave them.
  struct StringRead {
    const char* name;
    char* dst;
    unsigned dstSize;
    int result;
  };
  void GetStrings(StringRead* reads, size_t count);
  int GetString(void* dst, unsigned dstSize, const char* name, const char* path);
  int QueryString(const char* path, const char* name, void* dst, unsigned* len, bool wide);
  // *len: in, the size of dst; out, the byte count stored (see the source).
  int GetBinaryOrString(void* dst, const char* name, const char* path, unsigned* len);

  int SetString(const char* text, const char* name, bool wide);
  int SetBinary(const char* name, const void* data, unsigned len);
  int SetDWORD(unsigned long value, const char* name);
  int SetDWORD(unsigned long value, const char* name, const char* path);
  int DeleteValue(const char* name);

  bool IsOpen() const { return open != 0; }
  HKEY Root() const { return root; }

 protected:
  int32_t open = 0;
  HKEY root;
  HKEY subkey = nullptr;

 private:
  // Reads a value on the open subkey or on path opened just for this read.
  int ReadValue(const char* name, const char* path, DWORD* type, void* data, DWORD* size);
};

// A wrapper whose root is always HKEY_LOCAL_MACHINE.
class CQuenfelRegistry : public CRegistry {
 public:
  CQuenfelRegistry() : CRegistry(HKEY_LOCAL_MACHINE) {}
};
