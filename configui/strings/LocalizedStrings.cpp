#include "configui/strings/LocalizedStrings.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/base/Utf.h"
#include "platform/ui/MessageBox.h"

char16_t LocalizedStringTable[kStringSlots][kStringSlotUnits];
uint16_t CurrentLanguageId = 9;
std::u16string InstallPath;

namespace {

// Larger files are not strings files; reading stops there.
constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;

void CopyToSlot(int slot, const std::u16string& text) {
  const size_t n = text.size() < kStringSlotUnits - 1 ? text.size() : kStringSlotUnits - 1;
  text.copy(LocalizedStringTable[slot], n);
  LocalizedStringTable[slot][n] = 0;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->resize(kMaxFileBytes);
  in.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(out->size()));
  out->resize(static_cast<size_t>(in.gcount()));
  return true;
}

}  // namespace

void ResetLocalizedStrings() {
  for (size_t i = 0; i < kStringSlots; ++i) CopyToSlot(static_cast<int>(i), DefaultStringTable[i]);
}

int FindStringKey(const std::u16string& key) {
  for (size_t i = 0; i < kStringSlots; ++i) {
    const char* name = StringKeyTable[i];
    if (name[0] == 0) continue;
    size_t n = 0;
    while (name[n] != 0 && n < key.size() && key[n] == static_cast<unsigned char>(name[n])) ++n;
    if (name[n] == 0 && n == key.size()) return static_cast<int>(i);
  }
  return -1;
}

void LoadStringsFile(uint16_t languageId) {
  ResetLocalizedStrings();
  std::vector<uint8_t> data;
  if (!ReadFile(halvo::configui::StringsFilePath(languageId), &data)) {
    // US English is built in: without its file it is not a language that
    // is missing, and saying so at every start would be wrong.
    if (languageId != 9) {
      halvo::ui::ShowMessageBox("This language is currently not supported. Defaulting to US English.");
    }
    CurrentLanguageId = 9;
    if (!ReadFile(halvo::configui::StringsFilePath(9), &data)) return;
  }
  halvo::configui::ApplyStringsFile(data.data(), data.size());
}

namespace halvo::configui {

std::string LanguageFolder(uint16_t languageId) {
  char name[32];
  std::snprintf(name, sizeof name, "%04xResourceDir", languageId);
  return Utf16ToUtf8(InstallPath) + "/Resources/" + name;
}

std::string StringsFilePath(uint16_t languageId) { return LanguageFolder(languageId) + "/strings.txt"; }

void ApplyStringsFile(const uint8_t* data, size_t size) {
  // Keys and values are kept up to a slot's length; the rest of a longer
  // one is read and dropped.
  constexpr size_t kMaxUnits = kStringSlotUnits - 1;
  std::u16string key, value;
  bool inValue = false;
  auto endLine = [&](bool commit) {
    if (commit) {
      int slot = FindStringKey(key);
      if (slot >= 0) CopyToSlot(slot, value);
    }
    key.clear();
    value.clear();
    inValue = false;
  };
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (c == 0xFFFF) break;
    if (!inValue) {
      if (c == u'=') {
        inValue = true;
      } else if (c == u'\n') {
        endLine(false);
      } else if (key.size() <= kMaxUnits) {
        key += c;  // one unit beyond the limit keeps an over-long key from matching
      }
    } else if (c == u'\r' || c == u'\n') {
      endLine(true);
    } else if (value.size() < kMaxUnits) {
      value += c;
    }
  }
  if (inValue) endLine(true);
}

std::string Text(int slot) {
  if (slot < 0 || slot >= static_cast<int>(kStringSlots)) return "";
  return Utf16ToUtf8(LocalizedStringTable[slot]);
}

}  // namespace halvo::configui

namespace {
// The live table holds the built-in texts from the library's load on.
const bool kLiveTableFilled = (ResetLocalizedStrings(), true);
}  // namespace
