// The G.729 plug-in (8 kHz, 10-byte frames of 10 ms). There is no G.729
// coder: G.729 passes unchanged between two G.729 sides, any other format
// becomes the other side's silence, and silence fills come from a stored
// G.729 stream so that a sender without audio still sends G.729 frames.
#include <algorithm>
#include <cstring>

#include "codecs/common/CodecRecord.h"
#include "codecs/common/Export.h"
#include "codecs/common/LengthRule.h"
#include "codecs/common/SilenceDetector.h"
#include "codecs/g729/SilenceStream.h"
#include "rovido/codec/RtpCodec.h"

namespace {

using namespace halvo::codecs;
using g729::kSilenceStream;
using g729::kStreamBytes;

struct G729 {
  static constexpr WAVEFORMATEX kFormat{WAVE_FORMAT_G729, 1, 8000, 1000, 10, 0, 0};
  static constexpr WORD kFormats[4] = {WAVE_FORMAT_G729, WAVE_FORMAT_PCM, WAVE_FORMAT_ALAW, WAVE_FORMAT_MULAW};
  static constexpr BYTE kSilence = 0;

  // One G.729 byte holds 8 samples.
  static DWORD OwnBytes(WORD tag, DWORD bytes) {
    switch (tag) {
      case WAVE_FORMAT_PCM: return bytes >> 4;
      case WAVE_FORMAT_ALAW:
      case WAVE_FORMAT_MULAW: return bytes >> 3;
      case WAVE_FORMAT_G729: return bytes;
      default: return 0;
    }
  }

  static DWORD FormatBytes(DWORD own, WORD tag) {
    switch (tag) {
      case WAVE_FORMAT_PCM: return ScaleUp(own, 16);
      case WAVE_FORMAT_ALAW:
      case WAVE_FORMAT_MULAW: return ScaleUp(own, 8);
      case WAVE_FORMAT_G729: return own;
      default: return 0;
    }
  }

  static constexpr ByteRatios kRatios{&OwnBytes, &FormatBytes};

  static DWORD ConvertToFormat(const WORD* tag, void* format, DWORD* formatLength, const void* own,
                               DWORD* ownLength) {
    if (CutToFormat(tag, format, formatLength, own, ownLength, kRatios) == 0) return 0;
    switch (*tag) {
      case WAVE_FORMAT_PCM: std::memset(format, 0, *formatLength); break;
      case WAVE_FORMAT_ALAW: std::memset(format, 0xD5, *formatLength); break;
      case WAVE_FORMAT_MULAW: std::memset(format, 0x7F, *formatLength); break;
      default: std::memcpy(format, own, *ownLength); break;
    }
    return *formatLength;
  }

  static DWORD ConvertFromFormat(const WORD* tag, const void* format, DWORD* formatLength, void* own,
                                 DWORD* ownLength) {
    if (CutFromFormat(tag, format, formatLength, own, ownLength, kRatios) == 0) return 0;
    if (*tag == WAVE_FORMAT_G729) {
      std::memcpy(own, format, *formatLength);
    } else {
      std::memset(own, 0, *ownLength);
    }
    return *ownLength;
  }

  // Copies the stored stream from the detector's fill position on, starting
  // again at its beginning when it runs out, and keeps the position for the
  // next fill so that a stream's silence resumes where it stopped.
  static DWORD SilenceFill(RTPSIL* detector, void* buffer, DWORD length) {
    if (detector == nullptr || buffer == nullptr || length == 0) return 0;
    DWORD position = FillPosition(*detector);
    auto* out = static_cast<uint8_t*>(buffer);
    DWORD remaining = length;
    while (remaining > 0) {
      if (position >= kStreamBytes) position = 0;
      const DWORD n = std::min<DWORD>(kStreamBytes - position, remaining);
      std::memcpy(out, kSilenceStream.data() + position, n);
      position += n;
      out += n;
      remaining -= n;
    }
    SetFillPosition(*detector, position);
    return length;
  }

  // A chunk is silent only when it has no data.
  static bool SilenceDetect(RTPSIL* d, int32_t ms, bool* changed, const void* data, DWORD length) {
    return DetectEmptyChunks(d, ms, changed, data, length);
  }
};

}  // namespace

HALVO_CODEC_ENTRY_POINTS(G729, G729)
