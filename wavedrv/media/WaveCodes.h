#pragma once
// The wave control codes of the sound interface (device type 0x1D) that
// the wave units answer, and their capability records.
#include <cstddef>
#include <cstdint>

namespace halvo::wavedrv {

constexpr uint32_t WaveCode(uint32_t function, uint32_t access) { return (0x1Du << 16) | (access << 14) | (function << 2); }

inline constexpr uint32_t IOCTL_WAVE_QUERY_FORMAT = WaveCode(1, 1);
inline constexpr uint32_t IOCTL_WAVE_SET_FORMAT = WaveCode(2, 2);
inline constexpr uint32_t IOCTL_WAVE_GET_CAPABILITIES = WaveCode(3, 1);
inline constexpr uint32_t IOCTL_WAVE_SET_STATE = WaveCode(4, 2);
inline constexpr uint32_t IOCTL_WAVE_GET_STATE = WaveCode(5, 2);
inline constexpr uint32_t IOCTL_WAVE_GET_POSITION = WaveCode(6, 2);
inline constexpr uint32_t IOCTL_WAVE_SET_VOLUME = WaveCode(7, 1);
inline constexpr uint32_t IOCTL_WAVE_GET_VOLUME = WaveCode(8, 1);
inline constexpr uint32_t IOCTL_WAVE_SET_PITCH = WaveCode(9, 2);
inline constexpr uint32_t IOCTL_WAVE_GET_PITCH = WaveCode(10, 2);
inline constexpr uint32_t IOCTL_WAVE_SET_PLAYBACK_RATE = WaveCode(11, 2);
inline constexpr uint32_t IOCTL_WAVE_GET_PLAYBACK_RATE = WaveCode(12, 2);
static_assert(IOCTL_WAVE_QUERY_FORMAT == 0x1D4004 && IOCTL_WAVE_SET_FORMAT == 0x1D8008 &&
              IOCTL_WAVE_GET_CAPABILITIES == 0x1D400C && IOCTL_WAVE_GET_PLAYBACK_RATE == 0x1D8030);

// Wave states of the sound interface.
inline constexpr uint32_t kWaveIdle = 0;
inline constexpr uint32_t kWaveStopped = 1;
inline constexpr uint32_t kWavePlaying = 2;
inline constexpr uint32_t kWaveRecording = 3;
inline constexpr uint32_t kWaveReset = 4;

inline constexpr size_t kWaveOutCapsSize = 84;
inline constexpr size_t kWaveInCapsSize = 80;

// The capability record of a unit (output 84 bytes, input 80).
size_t BuildWaveCaps(bool output, unsigned unitNumber, uint8_t* out);

}  // namespace halvo::wavedrv
