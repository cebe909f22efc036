/*
 * Checks which wave formats are accepted, how audio is translated between PCM16, mu-law, A-law and
 * G.729, and when a buffer counts as silent. The tests call the functions directly on small local
 * buffers and share no state, so they can run in any order. Expected values are worked out by
 * hand, except where the codec library's own encoder serves as the reference.
 */
#include "wavedrv/media/Formats.h"

#include <gtest/gtest.h>

#include <vector>

#include "codecs/pcm16/G711.h"

namespace halvo::wavedrv {
namespace {

// The defaults suit G.711 at 8 kHz; PCM16 and G.729 cases must pass their own byte rate and block
// align.
WAVEFORMATEX Format(WORD tag, WORD channels, WORD bits, DWORD average = 8000, WORD align = 1) {
  return WAVEFORMATEX{tag, channels, 8000, average, align, bits, 0};
}

TEST(FormatsTest, QueryFormatAcceptsOnlyTheFourMonoFormats) {
  const struct {
    WAVEFORMATEX format;
    NTSTATUS status;
  } cases[] = {
      {Format(kTagUlaw, 1, 8), STATUS_SUCCESS},
      {Format(kTagUlaw, 2, 8), STATUS_NOT_SUPPORTED},
      {Format(kTagUlaw, 1, 16), STATUS_NOT_SUPPORTED},
      {Format(kTagAlaw, 1, 8), STATUS_SUCCESS},
      {Format(kTagPcm, 1, 16, 16000, 2), STATUS_SUCCESS},
      {Format(kTagPcm, 1, 8), STATUS_NOT_SUPPORTED},
      {Format(kTagG729, 1, 0, 1000, 10), STATUS_SUCCESS},
      {Format(kTagG729, 1, 0, 1000, 1), STATUS_NOT_SUPPORTED},
      {Format(0x55, 1, 0), STATUS_NOT_SUPPORTED},
      {WAVEFORMATEX{kTagUlaw, 1, 16000, 16000, 1, 8, 0}, STATUS_NOT_SUPPORTED},
  };
  for (const auto& c : cases) EXPECT_EQ(SoundQueryFormat(c.format), c.status) << c.format.wFormatTag;
}

TEST(FormatsTest, SingleCodesOfTheSharedTables) {
  const int16_t zero = 0, lowest = -32768;
  uint8_t code;
  pcm16ToUlaw(&code, &zero, 1);
  EXPECT_EQ(code, 0xFF);
  pcm16ToUlaw(&code, &lowest, 1);
  EXPECT_EQ(code, 0x00);
  int16_t sample;
  // Inverted, 0x80 is 0x7F: ((15 * 8 + 132) << 7) - 132 = 32124, the loudest positive code.
  const uint8_t loud = 0x80;
  ulawToPcm16(&sample, &loud, 1);
  EXPECT_EQ(sample, 32124);
  // The two tables are not inverses at silence: 0xFF goes to 0xD5, which comes back as 0xFE, a
  // decoded 8 instead of 0.
  EXPECT_EQ(Alaw2Ulaw(0xD5), 0xFE);
  EXPECT_EQ(Ulaw2Alaw(0xFF), 0xD5);
}

TEST(FormatsTest, TranslationLengthsAcrossFormats) {
  // The 0xAB fill shows that the zeros expected below were really written.
  std::vector<uint8_t> in(512, 0x11), out(8192, 0xAB);
  const Gain none;
  EXPECT_EQ(XlateAndCopy(out.data(), kTagUlaw, in.data(), kTagPcm, 320, none), 160u);
  // Ten G.729 bytes stand for 80 samples, so 30 bytes give 240 samples, or 480 bytes of PCM16.
  EXPECT_EQ(XlateAndCopy(out.data(), kTagPcm, in.data(), kTagG729, 30, none), 480u);
  for (int i = 0; i < 480; ++i) ASSERT_EQ(out[i], 0) << i;
  EXPECT_EQ(XlateAndCopy(out.data(), kTagG729, in.data(), kTagUlaw, 160, none), 20u);
  EXPECT_EQ(XlateAndCopy(out.data(), kTagAlaw, in.data(), kTagG729, 10, none), 80u);
  EXPECT_EQ(out[79], 0xD5);
  // The source format comes first here, whereas XlateAndCopy takes the destination first; the
  // length is in destination bytes.
  EXPECT_EQ(GetSourceLength(kTagUlaw, kTagPcm, 320), 160u);
  EXPECT_EQ(GetSourceLength(kTagG729, kTagUlaw, 160), 20u);
  EXPECT_EQ(GetSourceLength(kTagPcm, kTagG729, 20), 320u);
  EXPECT_EQ(GetSourceLength(kTagUlaw, kTagAlaw, 7), 7u);
  // PCM16 on the network for a G.711 client: a period of 160 codes takes
  // 320 bytes of the packet, so the period is whole.
  EXPECT_EQ(GetSourceLength(kTagPcm, kTagUlaw, 160), 320u);
  EXPECT_EQ(GetSourceLength(kTagPcm, kTagAlaw, 240), 480u);
  EXPECT_EQ(XlateAndCopy(out.data(), kTagAlaw, in.data(), kTagPcm, GetSourceLength(kTagPcm, kTagAlaw, 160), none), 160u);
}

TEST(FormatsTest, RecordGainAppliesOnlyOnTheReceiveUnit) {
  uint8_t gain[256];
  for (auto& g : gain) g = 0xFF;  // every code to silence
  const uint8_t in[4] = {0x00, 0x10, 0x80, 0x90};
  int16_t out[4];
  XlateAndCopy(reinterpret_cast<uint8_t*>(out), kTagPcm, in, kTagUlaw, 4, Gain{false, nullptr, gain});
  for (int16_t s : out) EXPECT_EQ(s, 0);
  XlateAndCopy(reinterpret_cast<uint8_t*>(out), kTagPcm, in, kTagUlaw, 4, Gain{true, nullptr, gain});
  EXPECT_EQ(out[0], -32124) << "the send unit ignores the record table";
}

TEST(FormatsTest, PcmToUlawMatchesTheCodecsEncoder) {
  std::vector<int16_t> samples;
  // The counter is an int because an int16_t could never pass 32767 to end the loop.
  for (int v = -32768; v <= 32767; v += 97) samples.push_back(static_cast<int16_t>(v));
  std::vector<uint8_t> ours(samples.size()), theirs(samples.size());
  XlateAndCopy(ours.data(), kTagUlaw, reinterpret_cast<const uint8_t*>(samples.data()), kTagPcm,
               2 * samples.size(), Gain{});
  for (size_t i = 0; i < samples.size(); ++i) theirs[i] = linear2ulaw(samples[i]);
  EXPECT_EQ(ours, theirs);
}

TEST(FormatsTest, EnergySilenceComparesOnTheUlawScale) {
  // These decode to 0, 0 and 120, all under the threshold of 512.
  const uint8_t quiet[3] = {0xFF, 0x7F, 0xF0};
  const uint8_t loud[3] = {0xFF, 0x80, 0xFF};
  EXPECT_TRUE(IsSilence(quiet, 3, kTagUlaw, 512));
  EXPECT_FALSE(IsSilence(loud, 3, kTagUlaw, 512));
  EXPECT_TRUE(IsSilence(loud, 0, kTagUlaw, 512));
  // Read as A-law, 0xFF is 848, so the same bytes are no longer silence.
  EXPECT_FALSE(IsSilence(quiet, 3, kTagAlaw, 512));
}

}  // namespace
}  // namespace halvo::wavedrv
