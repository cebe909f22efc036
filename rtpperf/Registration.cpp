#include "rtpperf/Registration.h"

#include <algorithm>
#include <cstdlib>

#include "platform/base/WinError.h"
#include "platform/registry/Registry.h"
#include "rtpperf/CounterMap.h"

namespace halvo::rtpperf {
namespace {
constexpr DWORD kTexts = 1 + static_cast<DWORD>(kCounters.size());  // the category and its counters

// A key of HKEY_LOCAL_MACHINE, closed with its scope.
class Key {
 public:
  Key(const std::string& path, bool create) {
    status_ = create ? RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                       &key_, nullptr)
                     : RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key_);
    if (status_ != 0) key_ = nullptr;
  }
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  bool Open() const { return key_ != nullptr; }
  DWORD Status() const { return static_cast<DWORD>(status_); }

  DWORD SetString(const char* name, const std::string& value) {
    return static_cast<DWORD>(RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                             static_cast<DWORD>(value.size() + 1)));
  }
  DWORD SetDword(const char* name, DWORD value) {
    return static_cast<DWORD>(RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4));
  }
  DWORD SetBinary(const char* name, DWORD type, const std::vector<uint8_t>& value) {
    return static_cast<DWORD>(RegSetValueExA(key_, name, 0, type, value.data(), static_cast<DWORD>(value.size())));
  }
  bool Get(const char* name, DWORD* type, std::vector<uint8_t>* value) const {
    DWORD bytes = 0;
    if (!key_ || RegQueryValueExA(key_, name, nullptr, type, nullptr, &bytes) != 0) return false;
    value->assign(bytes, 0);
    return RegQueryValueExA(key_, name, nullptr, type, value->data(), &bytes) == 0 && (value->resize(bytes), true);
  }
  bool GetDword(const char* name, DWORD* out) const {
    DWORD type = 0;
    std::vector<uint8_t> v;
    if (!Get(name, &type, &v) || type != REG_DWORD || v.size() != 4) return false;
    *out = static_cast<DWORD>(v[0] | v[1] << 8 | v[2] << 16 | static_cast<DWORD>(v[3]) << 24);
    return true;
  }
  bool GetString(const char* name, std::string* out) const {
    DWORD type = 0;
    std::vector<uint8_t> v;
    if (!Get(name, &type, &v) || type != REG_SZ) return false;
    out->assign(v.begin(), std::find(v.begin(), v.end(), 0));
    return true;
  }
  void Delete(const char* name) { RegDeleteValueA(key_, name); }

 private:
  HKEY key_ = nullptr;
  LSTATUS status_ = 0;
};

std::string LanguagePath() { return std::string(kPerflibPath) + "\\" + kLanguage; }

// "index\0text\0...\0" pairs, read leniently: an entry that is not a number
// followed by its text ends the table.
std::vector<std::pair<DWORD, std::string>> DecodeTexts(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> parts;
  std::string current;
  for (uint8_t b : bytes) {
    if (b != 0) {
      current.push_back(static_cast<char>(b));
    } else if (!current.empty()) {
      parts.push_back(std::move(current));
      current.clear();
    }
  }
  std::vector<std::pair<DWORD, std::string>> out;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    char* end = nullptr;
    const unsigned long index = std::strtoul(parts[i].c_str(), &end, 10);
    if (parts[i].empty() || *end != 0 || index > 0xFFFFFFFFul) break;
    out.emplace_back(static_cast<DWORD>(index), parts[i + 1]);
  }
  return out;
}

std::vector<uint8_t> EncodeTexts(const std::vector<std::pair<DWORD, std::string>>& texts) {
  std::vector<uint8_t> out;
  for (const auto& [index, text] : texts) {
    for (const std::string& part : {std::to_string(index), text}) {
      out.insert(out.end(), part.begin(), part.end());
      out.push_back(0);
    }
  }
  out.push_back(0);
  return out;
}

// Removes the texts of [first, last] from a table; keeps the others in order.
DWORD RewriteTexts(Key& language, const char* table, DWORD first, DWORD last,
                   const std::vector<std::pair<DWORD, std::string>>& add) {
  DWORD type = 0;
  std::vector<uint8_t> bytes;
  auto texts = language.Get(table, &type, &bytes) ? DecodeTexts(bytes) : std::vector<std::pair<DWORD, std::string>>{};
  texts.erase(std::remove_if(texts.begin(), texts.end(),
                             [&](const auto& t) { return first != 0 && t.first >= first && t.first <= last; }),
              texts.end());
  texts.insert(texts.end(), add.begin(), add.end());
  return language.SetBinary(table, REG_MULTI_SZ, EncodeTexts(texts));
}
}  // namespace

std::string PerformanceKeyPath() {
  return std::string("SYSTEM\\CurrentControlSet\\Services\\") + kAppName + "\\Performance";
}

bool ReadRegistration(Registered* out) {
  Key key(PerformanceKeyPath(), false);
  if (!key.Open()) return false;
  DWORD type = 0;
  if (!key.Get("Map", &type, &out->map) || type != REG_BINARY) return false;
  key.GetString("Library", &out->library);
  key.GetString("Open", &out->open);
  key.GetString("Collect", &out->collect);
  key.GetString("Close", &out->close);
  key.GetDword("First Counter", &out->firstCounter);
  key.GetDword("Last Counter", &out->lastCounter);
  key.GetDword("First Help", &out->firstHelp);
  key.GetDword("Last Help", &out->lastHelp);
  DWORD disabled = 0;
  out->disabled = key.GetDword("Disable Performance Counters", &disabled) && disabled != 0;
  return true;
}

std::vector<std::pair<DWORD, std::string>> ReadTexts(const char* table) {
  Key language(LanguagePath(), false);
  DWORD type = 0;
  std::vector<uint8_t> bytes;
  if (!language.Open() || !language.Get(table, &type, &bytes) || type != REG_MULTI_SZ) return {};
  return DecodeTexts(bytes);
}

DWORD RegisterCategory(const std::string& libraryPath) {
  if (DWORD status = UnregisterCategory()) return status;
  Key perflib(kPerflibPath, true);
  Key language(LanguagePath(), true);
  if (!perflib.Open()) return perflib.Status();
  if (!language.Open()) return language.Status();
  // Names take even indexes and help texts the odd one after, above every
  // index in use.
  DWORD lastCounter = 0, lastHelp = 0;
  perflib.GetDword("Last Counter", &lastCounter);
  perflib.GetDword("Last Help", &lastHelp);
  const DWORD base = std::max(lastCounter, lastHelp > 0 ? lastHelp - 1 : 0) & ~1u;
  if (base > 0xFFFFFFFFu - 2 * kTexts - 2) return ERROR_INVALID_DATA;
  const DWORD firstCounter = base + 2, firstHelp = firstCounter + 1;
  const DWORD last = firstCounter + 2 * (kTexts - 1);

  std::vector<std::pair<DWORD, std::string>> names, helps;
  names.emplace_back(firstCounter, kCategory.name);
  helps.emplace_back(firstHelp, kCategory.help);
  for (size_t i = 0; i < kCounters.size(); ++i) {
    names.emplace_back(firstCounter + 2 * DWORD(i + 1), kCounters[i].name);
    helps.emplace_back(firstHelp + 2 * DWORD(i + 1), kCounters[i].help);
  }
  if (DWORD status = RewriteTexts(language, "Counter", 0, 0, names)) return status;
  if (DWORD status = RewriteTexts(language, "Help", 0, 0, helps)) return status;
  if (DWORD status = perflib.SetDword("Last Counter", last)) return status;
  if (DWORD status = perflib.SetDword("Last Help", last + 1)) return status;

  Key key(PerformanceKeyPath(), true);
  if (!key.Open()) return key.Status();
  const struct {
    const char* name;
    std::string value;
  } strings[] = {{"Library", libraryPath}, {"Open", "OpenPerfMon"}, {"Collect", "CollectPerfMon"}, {"Close", "ClosePerfMon"}};
  for (const auto& s : strings)
    if (DWORD status = key.SetString(s.name, s.value)) return status;
  const struct {
    const char* name;
    DWORD value;
  } numbers[] = {{"First Counter", firstCounter}, {"Last Counter", last}, {"First Help", firstHelp}, {"Last Help", last + 1}};
  for (const auto& n : numbers)
    if (DWORD status = key.SetDword(n.name, n.value)) return status;
  // The map last: the media library publishes only once it is there.
  return key.SetBinary("Map", REG_BINARY, EncodeMap(firstCounter));
}

DWORD UnregisterCategory() {
  Registered now;
  {
    Key key(PerformanceKeyPath(), false);
    if (!key.Open()) return 0;
    key.GetDword("First Counter", &now.firstCounter);
    key.GetDword("Last Counter", &now.lastCounter);
    key.GetDword("First Help", &now.firstHelp);
    key.GetDword("Last Help", &now.lastHelp);
  }
  if (now.firstCounter != 0 && now.lastCounter >= now.firstCounter) {
    Key language(LanguagePath(), false);
    if (language.Open()) {
      if (DWORD status = RewriteTexts(language, "Counter", now.firstCounter, now.lastCounter, {})) return status;
      if (DWORD status = RewriteTexts(language, "Help", now.firstHelp, now.lastHelp, {})) return status;
    }
    // The last indexes go back down when ours were the last ones given.
    Key perflib(kPerflibPath, false);
    DWORD lastCounter = 0;
    if (perflib.Open() && perflib.GetDword("Last Counter", &lastCounter) && lastCounter == now.lastCounter) {
      perflib.SetDword("Last Counter", now.firstCounter - 2);
      perflib.SetDword("Last Help", now.firstHelp - 2);
    }
  }
  const std::string service = std::string("SYSTEM\\CurrentControlSet\\Services\\") + kAppName;
  LSTATUS status = RegDeleteKeyA(HKEY_LOCAL_MACHINE, PerformanceKeyPath().c_str());
  if (status != 0 && status != static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND)) return static_cast<DWORD>(status);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, service.c_str());  // kept when something else lives there
  return 0;
}

}  // namespace halvo::rtpperf
