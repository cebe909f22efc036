#include "provider/foundation/CRegistry.h"

#include <cstring>

#include "platform/base/Utf.h"
#include "platform/memory/SecureWipe.h"

namespace {
// A key path or value name longer than the registry takes.
bool PathTooLong(const char* text) { return text && std::strlen(text) > kRegistryMaxName; }
}  // namespace

CRegistry::CRegistry(HKEY rootKey) : root(rootKey) {}

CRegistry::~CRegistry() {
  // Also a handle that CreateSubkey holds without marking the wrapper open.
  if (subkey) RegCloseKey(subkey);
}

int CRegistry::OpenSubkey(const char* path) {
  if (open) return ERROR_CANTOPEN;
  if (PathTooLong(path)) return ERROR_INVALID_PARAMETER;
  HKEY key = nullptr;
  int r = RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &key);
  if (r == ERROR_SUCCESS) {
    if (subkey) RegCloseKey(subkey);
    subkey = key;
  } else {
    r = CreateSubkey(path);
    if (r != ERROR_SUCCESS) return r;
  }
  open = 1;
  return ERROR_SUCCESS;
}

int CRegistry::OpenSubkeyReadOnly(const char* path) {
  if (open) return ERROR_CANTOPEN;
  if (PathTooLong(path)) return ERROR_INVALID_PARAMETER;
  HKEY key = nullptr;
  int r = RegOpenKeyExA(root, path, 0, KEY_READ, &key);
  if (r != ERROR_SUCCESS) return r;
  if (subkey) RegCloseKey(subkey);
  subkey = key;
  open = 1;
  return ERROR_SUCCESS;
}

int CRegistry::CreateSubkey(const char* path) {
  if (open || subkey) return ERROR_BADKEY;
  if (!path || PathTooLong(path)) return ERROR_INVALID_PARAMETER;
  DWORD disposition = 0;
  HKEY key = nullptr;
  int r = RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                          &disposition);
  if (r != ERROR_SUCCESS) return r;
  subkey = key;
  return ERROR_SUCCESS;
}

int CRegistry::CloseSubkey() {
  if (!open && !subkey) return ERROR_SUCCESS;
  if (subkey) {
    int r = RegCloseKey(subkey);
    if (r != ERROR_SUCCESS) return r;
  }
  subkey = nullptr;
  open = 0;
  return ERROR_SUCCESS;
}

int CRegistry::SubkeyExists(const char* path) {
  if (PathTooLong(path)) return 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
  RegCloseKey(key);
  return 1;
}

int CRegistry::ReadValue(const char* name, const char* path, DWORD* type, void* data, DWORD* size) {
  if (PathTooLong(name)) return ERROR_INVALID_PARAMETER;
  if (open) {
    return RegQueryValueExA(subkey, name, nullptr, type, static_cast<BYTE*>(data), size);
  }
  if (PathTooLong(path)) return ERROR_INVALID_PARAMETER;
  HKEY key = nullptr;
  int r = RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key);
  if (r != ERROR_SUCCESS) return r;
  r = RegQueryValueExA(key, name, nullptr, type, static_cast<BYTE*>(data), size);
  RegCloseKey(key);
  return r;
}

int CRegistry::GetDWORD(void* dst, const char* name) {
  if (!open) return ERROR_CANTOPEN;
  return GetDWORD(dst, name, nullptr);
}

namespace {
// A DWORD read into a buffer with room to spare, judged: a value of another
// type gives -1 whatever its length, a longer DWORD value ERROR_MORE_DATA.
int JudgedDword(int r, DWORD type, DWORD size, const BYTE* bytes, void* dst) {
  if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA) return r;
  if (type != REG_DWORD) return kRegistryWrongType;
  if (r == ERROR_MORE_DATA || size > 4) return ERROR_MORE_DATA;
  std::memcpy(dst, bytes, 4);
  return ERROR_SUCCESS;
}
}  // namespace

int CRegistry::GetDWORD(void* dst, const char* name, const char* path) {
  BYTE bytes[8] = {};
  DWORD type = 0;
  DWORD size = sizeof(bytes);
  const int r = ReadValue(name, path, &type, bytes, &size);
  return JudgedDword(r, type, size, bytes, dst);
}

namespace {
// Reads of one key's values through RegQueryValuesA in runs of kRun, each
// into a buffer of its own of kCapacity bytes (zeroed first when kZeroed):
// refused(i) sets the result of a read refused before the registry and says
// so, name(i) is a read's name, judge(i, result, type, size, bytes) its end.
template <size_t kRun, size_t kCapacity, bool kZeroed, typename Refused, typename Name, typename Judge>
void ReadInRuns(HKEY key, size_t count, Refused refused, Name name, Judge judge) {
  BYTE bytes[kRun][kCapacity];
  DWORD types[kRun];
  DWORD sizes[kRun];
  halvo::RegValueQuery queries[kRun];
  size_t reads[kRun];  // the read each query is for
  for (size_t first = 0; first < count; first += kRun) {
    const size_t end = count - first < kRun ? count : first + kRun;
    size_t asked = 0;
    for (size_t i = first; i < end; ++i) {
      if (refused(i)) continue;
      if constexpr (kZeroed) std::memset(bytes[asked], 0, kCapacity);
      types[asked] = 0;
      sizes[asked] = kCapacity;
      queries[asked] = {name(i), &types[asked], bytes[asked], &sizes[asked], ERROR_SUCCESS};
      reads[asked++] = i;
    }
    if (asked == 0) continue;
    halvo::RegQueryValuesA(key, queries, asked);
    for (size_t q = 0; q < asked; ++q) judge(reads[q], queries[q].result, types[q], sizes[q], bytes[q]);
  }
}

// Why a read of name is refused before it reaches the registry, as a read
// alone would refuse it; 0 when it is not.
int Refusal(bool open, const char* name) {
  if (!open) return ERROR_CANTOPEN;
  if (PathTooLong(name)) return ERROR_INVALID_PARAMETER;
  return 0;
}
}  // namespace

void CRegistry::GetDWORDs(DwordRead* reads, size_t count) {
  // Zeroed buffers with room to spare, each judged as GetDWORD judges its own read.
  ReadInRuns<32, 8, true>(
      subkey, count,
      [&](size_t i) { return (reads[i].result = Refusal(open, reads[i].name)) != 0; },
      [&](size_t i) { return reads[i].name; },
      [&](size_t i, LSTATUS r, DWORD type, DWORD size, const BYTE* bytes) {
        reads[i].result = JudgedDword(r, type, size, bytes, &reads[i].value);
      });
}

int CRegistry::GetString(void* dst, unsigned dstSize, const char* name, bool) {
  if (!open) return ERROR_CANTOPEN;
  return GetString(dst, dstSize, name, nullptr);
}

namespace {
// A text read into a buffer of kRegistryMaxValue bytes, judged: the bytes
// read, cut to the caller's buffer, always ending in a NUL.
int JudgedString(int r, DWORD type, DWORD size, const BYTE* bytes, void* dst, unsigned dstSize) {
  if (r != ERROR_SUCCESS) return r;
  if (type != REG_SZ) return kRegistryWrongType;
  BYTE* out = static_cast<BYTE*>(dst);
  unsigned n = size < dstSize ? size : dstSize;
  std::memcpy(out, bytes, n);
  if (n == 0 || out[n - 1] != 0) out[n < dstSize ? n : dstSize - 1] = 0;
  return ERROR_SUCCESS;
}
}  // namespace

int CRegistry::GetString(void* dst, unsigned dstSize, const char* name, const char* path) {
  if (!dst || dstSize == 0) return ERROR_INVALID_PARAMETER;
  BYTE buffer[kRegistryMaxValue] = {};
  DWORD type = 0;
  DWORD size = sizeof(buffer);
  const int r = ReadValue(name, path, &type, buffer, &size);
  return JudgedString(r, type, size, buffer, dst, dstSize);
}

void CRegistry::GetStrings(StringRead* reads, size_t count) {
  // Each value into a buffer of the size a read alone gives it (a value too
  // long for that fails alike); what was read is wiped after it is judged,
  // as a value may be a credential.
  ReadInRuns<4, kRegistryMaxValue, false>(
      subkey, count,
      [&](size_t i) {
        const bool noRoom = !reads[i].dst || reads[i].dstSize == 0;
        reads[i].result = open && noRoom ? ERROR_INVALID_PARAMETER : Refusal(open, reads[i].name);
        return reads[i].result != 0;
      },
      [&](size_t i) { return reads[i].name; },
      [&](size_t i, LSTATUS r, DWORD type, DWORD size, BYTE* bytes) {
        reads[i].result = JudgedString(r, type, size, bytes, reads[i].dst, reads[i].dstSize);
        if (r == ERROR_SUCCESS) halvo::SecureWipe(bytes, size);
      });
}

int CRegistry::QueryString(const char* path, const char* name, void* dst, unsigned* len, bool wide) {
  if (!dst || !len) return ERROR_INVALID_PARAMETER;
  BYTE buffer[kRegistryMaxValue] = {};
  DWORD type = 0;
  DWORD size = wide ? kRegistryMaxValue - 2 : kRegistryMaxValue - 1;
  int r = ReadValue(name, path, &type, buffer, &size);
  if (r != ERROR_SUCCESS) return r;
  const unsigned terminator = wide ? 2 : 1;
  unsigned length = size;
  bool terminated = wide ? (size >= 2 && buffer[size - 1] == 0 && buffer[size - 2] == 0)
                         : (size >= 1 && buffer[size - 1] == 0);
  if (!terminated) length += terminator;  // the zeroed buffer supplies it
  if (*len < length) return ERROR_MORE_DATA;
  std::memcpy(dst, buffer, length);
  *len = length;
  return ERROR_SUCCESS;
}

int CRegistry::GetBinaryOrString(void* dst, const char* name, const char* path, unsigned* len) {
  if (!dst || !len) return ERROR_INVALID_PARAMETER;
  const unsigned capacity = *len;
  *len = 0;
  BYTE buffer[kRegistryMaxValue + 1] = {};
  DWORD type = 0;
  DWORD size = kRegistryMaxValue;
  int r = ReadValue(name, path, &type, buffer, &size);
  if (r != ERROR_SUCCESS) return r;
  // The value may be the password: the scratch copy is wiped on every way out.
  struct Wipe {
    BYTE* p;
    size_t n;
    ~Wipe() { halvo::SecureWipe(p, n); }
  } wipe{buffer, sizeof(buffer)};
  if (type == REG_BINARY) {
    if (size > capacity) return ERROR_MORE_DATA;
    std::memcpy(dst, buffer, size);
    *len = size;
    return ERROR_SUCCESS;
  }
  // Another type: read again as text; the length does not count the terminator.
  halvo::SecureWipe(buffer, sizeof(buffer));
  size = kRegistryMaxValue;
  r = ReadValue(name, path, &type, buffer, &size);
  if (r != ERROR_SUCCESS) return r;
  unsigned textLength = size > 0 && buffer[size - 1] == 0 ? size - 1 : size;
  if (textLength + 1 > capacity) return ERROR_MORE_DATA;
  std::memcpy(dst, buffer, textLength);
  static_cast<BYTE*>(dst)[textLength] = 0;
  *len = textLength;
  return ERROR_SUCCESS;
}

int CRegistry::SetString(const char* text, const char* name, bool wide) {
  if (!open) return ERROR_CANTOPEN;
  if (!text) return ERROR_SUCCESS;
  size_t bytes = 0;
  if (wide) {
    const auto* w = reinterpret_cast<const char16_t*>(text);
    bytes = (halvo::Utf16Length(w) + 1) * 2;
  } else {
    bytes = std::strlen(text) + 1;
  }
  return RegSetValueExA(subkey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(bytes));
}

int CRegistry::SetBinary(const char* name, const void* data, unsigned len) {
  if (!open) return ERROR_CANTOPEN;
  if (!data || len < 1 || len > kRegistryMaxValue) return ERROR_SUCCESS;
  return RegSetValueExA(subkey, name, 0, REG_BINARY, static_cast<const BYTE*>(data), len);
}

int CRegistry::SetDWORD(unsigned long value, const char* name) {
  if (!open) return ERROR_CANTOPEN;
  DWORD v = static_cast<DWORD>(value);
  return RegSetValueExA(subkey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
}

int CRegistry::SetDWORD(unsigned long value, const char* name, const char* path) {
  if (open && path) return ERROR_CANTOPEN;
  if (open) return SetDWORD(value, name);
  if (!path || PathTooLong(path)) return ERROR_CANTOPEN;
  HKEY key = nullptr;
  DWORD disposition = 0;
  int r = RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                          &disposition);
  if (r != ERROR_SUCCESS) return r;
  DWORD v = static_cast<DWORD>(value);
  r = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
  RegCloseKey(key);
  return r;
}

int CRegistry::DeleteValue(const char* name) {
  if (!open) return ERROR_CANTOPEN;
  return RegDeleteValueA(subkey, name);
}
