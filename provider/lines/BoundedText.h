#pragma once
// A text of at most N - 1 characters, cut as a fixed array of N would cut
// it. A line keeps nine texts with room for up to a hundred characters each,
// mostly short or empty, and a provider keeps tens of thousands of lines: a
// short text (a directory number, a partition) is kept in the object's own
// sixteen bytes, a longer one in a heap block of its own length.
#include <cstddef>
#include <cstring>

namespace halvo::lines {

template <class CharT, size_t N>
class BoundedText {
  static_assert(N > 1);

 public:
  BoundedText() = default;
  BoundedText(const BoundedText&) = delete;
  BoundedText& operator=(const BoundedText&) = delete;
  ~BoundedText() { delete[] HeapBlock(); }

  // Terminated; stays valid until the next Assign.
  const CharT* c_str() const { return IsInline() ? m_Inline : HeapBlock(); }
  size_t size() const { return m_Length; }

  // Keeps text up to its first NUL, cut to N - 1 characters (null: empty);
  // true when that changed what was kept. The text may be this one's own.
  bool Assign(const CharT* text) {
    size_t length = 0;
    while (text != nullptr && length < N - 1 && text[length] != 0) ++length;
    if (length == m_Length && (length == 0 || std::memcmp(c_str(), text, length * sizeof(CharT)) == 0)) {
      return false;
    }
    // The old block goes last: the text may lie in it.
    CharT* const old = HeapBlock();
    if (length > kInlineMost) {
      CharT* const block = new CharT[length + 1];
      std::memcpy(block, text, length * sizeof(CharT));
      block[length] = 0;
      std::memcpy(m_Inline, &block, sizeof block);
    } else if (length != 0) {
      std::memmove(m_Inline, text, length * sizeof(CharT));
      m_Inline[length] = 0;
    } else {
      m_Inline[0] = 0;
    }
    m_Length = unsigned(length);
    delete[] old;
    return true;
  }

  // The text as an array of N holds it: zero-filled after its end.
  void CopyTo(CharT (&out)[N]) const {
    std::memset(out, 0, sizeof out);
    if (m_Length != 0) std::memcpy(out, c_str(), m_Length * sizeof(CharT));
  }

  // Texts of up to this many characters take no heap block.
  static constexpr size_t kInlineMost = 12 / sizeof(CharT) - 1;

 private:
  bool IsInline() const { return m_Length <= kInlineMost; }
  // The block's address is kept in the inline bytes, which a long text does
  // not use.
  CharT* HeapBlock() const {
    if (IsInline()) return nullptr;
    CharT* block = nullptr;
    std::memcpy(&block, m_Inline, sizeof block);
    return block;
  }

  unsigned m_Length = 0;
  CharT m_Inline[kInlineMost + 1] = {};
  static_assert(sizeof m_Inline >= sizeof(CharT*));
};

}  // namespace halvo::lines
