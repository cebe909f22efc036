// The silence detector shared by the plug-ins, the mu-law energy test, and
// the silence fills (the G.729 plug-in's stored stream).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codecs/tests/PluginFixture.h"

namespace {

using namespace halvo::test;

// Feeds chunks; returns for each whether it was silent and whether it changed the state.
struct Step {
  bool silent, changed;
  bool operator==(const Step&) const = default;
};

Step Feed(const clRtpCodec& r, RTPSIL* d, int32_t ms, const void* data, DWORD length) {
  bool changed = true;
  const bool silent = r.SilenceDetect(d, ms, &changed, data, length);
  return {silent, changed};
}

TEST(Silence, CreateStoresSettingsAndKeepsTheCounterOfAGivenRecord) {
  const clRtpCodec& r = Pcm().Record();
  RTPSIL* made = r.SilenceDetectorCreate(nullptr, 2, 100, 112);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->mode, 2);
  EXPECT_EQ(made->hangover, 100);
  EXPECT_EQ(made->threshold, 112);
  EXPECT_EQ(made->counter, 0u);
  EXPECT_EQ(made->talking & 1, 1);
  r.SilenceDetectorDelete(made);
  r.SilenceDetectorDelete(nullptr);

  RTPSIL given{0, 0, 0, 40, 0};
  EXPECT_EQ(r.SilenceDetectorCreate(&given, 1, 60, 0), &given);
  EXPECT_EQ(given.counter, 40u);
  EXPECT_EQ(given.talking & 1, 1);
}

TEST(Silence, OffOrMissingDetectorNeverReportsSilence) {
  const clRtpCodec& r = Pcm().Record();
  RTPSIL off{};
  EXPECT_EQ(Feed(r, &off, 20, nullptr, 0), (Step{false, false}));
  EXPECT_EQ(Feed(r, nullptr, 20, nullptr, 0), (Step{false, false}));
  EXPECT_FALSE(r.SilenceDetect(nullptr, 20, nullptr, nullptr, 0));
}

TEST(Silence, HangoverOf100msSwitchesOnTheFifthSilent20msChunk) {
  for (const Plugin& (*plugin)() : {&Pcm, &Alaw, &Ulaw, &G729}) {
    const clRtpCodec& r = plugin().Record();
    RTPSIL d{};
    r.SilenceDetectorCreate(&d, 1, 100, 0);
    const uint8_t sound[4] = {1, 2, 3, 4};
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(Feed(r, &d, 20, nullptr, 0), (Step{true, false})) << i;
    EXPECT_EQ(Feed(r, &d, 20, sound, 4), (Step{false, false}));  // data resets the count
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(Feed(r, &d, 20, nullptr, 0), (Step{true, false})) << i;
    EXPECT_EQ(Feed(r, &d, 20, nullptr, 0), (Step{true, true}));
    EXPECT_EQ(Feed(r, &d, 20, sound, 0), (Step{true, false}));  // silent stays silent
    EXPECT_EQ(Feed(r, &d, 20, sound, 4), (Step{false, true}));
    EXPECT_EQ(d.counter, 0u);
  }
}

TEST(Silence, UlawEnergyTestInMode2) {
  const clRtpCodec& r = Ulaw().Record();
  RTPSIL d{};
  r.SilenceDetectorCreate(&d, 2, 100, 112);  // level 0x71
  const std::vector<uint8_t> quiet(160, 0xFF);
  std::vector<uint8_t> oneLoud(160, 0xFF);
  oneLoud[80] = 0x70;
  std::vector<uint8_t> atLevel(160, 0xFE);
  atLevel[3] = 0x71;
  atLevel[9] = 0xF1;
  EXPECT_TRUE(Feed(r, &d, 20, quiet.data(), 160).silent);
  EXPECT_FALSE(Feed(r, &d, 20, oneLoud.data(), 160).silent);
  EXPECT_TRUE(Feed(r, &d, 20, atLevel.data(), 160).silent);
  // Mode 1 has no energy test: any data is sound.
  r.SilenceDetectorCreate(&d, 1, 100, 112);
  EXPECT_FALSE(Feed(r, &d, 20, quiet.data(), 160).silent);
}

// A 1 kHz tone of the given peak, 20 ms (160 samples) per chunk, in mu-law
// made by the PCM-to-mu-law conversion of the mu-law record.
std::vector<uint8_t> UlawTone(double peak, int chunks) {
  std::vector<int16_t> pcm(160 * chunks);
  for (std::size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(std::lround(peak * std::sin(2 * M_PI * 1000.0 * double(i) / 8000.0)));
  std::vector<uint8_t> out(pcm.size());
  const WORD tag = WAVE_FORMAT_PCM;
  DWORD pcmLength = static_cast<DWORD>(pcm.size() * 2), outLength = static_cast<DWORD>(out.size());
  Ulaw().Record().ConvertFromFormat(&tag, pcm.data(), &pcmLength, out.data(), &outLength);
  return out;
}

TEST(Silence, ProviderSettingsOnGeneratedToneAndSilence) {
  const clRtpCodec& r = Ulaw().Record();
  RTPSIL d{};
  r.SilenceDetectorCreate(&d, 2, 100, 112);
  const auto tone = UlawTone(8000, 10);
  const auto faint = UlawTone(60, 10);  // below the threshold's level
  const std::vector<uint8_t> silence(1600, 0xFF);
  std::vector<Step> steps;
  auto run = [&](const std::vector<uint8_t>& audio) {
    for (int c = 0; c < 10; ++c) steps.push_back(Feed(r, &d, 20, audio.data() + 160 * c, 160));
  };
  run(tone);
  run(silence);
  run(faint);
  run(tone);
  std::vector<Step> expected;
  for (int c = 0; c < 10; ++c) expected.push_back({false, false});
  for (int c = 0; c < 10; ++c) expected.push_back({true, c == 4});  // hangover 100 ms
  for (int c = 0; c < 10; ++c) expected.push_back({true, false});
  for (int c = 0; c < 10; ++c) expected.push_back({false, c == 0});
  EXPECT_EQ(steps, expected);
}

TEST(Silence, FillsWriteTheSilenceByteAndReportWhatTheyWrote) {
  const std::pair<const Plugin& (*)(), uint8_t> cases[] = {{&Pcm, 0}, {&Alaw, 0xD5}, {&Ulaw, 0x7F}};
  for (const auto& [plugin, byte] : cases) {
    const clRtpCodec& r = plugin().Record();
    RTPSIL d{};
    std::vector<uint8_t> buffer(40, 0xEE);
    EXPECT_EQ(r.SilenceFill(&d, buffer.data(), 40), 40u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(40, byte));
    buffer.assign(40, 0xEE);
    EXPECT_EQ(r.SilenceFill(nullptr, buffer.data(), 40), 0u);  // nothing written, nothing claimed
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(r.SilenceFill(&d, nullptr, 40), 0u);
  }
}

std::vector<uint8_t> G729Fill(RTPSIL* d, DWORD length) {
  std::vector<uint8_t> out(length, 0xEE);
  EXPECT_EQ(G729().Record().SilenceFill(d, out.data(), length), d != nullptr ? length : 0u);
  return out;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Silence, G729FillsContinueTheStoredStream) {
  RTPSIL fresh{};
  const auto whole = G729Fill(&fresh, 6000);  // the stream, once
  RTPSIL d{};
  const auto first = G729Fill(&d, 25);
  const auto second = G729Fill(&d, 25);
  EXPECT_EQ(Concat(first, second), std::vector<uint8_t>(whole.begin(), whole.begin() + 50));
  EXPECT_NE(first, second);

  RTPSIL wrap{};
  G729Fill(&wrap, 5990);
  const auto across = G729Fill(&wrap, 6010);
  EXPECT_EQ(across, Concat({whole.begin() + 5990, whole.end()}, whole));
  const auto next = G729Fill(&wrap, 10);  // from position 6000: starts again at 0
  EXPECT_EQ(next, std::vector<uint8_t>(whole.begin(), whole.begin() + 10));

  std::vector<uint8_t> untouched(10, 0xEE);
  EXPECT_EQ(G729Fill(nullptr, 10), untouched);
}

TEST(Silence, G729StreamIsWholeFramesWithCorrectPitchParity) {
  RTPSIL d{};
  const auto stream = G729Fill(&d, 6000);
  for (int f = 0; f < 600; ++f) {
    const uint8_t* frame = stream.data() + 10 * f;
    // Bits 18..25 are the first pitch delay, bit 26 its parity (frame bits from the first byte's MSB).
    auto bit = [frame](int i) { return (frame[i / 8] >> (7 - i % 8)) & 1; };
    int parity = 0;
    for (int i = 18; i < 24; ++i) parity ^= bit(i);
    EXPECT_EQ(parity, bit(26)) << "frame " << f;
  }
}

TEST(Silence, OneRecordServesDetectionAndG729FillsWithoutDisturbingEither) {
  // A stream passes its one record to its input side's detector and to the
  // G.729 side's fills: neither may move the other's state.
  RTPSIL fresh{};
  const auto whole = G729Fill(&fresh, 6000);
  const clRtpCodec& ulaw = Ulaw().Record();
  RTPSIL d{};
  ulaw.SilenceDetectorCreate(&d, 2, 100, 112);
  std::vector<uint8_t> got;
  for (int i = 0; i < 5; ++i) {
    const Step s = Feed(ulaw, &d, 20, nullptr, 0);
    EXPECT_EQ(s, (Step{true, i == 4})) << "chunk " << i;
    got = Concat(got, G729Fill(&d, 20));
  }
  EXPECT_EQ(got, std::vector<uint8_t>(whole.begin(), whole.begin() + 100));
  // Re-creating (new silence settings) keeps the fill position.
  G729().Record().SilenceDetectorCreate(&d, 0, 0, 0);
  EXPECT_EQ(G729Fill(&d, 10), std::vector<uint8_t>(whole.begin() + 100, whole.begin() + 110));
}

}  // namespace
