#include "platform/registry/RegistryNames.h"

#include "platform/base/WinError.h"
#include "platform/registry/Registry.h"

namespace halvo::registry {

namespace {
char FoldedChar(char c) {
  return static_cast<unsigned char>(c - 'A') < 26 ? static_cast<char>(c + ('a' - 'A')) : c;
}
}  // namespace

void AppendFolded(std::string* out, std::string_view name) {
  // Through a pointer rather than the string's operator[]: every name of
  // every value read passes here, and the plain loop compiles to a few
  // instructions a byte.
  const size_t at = out->size();
  out->resize(at + name.size());
  char* to = out->data() + at;
  for (const char c : name) *to++ = FoldedChar(c);
}

std::string Folded(std::string_view name) {
  std::string f;
  AppendFolded(&f, name);
  return f;
}

LONG KeyPath::Parse(const char* text) {
  text_ = text ? std::string_view(text) : std::string_view();
  folded_.clear();
  if (text_.empty()) return ERROR_SUCCESS;
  if (text_.back() == '\\') text_.remove_suffix(1);
  // Each component checked at its separator, then the whole text folded at
  // once (the first bad component decides).
  for (size_t pos = 0;;) {
    size_t end = text_.find('\\', pos);
    if (end == std::string_view::npos) end = text_.size();
    if (end == pos) return ERROR_BAD_PATHNAME;
    if (end - pos > REG_MAX_KEY_NAME) return ERROR_INVALID_PARAMETER;
    if (end == text_.size()) break;
    pos = end + 1;
  }
  AppendFolded(&folded_, text_);
  return ERROR_SUCCESS;
}

}  // namespace halvo::registry
