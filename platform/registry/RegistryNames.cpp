#include "platform/registry/RegistryNames.h"

#include "platform/base/WinError.h"
#include "platform/registry/Registry.h"

namespace halvo::registry {

void AppendFolded(std::string* out, std::string_view name) {
  const size_t at = out->size();
  out->append(name);
  for (size_t i = at; i < out->size(); ++i) {
    char& c = (*out)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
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
  // One pass: each component checked as it ends, and folded on the way.
  folded_.resize(text_.size());
  size_t length = 0;  // of the component so far
  for (size_t i = 0; i < text_.size(); ++i) {
    char c = text_[i];
    if (c == '\\') {
      if (length == 0) return ERROR_BAD_PATHNAME;
      length = 0;
    } else if (++length > REG_MAX_KEY_NAME) {
      return ERROR_INVALID_PARAMETER;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    folded_[i] = c;
  }
  return length == 0 ? static_cast<LONG>(ERROR_BAD_PATHNAME) : static_cast<LONG>(ERROR_SUCCESS);
}

}  // namespace halvo::registry
