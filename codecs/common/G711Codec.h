#pragma once
// The A-law and mu-law plug-ins are one plug-in over two laws: one byte per
// sample, the same byte ratios, and the same conversions with the roles of
// the two laws exchanged. A law L provides kTag, kOtherTag, kSilence, kFormats
// and the converters ToPcm, FromPcm (the PCM plug-in's), ToOther, FromOther
// (the A-law plug-in's transcoding).
#include <cstring>

#include "codecs/common/Export.h"
#include "codecs/common/LengthRule.h"
#include "codecs/common/SilenceDetector.h"
#include "rovido/codec/RtpCodec.h"

namespace halvo::codecs {

template <typename L>
struct G711Plugin {
  static constexpr WAVEFORMATEX kFormat{L::kTag, 1, 8000, 8000, 1, 8, 0};
  static constexpr const WORD* kFormats = L::kFormats;
  static constexpr BYTE kSilence = L::kSilence;

  static DWORD OwnBytes(WORD tag, DWORD bytes) {
    switch (tag) {
      case WAVE_FORMAT_PCM: return bytes >> 1;
      case WAVE_FORMAT_ALAW:
      case WAVE_FORMAT_MULAW: return bytes;
      case WAVE_FORMAT_G729: return ScaleUp(bytes, 8);
      default: return 0;
    }
  }

  static DWORD FormatBytes(DWORD own, WORD tag) {
    switch (tag) {
      case WAVE_FORMAT_PCM: return ScaleUp(own, 2);
      case WAVE_FORMAT_ALAW:
      case WAVE_FORMAT_MULAW: return own;
      case WAVE_FORMAT_G729: return own >> 3;
      default: return 0;
    }
  }

  static constexpr ByteRatios kRatios{&OwnBytes, &FormatBytes};

  static DWORD ConvertToFormat(const WORD* tag, void* format, DWORD* formatLength, const void* own,
                               DWORD* ownLength) {
    if (CutToFormat(tag, format, formatLength, own, ownLength, kRatios) == 0) return 0;
    const DWORD n = *ownLength;
    const auto* in = static_cast<const uint8_t*>(own);
    if (*tag == WAVE_FORMAT_PCM) {
      L::ToPcm(static_cast<int16_t*>(format), in, n);
    } else if (*tag == L::kTag) {
      std::memcpy(format, own, n);
    } else if (*tag == L::kOtherTag) {
      L::ToOther(static_cast<uint8_t*>(format), in, n);
    } else {
      std::memset(format, 0, *formatLength);  // no G.729 encoder
    }
    return *formatLength;
  }

  static DWORD ConvertFromFormat(const WORD* tag, const void* format, DWORD* formatLength, void* own,
                                 DWORD* ownLength) {
    if (CutFromFormat(tag, format, formatLength, own, ownLength, kRatios) == 0) return 0;
    const DWORD n = *ownLength;
    auto* out = static_cast<uint8_t*>(own);
    if (*tag == WAVE_FORMAT_PCM) {
      L::FromPcm(out, static_cast<const int16_t*>(format), n);
    } else if (*tag == L::kTag) {
      std::memcpy(own, format, n);
    } else if (*tag == L::kOtherTag) {
      L::FromOther(out, static_cast<const uint8_t*>(format), n);
    } else {
      std::memset(own, kSilence, n);  // G.729 input becomes silence
    }
    return *ownLength;
  }

  static DWORD SilenceFill(RTPSIL* detector, void* buffer, DWORD length) {
    return FillWith(detector, buffer, length, kSilence);
  }
};

}  // namespace halvo::codecs
