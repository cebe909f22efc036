// The G.711 mu-law plug-in (8 kHz mono, one byte per sample). The PCM
// conversions come from the PCM plug-in and the A-law transcoding from the
// A-law plug-in, both linked at load time.
#include <cstring>

#include "codecs/common/Export.h"
#include "codecs/common/G711Ratios.h"
#include "codecs/common/SilenceDetector.h"
#include "codecs/g711a/Transcode.h"
#include "codecs/pcm16/G711.h"
#include "rovido/codec/RtpCodec.h"

namespace {

using namespace halvo::codecs;

constexpr WORD kFormats[4] = {WAVE_FORMAT_MULAW, WAVE_FORMAT_PCM, WAVE_FORMAT_ALAW, WAVE_FORMAT_G729};
constexpr BYTE kSilence = 0x7F;
// The mode in which a chunk with data also counts as silent when it is quiet.
constexpr int32_t kEnergyMode = 2;

WORD GetFormatTag() { return WAVE_FORMAT_MULAW; }

const WORD* GetFormats(DWORD* count) {
  if (count != nullptr) *count = 4;
  return kFormats;
}

BYTE GetSilenceByte() { return kSilence; }

DWORD ConvertToFormat(const WORD* tag, void* format, DWORD* formatLength, const void* own, DWORD* ownLength) {
  if (CutToFormat(tag, format, formatLength, own, ownLength, kG711Ratios) == 0) return 0;
  const DWORD n = *ownLength;
  const auto* ulaw = static_cast<const uint8_t*>(own);
  switch (*tag) {
    case WAVE_FORMAT_PCM: ulawToPcm16(static_cast<int16_t*>(format), ulaw, n); break;
    case WAVE_FORMAT_ALAW: ulawToAlaw(static_cast<uint8_t*>(format), ulaw, n); break;
    case WAVE_FORMAT_MULAW: std::memcpy(format, own, n); break;
    default: std::memset(format, 0, *formatLength); break;  // no G.729 encoder
  }
  return *formatLength;
}

DWORD ConvertFromFormat(const WORD* tag, const void* format, DWORD* formatLength, void* own, DWORD* ownLength) {
  if (CutFromFormat(tag, format, formatLength, own, ownLength, kG711Ratios) == 0) return 0;
  const DWORD n = *ownLength;
  auto* ulaw = static_cast<uint8_t*>(own);
  switch (*tag) {
    case WAVE_FORMAT_PCM: pcm16ToUlaw(ulaw, static_cast<const int16_t*>(format), n); break;
    case WAVE_FORMAT_ALAW: alawToUlaw(ulaw, static_cast<const uint8_t*>(format), n); break;
    case WAVE_FORMAT_MULAW: std::memcpy(own, format, n); break;
    default: std::memset(own, kSilence, n); break;  // G.729 input becomes silence
  }
  return *ownLength;
}

DWORD SilenceFill(RTPSIL* detector, void* buffer, DWORD length) { return FillWith(detector, buffer, length, kSilence); }

// Quiet: no byte, bit 7 cleared, below the level (mu-law codes fall as
// loudness rises, so a smaller 7-bit code is a louder sample).
bool Quiet(const RTPSIL& detector, const uint8_t* data, DWORD length) {
  const auto threshold = static_cast<int16_t>(static_cast<uint16_t>(detector.threshold));
  const unsigned level = linear2ulaw(threshold) & 0x7Fu;
  for (DWORD i = 0; i < length; ++i)
    if ((data[i] & 0x7Fu) < level) return false;
  return true;
}

bool SilenceDetect(RTPSIL* detector, int32_t ms, bool* changed, const void* data, DWORD length) {
  if (!DetectorOn(detector, changed)) return false;
  bool silent = data == nullptr || length == 0;
  if (!silent && detector->mode == kEnergyMode) silent = Quiet(*detector, static_cast<const uint8_t*>(data), length);
  return DetectorStep(*detector, ms, silent, changed);
}

clRtpCodec MakeRecord() {
  return clRtpCodec{{WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8, 0},
                    &GetFormatTag,
                    &GetFormats,
                    &G711OwnBytes,
                    &G711FormatBytes,
                    &GetSilenceByte,
                    &ConvertToFormat,
                    &ConvertFromFormat,
                    &DetectorCreate,
                    &SilenceFill,
                    &SilenceDetect,
                    &DetectorDelete};
}

}  // namespace

HALVO_CODEC_ENTRY_POINTS(Ulaw, MakeRecord)
