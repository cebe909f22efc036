#pragma once
// Byte ratios of the one-byte-per-sample G.711 plug-ins (A-law and mu-law).
#include "codecs/common/LengthRule.h"
#include "rovido/codec/RtpCodec.h"

namespace halvo::codecs {

inline DWORD G711OwnBytes(WORD tag, DWORD bytes) {
  switch (tag) {
    case WAVE_FORMAT_PCM: return bytes >> 1;
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW: return bytes;
    case WAVE_FORMAT_G729: return ScaleUp(bytes, 8);
    default: return 0;
  }
}

inline DWORD G711FormatBytes(DWORD own, WORD tag) {
  switch (tag) {
    case WAVE_FORMAT_PCM: return ScaleUp(own, 2);
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW: return own;
    case WAVE_FORMAT_G729: return own >> 3;
    default: return 0;
  }
}

inline constexpr ByteRatios kG711Ratios{&G711OwnBytes, &G711FormatBytes};

}  // namespace halvo::codecs
