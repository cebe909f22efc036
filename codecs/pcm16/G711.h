#pragma once
// The G.711 converters that the PCM plug-in exports for the A-law and mu-law
// plug-ins (and any other caller). Counts are numbers of samples; a count of 0
// converts nothing. The four table converters return 0.
#include <cstdint>

#include "codecs/common/Export.h"
#include "platform/base/Types.h"

extern "C" {
HALVO_CODEC_EXPORT int alawToPcm16(int16_t* destination, const uint8_t* source, DWORD count);
HALVO_CODEC_EXPORT int ulawToPcm16(int16_t* destination, const uint8_t* source, DWORD count);
HALVO_CODEC_EXPORT int pcm16ToAlaw(uint8_t* destination, const int16_t* source, DWORD count);
HALVO_CODEC_EXPORT int pcm16ToUlaw(uint8_t* destination, const int16_t* source, DWORD count);
HALVO_CODEC_EXPORT uint8_t linear2ulaw(int16_t sample);
}

// Encodes to mu-law, then replaces each byte by gain[byte].
HALVO_CODEC_EXPORT void ScalePcm16ToUlaw(uint8_t* destination, const int16_t* source, DWORD count,
                                         const uint8_t* gain);
// Replaces each byte by gain[byte], then decodes it.
HALVO_CODEC_EXPORT void ScaleUlawToPcm16(int16_t* destination, const uint8_t* source, DWORD count,
                                         const uint8_t* gain);
