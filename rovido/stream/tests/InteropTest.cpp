// Interoperability with peers we did not write, on loopback, in real time:
// ffmpeg (its own RTP and SRTP code) receives what our sending streams send
// and sends what our receiving streams receive; tshark measures our sender.
// The audio is compared sample by sample with the G.711 decode of what was sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "codecs/tests/G711Reference.h"
#include "platform/net/tests/CaptureReport.h"
#include "platform/process/tests/FfmpegListener.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/threadpool/ThreadPool.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/engine/RtpApi.h"
#include "rovido/records/WinSockAddr.h"
#include "rovido/stream/Stream.h"
#include "rovido/stream/api/RtpStreamApi.h"
#include "rovido/stream/tests/FarEnd.h"
#include "rovido/stream/tests/StreamFixture.h"

using namespace halvo::test::g711ref;
using farend::Align;
using farend::AwaitPortTaken;
using farend::EqualRun;
using farend::FreePortPair;
using farend::HaveProgram;
using farend::KeyParams;
using farend::Program;
using farend::ReadS16;
using farend::ReadText;
using farend::Tone;
using farend::WriteSdp;
using streamtest::Deliveries;
using streamtest::kAlaw;
using streamtest::kPcm;
using streamtest::kUlaw;

namespace {

sRTPInfo2 TestKey() { return farend::TestKey(0xA0); }

class InteropTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (scripts/setup.sh installs it)";
    setenv("HALVO_CODEC_DIR", HALVO_CODEC_DIR, 1);
    Deliveries::current = &deliveries;
    dir = Root();
    sRTPAddrInfo loopback{};
    ASSERT_NE(StringToRtpAddr("127.0.0.1", &loopback), nullptr);
    const auto first = halvo::testing::FreePortBlock(32);
    ASSERT_NE(first, 0) << "no free block of loopback ports";
    ASSERT_EQ(_RovIdoOpen2(first, 16, 0, &loopback), 1);
    session = _RtpSessionOpen(nullptr);
    conn = _RtpConnectionOpen(session, nullptr);
    ASSERT_NE(conn, nullptr);
  }
  void TearDown() override {
    if (session != nullptr) {
      _RtpSessionClose(session);
      _RovIdoClose();  // runs the closed objects' deferred deletions
      halvo::ProcessThreadPool().Drain();
    }
    unsetenv("HALVO_CODEC_DIR");
    FreshRootTest::TearDown();
  }
  std::string Root() const { return std::getenv("HALVO_ROOT"); }

  // Our sending stream with G.711 on the network; ffmpeg decodes it to 16-bit PCM.
  void SendToFfmpeg(const WAVEFORMATEX& network, uint32_t ms, const sRTPInfo2* key) {
    const bool alaw = network.wFormatTag == 6;
    const uint16_t port = FreePortPair();
    ASSERT_NE(port, 0);
    const std::string sdp = dir + "/in.sdp", out = dir + "/out.raw";
    WriteSdp(sdp, port, alaw, key);
    // 1.5 s of decoded audio is all ffmpeg keeps; it then ends by itself.
    Program ffmpeg(halvo::testing::FfmpegSdpListener({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning"},
                                                     sdp, "file,udp,rtp,srtp",
                                                     {"-t", "1.5", "-f", "s16le", "-ac", "1", "-ar", "8000", "-y", out}),
                   dir + "/ffmpeg.log");
    ASSERT_TRUE(ffmpeg.Started());
    ASSERT_TRUE(AwaitPortTaken(port, ffmpeg)) << "ffmpeg did not bind its port: " << ReadText(dir + "/ffmpeg.log");

    sRTPAddrInfo remote{};
    ASSERT_NE(StringToRtpAddr("127.0.0.1", &remote), nullptr);
    RtpAddrSetPort(&remote, port);
    remote.ai.ai_addr = remote.addr;
    void* stream = _RtpStreamOpen(conn, 2, &network, ms, &kPcm, ms, nullptr, &remote);
    ASSERT_NE(stream, nullptr) << streamtest::LastError();
    if (key != nullptr) {
      ASSERT_TRUE(_RtpStreamCryptoSet(stream, key));
    }
    const std::vector<int16_t> pcm = Tone(8000 * 3);
    const uint32_t chunk = 8 * ms;  // samples per packet
    for (size_t at = 0; at + chunk <= pcm.size(); at += chunk)
      ASSERT_TRUE(_RtpStreamWriteEx(stream, const_cast<int16_t*>(&pcm[at]), chunk * 2, nullptr, nullptr));
    ASSERT_TRUE(_RtpStreamStart(stream)) << streamtest::LastError();
    const int status = ffmpeg.Wait(farend::kPeerGuardMs);
    _RtpStreamClose(stream);
    const std::string logText = ReadText(dir + "/ffmpeg.log");
    ASSERT_EQ(status, 0) << logText;

    std::vector<int16_t> expected(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i)
      expected[i] = alaw ? AlawDecoded(AlawOfSample(pcm[i])) : UlawDecoded(UlawOfSample(pcm[i]));
    const std::vector<int16_t> got = ReadS16(out);
    ASSERT_GE(got.size(), 8000u * 14 / 10) << logText;
    const long offset = Align(expected, got);
    ASSERT_GE(offset, 0) << "ffmpeg's audio is not a G.711 decode of what we sent";
    const size_t equal = EqualRun(expected, got, offset);
    EXPECT_EQ(equal, got.size()) << "first difference at sample " << equal;
  }

  // ffmpeg sends A-law codes we made; our receiving stream decodes them.
  void ReceiveFromFfmpeg(const sRTPInfo2* key) {
    void* stream = _RtpStreamOpen(conn, 1, &kAlaw, 20, &kPcm, 20, &Deliveries::Callback, nullptr);
    ASSERT_NE(stream, nullptr);
    if (key != nullptr) {
      ASSERT_TRUE(_RtpStreamCryptoSet(stream, key));
    }
    ASSERT_TRUE(_RtpStreamStart(stream));
    const uint16_t ourPort = RtpAddrGetPort(_RtpStreamAddrLocalGet(stream));
    const std::vector<int16_t> pcm = Tone(8000 * 2);
    std::vector<uint8_t> codes(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) codes[i] = AlawOfSample(pcm[i]);
    const std::string in = dir + "/tone.al";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(codes.data()), codes.size());
    // Reads for a minute of audio, each 20 ms. A read is used up every
    // packet time from now on, with silence until ffmpeg's first packet, so
    // they must outlast ffmpeg's start on a loaded machine as well as its two
    // seconds of sound; those left when the stream closes come back with 995.
    std::vector<std::vector<uint8_t>> reads(farend::kPeerGuardMs / 20, std::vector<uint8_t>(320));
    for (auto& r : reads) ASSERT_TRUE(_RtpStreamReadEx(stream, r.data(), 320, nullptr, nullptr));
    const uint16_t from = FreePortPair();
    std::string url = (key != nullptr ? "srtp://127.0.0.1:" : "rtp://127.0.0.1:") + std::to_string(ourPort) +
                      "?localrtpport=" + std::to_string(from);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning", "-re",
                                     "-f", "alaw", "-ar", "8000", "-ac", "1", "-i", in, "-c:a", "copy", "-f", "rtp"};
    if (key != nullptr) {
      args.insert(args.end(), {"-srtp_out_suite", "AES_CM_128_HMAC_SHA1_80", "-srtp_out_params", KeyParams(*key)});
    }
    args.push_back(url);
    Program ffmpeg(args, dir + "/ffmpeg.log");
    ASSERT_TRUE(ffmpeg.Started());
    ASSERT_EQ(ffmpeg.Wait(farend::kPeerGuardMs), 0) << ReadText(dir + "/ffmpeg.log");
    // Packet times without a packet come back as silence; the rest, in order,
    // is the decode of what ffmpeg sent, less the three packets of probation.
    std::vector<int16_t> expected(codes.size());
    for (size_t i = 0; i < codes.size(); ++i) expected[i] = AlawDecoded(codes[i]);
    const auto heard = [&] {  // the deliveries with sound, one a packet time
      std::vector<std::vector<int16_t>> got;
      std::lock_guard<std::mutex> guard(deliveries.lock);
      for (auto& d : deliveries.seen) {
        if (d.status != 0 || d.data.empty()) continue;
        if (std::all_of(d.data.begin(), d.data.end(), [](uint8_t b) { return b == 0; })) continue;
        got.emplace_back(d.data.size() / 2);
        std::memcpy(got.back().data(), d.data.data(), d.data.size());
      }
      return got;
    };
    RTP::clRtpStream* object = nullptr;
    {
      std::lock_guard<clThreadSync> guard(RtpGlobalLock());
      object = static_cast<RTP::clRtpStream*>(RtpHandleGet(stream));
    }
    ASSERT_NE(object, nullptr);
    // ffmpeg has sent everything: the stream closes once the end of the tone
    // has been delivered (a loaded machine can leave the pump well behind).
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(farend::kPeerGuardMs);
    while (!farend::DeliveredToTheEnd(expected, heard()) && std::chrono::steady_clock::now() < end) {
      std::unique_lock<std::mutex> guard(deliveries.lock);
      deliveries.changed.wait_for(guard, std::chrono::milliseconds(100));
    }
    // A receiver that falls more than its queue behind drops the oldest
    // packets, and counts them.
    const uint64_t dropped = object->ReceiveDrops();
    _RtpStreamClose(stream);
    ASSERT_TRUE(deliveries.AwaitCount(reads.size(), farend::kPeerGuardMs));
    const std::vector<std::vector<int16_t>> got = heard();
    // More than half of the tone's hundred reads were heard, or missed as
    // packets the stream counted dropped (each of ffmpeg's fills two reads).
    ASSERT_GT(got.size() + 2 * dropped, 50u) << dropped << " packets dropped";
    // ffmpeg sends 40 ms packets; the first deliveries may lack those held
    // back while the source was proved.
    EXPECT_EQ(farend::CheckDeliveries(expected, got, dropped, 320, 3 * 800), "");
  }

  Deliveries deliveries;
  std::string dir;
  void* session = nullptr;
  void* conn = nullptr;
};

}  // namespace

TEST_F(InteropTest, FfmpegDecodesOurAlawTwentyMillisecondStream) { SendToFfmpeg(kAlaw, 20, nullptr); }
TEST_F(InteropTest, FfmpegDecodesOurMulawThirtyMillisecondStream) { SendToFfmpeg(kUlaw, 30, nullptr); }
TEST_F(InteropTest, FfmpegDecodesOurSrtpStream) {
  const sRTPInfo2 key = TestKey();
  SendToFfmpeg(kAlaw, 20, &key);
}
TEST_F(InteropTest, FfmpegSrtpMulawThirtyMilliseconds) {
  const sRTPInfo2 key = TestKey();
  SendToFfmpeg(kUlaw, 30, &key);
}
TEST_F(InteropTest, OurStreamDecodesAToneFromFfmpeg) { ReceiveFromFfmpeg(nullptr); }
TEST_F(InteropTest, OurStreamDecodesAnSrtpToneFromFfmpeg) {
  const sRTPInfo2 key = TestKey();
  ReceiveFromFfmpeg(&key);
}

TEST_F(InteropTest, TsharkSeesOurSenderWithoutLossAtItsPacketTime) {
  if (!HaveProgram("tshark")) GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
  if (geteuid() != 0) GTEST_SKIP() << "capturing on the loopback interface needs root or capture capabilities";
  streamtest::Peer peer;
  const std::string capture = dir + "/sender.pcapng", log = dir + "/tshark.log";
  // Two seconds of 20 ms packets. The capture ends once it holds them all,
  // not at a fixed time: a loaded machine can start the stream seconds after
  // tshark, and leave tshark seconds behind the stream.
  constexpr unsigned kPackets = 100;
  Program tshark({"tshark", "-i", "lo", "-f", "udp dst port " + std::to_string(peer.Port()), "-c",
                  std::to_string(kPackets), "-a", "duration:120", "-w", capture},
                 log);
  ASSERT_TRUE(tshark.Started());
  // The capture runs once dumpcap has written the capture file: it opens it
  // after its filter is on the interface. tshark's "Capturing on" comes
  // before dumpcap is even started (a loaded machine can take seconds more),
  // and a stream started on it could end before the capture began.
  auto logText = [&] { return ReadText(log); };
  if (!farend::AwaitFileCreated(dir, "sender.pcapng"))
    GTEST_SKIP() << "tshark cannot capture here: " << logText();
  sRTPAddrInfo remote = peer.Record();
  void* stream = _RtpStreamOpen(conn, 2, &kAlaw, 20, &kPcm, 20, nullptr, &remote);
  ASSERT_NE(stream, nullptr);
  const std::vector<int16_t> pcm = Tone(8000 * kPackets / 50);
  for (size_t at = 0; at + 160 <= pcm.size(); at += 160)
    ASSERT_TRUE(_RtpStreamWriteEx(stream, const_cast<int16_t*>(&pcm[at]), 320, nullptr, nullptr));
  ASSERT_TRUE(_RtpStreamStart(stream));
  // The stream has ended when the peer hears nothing for a second after its
  // first packet (within a guard).
  ASSERT_FALSE(peer.Receive(30000).empty()) << "the stream never reached the peer";
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!peer.Receive(1000).empty() && std::chrono::steady_clock::now() < guard) {
  }
  // tshark ends by itself once it has caught up with the whole stream; what
  // it missed at the start (or dropped) leaves it waiting until told to end.
  if (tshark.Wait(farend::kPeerGuardMs) == -1) {
    tshark.Interrupt();
    EXPECT_EQ(tshark.Wait(farend::kPeerGuardMs), 0) << logText();
  }
  _RtpStreamClose(stream);

  const std::string report = dir + "/streams.txt";
  Program analysis({"tshark", "-r", capture, "-d", "udp.port==" + std::to_string(peer.Port()) + ",rtp", "-q", "-z",
                    "rtp,streams"},
                   report);
  ASSERT_EQ(analysis.Wait(farend::kPeerGuardMs), 0) << ReadText(report);
  const std::string text = ReadText(report);
  // One stream line: ... SSRC Payload Pkts Lost [min] mean max delta ... Problem?
  std::smatch m;
  const std::regex line(R"(0x[0-9a-fA-F]+\s+(\S+)\s+(\d+)\s+(-?\d+)\s*\(([-\d.]+)%\)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+))");
  ASSERT_TRUE(std::regex_search(text, m, line)) << text;
  // The capture may start a little after the sender.
  EXPECT_GE(std::stoi(m[2]), static_cast<int>(kPackets / 2)) << text << logText();
  EXPECT_LE(std::stoi(m[2]), static_cast<int>(kPackets)) << text;
  // A gap in what the capture saw (lost, and the problem flag of sequence
  // errors) is held against the sender unless the capture itself dropped
  // packets: tshark says so as it ends, and a loaded machine makes it fall behind.
  if (!halvo::testing::CaptureDropped(logText())) {
    EXPECT_EQ(std::stoi(m[3]), 0) << text;                 // lost
    EXPECT_EQ(text.find("X"), std::string::npos) << text;  // no problem flag
  }
  // The packet time: the pace of the sender's schedule (the line of its packets sent on time).
  const std::string times = dir + "/times.txt";
  Program fields({"tshark", "-r", capture, "-d", "udp.port==" + std::to_string(peer.Port()) + ",rtp", "-T", "fields",
                  "-e", "frame.time_relative", "-e", "rtp.seq"},
                 times);
  ASSERT_EQ(fields.Wait(farend::kPeerGuardMs), 0);
  double onTime = 0;
  const double packetTime = halvo::testing::PacketTime(ReadText(times), &onTime);
  if (onTime >= 0.1 || !halvo::testing::MachineOverloaded()) {
    EXPECT_NEAR(packetTime * 1000, 20.0, 0.5) << text << ReadText(times);
  } else {
    std::cout << "the loaded machine starved the sender (" << onTime * 100
              << "% of its packets on time): its packet time is not told by this capture\n";
  }
}
