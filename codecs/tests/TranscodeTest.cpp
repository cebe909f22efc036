// A-law/mu-law transcoding exported by the A-law plug-in.
#include <gtest/gtest.h>

#include <set>

#include "codecs/tests/PluginFixture.h"

namespace {

using namespace halvo::test;
using Transcoder = void (*)(uint8_t*, const uint8_t*, DWORD);

uint8_t Through(const char* name, uint8_t in) {
  uint8_t out = 0;
  Alaw().Get<Transcoder>(name)(&out, &in, 1);
  return out;
}

TEST(Transcode, HandPickedCodes) {
  ASSERT_TRUE(Alaw().Loaded());
  EXPECT_EQ(Through("alawToUlaw", 0xD5), 0xFE);
  EXPECT_EQ(Through("alawToUlaw", 0x55), 0x7E);
  EXPECT_EQ(Through("ulawToAlaw", 0xFF), 0xD5);
  EXPECT_EQ(Through("ulawToAlaw", 0xFE), 0xD5);
  EXPECT_EQ(Through("ulawToAlaw", 0x7F), 0x55);
  EXPECT_EQ(Through("alawToUlaw", 0xAA), 0x80);  // loudest to loudest
  EXPECT_EQ(Through("ulawToAlaw", 0x00), 0x2A);
}

TEST(Transcode, RoundTripsLoseExactlySixteenCodesEachWay) {
  ASSERT_TRUE(Alaw().Loaded());
  std::set<int> ulawLost, alawLost;
  for (int c = 0; c < 256; ++c) {
    const auto code = static_cast<uint8_t>(c);
    if (Through("alawToUlaw", Through("ulawToAlaw", code)) != code) ulawLost.insert(c);
    if (Through("ulawToAlaw", Through("alawToUlaw", code)) != code) alawLost.insert(c);
  }
  std::set<int> expectedUlaw;
  for (int c = 0x71; c <= 0x7F; c += 2) expectedUlaw.insert(c);
  for (int c = 0xF1; c <= 0xFF; c += 2) expectedUlaw.insert(c);
  EXPECT_EQ(ulawLost, expectedUlaw);
  EXPECT_EQ(alawLost, (std::set<int>{0x1A, 0x48, 0x4A, 0x4C, 0x4E, 0x6B, 0x79, 0x7B, 0x9A, 0xC8, 0xCA, 0xCC, 0xCE,
                                     0xEB, 0xF9, 0xFB}));
}

TEST(Transcode, WholeBuffersAndCountZero) {
  ASSERT_TRUE(Alaw().Loaded());
  uint8_t in[256], out[256];
  for (int c = 0; c < 256; ++c) in[c] = static_cast<uint8_t>(c);
  Alaw().Get<Transcoder>("alawToUlaw")(out, in, 256);
  for (int c = 0; c < 256; ++c) EXPECT_EQ(out[c], Through("alawToUlaw", static_cast<uint8_t>(c)));
  out[0] = 0x11;
  Alaw().Get<Transcoder>("ulawToAlaw")(out, in, 0);
  EXPECT_EQ(out[0], 0x11);
}

}  // namespace
