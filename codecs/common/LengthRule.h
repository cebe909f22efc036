#pragma once
// The length rule that every plug-in's conversions keep, and the byte ratios
// between formats it is computed with.
#include "platform/base/Types.h"

namespace halvo::codecs {

// Byte ratios of one plug-in: bytes of its own format for bytes of tag's
// format, and back; 0 for a tag the plug-in does not convert with.
struct ByteRatios {
  DWORD (*ownBytes)(WORD tag, DWORD bytes);
  DWORD (*formatBytes)(DWORD ownBytes, WORD tag);
};

// bytes * factor, held at the largest 32-bit value instead of wrapping, so a
// huge length from a caller never turns into a small one.
constexpr DWORD ScaleUp(DWORD bytes, unsigned factor) {
  const QWORD product = QWORD{bytes} * factor;
  return product > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(product);
}

// Own format into tag's format. Checks the arguments, cuts both lengths to
// the audio both buffers hold (both rewritten in their own units) and returns
// the format bytes to produce; 0 when nothing is to be converted (then the
// format length is 0 for an unknown tag, and nothing is touched for a missing
// argument).
DWORD CutToFormat(const WORD* tag, const void* format, DWORD* formatLength, const void* own,
                  DWORD* ownLength, ByteRatios ratios);

// Tag's format into the own format; the same, returning the own bytes to produce.
DWORD CutFromFormat(const WORD* tag, const void* format, DWORD* formatLength, const void* own,
                    DWORD* ownLength, ByteRatios ratios);

}  // namespace halvo::codecs
