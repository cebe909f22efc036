// The G.711 A-law plug-in (8 kHz mono, one byte per sample). The PCM
// conversions come from the PCM plug-in, linked at load time.
#include <cstring>

#include "codecs/common/Export.h"
#include "codecs/common/G711Ratios.h"
#include "codecs/common/SilenceDetector.h"
#include "codecs/g711a/Transcode.h"
#include "codecs/pcm16/G711.h"
#include "rovido/codec/RtpCodec.h"

namespace {

using namespace halvo::codecs;

constexpr WORD kFormats[4] = {WAVE_FORMAT_ALAW, WAVE_FORMAT_PCM, WAVE_FORMAT_MULAW, WAVE_FORMAT_G729};
constexpr BYTE kSilence = 0xD5;

WORD GetFormatTag() { return WAVE_FORMAT_ALAW; }

const WORD* GetFormats(DWORD* count) {
  if (count != nullptr) *count = 4;
  return kFormats;
}

BYTE GetSilenceByte() { return kSilence; }

DWORD ConvertToFormat(const WORD* tag, void* format, DWORD* formatLength, const void* own, DWORD* ownLength) {
  if (CutToFormat(tag, format, formatLength, own, ownLength, kG711Ratios) == 0) return 0;
  const DWORD n = *ownLength;
  const auto* alaw = static_cast<const uint8_t*>(own);
  switch (*tag) {
    case WAVE_FORMAT_PCM: alawToPcm16(static_cast<int16_t*>(format), alaw, n); break;
    case WAVE_FORMAT_ALAW: std::memcpy(format, own, n); break;
    case WAVE_FORMAT_MULAW: alawToUlaw(static_cast<uint8_t*>(format), alaw, n); break;
    default: std::memset(format, 0, *formatLength); break;  // no G.729 encoder
  }
  return *formatLength;
}

DWORD ConvertFromFormat(const WORD* tag, const void* format, DWORD* formatLength, void* own, DWORD* ownLength) {
  if (CutFromFormat(tag, format, formatLength, own, ownLength, kG711Ratios) == 0) return 0;
  const DWORD n = *ownLength;
  auto* alaw = static_cast<uint8_t*>(own);
  switch (*tag) {
    case WAVE_FORMAT_PCM: pcm16ToAlaw(alaw, static_cast<const int16_t*>(format), n); break;
    case WAVE_FORMAT_ALAW: std::memcpy(own, format, n); break;
    case WAVE_FORMAT_MULAW: ulawToAlaw(alaw, static_cast<const uint8_t*>(format), n); break;
    default: std::memset(own, kSilence, n); break;  // G.729 input becomes silence
  }
  return *ownLength;
}

DWORD SilenceFill(RTPSIL* detector, void* buffer, DWORD length) { return FillWith(detector, buffer, length, kSilence); }

clRtpCodec MakeRecord() {
  return clRtpCodec{{WAVE_FORMAT_ALAW, 1, 8000, 8000, 1, 8, 0},
                    &GetFormatTag,
                    &GetFormats,
                    &G711OwnBytes,
                    &G711FormatBytes,
                    &GetSilenceByte,
                    &ConvertToFormat,
                    &ConvertFromFormat,
                    &DetectorCreate,
                    &SilenceFill,
                    &DetectEmptyChunks,
                    &DetectorDelete};
}

}  // namespace

HALVO_CODEC_ENTRY_POINTS(Alaw, MakeRecord)
