// The codec records of the four plug-ins: formats, byte ratios, the length
// rule of both conversions and what each conversion writes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/tests/PluginFixture.h"

namespace {

using namespace halvo::test;

struct RecordCase {
  const Plugin& (*plugin)();
  WAVEFORMATEX format;
  std::vector<WORD> tags;
  BYTE silence;
};

class Records : public ::testing::TestWithParam<RecordCase> {};

TEST_P(Records, FormatTagsAndSilenceByte) {
  const auto& c = GetParam();
  ASSERT_TRUE(c.plugin().Loaded());
  const clRtpCodec& r = c.plugin().Record();
  EXPECT_EQ(std::memcmp(&r.format, &c.format, sizeof(WAVEFORMATEX)), 0);
  EXPECT_EQ(r.GetFormatTag(), c.format.wFormatTag);
  DWORD count = 0;
  const WORD* tags = r.GetFormats(&count);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(std::vector<WORD>(tags, tags + count), c.tags);
  EXPECT_EQ(r.GetSilenceByte(), c.silence);
  // Every name of the entry point gives the same record.
  EXPECT_EQ(c.plugin().Get<GetCodecFunction>("GetCodec")(), &r);
  EXPECT_EQ(c.plugin().Get<GetCodecFunction>("getCodec")(), &r);
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, Records,
    ::testing::Values(RecordCase{&Pcm, {1, 1, 8000, 16000, 2, 16, 0}, {1, 6, 7, 0x133}, 0},
                      RecordCase{&Alaw, {6, 1, 8000, 8000, 1, 8, 0}, {6, 1, 7, 0x133}, 0xD5},
                      RecordCase{&Ulaw, {7, 1, 8000, 8000, 1, 8, 0}, {7, 1, 6, 0x133}, 0x7F},
                      RecordCase{&G729, {0x133, 1, 8000, 1000, 10, 0, 0}, {0x133, 1, 6, 7}, 0}));

TEST(Records, EntryPointsUnderThePluginsOwnNames) {
  const std::pair<const Plugin& (*)(), const char*> names[] = {
      {&Pcm, "getCodecPcm16"}, {&Alaw, "getCodecAlaw"}, {&Ulaw, "getCodecUlaw"}, {&G729, "getCodecG729"}};
  for (const auto& [plugin, name] : names) {
    auto get = plugin().Get<GetCodecFunction>(name);
    ASSERT_NE(get, nullptr) << name;
    EXPECT_EQ(get(), &plugin().Record()) << name;
  }
  EXPECT_NE((Pcm().Get<GetCodecFunction>("_Z13GetCodecPcm16v")), nullptr);
  EXPECT_NE((G729().Get<GetCodecFunction>("_Z12GetCodecG729v")), nullptr);
}

TEST(Records, ByteRatios) {
  struct Case {
    const Plugin& (*plugin)();
    WORD tag;
    DWORD bytes, own, formatOfBytes;
  };
  // own = GetOwnBytes(tag, bytes); formatOfBytes = GetFormatBytes(bytes, tag).
  const Case cases[] = {
      {&Pcm, 1, 320, 320, 320},       {&Pcm, 6, 160, 320, 80},         {&Pcm, 7, 160, 320, 80},
      {&Pcm, 0x133, 20, 320, 1},      {&Pcm, 0x55, 20, 0, 0},          {&Alaw, 1, 320, 160, 640},
      {&Alaw, 7, 160, 160, 160},      {&Alaw, 0x133, 20, 160, 2},      {&Ulaw, 6, 9, 9, 9},
      {&Ulaw, 0x133, 10, 80, 1},      {&G729, 1, 320, 20, 5120},       {&G729, 6, 160, 20, 1280},
      {&G729, 0x133, 10, 10, 10},     {&G729, 2, 10, 0, 0},
      // Lengths that would wrap are held at the largest value.
      {&Pcm, 0x133, 0x10000001, 0xFFFFFFFF, 0x1000000}, {&G729, 1, 0x20000000, 0x2000000, 0xFFFFFFFF}};
  for (const auto& c : cases) {
    const clRtpCodec& r = c.plugin().Record();
    EXPECT_EQ(r.GetOwnBytes(c.tag, c.bytes), c.own) << r.GetFormatTag() << " tag " << c.tag;
    EXPECT_EQ(r.GetFormatBytes(c.bytes, c.tag), c.formatOfBytes) << r.GetFormatTag() << " tag " << c.tag;
  }
}

// One conversion call and the lengths it leaves.
struct LengthCase {
  const Plugin& (*plugin)();
  bool toFormat;
  WORD tag;
  DWORD formatLength, ownLength;
  DWORD result, formatAfter, ownAfter;
};

TEST(Records, LengthRule) {
  const LengthCase cases[] = {
      // PCM to mu-law: 320 PCM bytes with room for 500 convert 160 samples.
      {&Pcm, true, 7, 500, 320, 160, 160, 320},
      {&Pcm, true, 7, 100, 320, 100, 100, 200},
      {&Pcm, true, 7, 160, 320, 160, 160, 320},  // equal: both stay
      {&Pcm, true, 0x55, 100, 320, 0, 0, 320},   // unknown tag
      {&Pcm, true, 0x133, 100, 8, 0, 0, 8},      // less than one G.729 byte
      // G.729 into PCM: 20 bytes with room for 640 write 320.
      {&Pcm, false, 0x133, 20, 640, 320, 20, 320},
      // A cut to an odd PCM length is rounded to whole samples.
      {&Pcm, false, 6, 500, 321, 320, 160, 320},
      {&Alaw, true, 1, 321, 500, 320, 320, 160},
      {&Alaw, false, 0x133, 20, 160, 160, 20, 160},
      {&Ulaw, false, 1, 640, 100, 100, 200, 100},
      {&G729, true, 1, 640, 20, 320, 320, 20},
      {&G729, false, 7, 160, 100, 20, 160, 20},
      {&G729, true, 1, 100, 20, 96, 96, 6},
  };
  std::vector<uint8_t> format(1024, 0xEE), own(1024, 0xEE);
  for (const auto& c : cases) {
    const clRtpCodec& r = c.plugin().Record();
    DWORD formatLength = c.formatLength, ownLength = c.ownLength;
    const DWORD result = c.toFormat
                             ? r.ConvertToFormat(&c.tag, format.data(), &formatLength, own.data(), &ownLength)
                             : r.ConvertFromFormat(&c.tag, format.data(), &formatLength, own.data(), &ownLength);
    SCOPED_TRACE(::testing::Message() << "codec " << r.GetFormatTag() << (c.toFormat ? " to " : " from ") << c.tag
                                      << " lengths " << c.formatLength << "/" << c.ownLength);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(formatLength, c.formatAfter);
    EXPECT_EQ(ownLength, c.ownAfter);
  }
}

TEST(Records, MissingArgumentsConvertNothing) {
  for (const Plugin& (*plugin)() : {&Pcm, &Alaw, &Ulaw, &G729}) {
    const clRtpCodec& r = plugin().Record();
    const WORD tag = 1;
    uint8_t format[64], own[64];
    std::memset(format, 0xEE, sizeof format);
    std::memset(own, 0xEE, sizeof own);
    DWORD f = 64, o = 64, zero = 0;
    EXPECT_EQ(r.ConvertToFormat(nullptr, format, &f, own, &o), 0u);
    EXPECT_EQ(r.ConvertToFormat(&tag, nullptr, &f, own, &o), 0u);
    EXPECT_EQ(r.ConvertToFormat(&tag, format, nullptr, own, &o), 0u);
    EXPECT_EQ(r.ConvertToFormat(&tag, format, &f, nullptr, &o), 0u);
    EXPECT_EQ(r.ConvertToFormat(&tag, format, &f, own, &zero), 0u);
    EXPECT_EQ(r.ConvertFromFormat(&tag, format, &zero, own, &o), 0u);
    EXPECT_EQ(r.ConvertFromFormat(&tag, format, &f, own, nullptr), 0u);
    EXPECT_EQ(f, 64u);
    EXPECT_EQ(o, 64u);
    EXPECT_EQ(format[0], 0xEE);
    EXPECT_EQ(own[0], 0xEE);
  }
}

// What each conversion writes, for one sample or byte of each format.
TEST(Records, ConversionMatrix) {
  const int16_t loud = 32767;
  uint8_t pcm[2];
  std::memcpy(pcm, &loud, 2);
  struct Case {
    const Plugin& (*plugin)();
    bool toFormat;
    WORD tag;
    std::vector<uint8_t> source, expected;
  };
  const int16_t decodedUlaw80 = 32124, decodedAlawAA = 32256;
  auto bytes = [](int16_t v) {
    std::vector<uint8_t> b(2);
    std::memcpy(b.data(), &v, 2);
    return b;
  };
  const Case cases[] = {
      {&Pcm, true, 1, {pcm[0], pcm[1]}, {pcm[0], pcm[1]}},
      {&Pcm, true, 6, {pcm[0], pcm[1]}, {0xAA}},
      {&Pcm, true, 7, {pcm[0], pcm[1]}, {0x80}},
      {&Pcm, false, 7, {0x80}, bytes(decodedUlaw80)},
      {&Pcm, false, 6, {0xAA}, bytes(decodedAlawAA)},
      {&Alaw, true, 1, {0xAA}, bytes(decodedAlawAA)},
      {&Alaw, true, 7, {0xD5}, {0xFE}},
      {&Alaw, true, 6, {0x12}, {0x12}},
      {&Alaw, false, 1, {pcm[0], pcm[1]}, {0xAA}},
      {&Alaw, false, 7, {0xFF}, {0xD5}},
      {&Ulaw, true, 1, {0x80}, bytes(decodedUlaw80)},
      {&Ulaw, true, 6, {0x7F}, {0x55}},
      {&Ulaw, false, 1, {pcm[0], pcm[1]}, {0x80}},
      {&Ulaw, false, 6, {0x55}, {0x7E}},
      {&G729, true, 0x133, std::vector<uint8_t>(10, 0x3C), std::vector<uint8_t>(10, 0x3C)},
      {&G729, false, 0x133, std::vector<uint8_t>(10, 0x3C), std::vector<uint8_t>(10, 0x3C)},
      {&G729, true, 6, {0x3C}, std::vector<uint8_t>(8, 0xD5)},
      {&G729, true, 7, {0x3C}, std::vector<uint8_t>(8, 0x7F)},
      {&G729, true, 1, {0x3C}, std::vector<uint8_t>(16, 0)},
      {&G729, false, 6, std::vector<uint8_t>(8, 0x12), {0}},
      // No G.729 coder: G.729 output is zero bytes, G.729 input becomes silence.
      {&Pcm, false, 0x133, {0x3C}, std::vector<uint8_t>(16, 0)},
      {&Pcm, true, 0x133, std::vector<uint8_t>(16, 0x3C), {0}},
      {&Alaw, true, 0x133, std::vector<uint8_t>(8, 0x12), {0}},
      {&Alaw, false, 0x133, {0x3C}, std::vector<uint8_t>(8, 0xD5)},
      {&Ulaw, false, 0x133, {0x3C}, std::vector<uint8_t>(8, 0x7F)},
  };
  for (const auto& c : cases) {
    const clRtpCodec& r = c.plugin().Record();
    std::vector<uint8_t> source = c.source, out(c.expected.size(), 0xEE);
    DWORD sourceLength = static_cast<DWORD>(source.size()), outLength = static_cast<DWORD>(out.size());
    DWORD written = c.toFormat ? r.ConvertToFormat(&c.tag, out.data(), &outLength, source.data(), &sourceLength)
                               : r.ConvertFromFormat(&c.tag, source.data(), &sourceLength, out.data(), &outLength);
    SCOPED_TRACE(::testing::Message() << "codec " << r.GetFormatTag() << (c.toFormat ? " to " : " from ") << c.tag);
    EXPECT_EQ(written, c.expected.size());
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
