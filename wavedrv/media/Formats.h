#pragma once
// The audio formats a unit moves between (the application's and the
// network's), their checks and conversions with the gain tables.
#include <cstddef>
#include <cstdint>

#include "platform/kernel/NtStatus.h"
#include "platform/wave/WaveFormat.h"

namespace halvo::wavedrv {

inline constexpr WORD kTagPcm = 1;
inline constexpr WORD kTagAlaw = 6;
inline constexpr WORD kTagUlaw = 7;
inline constexpr WORD kTagG729 = 0x133;

// STATUS_SUCCESS for mono 8000 Hz 16-bit PCM, 8-bit A-law or mu-law, or
// G.729 (0 bits, 1000 bytes per second, block align 10); STATUS_NOT_SUPPORTED otherwise.
NTSTATUS SoundQueryFormat(const WAVEFORMATEX& format);

// (average bytes per second / 1000) x packet milliseconds.
uint32_t BytesPerPeriod(const WAVEFORMATEX& format, uint32_t packetMs);
// 0xD5 for A-law, 0x7F for mu-law, 0 otherwise.
uint8_t SilenceByte(WORD tag);

// The gain in force for one conversion: the playback table applies on the
// send unit wherever mu-law is produced, the record table on the receive
// unit wherever mu-law is consumed; null when that table is off.
struct Gain {
  bool sendUnit = false;
  const uint8_t* playback = nullptr;
  const uint8_t* record = nullptr;
};

// Converts n source bytes into destination; returns the bytes written.
// G.729 is never transcoded: to or from it gives silence of the right length.
size_t XlateAndCopy(uint8_t* destination, WORD destinationTag, const uint8_t* source, WORD sourceTag, size_t n,
                    const Gain& gain);

// Source bytes that give c destination bytes.
size_t GetSourceLength(WORD sourceTag, WORD destinationTag, size_t c);

uint8_t Alaw2Ulaw(uint8_t a);
uint8_t Ulaw2Alaw(uint8_t u);

// True when no mu-law sample of data is louder than level (false for other tags).
bool IsSilence(const uint8_t* data, size_t length, WORD tag, uint32_t level);

}  // namespace halvo::wavedrv
