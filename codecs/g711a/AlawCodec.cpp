// The G.711 A-law plug-in (8 kHz mono, one byte per sample). The PCM
// conversions come from the PCM plug-in, linked at load time.
#include "codecs/common/CodecRecord.h"
#include "codecs/common/G711Codec.h"
#include "codecs/g711a/Transcode.h"
#include "codecs/pcm16/G711.h"

namespace {

using namespace halvo::codecs;

struct Alaw {
  static constexpr WORD kTag = WAVE_FORMAT_ALAW;
  static constexpr WORD kOtherTag = WAVE_FORMAT_MULAW;
  static constexpr BYTE kSilence = 0xD5;
  static constexpr WORD kFormats[4] = {WAVE_FORMAT_ALAW, WAVE_FORMAT_PCM, WAVE_FORMAT_MULAW, WAVE_FORMAT_G729};
  static void ToPcm(int16_t* d, const uint8_t* s, DWORD n) { alawToPcm16(d, s, n); }
  static void FromPcm(uint8_t* d, const int16_t* s, DWORD n) { pcm16ToAlaw(d, s, n); }
  static void ToOther(uint8_t* d, const uint8_t* s, DWORD n) { alawToUlaw(d, s, n); }
  static void FromOther(uint8_t* d, const uint8_t* s, DWORD n) { ulawToAlaw(d, s, n); }
};

struct AlawPlugin : G711Plugin<Alaw> {
  // A chunk is silent only when it has no data.
  static bool SilenceDetect(RTPSIL* d, int32_t ms, bool* changed, const void* data, DWORD length) {
    return DetectEmptyChunks(d, ms, changed, data, length);
  }
};

}  // namespace

HALVO_CODEC_ENTRY_POINTS(Alaw, AlawPlugin)
