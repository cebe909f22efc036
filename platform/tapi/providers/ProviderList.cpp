/*
 * Keeps the provider list as numbered registry values and rewrites it as a whole on each change.
 * Adding and removing follow one path: take ListLock, open the key for writing, load all entries
 * with ReadFrom, edit the vector, and store it with WriteTo. ReadProviderList uses the same
 * ReadFrom, so a list that fails its checks is refused for reading and changing alike. The next
 * free id travels with the list through these steps.
 */
#include "platform/tapi/providers/ProviderList.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/shm/NamedMutex.h"
#include "platform/tapi/LineErr.h"

namespace halvo::tapi {
namespace {

constexpr size_t kMaxFileName = 259;  // MAX_PATH less the terminator
// Enforced both when adding and when reading, so a list that AddProvider has filled to the limit
// can still be read back.
constexpr DWORD kMaxProviders = 1000;
constexpr DWORD kLockWaitMs = 10000;

// Holds the list's mutex for one read-modify-write.
class ListLock {
 public:
  ListLock() {
    if (mutex_.Open("HalvoTapiProviderList")) {
      const shm::LockResult r = mutex_.Lock(kLockWaitMs);
      // An abandoned mutex counts as held, so a process that died while holding it does not block
      // later changes, and the destructor releases it like a normal one. After a timeout held_
      // stays false and callers must give up.
      held_ = r == shm::LockResult::Acquired || r == shm::LockResult::Abandoned;
    }
  }
  ~ListLock() {
    if (held_) mutex_.Unlock();
  }
  bool Held() const { return held_; }

 private:
  shm::NamedMutex mutex_;
  bool held_ = false;
};

// Owns one registry handle and closes it on destruction. Pass it by reference, because a copy
// would close the same handle again.
class Key {
 public:
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  LONG Open(REGSAM access) {
    // Plain reading never creates the key, which lets ReadProviderList tell an absent key from a
    // failure. Any other access creates it when needed.
    if (access == KEY_READ) return RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProviderListKey, 0, access, &key_);
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProviderListKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                           nullptr, &key_, nullptr);
  }
  bool ReadDword(const std::string& name, DWORD* value) const {
    DWORD type = 0, size = sizeof *value;
    return RegQueryValueExA(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == 0 &&
           type == REG_DWORD && size == sizeof *value;
  }
  bool ReadText(const std::string& name, std::string* value) const {
    char buffer[kMaxFileName + 2] = {};
    // Offers 260 of the 261 bytes, enough for a 259-byte name and its terminator. A longer value
    // makes the query fail, and strnlen below copes with data stored without a terminating zero.
    DWORD type = 0, size = sizeof buffer - 1;
    if (RegQueryValueExA(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != 0 ||
        type != REG_SZ) {
      return false;
    }
    *value = std::string(buffer, strnlen(buffer, size));
    return true;
  }
  LONG WriteDword(const std::string& name, DWORD value) {
    return RegSetValueExA(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  LONG WriteText(const std::string& name, const std::string& value) {
    return RegSetValueExA(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
  }
  void Delete(const std::string& name) { RegDeleteValueA(key_, name.c_str()); }

 private:
  HKEY key_ = nullptr;
};

std::string IdName(size_t i) { return "ProviderID" + std::to_string(i); }
std::string FileName(size_t i) { return "ProviderFileName" + std::to_string(i); }

// Loads entries 0 to NumProviders-1 and works out the next free id. One bad entry fails the whole
// read and may leave earlier entries in the list, so use the list only after a 0 result.
LONG ReadFrom(const Key& key, std::vector<ProviderEntry>* list, DWORD* nextId) {
  list->clear();
  DWORD count = 0;
  if (!key.ReadDword("NumProviders", &count)) count = 0;
  if (count > kMaxProviders) return LINEERR_INIFILECORRUPT;
  DWORD next = 1;
  key.ReadDword("NextProviderID", &next);
  for (DWORD i = 0; i < count; ++i) {
    ProviderEntry e;
    if (!key.ReadDword(IdName(i), &e.permanentId) || !key.ReadText(FileName(i), &e.fileName) ||
        !ProviderFileNameProblem(e.fileName).empty()) {
      return LINEERR_INIFILECORRUPT;
    }
    // Lifts the next id above every id met so far, even if NextProviderID is missing or too low:
    // with no stored value and ids 1 and 4, next goes 1, 2, 5.
    if (e.permanentId >= next) next = e.permanentId + 1;
    list->push_back(std::move(e));
  }
  if (nextId != nullptr) *nextId = next;
  return 0;
}

// Stores the list over slots numbered from 0. oldCount is the number of entries before the change
// and tells which slots at the end are left over.
LONG WriteTo(Key& key, const std::vector<ProviderEntry>& list, DWORD nextId, size_t oldCount) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (LONG r = key.WriteDword(IdName(i), list[i].permanentId); r != 0) return LINEERR_OPERATIONFAILED;
    if (LONG r = key.WriteText(FileName(i), list[i].fileName); r != 0) return LINEERR_OPERATIONFAILED;
  }
  // The count goes last, so an appended entry is not counted until its id and name are both
  // stored. If a write fails earlier, the old count still stands.
  if (key.WriteDword("NextProviderID", nextId) != 0 ||
      key.WriteDword("NumProviders", static_cast<DWORD>(list.size())) != 0) {
    return LINEERR_OPERATIONFAILED;
  }
  // Removing the middle one of three entries moves the third into slot 1 and leaves slot 2 to
  // delete here. A failed delete is ignored because ReadFrom stops at NumProviders.
  for (size_t i = list.size(); i < oldCount; ++i) {
    key.Delete(IdName(i));
    key.Delete(FileName(i));
  }
  return 0;
}

// The result points into the argument's characters, so the string passed in must outlive it.
std::string_view BaseName(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

LONG ReadProviderList(std::vector<ProviderEntry>* list) {
  if (list == nullptr) return LINEERR_INVALPOINTER;
  list->clear();
  Key key;
  const LONG opened = key.Open(KEY_READ);
  if (opened == ERROR_FILE_NOT_FOUND) return 0;
  if (opened != 0) return LINEERR_OPERATIONFAILED;
  return ReadFrom(key, list, nullptr);
}

std::string ProviderFileNameProblem(const std::string& fileName) {
  if (fileName.empty()) return "the provider file name is empty";
  if (fileName.size() > kMaxFileName) return "the provider file name is longer than 259 bytes";
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, do not turn negative and pass for
  // control characters.
  for (unsigned char c : fileName) {
    if (c < 0x20 || c == 0x7F) return "the provider file name holds a control character";
  }
  if (fileName.find('/') != std::string::npos && fileName[0] != '/') {
    return "the provider file name must be a bare file name or an absolute path";
  }
  size_t start = fileName[0] == '/' ? 1 : 0;
  // The <= gives a trailing slash its own empty last part: for "/a/" the second round starts at 3,
  // the size, and the name is refused. "/" alone is refused the same way.
  while (start <= fileName.size()) {
    size_t end = fileName.find('/', start);
    if (end == std::string::npos) end = fileName.size();
    const std::string_view part(fileName.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") return "the provider file name has an empty, . or .. component";
    start = end + 1;
  }
  return {};
}

std::string ProviderDirectory() {
  const char* dir = std::getenv("HALVO_PROVIDER_DIR");
  if (dir != nullptr && dir[0] == '/') return dir;
  std::string self = OwnExecutablePath();
  // Drops the program name and then its directory: /opt/halvo/bin/service becomes /opt/halvo,
  // giving /opt/halvo/lib/halvo.
  for (int up = 0; up < 2 && !self.empty(); ++up) {
    const size_t slash = self.find_last_of('/');
    self = slash == std::string::npos ? std::string() : self.substr(0, slash);
  }
  return self + "/lib/halvo";
}

std::string ResolveProviderPath(const std::string& fileName) {
  if (!fileName.empty() && fileName[0] == '/') return fileName;
  return ProviderDirectory() + "/" + fileName;
}

LONG AddProvider(const std::string& fileName, DWORD* permanentId) {
  if (!ProviderFileNameProblem(fileName).empty()) return LINEERR_INVALPARAM;
  struct stat st{};
  // Checked before the lock is taken, so a refused name or file touches neither mutex nor
  // registry. A directory of that name is refused too.
  if (stat(ResolveProviderPath(fileName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return LINEERR_NODRIVER;
  // Declared before the key, so the key is closed first and the mutex released last.
  ListLock lock;
  if (!lock.Held()) return LINEERR_OPERATIONFAILED;
  Key key;
  if (key.Open(KEY_READ | KEY_WRITE) != 0) return LINEERR_OPERATIONFAILED;
  std::vector<ProviderEntry> list;
  DWORD next = 1;
  if (LONG r = ReadFrom(key, &list, &next); r != 0) return r;
  const std::string_view base = BaseName(fileName);
  for (const ProviderEntry& e : list) {
    const std::string_view listed = BaseName(e.fileName);
    // Sizes are compared first because strncasecmp looks at no more than base.size() characters
    // and would accept a longer name with the same beginning.
    if (listed.size() == base.size() && strncasecmp(listed.data(), base.data(), base.size()) == 0) {
      return LINEERR_NOMULTIPLEINSTANCE;
    }
  }
  // Adding 1 to 0xFFFFFFFF gives 0, which is refused here and not handed out as an id.
  if (list.size() >= kMaxProviders || next == 0) return LINEERR_NOMEM;
  const size_t oldCount = list.size();
  list.push_back({next, fileName});
  if (LONG r = WriteTo(key, list, next + 1, oldCount); r != 0) return r;
  if (permanentId != nullptr) *permanentId = next;
  return 0;
}

LONG RemoveProvider(DWORD permanentId) {
  ListLock lock;
  if (!lock.Held()) return LINEERR_OPERATIONFAILED;
  Key key;
  // Write access creates an absent key, so removing from a list that never existed ends in
  // LINEERR_INVALPARAM, like any unknown id.
  const LONG opened = key.Open(KEY_READ | KEY_WRITE);
  if (opened != 0) return LINEERR_OPERATIONFAILED;
  std::vector<ProviderEntry> list;
  DWORD next = 1;
  if (LONG r = ReadFrom(key, &list, &next); r != 0) return r;
  const size_t oldCount = list.size();
  std::erase_if(list, [&](const ProviderEntry& e) { return e.permanentId == permanentId; });
  if (list.size() == oldCount) return LINEERR_INVALPARAM;
  // next is not lowered: after removing id 2 from ids 1 and 2, NextProviderID stays 3.
  return WriteTo(key, list, next, oldCount);
}

}  // namespace halvo::tapi
