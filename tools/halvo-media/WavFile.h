#pragma once
// WAV files as halvo-media reads and writes them: a RIFF/WAVE image with a
// "fmt " chunk (16-bit PCM, A-law or mu-law) and a "data" chunk.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wave/WaveFormat.h"

namespace halvo::media {

struct WavAudio {
  WAVEFORMATEX format{};
  std::vector<uint8_t> data;
};

// Reads a WAV image; false with a reason a person can act on.
bool ParseWav(const uint8_t* bytes, size_t size, WavAudio* out, std::string* error);
// The WAV image of data in format.
std::vector<uint8_t> WavImage(const WAVEFORMATEX& format, const std::vector<uint8_t>& data);
// "16-bit PCM, 8000 Hz, 1 channel" and the like.
std::string FormatText(const WAVEFORMATEX& format);
// True when audio of a can be handed over as audio of b, unchanged.
bool SameAudioFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b);

}  // namespace halvo::media
