#include "platform/registry/RegistryNames.h"

#include <cstdint>
#include <cstring>

#include "platform/base/WinError.h"
#include "platform/registry/Registry.h"

namespace halvo::registry {

namespace {

char FoldedChar(char c) {
  return static_cast<unsigned char>(c - 'A') < 26 ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Eight bytes at a time, A-Z lowered, every other byte as it is: a byte is
// an upper-case letter when its low seven bits reach 'A' but not past 'Z'
// and its top bit is clear (no sum carries into the next byte).
uint64_t FoldedWord(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = kOnes * 0x80;
  const uint64_t low = x & ~kHigh;
  const uint64_t fromA = low + kOnes * (0x80 - 'A');
  const uint64_t pastZ = low + kOnes * (0x80 - 'Z' - 1);
  const uint64_t upper = fromA & ~pastZ & ~x & kHigh;
  return x | (upper >> 2);
}

uint64_t Word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// A name shorter than eight bytes as one word (zeros past its end).
uint64_t ShortWord(std::string_view name) {
  uint64_t w = 0;
  for (size_t i = 0; i < name.size(); ++i) w |= uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
  return w;
}

// Words spelled alike need no fold (a name is mostly asked for as it was
// first spelled).
bool SameFolded(uint64_t a, uint64_t b) { return a == b || FoldedWord(a) == FoldedWord(b); }

uint64_t Mix(uint64_t h, uint64_t w) {
  h = (h ^ w) * 0x9E3779B97F4A7C15u;
  return h ^ (h >> 29);
}

}  // namespace

void AppendFolded(std::string* out, std::string_view name) {
  // Every key path opened passes here: eight bytes at a time, the rest one
  // by one, through a pointer rather than the string's operator[].
  const size_t at = out->size();
  out->resize(at + name.size());
  char* to = out->data() + at;
  size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    const uint64_t w = FoldedWord(Word(name.data() + i));
    std::memcpy(to + i, &w, sizeof w);
  }
  for (; i < name.size(); ++i) to[i] = FoldedChar(name[i]);
}

// Both work a word at a time: a name shorter than eight bytes is one; a
// longer one is its whole words, then its last eight bytes (overlapping the
// word before when the length is not a multiple of eight). The hash sets
// the case bit of every byte, which agrees with every fold (a few other
// bytes share a hash with their neighbour, never a name).
size_t FoldedNameHash::operator()(std::string_view name) const noexcept {
  constexpr uint64_t kCaseBits = 0x2020202020202020u;
  const size_t n = name.size();
  if (n < 8) return static_cast<size_t>(Mix(n, ShortWord(name) | kCaseBits));
  uint64_t h = n;
  for (size_t i = 0; i + 8 <= n; i += 8) h = Mix(h, Word(name.data() + i) | kCaseBits);
  return static_cast<size_t>(Mix(h, Word(name.data() + n - 8) | kCaseBits));
}

bool FoldedNameEqual::operator()(std::string_view a, std::string_view b) const noexcept {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n < 8) return SameFolded(ShortWord(a), ShortWord(b));
  for (size_t i = 0; i + 8 <= n; i += 8) {
    if (!SameFolded(Word(a.data() + i), Word(b.data() + i))) return false;
  }
  return SameFolded(Word(a.data() + n - 8), Word(b.data() + n - 8));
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
