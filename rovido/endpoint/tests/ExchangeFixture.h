#pragma once
// Two processes and ffmpeg as the far end, in real time on loopback: a
// provider process registers channel 7 (ports, far end, codecs, SRTP keys);
// this process is the audio consumer. One ffmpeg listens where the channel's
// far end is (SRTP, A-law) and records what it decodes; another sends an
// A-law tone over SRTP to the channel's receive port.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "codecs/tests/G711Reference.h"
#include "platform/net/tests/FreeUdpPorts.h"
#include "platform/process/tests/FfmpegListener.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/threadpool/ThreadPool.h"
#include "rovido/base/RtpError.h"
#include "rovido/endpoint/Endpoint.h"
#include "rovido/srtp/tests/SrtpTestUtil.h"
#include "rovido/stream/tests/FarEnd.h"

namespace eptest {

class ExchangeTest : public halvo::testing::FreshRootTest {
 protected:
  static constexpr uint32_t kChannel = 7;
  static constexpr unsigned short kPairs = 16;

  void SetUp() override {
    FreshRootTest::SetUp();
    if (!farend::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup.sh installs it)";
    setenv("HALVO_CODEC_DIR", HALVO_CODEC_DIR, 1);
    dir = root_;
    first = halvo::testing::FreePortBlock(2 * kPairs + 2);
    ASSERT_NE(first, 0) << "no free block of loopback ports";
    listenPort = farend::FreePortPair();
    ASSERT_NE(listenPort, 0);
    provider = std::make_unique<farend::Program>(
        std::vector<std::string>{HALVO_CHANNEL_PROVIDER, std::to_string(kChannel), std::to_string(kPairs),
                                 std::to_string(first), std::to_string(listenPort)},
        dir + "/provider.log", true);
    ASSERT_TRUE(provider->Started());
    ASSERT_TRUE(provider->WriteLine(KeyHex(rcvKey) + " " + KeyHex(sendKey)));
    std::istringstream ready(provider->ReadLine());
    std::string word;
    ready >> word >> rcvPort >> sendPort;
    ASSERT_EQ(word, "ready") << farend::ReadText(dir + "/provider.log");
  }
  void TearDown() override {
    if (cue >= 0) close(cue);
    if (provider != nullptr) {
      provider->CloseInput();
      EXPECT_EQ(provider->Wait(farend::kPeerGuardMs), 0) << farend::ReadText(dir + "/provider.log");
    }
    unsetenv("HALVO_CODEC_DIR");
    FreshRootTest::TearDown();
  }
  static std::string KeyHex(const sRTPInfo2& key) {
    return srtp_test::ToHex(key.key, 16) + srtp_test::ToHex(key.salt, 14);
  }

  // ffmpeg listening at the channel's far end: 1.5 s of decoded audio, then it ends.
  void StartListener() {
    farend::WriteSdp(dir + "/in.sdp", listenPort, true, &sendKey);
    listener = std::make_unique<farend::Program>(
        halvo::testing::FfmpegSdpListener({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning"},
                                          dir + "/in.sdp", "file,udp,rtp,srtp",
                                          {"-t", "1.5", "-f", "s16le", "-ac", "1", "-ar", "8000", "-y",
                                           dir + "/heard.raw"}),
        dir + "/listener.log");
    ASSERT_TRUE(listener->Started());
    ASSERT_TRUE(farend::AwaitPortTaken(listenPort, *listener))
        << "ffmpeg did not bind its port: " << farend::ReadText(dir + "/listener.log");
  }
  // ffmpeg sending two seconds of an A-law tone, in real time, to the channel's receive port.
  // With onCue, ffmpeg reads the tone from a pipe and this returns once it
  // has opened it: it sends when Cue() writes the tone there, not seconds
  // later while a loaded machine starts it.
  void StartTalker(bool onCue = false) {
    const std::vector<int16_t> pcm = farend::Tone(8000 * 2);
    talkCodes.resize(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) talkCodes[i] = halvo::test::g711ref::AlawOfSample(pcm[i]);
    const std::string input = dir + (onCue ? "/talk.fifo" : "/talk.al");
    if (onCue) {
      ASSERT_EQ(mkfifo(input.c_str(), 0600), 0) << std::strerror(errno);
    } else {
      std::ofstream(input, std::ios::binary)
          .write(reinterpret_cast<const char*>(talkCodes.data()), static_cast<std::streamsize>(talkCodes.size()));
    }
    const uint16_t from = farend::FreePortPair();
    talker = std::make_unique<farend::Program>(
        std::vector<std::string>{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning", "-re", "-f", "alaw",
                                 "-ar", "8000", "-ac", "1", "-i", input, "-c:a", "copy", "-f", "rtp",
                                 "-srtp_out_suite", "AES_CM_128_HMAC_SHA1_80", "-srtp_out_params",
                                 farend::KeyParams(rcvKey),
                                 "srtp://127.0.0.1:" + std::to_string(rcvPort) + "?localrtpport=" +
                                     std::to_string(from)},
        dir + "/talker.log");
    ASSERT_TRUE(talker->Started());
    if (onCue) {
      cue = farend::OpenPipeToReader(input, *talker);
      ASSERT_GE(cue, 0) << "ffmpeg did not open its input: " << farend::ReadText(dir + "/talker.log");
    }
  }
  // Hands the tone to the ffmpeg StartTalker(true) started.
  void Cue() {
    ASSERT_GE(cue, 0);
    const int fd = std::exchange(cue, -1);
    ASSERT_TRUE(farend::WriteAll(fd, talkCodes.data(), talkCodes.size()));
    close(fd);
  }
  std::vector<int16_t> TalkDecoded() const {
    std::vector<int16_t> out(talkCodes.size());
    for (size_t i = 0; i < talkCodes.size(); ++i) out[i] = halvo::test::g711ref::AlawDecoded(talkCodes[i]);
    return out;
  }
  // True once the audio heard (silence left out) ends with the end of what ffmpeg sent.
  bool HeardAllOfTheTalk(const std::vector<int16_t>& heard) const {
    const std::vector<int16_t> expected = TalkDecoded();
    const long offset = farend::Align(expected, heard);
    return offset >= 0 && heard.size() + static_cast<size_t>(offset) >= expected.size();
  }
  // The same, heard as one run a read, in order.
  bool HeardAllOfTheTalk(const std::vector<std::vector<int16_t>>& heard) const {
    return farend::DeliveredToTheEnd(TalkDecoded(), heard);
  }
  // What ffmpeg recorded is the G.711 decode of what we sent, sample by sample.
  void ExpectListenerHeard(const std::vector<int16_t>& sentPcm) {
    ASSERT_EQ(listener->Wait(farend::kPeerGuardMs), 0) << farend::ReadText(dir + "/listener.log");
    std::vector<int16_t> expected(sentPcm.size());
    for (size_t i = 0; i < sentPcm.size(); ++i)
      expected[i] = halvo::test::g711ref::AlawDecoded(halvo::test::g711ref::AlawOfSample(sentPcm[i]));
    const std::vector<int16_t> got = farend::ReadS16(dir + "/heard.raw");
    ASSERT_GE(got.size(), 8000u * 14 / 10) << farend::ReadText(dir + "/listener.log");
    const long offset = farend::Align(expected, got);
    ASSERT_GE(offset, 0) << "ffmpeg's audio is not a G.711 decode of what we sent";
    EXPECT_EQ(farend::EqualRun(expected, got, offset), got.size());
  }
  // What we received, one run a read (silent ones left out), is the decode
  // of what ffmpeg sent, in order, to its end: less at most the packets held
  // back while the source was proved, and those the receiving stream counted
  // as dropped (ffmpeg sends 40 ms packets).
  void ExpectWeHeard(const std::vector<std::vector<int16_t>>& heard, uint64_t dropped) {
    ASSERT_EQ(talker->Wait(farend::kPeerGuardMs), 0) << farend::ReadText(dir + "/talker.log");
    if (dropped != 0) std::cout << "the busy machine left the receiving stream behind: it dropped " << dropped << " packets\n";
    EXPECT_EQ(farend::CheckDeliveries(TalkDecoded(), heard, dropped, 320, 3 * 800), "");
  }
  // The same for audio heard as one run, where nothing may be missing.
  void ExpectWeHeard(const std::vector<int16_t>& heard) { ExpectWeHeard(std::vector<std::vector<int16_t>>{heard}, 0); }

  std::string dir;
  unsigned short first = 0;
  uint16_t listenPort = 0;
  unsigned rcvPort = 0, sendPort = 0;
  const sRTPInfo2 rcvKey = farend::TestKey(0xA0), sendKey = farend::TestKey(0x35);
  std::vector<uint8_t> talkCodes;
  int cue = -1;  // the pipe to a talker waiting for its tone
  std::unique_ptr<farend::Program> provider, listener, talker;
};

// The same with this process as the consumer: the media library opened on the provider's pool.
class ConsumerExchangeTest : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sRTPAddrInfo loopback{};
    ASSERT_NE(StringToRtpAddr("127.0.0.1", &loopback), nullptr);
    ASSERT_TRUE(EpApiInit(nullptr, first, kPairs, 0, &loopback)) << EpApiGetLastError();
    libraryOpen = true;
  }
  void TearDown() override {
    if (libraryOpen) EpApiClose();
    halvo::ProcessThreadPool().Drain();
    ExchangeTest::TearDown();
  }

  bool libraryOpen = false;
};

}  // namespace eptest
