// The G.711 converters of the PCM plug-in: every 16-bit sample and every code
// against an independent reference made from the recommendation's tables,
// and against the sox program on the same samples.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/tests/G711Reference.h"
#include "codecs/tests/PluginFixture.h"
#include "platform/registry/tests/RegistryTestSupport.h"

extern char** environ;

namespace {

using namespace halvo::test;
namespace ref = halvo::test::g711ref;

using Encoder = int (*)(uint8_t*, const int16_t*, DWORD);
using Decoder = int (*)(int16_t*, const uint8_t*, DWORD);

std::vector<int16_t> AllSamples() {
  std::vector<int16_t> s(65536);
  for (int i = 0; i < 65536; ++i) s[i] = static_cast<int16_t>(i - 32768);
  return s;
}

std::vector<uint8_t> AllCodes() {
  std::vector<uint8_t> c(256);
  for (int i = 0; i < 256; ++i) c[i] = static_cast<uint8_t>(i);
  return c;
}

std::vector<uint8_t> Encode(const char* name, const std::vector<int16_t>& samples) {
  auto encode = Pcm().Get<Encoder>(name);
  std::vector<uint8_t> out(samples.size());
  if (encode != nullptr) encode(out.data(), samples.data(), static_cast<DWORD>(samples.size()));
  return out;
}

std::vector<int16_t> Decode(const char* name, const std::vector<uint8_t>& codes) {
  auto decode = Pcm().Get<Decoder>(name);
  std::vector<int16_t> out(codes.size());
  if (decode != nullptr) decode(out.data(), codes.data(), static_cast<DWORD>(codes.size()));
  return out;
}

TEST(G711, ReferenceTablesHaveTheRecommendationsEnds) {
  EXPECT_EQ(ref::AlawDecisionValues()[128], 4096);
  EXPECT_EQ(ref::UlawDecisionValues()[128], 8159);
  EXPECT_EQ(ref::AlawDecoded(0xAA), 32256);  // largest A-law output 4032 x 8
  EXPECT_EQ(ref::UlawDecoded(0x80), 32124);  // largest mu-law output 8031 x 4
}

TEST(G711, EverySampleToUlawMatchesTheReference) {
  ASSERT_TRUE(Pcm().Loaded());
  const auto samples = AllSamples();
  const auto codes = Encode("pcm16ToUlaw", samples);
  int mismatches = 0;
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (codes[i] != ref::UlawOfSample(samples[i]) && ++mismatches < 5)
      ADD_FAILURE() << "sample " << samples[i] << " gave " << int(codes[i]);
  EXPECT_EQ(mismatches, 0);
}

TEST(G711, EverySampleToAlawMatchesTheReference) {
  ASSERT_TRUE(Pcm().Loaded());
  const auto samples = AllSamples();
  const auto codes = Encode("pcm16ToAlaw", samples);
  int mismatches = 0;
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (codes[i] != ref::AlawOfSample(samples[i]) && ++mismatches < 5)
      ADD_FAILURE() << "sample " << samples[i] << " gave " << int(codes[i]);
  EXPECT_EQ(mismatches, 0);
}

TEST(G711, EveryCodeDecodesToTheReferenceValue) {
  ASSERT_TRUE(Pcm().Loaded());
  const auto codes = AllCodes();
  const auto alaw = Decode("alawToPcm16", codes);
  const auto ulaw = Decode("ulawToPcm16", codes);
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(alaw[c], ref::AlawDecoded(static_cast<uint8_t>(c))) << "A-law code " << c;
    EXPECT_EQ(ulaw[c], ref::UlawDecoded(static_cast<uint8_t>(c))) << "mu-law code " << c;
  }
}

TEST(G711, HandComputedValues) {
  ASSERT_TRUE(Pcm().Loaded());
  struct Case {
    int16_t sample;
    uint8_t ulaw, alaw;
  };
  // -16..-13 lie above the first negative A-law decision level (-16 on this
  // scale, counting the span each sample stands for), -17 below it.
  const Case cases[] = {{0, 0xFF, 0xD5},      {-1, 0x7E, 0x55},     {32767, 0x80, 0xAA},
                        {-32768, 0x00, 0x2A}, {-31744, 0x00, 0x2B}, {-31745, 0x00, 0x2A},
                        {-13, 0x7D, 0x55},    {-16, 0x7D, 0x55},    {-17, 0x7C, 0x54}};
  for (const auto& c : cases) {
    const auto u = Encode("pcm16ToUlaw", {c.sample});
    const auto a = Encode("pcm16ToAlaw", {c.sample});
    EXPECT_EQ(u[0], c.ulaw) << c.sample;
    EXPECT_EQ(a[0], c.alaw) << c.sample;
  }
  auto linear2ulaw = Pcm().Get<uint8_t (*)(int16_t)>("linear2ulaw");
  ASSERT_NE(linear2ulaw, nullptr);
  EXPECT_EQ(linear2ulaw(112), 0xF1);
  EXPECT_EQ(linear2ulaw(32767), 0x80);
  EXPECT_EQ(linear2ulaw(-32768), 0x00);
  const auto u = Decode("ulawToPcm16", {0x00, 0x7F, 0x80, 0xFF});
  EXPECT_EQ(u, (std::vector<int16_t>{-32124, 0, 32124, 0}));
  const auto a = Decode("alawToPcm16", {0x55, 0xD5, 0x2A, 0xAA});
  EXPECT_EQ(a, (std::vector<int16_t>{-8, 8, -32256, 32256}));
}

TEST(G711, CountZeroConvertsNothing) {
  ASSERT_TRUE(Pcm().Loaded());
  uint8_t out = 0x33;
  const int16_t in = 0;
  EXPECT_EQ(Pcm().Get<Encoder>("pcm16ToUlaw")(&out, &in, 0), 0);
  EXPECT_EQ(out, 0x33);
}

TEST(G711, UnalignedSampleBuffersConvert) {
  ASSERT_TRUE(Pcm().Loaded());
  alignas(4) unsigned char bytes[9] = {};
  const int16_t sample = -31745;
  std::memcpy(bytes + 1, &sample, 2);
  uint8_t code = 0;
  Pcm().Get<Encoder>("pcm16ToAlaw")(&code, reinterpret_cast<const int16_t*>(bytes + 1), 1);
  EXPECT_EQ(code, 0x2A);
  const uint8_t in = 0x80;
  Pcm().Get<Decoder>("ulawToPcm16")(reinterpret_cast<int16_t*>(bytes + 3), &in, 1);
  int16_t decoded = 0;
  std::memcpy(&decoded, bytes + 3, 2);
  EXPECT_EQ(decoded, 32124);
}

TEST(G711, GainTableConvertersApplyTheTableAfterEncodingAndBeforeDecoding) {
  ASSERT_TRUE(Pcm().Loaded());
  uint8_t gain[256];
  for (int i = 0; i < 256; ++i) gain[i] = static_cast<uint8_t>(255 - i);
  auto scaleOut = Pcm().Get<void (*)(uint8_t*, const int16_t*, DWORD, const uint8_t*)>("_Z16ScalePcm16ToUlawPhPKsjPKh");
  auto scaleIn = Pcm().Get<void (*)(int16_t*, const uint8_t*, DWORD, const uint8_t*)>("_Z16ScaleUlawToPcm16PsPKhjS1_");
  ASSERT_NE(scaleOut, nullptr);
  ASSERT_NE(scaleIn, nullptr);
  const int16_t samples[2] = {0, 32767};
  uint8_t codes[2];
  scaleOut(codes, samples, 2, gain);
  EXPECT_EQ(codes[0], 0x00);  // 0xFF through the table
  EXPECT_EQ(codes[1], 0x7F);  // 0x80 through the table
  int16_t back[2];
  scaleIn(back, codes, 2, gain);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(back[1], 32124);
}

// --- the same samples through sox -----------------------------------------

// Runs a program found on PATH with an argument vector (no shell), its
// output discarded; true when it exits with 0.
bool RunQuietly(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class G711Sox : public halvo::testing::FreshRootTest {
 protected:
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    FreshRootTest::TearDown();
  }

  // Runs sox with an argument vector (no shell); true when it exits with 0.
  static bool Sox(std::vector<std::string> args) {
    args.insert(args.begin(), {"sox", "-D", "-V1"});
    return RunQuietly(std::move(args));
  }

  template <typename T>
  void Write(const std::string& path, const std::vector<T>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(T)));
  }
  template <typename T>
  std::vector<T> Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<T> out(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
  }

  // sox's codes for every sample (type "al" or "ul").
  std::vector<uint8_t> SoxEncodes(const char* type) {
    const std::string in = dir_ + "/all.s16", out = dir_ + "/all." + type;
    Write(in, AllSamples());
    if (!Sox({"-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1", "-L", in, "-t", type, out})) return {};
    return Read<uint8_t>(out);
  }
  std::vector<int16_t> SoxDecodes(const char* type) {
    const std::string in = dir_ + "/codes." + type, out = dir_ + "/codes.s16";
    Write(in, AllCodes());
    if (!Sox({"-t", type, "-r", "8000", "-c", "1", in, "-t", "raw", "-e", "signed", "-b", "16", "-L", out})) return {};
    return Read<int16_t>(out);
  }

  // Every sample: sox's code is the reference's under sox's rounding, ours
  // is the reference's under ours, and where the two differ the codes are
  // neighbouring quantisation intervals (the roundings differ by under one
  // step of the uniform code).
  void CompareEncodings(const char* type, const char* encoder, uint8_t (*soxRule)(int16_t),
                        int (*interval)(uint8_t)) {
    const auto sox = SoxEncodes(type);
    ASSERT_EQ(sox.size(), 65536u) << "sox did not run (scripts/setup.sh installs it)";
    const auto samples = AllSamples();
    const auto ours = Encode(encoder, samples);
    int soxMismatches = 0, differ = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (sox[i] != soxRule(samples[i]) && ++soxMismatches < 5) ADD_FAILURE() << "sox on " << samples[i];
      if (ours[i] == sox[i]) continue;
      ++differ;
      EXPECT_LE(std::abs(interval(ours[i]) - interval(sox[i])), 1) << "sample " << samples[i];
    }
    EXPECT_EQ(soxMismatches, 0);
    EXPECT_LT(differ, 2048) << "rounding differences should stay near the interval edges";
  }

  const std::string& dir_ = root_;
};

// A code's place on the law's scale, counted in intervals from zero
// (mu-law's two zero codes both decode to 0 and share place 0).
int AlawSignedInterval(uint8_t code) {
  const int c = code ^ 0x55;
  return (c & 0x80) != 0 ? (c & 0x7F) : -(c & 0x7F) - 1;
}
int UlawSignedInterval(uint8_t code) {
  const int n = 0x7F - (code & 0x7F);
  return (code & 0x80) != 0 ? n : -n;
}

TEST_F(G711Sox, UlawEncodingAgreesWithSox) {
  ASSERT_TRUE(Pcm().Loaded());
  CompareEncodings("ul", "pcm16ToUlaw", &ref::SoxUlawOfSample, &UlawSignedInterval);
}

TEST_F(G711Sox, AlawEncodingAgreesWithSox) {
  ASSERT_TRUE(Pcm().Loaded());
  CompareEncodings("al", "pcm16ToAlaw", &ref::SoxAlawOfSample, &AlawSignedInterval);
}

TEST_F(G711Sox, EveryCodeDecodesAsSoxDecodesIt) {
  ASSERT_TRUE(Pcm().Loaded());
  const auto codes = AllCodes();
  const auto soxA = SoxDecodes("al");
  ASSERT_EQ(soxA.size(), 256u) << "sox did not run (scripts/setup.sh installs it)";
  EXPECT_EQ(Decode("alawToPcm16", codes), soxA);
  const auto soxU = SoxDecodes("ul");
  ASSERT_EQ(soxU.size(), 256u);
  EXPECT_EQ(Decode("ulawToPcm16", codes), soxU);
}

// --- the same samples through Python's audioop -----------------------------

class G711Audioop : public G711Sox {
 protected:
  // audioop's codes for every sample, in order: A-law then mu-law; empty when
  // this Python has no audioop (it left the standard library in 3.13).
  bool AudioopEncodes(std::vector<uint8_t>& alaw, std::vector<uint8_t>& ulaw) {
    if (!RunQuietly({"python3", "-W", "ignore", "-c", "import audioop"})) return false;
    const std::string in = dir_ + "/all.s16", al = dir_ + "/all.py-al", ul = dir_ + "/all.py-ul";
    Write(in, AllSamples());
    static const char* kScript =
        "import audioop, sys\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "if sys.byteorder != 'little': data = audioop.byteswap(data, 2)\n"
        "open(sys.argv[2], 'wb').write(audioop.lin2alaw(data, 2))\n"
        "open(sys.argv[3], 'wb').write(audioop.lin2ulaw(data, 2))\n";
    if (!RunQuietly({"python3", "-W", "ignore", "-c", kScript, in, al, ul})) return false;
    alaw = Read<uint8_t>(al);
    ulaw = Read<uint8_t>(ul);
    return true;
  }
};

TEST_F(G711Audioop, EverySampleEncodesAsAudioopEncodesIt) {
  ASSERT_TRUE(Pcm().Loaded());
  std::vector<uint8_t> alaw, ulaw;
  if (!AudioopEncodes(alaw, ulaw)) GTEST_SKIP() << "python3 with audioop is not available";
  ASSERT_EQ(alaw.size(), 65536u);
  ASSERT_EQ(ulaw.size(), 65536u);
  const auto samples = AllSamples();
  const auto oursA = Encode("pcm16ToAlaw", samples);
  const auto oursU = Encode("pcm16ToUlaw", samples);
  int mismatches = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (oursA[i] != alaw[i] && ++mismatches < 5) ADD_FAILURE() << "A-law, sample " << samples[i];
    if (oursU[i] != ulaw[i] && ++mismatches < 5) ADD_FAILURE() << "mu-law, sample " << samples[i];
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
