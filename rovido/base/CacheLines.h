#pragma once
// The 64-byte cache lines a span of memory covers, each noted once, so that a
// later look-ahead asks the cache for every line it needs exactly once.
#include <cstddef>
#include <cstdint>

namespace RTP::Internal {

inline constexpr uintptr_t kCacheLine = 64;

// Appends to lines (count entries held, room for most) the start of each line
// that [from, from + bytes) covers and lines does not hold yet; returns the
// new count.
inline unsigned AddCacheLines(uintptr_t from, size_t bytes, uintptr_t* lines, unsigned count, unsigned most) {
  if (bytes == 0) return count;
  const uintptr_t last = (from + bytes - 1) & ~(kCacheLine - 1);
  for (uintptr_t line = from & ~(kCacheLine - 1); line <= last && count < most; line += kCacheLine) {
    bool seen = false;
    for (unsigned i = 0; i < count && !seen; ++i) seen = lines[i] == line;
    if (!seen) lines[count++] = line;
  }
  return count;
}

}  // namespace RTP::Internal
