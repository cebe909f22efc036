/*
 * Turns numbers supplied by an application into plain 8-bit dial strings and packs short binary or
 * text answers into a caller's VARSTRING. The two number helpers stand alone. Both public Fill
 * functions lay out their bytes first and hand them to FillVarString, which alone checks the room
 * and writes the head. No state is kept between calls.
 */
#include "provider/lines/features/DialString.h"

#include <cstring>

#include "platform/tapi/LineErr.h"

namespace halvo::features {

LONG PrescanDestinationAddress(std::string* address) {
  if (address == nullptr) return 0;
  // Collected apart from the input, so a refused address stays as it came. "9-(12)T3;" ends as
  // "9123".
  std::string kept;
  const std::string& in = *address;
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if ((c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+') {
      kept.push_back(c);
      continue;
    }
    switch (c) {
      case ' ': case '(': case ')': case '-': case 'T': case 't': continue;
      case '$': return LINEERR_DIALBILLING;
      case 'W': case 'w': return LINEERR_DIALDIALTONE;
      case '?': return LINEERR_DIALPROMPT;
      case '@': return LINEERR_DIALQUIET;
      case ';':
        if (i + 1 != in.size()) return LINEERR_INVALADDRESS;
        *address = kept;
        return 0;
      default: return LINEERR_INVALADDRESS;
    }
  }
  *address = kept;
  return 0;
}

bool NarrowDestination(const char16_t* destination, size_t maxChars, std::string* out) {
  out->clear();
  if (destination == nullptr) return true;
  for (size_t i = 0; destination[i] != 0; ++i) {
    // Tested before the push, so exactly maxChars characters pass and one more fails.
    if (out->size() == maxChars || destination[i] > 0xFF) return false;
    out->push_back(static_cast<char>(destination[i]));
  }
  return true;
}

namespace {

constexpr DWORD kHeadSize = sizeof(VARSTRING);

LONG FillVarString(VARSTRING* v, DWORD format, const void* bytes, DWORD size) {
  if (v == nullptr) return LINEERR_INVALPOINTER;
  if (v->dwTotalSize < kHeadSize) return LINEERR_STRUCTURETOOSMALL;
  // Saved because the memset below wipes it with the rest of the head.
  const DWORD total = v->dwTotalSize;
  std::memset(v, 0, kHeadSize);
  v->dwTotalSize = total;
  v->dwNeededSize = kHeadSize + size;
  v->dwUsedSize = kHeadSize;
  v->dwStringFormat = format;
  // Added in 64 bits so that a large size cannot wrap and seem to fit.
  if (uint64_t{kHeadSize} + size > total) return 0;
  std::memcpy(reinterpret_cast<uint8_t*>(v) + kHeadSize, bytes, size);
  v->dwUsedSize = kHeadSize + size;
  v->dwStringSize = size;
  v->dwStringOffset = kHeadSize;
  return 0;
}

}  // namespace

LONG FillDeviceIDVarString(VARSTRING* varString, DWORD value) {
  uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return FillVarString(varString, STRINGFORMAT_BINARY, bytes, sizeof bytes);
}

LONG FillTextVarString(VARSTRING* varString, std::u16string_view text, DWORD format) {
  std::u16string terminated(text);
  // The terminator counts in the size: "12" takes six bytes, low byte first in each unit.
  terminated.push_back(0);
  std::string bytes;
  for (char16_t unit : terminated) {
    bytes.push_back(char(unit & 0xFF));
    bytes.push_back(char(unit >> 8));
  }
  return FillVarString(varString, format, bytes.data(), DWORD(bytes.size()));
}

}  // namespace halvo::features
