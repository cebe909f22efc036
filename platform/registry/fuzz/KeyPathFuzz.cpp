// Feeds arbitrary text to the key-path check every open and create runs,
// and compares it with a plain split of the text: the same error, and on
// success the same components, each folded without ASCII case.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/WinError.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryNames.h"

namespace {

LONG SplitModel(const std::string& text, std::vector<std::string>* parts) {
  std::string path = text;
  if (!path.empty() && path.back() == '\\') path.pop_back();
  if (text.empty()) return ERROR_SUCCESS;
  size_t pos = 0;
  while (true) {
    const size_t next = path.find('\\', pos);
    std::string part = path.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    if (part.size() > REG_MAX_KEY_NAME) return ERROR_INVALID_PARAMETER;
    parts->push_back(part);
    if (next == std::string::npos) return ERROR_SUCCESS;
    pos = next + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A C string ends at its first zero byte.
  const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  std::vector<std::string> expected;
  const LONG expectedResult = SplitModel(text, &expected);
  halvo::registry::KeyPath path;
  if (path.Parse(text.c_str()) != expectedResult) __builtin_trap();
  if (expectedResult != ERROR_SUCCESS) return 0;
  size_t i = 0;
  path.EachComponent([&](std::string_view spelled, std::string_view folded) {
    if (i >= expected.size() || spelled != expected[i] || folded != halvo::registry::Folded(expected[i])) {
      __builtin_trap();
    }
    for (char c : folded) {
      if (c >= 'A' && c <= 'Z') __builtin_trap();
    }
    ++i;
    return true;
  });
  if (i != expected.size() || path.Empty() != expected.empty()) __builtin_trap();
  return 0;
}
