#pragma once
// Bounded text fields: never read or written past their size.
#include <algorithm>
#include <cstring>

namespace halvo::calls {

template <size_t N>
std::string_view TextOf(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

template <size_t N>
bool StoreText(char (&field)[N], std::string_view text) {
  static_assert(N > 0);
  const std::string_view cut = text.substr(0, std::min(text.find('\0'), N - 1));
  if (TextOf(field) == cut) return false;
  char next[N] = {};
  if (!cut.empty()) std::memcpy(next, cut.data(), cut.size());
  std::memcpy(field, next, N);
  return true;
}

}  // namespace halvo::calls
