// Feeds arbitrary text to the parsers of halvo-reg's import format that do
// not touch the registry (key names and value data) and to its reading of
// stored texts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/registry/tool/RegText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  DWORD type = 0;
  std::string bytes;
  if (halvo::regtext::ParseData(text, &type, &bytes)) {
    // What parses formats back to something that parses to the same bytes.
    std::string again;
    DWORD type2 = 0;
    if (!halvo::regtext::ParseData(halvo::regtext::FormatData(type, bytes), &type2, &again) || again != bytes ||
        type2 != type) {
      __builtin_trap();
    }
  }
  halvo::regtext::ShowText(text);
  HKEY root = nullptr;
  std::string sub, rootName;
  halvo::regtext::ParseKeyName(text, &root, &sub, &rootName);
  return 0;
}
