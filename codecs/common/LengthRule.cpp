#include "codecs/common/LengthRule.h"

#include <algorithm>

namespace halvo::codecs {

namespace {

// One direction of the rule: the amount is what the source length gives in
// the destination's units. Unequal lengths are cut to the smaller amount,
// which is then rounded to whole units of both sides, so that the returned
// amount is exactly what the conversion writes and the source length exactly
// what it reads.
template <typename ToDestination, typename ToSource>
DWORD Cut(DWORD* sourceLength, DWORD* destinationLength, ToDestination toDestination, ToSource toSource) {
  DWORD amount = toDestination(*sourceLength);
  if (amount == 0) {
    *destinationLength = 0;
    return 0;
  }
  if (amount == *destinationLength) return amount;
  amount = std::min(amount, *destinationLength);
  const DWORD source = toSource(amount);
  amount = source == 0 ? 0 : toDestination(source);
  *sourceLength = amount == 0 ? 0 : source;
  *destinationLength = amount;
  return amount;
}

bool ArgumentsGiven(const WORD* tag, const void* format, const DWORD* formatLength, const void* own,
                    const DWORD* ownLength) {
  return tag != nullptr && format != nullptr && formatLength != nullptr && *formatLength != 0 &&
         own != nullptr && ownLength != nullptr && *ownLength != 0;
}

}  // namespace

DWORD CutToFormat(const WORD* tag, const void* format, DWORD* formatLength, const void* own,
                  DWORD* ownLength, ByteRatios ratios) {
  if (!ArgumentsGiven(tag, format, formatLength, own, ownLength)) return 0;
  const WORD t = *tag;
  return Cut(ownLength, formatLength, [&](DWORD own) { return ratios.formatBytes(own, t); },
             [&](DWORD bytes) { return ratios.ownBytes(t, bytes); });
}

DWORD CutFromFormat(const WORD* tag, const void* format, DWORD* formatLength, const void* own,
                    DWORD* ownLength, ByteRatios ratios) {
  if (!ArgumentsGiven(tag, format, formatLength, own, ownLength)) return 0;
  const WORD t = *tag;
  return Cut(formatLength, ownLength, [&](DWORD bytes) { return ratios.ownBytes(t, bytes); },
             [&](DWORD own) { return ratios.formatBytes(own, t); });
}

}  // namespace halvo::codecs
