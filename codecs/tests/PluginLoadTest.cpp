// Plug-ins load only where the plug-ins they link against can be found.
// Every case runs in a child process that has loaded no plug-in before, since
// a plug-in already loaded would satisfy the link by its name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/module/Module.h"
#include "platform/registry/tests/RegistryTestSupport.h"

namespace {

namespace fs = std::filesystem;

class PluginLoad : public halvo::testing::FreshRootTest {
 protected:
  void TearDown() override {
    fs::remove_all(dir_);
    FreshRootTest::TearDown();
  }

  void Place(const std::vector<std::string>& files) {
    for (const auto& f : files) fs::copy_file(fs::path(HALVO_CODEC_DIR) / f, fs::path(dir_) / f);
  }

  // Whether the placed copy of file loads and hands out its record, in a fresh process.
  bool LoadsInChild(const std::string& file) {
    const std::string path = dir_ + "/" + file;
    return halvo::testing::RunInChild([&] {
             HMODULE m = LoadLibraryA(path.c_str());
             return m != nullptr && GetProcAddress(m, "GetCodec") != nullptr ? 0 : 1;
           }) == 0;
  }

  const std::string& dir_ = root_;
};

TEST_F(PluginLoad, AlawNeedsPcmBesideIt) {
  Place({"halvortpg711a64.so"});
  EXPECT_FALSE(LoadsInChild("halvortpg711a64.so"));
  Place({"halvortppcm1664.so"});
  EXPECT_TRUE(LoadsInChild("halvortpg711a64.so"));
}

TEST_F(PluginLoad, UlawNeedsPcmAndAlawBesideIt) {
  Place({"halvortpg711u64.so", "halvortppcm1664.so"});
  EXPECT_FALSE(LoadsInChild("halvortpg711u64.so"));
  Place({"halvortpg711a64.so"});
  EXPECT_TRUE(LoadsInChild("halvortpg711u64.so"));
}

TEST_F(PluginLoad, PcmAndG729StandAlone) {
  Place({"halvortppcm1664.so", "halvortpg72964.so"});
  EXPECT_TRUE(LoadsInChild("halvortppcm1664.so"));
  EXPECT_TRUE(LoadsInChild("halvortpg72964.so"));
}

TEST_F(PluginLoad, OnlyTheNamedFunctionsAreExported) {
  Place({"halvortppcm1664.so"});
  const std::string path = dir_ + "/halvortppcm1664.so";
  EXPECT_EQ(halvo::testing::RunInChild([&] {
              HMODULE m = LoadLibraryA(path.c_str());
              const bool exported =
                  GetProcAddress(m, "pcm16ToUlaw") != nullptr && GetProcAddress(m, "linear2ulaw") != nullptr;
              const bool hidden = GetProcAddress(m, "_ZN5halvo6codecs14DetectorCreateEP6RTPSILiii") == nullptr;
              return exported && hidden ? 0 : 1;
            }),
            0);
}

}  // namespace
