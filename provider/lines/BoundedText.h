#pragma once
// A text of at most N - 1 characters, cut as a fixed array of N would cut
// it, kept in a heap block of its own length (none while empty). A line
// keeps nine texts with room for up to a hundred characters each, mostly
// short or empty, and a provider keeps tens of thousands of lines.
#include <cstddef>
#include <cstring>
#include <memory>

namespace halvo::lines {

template <class CharT, size_t N>
class BoundedText {
  static_assert(N > 1);

 public:
  BoundedText() = default;
  BoundedText(const BoundedText&) = delete;
  BoundedText& operator=(const BoundedText&) = delete;

  // Terminated; stays valid until the next Assign.
  const CharT* c_str() const { return m_Text ? m_Text.get() : Empty(); }
  size_t size() const { return m_Length; }

  // Keeps text up to its first NUL, cut to N - 1 characters (null: empty);
  // true when that changed what was kept.
  bool Assign(const CharT* text) {
    size_t length = 0;
    while (text != nullptr && length < N - 1 && text[length] != 0) ++length;
    if (length == m_Length && (length == 0 || std::memcmp(m_Text.get(), text, length * sizeof(CharT)) == 0)) {
      return false;
    }
    std::unique_ptr<CharT[]> kept;
    if (length != 0) {
      kept = std::make_unique_for_overwrite<CharT[]>(length + 1);
      std::memcpy(kept.get(), text, length * sizeof(CharT));
      kept[length] = 0;
    }
    m_Text = std::move(kept);
    m_Length = length;
    return true;
  }

  // The text as an array of N holds it: zero-filled after its end.
  void CopyTo(CharT (&out)[N]) const {
    std::memset(out, 0, sizeof out);
    if (m_Length != 0) std::memcpy(out, m_Text.get(), m_Length * sizeof(CharT));
  }

 private:
  static const CharT* Empty() {
    static constexpr CharT kNone[1] = {};
    return kNone;
  }

  std::unique_ptr<CharT[]> m_Text;
  unsigned m_Length = 0;
};

}  // namespace halvo::lines
