#pragma once
// Key and value names as the store compares them: without ASCII case. A
// name is folded once per call, and a key path is checked and folded in one
// pass; the spelling a caller gave is kept beside the folded form, since a
// new key or value keeps the spelling of its creator.
#include <string>
#include <string_view>

#include "platform/base/Types.h"

namespace halvo::registry {

// name with A-Z lowered (other bytes, UTF-8 included, as they are).
std::string Folded(std::string_view name);
void AppendFolded(std::string* out, std::string_view name);

// Hash and equality of names as the store compares them, on the spelling a
// caller gave: a kept name is found without a folded copy being built.
struct FoldedNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const noexcept;
};
struct FoldedNameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// A subkey path "a\b\c" below some key. Views the caller's text: it must
// outlive the KeyPath.
class KeyPath {
 public:
  // Null or empty text is the key itself. An empty component (a leading or
  // doubled backslash) is ERROR_BAD_PATHNAME, one longer than
  // REG_MAX_KEY_NAME ERROR_INVALID_PARAMETER (the first bad one decides);
  // one trailing backslash is allowed.
  LONG Parse(const char* text);

  bool Empty() const { return text_.empty(); }
  // The folded components joined by backslashes (never part of a name).
  const std::string& FoldedText() const { return folded_; }

  // Calls visit(spelled, folded) for each component in order while it
  // returns true; false when a call returned false.
  template <typename Visit>
  bool EachComponent(Visit visit) const {
    const std::string_view folded(folded_);
    size_t pos = 0;
    while (pos < text_.size()) {
      size_t end = text_.find('\\', pos);
      if (end == std::string_view::npos) end = text_.size();
      if (!visit(text_.substr(pos, end - pos), folded.substr(pos, end - pos))) return false;
      pos = end + 1;
    }
    return true;
  }

 private:
  std::string_view text_;  // without a trailing backslash
  std::string folded_;     // text_ folded, position for position
};

}  // namespace halvo::registry
