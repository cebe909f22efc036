// The G.711 mu-law plug-in (8 kHz mono, one byte per sample). The PCM
// conversions come from the PCM plug-in and the A-law transcoding from the
// A-law plug-in, both linked at load time.
#include "codecs/common/CodecRecord.h"
#include "codecs/common/G711Codec.h"
#include "codecs/g711a/Transcode.h"
#include "codecs/pcm16/G711.h"

namespace {

using namespace halvo::codecs;

struct Ulaw {
  static constexpr WORD kTag = WAVE_FORMAT_MULAW;
  static constexpr WORD kOtherTag = WAVE_FORMAT_ALAW;
  static constexpr BYTE kSilence = 0x7F;
  static constexpr WORD kFormats[4] = {WAVE_FORMAT_MULAW, WAVE_FORMAT_PCM, WAVE_FORMAT_ALAW, WAVE_FORMAT_G729};
  static void ToPcm(int16_t* d, const uint8_t* s, DWORD n) { ulawToPcm16(d, s, n); }
  static void FromPcm(uint8_t* d, const int16_t* s, DWORD n) { pcm16ToUlaw(d, s, n); }
  static void ToOther(uint8_t* d, const uint8_t* s, DWORD n) { ulawToAlaw(d, s, n); }
  static void FromOther(uint8_t* d, const uint8_t* s, DWORD n) { alawToUlaw(d, s, n); }
};

// The mode in which a chunk with data also counts as silent when it is quiet.
constexpr int32_t kEnergyMode = 2;

// Quiet: no byte, bit 7 cleared, below the level of the detector's threshold
// (mu-law codes fall as loudness rises, so a smaller 7-bit code is a louder
// sample). Stops at the first loud byte.
bool Quiet(const RTPSIL& detector, const uint8_t* data, DWORD length) {
  const auto threshold = static_cast<int16_t>(static_cast<uint16_t>(detector.threshold));
  const unsigned level = linear2ulaw(threshold) & 0x7Fu;
  for (DWORD i = 0; i < length; ++i)
    if ((data[i] & 0x7Fu) < level) return false;
  return true;
}

struct UlawPlugin : G711Plugin<Ulaw> {
  static bool SilenceDetect(RTPSIL* d, int32_t ms, bool* changed, const void* data, DWORD length) {
    if (!DetectorOn(d, changed)) return false;
    bool silent = data == nullptr || length == 0;
    if (!silent && d->mode == kEnergyMode) silent = Quiet(*d, static_cast<const uint8_t*>(data), length);
    return DetectorStep(*d, ms, silent, changed);
  }
};

}  // namespace

HALVO_CODEC_ENTRY_POINTS(Ulaw, UlawPlugin)
