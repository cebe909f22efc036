#pragma once
// A-law/mu-law transcoding that the A-law plug-in exports for the mu-law
// plug-in. Counts are numbers of bytes.
#include <cstdint>

#include "codecs/common/Export.h"
#include "platform/base/Types.h"

extern "C" {
HALVO_CODEC_EXPORT void alawToUlaw(uint8_t* destination, const uint8_t* source, DWORD count);
HALVO_CODEC_EXPORT void ulawToAlaw(uint8_t* destination, const uint8_t* source, DWORD count);
}
