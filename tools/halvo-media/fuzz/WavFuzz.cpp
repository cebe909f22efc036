// WAV images from anywhere: parsed without reading past the image, and what
// parses writes back to an image that parses to the same audio.
#include <cstdlib>
#include <string>

#include "tools/halvo-media/WavFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  halvo::media::WavAudio audio;
  std::string error;
  if (!halvo::media::ParseWav(data, size, &audio, &error)) return 0;
  const std::vector<uint8_t> image = halvo::media::WavImage(audio.format, audio.data);
  halvo::media::WavAudio again;
  if (!halvo::media::ParseWav(image.data(), image.size(), &again, &error) || again.data != audio.data ||
      !halvo::media::SameAudioFormat(again.format, audio.format))
    std::abort();
  return 0;
}
