/*
 * Checks the WAV reader and writer against each other and against one image laid out by hand.
 * ParseWav must accept that image, give back what WavImage was handed, and refuse damaged copies,
 * for most of them with a message holding a fixed phrase. The refusal cases address bytes by
 * offset, so any change to the HandMade layout means changing them too.
 */
#include "tools/halvo-media/WavFile.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace halvo::media;

namespace {

// The derived fields agree with each other: 8000 samples a second in blocks of 2 bytes make 16000
// bytes a second.
constexpr WAVEFORMATEX kPcm{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
constexpr WAVEFORMATEX kAlaw{WAVE_FORMAT_ALAW, 1, 8000, 8000, 1, 8, 0};

// A PCM image by hand: RIFF header, a 16-byte format chunk, an odd chunk of
// another kind (padded), then the data.
std::vector<uint8_t> HandMade() {
  // The RIFF size 52 is the image's 60 bytes less the first 8. Chunks start at 12, 36 and 48: LIST
  // declares 3 bytes but takes 4 with its pad, so a reader that skips just the declared size
  // misses the data chunk.
  const uint8_t image[] = {
      'R', 'I', 'F', 'F', 52, 0, 0, 0, 'W', 'A', 'V', 'E',
      'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0,
      'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0,
      'd', 'a', 't', 'a', 4, 0, 0, 0, 0x34, 0x12, 0xCE, 0xFF};
  return std::vector<uint8_t>(image, image + sizeof image);
}

}  // namespace

TEST(WavFile, ReadsAHandMadeImage) {
  const std::vector<uint8_t> image = HandMade();
  WavAudio audio;
  std::string error;
  ASSERT_TRUE(ParseWav(image.data(), image.size(), &audio, &error)) << error;
  EXPECT_TRUE(SameAudioFormat(audio.format, kPcm));
  EXPECT_EQ(audio.data, (std::vector<uint8_t>{0x34, 0x12, 0xCE, 0xFF}));
}

TEST(WavFile, WritesWhatItReads) {
  for (const WAVEFORMATEX& f : {kPcm, kAlaw}) {
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6};
    const std::vector<uint8_t> image = WavImage(f, data);
    WavAudio audio;
    std::string error;
    ASSERT_TRUE(ParseWav(image.data(), image.size(), &audio, &error)) << error;
    EXPECT_TRUE(SameAudioFormat(audio.format, f));
    EXPECT_EQ(audio.data, data);
    EXPECT_EQ(image.size() % 2, 0u);
  }
  // The RIFF size counts everything after its own field.
  const std::vector<uint8_t> image = WavImage(kPcm, {0, 0});
  uint32_t riff = 0;
  std::memcpy(&riff, &image[4], 4);
  EXPECT_EQ(riff, image.size() - 8);
}

TEST(WavFile, RefusalsSayWhat) {
  struct Case {
    const char* name;
    size_t offset;  // byte to change in the hand-made image (or its new size when cut)
    int value;      // -1: cut the image at offset
    const char* says;
  } cases[] = {
      {"not RIFF", 0, 'X', "not a RIFF/WAVE file"},
      {"too short", 10, -1, "not a RIFF/WAVE file"},
      {"24-bit", 34, 24, "must be 16-bit"},
      {"float", 20, 3, "format tag 3"},
      {"no channels", 22, 0, "channel count 0"},
      {"block align", 32, 3, "block alignment"},
      {"data cut short", 58, -1, "runs past the end"},
      {"no data", 48, -1, "no data chunk"},
      {"odd data", 52, 3, "ends inside a sample"},
      {"short format chunk", 16, 8, "too short"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = HandMade();
    // Cutting at 58 keeps 2 of the 4 declared data bytes; cutting at 48 ends the image right after
    // the pad of LIST.
    if (c.value < 0) image.resize(c.offset);
    else image[c.offset] = static_cast<uint8_t>(c.value);
    WavAudio audio;
    std::string error;
    EXPECT_FALSE(ParseWav(image.data(), image.size(), &audio, &error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
  std::vector<uint8_t> dataFirst = WavImage(kPcm, {1, 2});
  // This leaves data with no format chunk ahead of it. The wording of the refusal is left open
  // here.
  std::memcpy(&dataFirst[12], "data", 4);  // the format chunk renamed
  WavAudio audio;
  std::string error;
  EXPECT_FALSE(ParseWav(dataFirst.data(), dataFirst.size(), &audio, &error));
}
