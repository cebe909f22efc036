/*
 * Stateless helpers between text and numbers; the checks answer with a plain false and leave the
 * wording of a reason to the caller.
 */
#include "tools/parlow-sim/switch/SwitchText.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace parlowsim {

bool ParseNumber(const std::string& text, uint32_t* out) {
  // strtoull alone would take a sign or leading blanks.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  // strtoull reports overflow through errno but never clears it, so an older error would refuse a
  // good number.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // 4294967295 passes, while 4294967296 is refused instead of wrapping to 0.
  if (errno != 0 || end == text.c_str() || *end != 0 || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool IsDialable(const std::string& text) {
  if (text.empty() || text.size() > 48) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+')) return false;
  }
  return true;
}

std::string HexText(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

}  // namespace parlowsim
