// The 16-bit linear PCM plug-in (8 kHz mono).
#include <cstring>

#include "codecs/common/CodecRecord.h"
#include "codecs/common/Export.h"
#include "codecs/common/LengthRule.h"
#include "codecs/pcm16/G711.h"

namespace {

using namespace halvo::codecs;

struct Pcm16 {
  static constexpr WAVEFORMATEX kFormat{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  static constexpr WORD kFormats[4] = {WAVE_FORMAT_PCM, WAVE_FORMAT_ALAW, WAVE_FORMAT_MULAW, WAVE_FORMAT_G729};
  static constexpr BYTE kSilence = 0;

  static DWORD OwnBytes(WORD tag, DWORD bytes) {
    switch (tag) {
      case WAVE_FORMAT_PCM: return bytes;
      case WAVE_FORMAT_ALAW:
      case WAVE_FORMAT_MULAW: return ScaleUp(bytes, 2);
      case WAVE_FORMAT_G729: return ScaleUp(bytes, 16);
      default: return 0;
    }
  }

  static DWORD FormatBytes(DWORD own, WORD tag) {
    switch (tag) {
      case WAVE_FORMAT_PCM: return own;
      case WAVE_FORMAT_ALAW:
      case WAVE_FORMAT_MULAW: return own >> 1;
      case WAVE_FORMAT_G729: return own >> 4;
      default: return 0;
    }
  }

  static constexpr ByteRatios kRatios{&OwnBytes, &FormatBytes};

  static DWORD ConvertToFormat(const WORD* tag, void* format, DWORD* formatLength, const void* own,
                               DWORD* ownLength) {
    const DWORD f = CutToFormat(tag, format, formatLength, own, ownLength, kRatios);
    if (f == 0) return 0;
    const auto* pcm = static_cast<const int16_t*>(own);
    auto* out = static_cast<uint8_t*>(format);
    switch (*tag) {
      case WAVE_FORMAT_PCM: std::memcpy(out, own, f); break;
      case WAVE_FORMAT_ALAW: pcm16ToAlaw(out, pcm, f); break;
      case WAVE_FORMAT_MULAW: pcm16ToUlaw(out, pcm, f); break;
      default: std::memset(out, 0, f); break;  // no G.729 encoder
    }
    return *formatLength;
  }

  static DWORD ConvertFromFormat(const WORD* tag, const void* format, DWORD* formatLength, void* own,
                                 DWORD* ownLength) {
    const DWORD o = CutFromFormat(tag, format, formatLength, own, ownLength, kRatios);
    if (o == 0) return 0;
    const auto* in = static_cast<const uint8_t*>(format);
    auto* pcm = static_cast<int16_t*>(own);
    switch (*tag) {
      case WAVE_FORMAT_PCM: std::memcpy(own, format, o); break;
      case WAVE_FORMAT_ALAW: alawToPcm16(pcm, in, *formatLength); break;
      case WAVE_FORMAT_MULAW: ulawToPcm16(pcm, in, *formatLength); break;
      default: std::memset(own, 0, o); break;  // no G.729 decoder
    }
    return *ownLength;
  }

  static DWORD SilenceFill(RTPSIL* detector, void* buffer, DWORD length) {
    return FillWith(detector, buffer, length, kSilence);
  }
  // A chunk is silent only when it has no data.
  static bool SilenceDetect(RTPSIL* d, int32_t ms, bool* changed, const void* data, DWORD length) {
    return DetectEmptyChunks(d, ms, changed, data, length);
  }
};

}  // namespace

HALVO_CODEC_ENTRY_POINTS(Pcm16, Pcm16)
