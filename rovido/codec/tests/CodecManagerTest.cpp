// The codec manager over the real plug-ins: list order, the queries and their
// errors, convertibility, lending records to stream sides, and where plug-ins
// are loaded from.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventlog/EventLog.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/codec/CodecDirectory.h"
#include "rovido/codec/CodecManager.h"

namespace {

namespace fs = std::filesystem;

std::mutex gLinesLock;
std::vector<std::string> gLines;
void Sink(int, const char* text) {
  std::lock_guard guard(gLinesLock);
  gLines.emplace_back(text);
}

class CodecManager : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    setenv("HALVO_CODEC_DIR", HALVO_CODEC_DIR, 1);
    RtpCodecsUnloadAll();
    gLines.clear();
    _RovIdoTraceSet(Sink);
    _RovIdoTraceLevelSet(4);
  }
  void TearDown() override {
    RtpCodecsUnloadAll();
    _RovIdoTraceLevelSet(0);
    unsetenv("HALVO_CODEC_DIR");
    fs::remove_all(root_);
    FreshRootTest::TearDown();
  }

  // A directory holding copies of some plug-ins.
  std::string DirectoryWith(const std::vector<std::string>& files) {
    dir_ = root_ + "/codecs";
    fs::create_directories(dir_);
    for (const auto& f : files) fs::copy_file(fs::path(HALVO_CODEC_DIR) / f, fs::path(dir_) / f);
    return dir_;
  }

  static std::vector<WORD> Tags() {
    int32_t bytes = 0;
    const int32_t count = RtpGetAllCodecs(nullptr, &bytes);
    std::vector<WAVEFORMATEX> formats(static_cast<std::size_t>(count));
    RtpGetAllCodecs(formats.data(), &bytes);
    std::vector<WORD> tags;
    for (const auto& f : formats) tags.push_back(f.wFormatTag);
    return tags;
  }

  static WAVEFORMATEX Format(WORD tag) {
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    return f;
  }

  halvo::ScopedEventLogCapture events_;
  std::string dir_;
};

TEST_F(CodecManager, LoadsTheFourPluginsNewestFirst) {
  EXPECT_EQ(RtpCodecsLoadAll(), 4);
  EXPECT_EQ(Tags(), (std::vector<WORD>{0x133, 7, 6, 1}));
  WAVEFORMATEX f{};
  ASSERT_EQ(RtpGetCodecByIdx(0, &f), &f);
  const WAVEFORMATEX g729{0x133, 1, 8000, 1000, 10, 0, 0};
  EXPECT_EQ(std::memcmp(&f, &g729, sizeof f), 0);
  EXPECT_EQ(_RtpGetLastError(), 0);
}

TEST_F(CodecManager, LoadingAgainAddsNoSecondEntries) {
  EXPECT_EQ(RtpCodecsLoadAll(), 4);
  EXPECT_EQ(RtpCodecsLoadAll(), 4);
  EXPECT_EQ(Tags(), (std::vector<WORD>{0x133, 7, 6, 1}));
  EXPECT_EQ(RtpCodecsUnloadAll(), 4);
  EXPECT_EQ(RtpGetAllCodecs(nullptr, nullptr), 0);
}

TEST_F(CodecManager, AllCodecsByteCountProtocol) {
  RtpCodecsLoadAll();
  WAVEFORMATEX formats[4];
  std::memset(formats, 0xEE, sizeof formats);
  int32_t bytes = 71;
  EXPECT_EQ(RtpGetAllCodecs(formats, &bytes), 4);
  EXPECT_EQ(bytes, 72);
  EXPECT_EQ(formats[0].wFormatTag, 0xEEEE);  // nothing copied
  bytes = 72;
  EXPECT_EQ(RtpGetAllCodecs(formats, &bytes), 4);
  EXPECT_EQ(formats[3].wFormatTag, 1);
  EXPECT_EQ(RtpGetAllCodecs(nullptr, nullptr), 4);
  bytes = 500;
  EXPECT_EQ(_RtpGetAllCodecs(nullptr, &bytes), 4);
  EXPECT_EQ(bytes, 72);
}

TEST_F(CodecManager, MissingPluginIsSkipped) {
  setenv("HALVO_CODEC_DIR", DirectoryWith({"halvortppcm1664.so", "halvortpg711a64.so", "halvortpg72964.so"}).c_str(), 1);
  EXPECT_EQ(RtpCodecsLoadAll(), 3);
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_PARAM_INVALID);  // left by the plug-in that did not load
  EXPECT_EQ(Tags(), (std::vector<WORD>{0x133, 6, 1}));
}

TEST_F(CodecManager, WithoutThePcmPluginOnlyG729Loads) {
  // In a fresh process: a PCM plug-in loaded before would satisfy the others' link.
  const std::string dir = DirectoryWith({"halvortpg711a64.so", "halvortpg711u64.so", "halvortpg72964.so"});
  EXPECT_EQ(halvo::testing::RunInChild([&] {
              RtpCodecsUnloadAll();
              setenv("HALVO_CODEC_DIR", dir.c_str(), 1);
              return RtpCodecsLoadAll() == 1 && Tags() == std::vector<WORD>{0x133} ? 0 : 1;
            }),
            0);
}

TEST_F(CodecManager, LookupsAndTheirErrors) {
  RtpCodecsLoadAll();
  WAVEFORMATEX f{};
  EXPECT_EQ(RtpGetCodecByFormatTag(7, &f), &f);
  EXPECT_EQ(f.nAvgBytesPerSec, 8000u);
  EXPECT_EQ(_RtpGetCodecByFormatTag(0x133, &f), &f);
  EXPECT_EQ(f.nBlockAlign, 10);
  struct Case {
    int32_t tag;
    bool withOutput;
    int error;
  } byTag[] = {{0x55, true, RTP_ERR_CODEC_NOT_FOUND}, {0x10007, true, RTP_ERR_CODEC_NOT_FOUND},
               {-1, true, RTP_ERR_CODEC_NOT_FOUND}, {7, false, RTP_ERR_PARAM_INVALID}};
  for (const auto& c : byTag) {
    EXPECT_EQ(RtpGetCodecByFormatTag(c.tag, c.withOutput ? &f : nullptr), nullptr) << c.tag;
    EXPECT_EQ(_RtpGetLastError(), c.error) << c.tag;
  }
  EXPECT_EQ(RtpGetCodecByIdx(3, &f), &f);
  EXPECT_EQ(f.wFormatTag, 1);
  EXPECT_EQ(RtpGetCodecByIdx(9, &f), nullptr);
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_CODEC_NOT_FOUND);
  ASSERT_FALSE(gLines.empty());
  EXPECT_EQ(gLines.back(), "[warning] RTP_ERR_PARAM_INVALID: RtpGetCodecByIdx idx: 9");
  EXPECT_EQ(RtpGetCodecByIdx(0, nullptr), nullptr);
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_PARAM_INVALID);
}

TEST_F(CodecManager, RegisterLoadsFromThePluginDirectoryOrAnAbsolutePathOnly) {
  void* byName = RtpRegisterCodec("halvortppcm1664.so", "pcm");
  ASSERT_NE(byName, nullptr);
  void* byPath = _RtpRegisterCodec((std::string(HALVO_CODEC_DIR) + "/halvortpg72964.so").c_str(), nullptr);
  ASSERT_NE(byPath, nullptr);
  EXPECT_EQ(Tags(), (std::vector<WORD>{0x133, 1}));
  for (const char* refused : {"./halvortppcm1664.so", "lib/halvortppcm1664.so", "..", "", "no-such-codec.so"}) {
    gLines.clear();
    EXPECT_EQ(RtpRegisterCodec(refused, nullptr), nullptr) << refused;
    EXPECT_EQ(_RtpGetLastError(), RTP_ERR_PARAM_INVALID) << refused;
    ASSERT_EQ(gLines.size(), 1u);
    EXPECT_NE(gLines[0].find(std::string("cannot register codec name: 0x")), std::string::npos) << gLines[0];
  }
  gLines.clear();
  EXPECT_EQ(RtpRegisterCodec(nullptr, nullptr), nullptr);
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_PARAM_INVALID);
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_NE(gLines[0].find(" ???"), std::string::npos) << gLines[0];
  EXPECT_TRUE(RtpUnregisterCodec(byName));
  EXPECT_EQ(_RtpGetLastError(), 0);
  EXPECT_EQ(Tags(), (std::vector<WORD>{0x133}));
}

TEST_F(CodecManager, PluginDirectoryRule) {
  EXPECT_EQ(RtpCodecDirectory(), HALVO_CODEC_DIR);
  setenv("HALVO_CODEC_DIR", "/opt/halvo/codecs/", 1);
  EXPECT_EQ(RtpCodecDirectory(), "/opt/halvo/codecs");
  EXPECT_EQ(RtpCodecPathFor("halvortpg72964.so"), "/opt/halvo/codecs/halvortpg72964.so");
  EXPECT_EQ(RtpCodecPathFor("/elsewhere/x.so"), "/elsewhere/x.so");
  EXPECT_EQ(RtpCodecPathFor("sub/x.so"), "");
  // A relative setting is not trusted: the directory of the module holding the manager counts.
  setenv("HALVO_CODEC_DIR", "relative/dir", 1);
  EXPECT_EQ(RtpCodecDirectory(), fs::path(fs::read_symlink("/proc/self/exe")).parent_path().string());
}

TEST_F(CodecManager, UnregisterChecksTheHandleAndTheUseCount) {
  RtpCodecsLoadAll();
  EXPECT_FALSE(RtpUnregisterCodec(nullptr));
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_NOT_FOUND);
  int notAnEntry = 0;
  EXPECT_FALSE(_RtpUnregisterCodec(&notAnEntry));
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_NOT_FOUND);

  void* extra = RtpRegisterCodec("halvortpg711u64.so", nullptr);  // front of the list, first for tag 7
  ASSERT_NE(extra, nullptr);
  clRtpCodec side{};
  WAVEFORMATEX ulaw = Format(7);
  ASSERT_TRUE(RtpCodecSideSet(&side, &ulaw));
  EXPECT_FALSE(RtpUnregisterCodec(extra));
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_CODEC_IN_USE);
  RtpCodecSideRelease(&side);
  EXPECT_TRUE(RtpUnregisterCodec(extra));
  EXPECT_FALSE(RtpUnregisterCodec(extra));  // gone: no longer in the list
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_NOT_FOUND);
}

TEST_F(CodecManager, EntryWithoutRecordIsLeftOutOfQueries) {
  RtpCodecsLoadAll();
  void* bare = RtpRegisterCodec(HALVO_NO_RECORD_PLUGIN, nullptr);
  ASSERT_NE(bare, nullptr);  // loaded, so an entry is made
  EXPECT_EQ(Tags(), (std::vector<WORD>{0x133, 7, 6, 1}));
  WAVEFORMATEX f{};
  EXPECT_EQ(RtpGetCodecByIdx(0, &f), &f);
  EXPECT_EQ(f.wFormatTag, 0x133);
  EXPECT_EQ(RtpGetCodecByFormatTag(1, &f), &f);
  WAVEFORMATEX pcm = Format(1), g729 = Format(0x133);
  EXPECT_TRUE(RtpCodecsConvertible(&pcm, &g729));
  EXPECT_TRUE(RtpUnregisterCodec(bare));
}

TEST_F(CodecManager, Convertibility) {
  RtpCodecsLoadAll();
  const WORD tags[] = {1, 6, 7, 0x133};
  for (WORD a : tags) {
    for (WORD b : tags) {
      WAVEFORMATEX fa = Format(a), fb = Format(b);
      EXPECT_TRUE(RtpCodecsConvertible(&fa, &fb)) << a << "/" << b;
    }
  }
  WAVEFORMATEX pcm = Format(1), unknown = Format(0x55);
  EXPECT_FALSE(RtpCodecsConvertible(&pcm, &unknown));
  EXPECT_FALSE(RtpCodecsConvertible(&unknown, &pcm));
  EXPECT_FALSE(RtpCodecsConvertible(nullptr, &pcm));
  EXPECT_FALSE(RtpCodecsConvertible(&pcm, nullptr));
  RtpCodecsUnloadAll();
  EXPECT_FALSE(RtpCodecsConvertible(&pcm, &pcm));
}

TEST_F(CodecManager, SidesUseThePluginsOperationsWithTheCallersFormat) {
  RtpCodecsLoadAll();
  clRtpCodec side{};
  WAVEFORMATEX wide{1, 1, 16000, 32000, 2, 16, 0};
  ASSERT_TRUE(RtpCodecSideSet(&side, &wide));
  EXPECT_EQ(std::memcmp(&side.format, &wide, sizeof wide), 0);
  EXPECT_EQ(side.GetFormatTag(), 1);
  DWORD count = 0;
  EXPECT_EQ(side.GetFormats(&count)[0], 1);
  // A new format gives back the old record first.
  WAVEFORMATEX ulaw = Format(7);
  ASSERT_TRUE(RtpCodecSideSet(&side, &ulaw));
  EXPECT_EQ(side.GetFormatTag(), 7);
  WAVEFORMATEX unknown = Format(0x55);
  EXPECT_FALSE(RtpCodecSideSet(&side, &unknown));
  EXPECT_EQ(side.GetFormatTag, nullptr);
  // Every use was given back: a fresh PCM entry in front takes and returns uses.
  void* pcmEntry = RtpRegisterCodec("halvortppcm1664.so", nullptr);
  ASSERT_TRUE(RtpCodecSideSet(&side, &wide));
  EXPECT_FALSE(RtpUnregisterCodec(pcmEntry));
  RtpCodecSideRelease(&side);
  RtpCodecSideRelease(&side);  // a zeroed side gives back nothing
  EXPECT_TRUE(RtpUnregisterCodec(pcmEntry));
}

TEST_F(CodecManager, AUseIsGivenBackToTheEntryThatLentIt) {
  void* older = RtpRegisterCodec("halvortpg72964.so", nullptr);
  clRtpCodec side{};
  WAVEFORMATEX g729 = Format(0x133);
  ASSERT_TRUE(RtpCodecSideSet(&side, &g729));
  void* newer = RtpRegisterCodec("halvortpg72964.so", nullptr);  // the same library, now in front
  RtpCodecSideRelease(&side);
  EXPECT_TRUE(RtpUnregisterCodec(older));
  EXPECT_TRUE(RtpUnregisterCodec(newer));
}

TEST_F(CodecManager, TraceListsEveryRegisteredFormat) {
  for (int i = 0; i < 11; ++i) ASSERT_NE(RtpRegisterCodec("halvortppcm1664.so", nullptr), nullptr);
  gLines.clear();
  RtpTraceAllCodecs();
  ASSERT_EQ(gLines.size(), 1u);
  const std::string& line = gLines[0];
  EXPECT_EQ(line.rfind("[debug]   Registered CODEC's:\n\t-----------------\n", 0), 0u) << line;
  std::size_t blocks = 0;
  for (auto at = line.find("\twFormatTag      = 0x1 (1)\n"); at != std::string::npos;
       at = line.find("\twFormatTag      = 0x1 (1)\n", at + 1))
    ++blocks;
  EXPECT_EQ(blocks, 11u);
  EXPECT_NE(line.find("\tnAvgBytesPerSec = 0x3e80 (16000)\n"), std::string::npos);
}

TEST_F(CodecManager, RegisteringWhileOtherThreadsQueryAndLend) {
  RtpCodecsLoadAll();
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      clRtpCodec side{};
      WAVEFORMATEX f{}, pcm = Format(1), g729 = Format(0x133);
      while (!stop.load()) {
        RtpGetCodecByFormatTag(1, &f);
        RtpCodecsConvertible(&pcm, &g729);
        RtpCodecSideSet(&side, &g729);
        RtpCodecSideRelease(&side);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    void* e = RtpRegisterCodec("halvortpg72964.so", nullptr);
    ASSERT_NE(e, nullptr);
    // A reader may hold it for a moment; it is released at once.
    while (!RtpUnregisterCodec(e)) ASSERT_EQ(_RtpGetLastError(), RTP_ERR_CODEC_IN_USE);
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(Tags(), (std::vector<WORD>{0x133, 7, 6, 1}));
}

}  // namespace
