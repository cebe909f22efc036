// Real peers on loopback: aplay plays a WAV file through the ALSA plug-in
// into an output unit whose stream goes to ffmpeg; ffmpeg sends noise to an
// input unit that arecord records. Audio is compared sample by sample with
// the G.711 decode of what was sent; tshark checks the stream's timing.
#include <alsa/asoundlib.h>
#include <arpa/inet.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>

#include "codecs/pcm16/G711.h"
#include "platform/kernel/DeviceClient.h"
#include "platform/net/tests/CaptureReport.h"
#include "platform/net/tests/FreeUdpPorts.h"
#include "wavedrv/contract/ControlCodes.h"
#include "wavedrv/tests/AlsaPeerFixture.h"
#include "wavedrv/tests/LoopbackUdp.h"
#include "wavedrv/tests/PeerAudio.h"
#include "wavedrv/tests/PeerProcess.h"
#include "wavedrv/tests/Rfc3711Check.h"
#include "wavedrv/tests/UdpRelay.h"

namespace halvo::wavedrv::testing {
namespace {

using namespace std::chrono_literals;

// Between a unit and ffmpeg (which speaks only 10-byte SRTP tags): checks and
// strips the driver's 4-byte-tag SRTP on the way out, protects on the way in.
class SrtpRelay {
 public:
  SrtpRelay(const Rfc3711Check& check, bool fromUnit, uint16_t destination)
      : check_(check), fromUnit_(fromUnit), destination_(destination) {}
  uint16_t Port() const { return relay_.Port(); }
  int Passed() const { return passed_; }
  int Refused() const { return refused_; }

 private:
  uint16_t Pass(std::vector<uint8_t>* packet) {
    // RTCP from ffmpeg (payload types 200 to 204) is not the unit's business.
    if (!fromUnit_ && packet->size() > 1 && (*packet)[1] >= 200 && (*packet)[1] <= 204) return 0;
    *packet = fromUnit_ ? check_.Unprotect(*packet) : check_.Protect(*packet);
    if (packet->empty()) {
      ++refused_;
      return 0;
    }
    ++passed_;
    return destination_;
  }

  Rfc3711Check check_;
  bool fromUnit_;
  uint16_t destination_;
  std::atomic<int> passed_{0};
  std::atomic<int> refused_{0};
  // Last: its thread runs the rule over the members above.
  UdpRelay relay_{[this](std::vector<uint8_t>* packet, const sockaddr_in&) { return Pass(packet); }};
};

UdpAddr Keys() {
  UdpAddr b;
  b.srtpAlgorithm = 1;
  b.keyLength = 16;
  b.saltLength = 14;
  for (int i = 0; i < 16; ++i) {
    b.key[i] = static_cast<uint8_t>(0x31 * i + 7);
    b.salt[i] = static_cast<uint8_t>(0x17 * i + 3);
  }
  return b;
}

class AlsaPeerTest : public AlsaPeerFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void StartStream(const std::string& device, uint16_t localPort, uint16_t remotePort, const UdpAddr* keys = nullptr) {
    network_ = kernel::DeviceFile::Open(device, kernel::GENERIC_READ | kernel::GENERIC_WRITE);
    ASSERT_NE(network_, nullptr);
    UdpAddr b = keys ? *keys : UdpAddr{};
    b.localPort = localPort;
    b.remotePort = remotePort;
    b.remoteAddress = htonl(INADDR_LOOPBACK);
    b.packetMs = 20;
    b.format = {7, 1, 8000, 8000, 1, 8, 0};
    uint8_t block[kStartBlockSize];
    EncodeStartBlock(b, block);
    DWORD returned = 0;
    ASSERT_TRUE(network_->DeviceIoControl(IOCTL_KV_TDI_START, block, sizeof block, nullptr, 0, &returned));
  }
  // ffmpeg sends seconds of noise (every 20 ms frame its own) as mu-law RTP
  // from port from to port to, in real time, and keeps what it sent; the
  // frames from the fourth on (the first ones start the unit's stream and
  // play as silence), once it has ended.
  void SendNoise(int seconds, int seed, uint16_t to, uint16_t from, std::vector<int16_t>* tail) {
    PeerProcess ffmpeg;
    ASSERT_TRUE(ffmpeg.Start({ffmpeg_, "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi", "-i",
                              "anoisesrc=d=" + std::to_string(seconds) + ":r=8000:a=0.5:s=" + std::to_string(seed) +
                                  ":n=160",
                              "-ac", "1", "-c:a", "pcm_mulaw", "-f", "rtp",
                              "rtp://127.0.0.1:" + std::to_string(to) + "?localrtpport=" + std::to_string(from) +
                                  "&pkt_size=172",
                              "-c:a", "pcm_mulaw", "-f", "mulaw", "-y", Path("sent.ul")},
                             Path("ffmpeg.log")));
    ASSERT_EQ(ffmpeg.Wait(180s), 0) << ReadText(Path("ffmpeg.log"));
    const auto sentCodes = ReadFile(Path("sent.ul"));
    std::vector<int16_t> expected(sentCodes.size());
    ulawToPcm16(expected.data(), sentCodes.data(), static_cast<DWORD>(sentCodes.size()));
    ASSERT_GT(expected.size(), 480u + 8000u * static_cast<size_t>(seconds - 1))
        << "ffmpeg sent less than the noise it was given";
    tail->assign(expected.begin() + 480, expected.end());
  }
  std::unique_ptr<kernel::DeviceFile> network_;
};

TEST_P(AlsaPeerTest, AplayPlaysIntoACallThatFfmpegRecords) {
  const bool srtp = GetParam();
  // Noise, so that one alignment fits.
  const std::vector<int16_t> played = PlayedNoise(12000, 7);
  // A second of silence behind it: the unit's stream goes on past the noise.
  std::vector<int16_t> file = played;
  file.resize(played.size() + 8000, 0);
  WriteWav(Path("play.wav"), file);

  const uint16_t ffmpegPort = ::halvo::testing::FreePortPair();
  WriteG711Sdp(Path("in.sdp"), ffmpegPort, false);
  // tshark first: it can take seconds to start on a loaded machine, and
  // ffmpeg gives up on a stream that sends nothing for a minute.
  PeerProcess tshark;
  const std::string tsharkPath = FindProgram("tshark");
  bool capturing = false;
  if (!tsharkPath.empty() && !srtp) {
    tshark.Start({tsharkPath, "-i", "lo", "-f", "udp dst port " + std::to_string(ffmpegPort), "-w", Path("cap.pcapng")},
                 Path("tshark.log"));
    capturing = AwaitFileText(Path("tshark.log"), "Capturing on");
  }
  // ffmpeg records until the test has the whole noise.
  PeerProcess ffmpeg;
  ASSERT_TRUE(StartRecorder(ffmpeg, ffmpeg_, Path("in.sdp"), Path("got.raw"), Path("ffmpeg.log")));
  ASSERT_TRUE(AwaitUdpPort(ffmpegPort, ffmpeg))
      << "ffmpeg did not bind its port within a minute; " << ReadText(Path("ffmpeg.log"));

  const uint16_t unitPort = FreeUdpPort();
  const UdpAddr keys = Keys();
  std::unique_ptr<SrtpRelay> relay;
  if (srtp) relay = std::make_unique<SrtpRelay>(Rfc3711Check(keys.key, keys.salt, 4), true, ffmpegPort);
  StartStream("KvTdiOut0", unitPort, srtp ? relay->Port() : ffmpegPort, srtp ? &keys : nullptr);
  PeerProcess aplay;
  ASSERT_TRUE(aplay.Start({aplay_, "-q", "-D", "halvo:CARD=0,UNIT=1", Path("play.wav")}, Path("aplay.log")));
  EXPECT_EQ(aplay.Wait(180s), 0) << ReadText(Path("aplay.log"));
  std::vector<int16_t> expected(played.size());
  std::vector<uint8_t> codes(played.size());
  pcm16ToUlaw(codes.data(), played.data(), static_cast<DWORD>(played.size()));
  ulawToPcm16(expected.data(), codes.data(), static_cast<DWORD>(codes.size()));
  // Every period aplay wrote has been sent once it ended.
  EXPECT_TRUE(AwaitRecordingEnd(Path("got.raw"), expected, 160))
      << "ffmpeg never recorded the end of the noise; " << ReadText(Path("ffmpeg.log"));
  ffmpeg.Kill(SIGKILL);
  tshark.Kill(SIGINT);
  tshark.Wait(30s);

  const auto received = Samples(ReadFile(Path("got.raw")));
  const long offset = Align(received, expected, 160);
  ASSERT_GE(offset, 0) << "the played audio never reached ffmpeg (" << received.size() << " samples"
                       << (srtp ? "; relayed " + std::to_string(relay->Passed()) + ", refused " +
                                      std::to_string(relay->Refused())
                                : std::string()) << ")";
  // Every sample, in order; silence between them only where aplay was told its unit ran dry.
  size_t gaps = 0;
  EXPECT_TRUE(WholeInOrder(received, static_cast<size_t>(offset), expected, &gaps));
  EXPECT_LE(gaps, UnderrunsTold(ReadText(Path("aplay.log")))) << ReadText(Path("aplay.log"));
  if (srtp) {
    EXPECT_EQ(relay->Refused(), 0) << "every packet carried a 4-byte tag an RFC 3711 check accepts";
    EXPECT_GE(relay->Passed(), static_cast<int>(played.size() / 160));
  }

  if (capturing && !srtp) {
    // One reading of the capture for both questions (tshark is slow to
    // start on a loaded machine): each packet's time and sequence number,
    // then the stream's summary.
    PeerProcess streams;
    streams.Start({tsharkPath, "-r", Path("cap.pcapng"), "-d", "udp.port==" + std::to_string(ffmpegPort) + ",rtp",
                   "-T", "fields", "-e", "frame.time_relative", "-e", "rtp.seq", "-z", "rtp,streams"},
                  Path("streams.txt"));
    ASSERT_EQ(streams.Wait(180s), 0) << ReadText(Path("streams.txt"));
    const std::string report = ReadText(Path("streams.txt"));
    // One stream: its packets, lost count and the packet time.
    std::istringstream lines(report);
    std::string line;
    bool found = false;
    while (std::getline(lines, line)) {
      if (line.find("g711U") == std::string::npos) continue;
      found = true;
      // Start, end, addresses, ports, SSRC, payload, packets, lost (percent), min/mean/max delta, ...
      std::istringstream fields(line);
      std::string start, end, srcAddress, srcPort, dstAddress, dstPort, ssrc, payload, lostPercent;
      unsigned packets = 99, lost = 99;
      double minDelta = 0, meanDelta = 0, maxDelta = 0;
      fields >> start >> end >> srcAddress >> srcPort >> dstAddress >> dstPort >> ssrc >> payload >> packets >> lost >>
          lostPercent >> minDelta >> meanDelta >> maxDelta;
      // The capture may start a packet or two late; what it saw has no gap,
      // unless the capture itself dropped packets (it says so when it ends).
      if (!::halvo::testing::CaptureDropped(ReadText(Path("tshark.log")))) {
        EXPECT_EQ(lost, 0u) << line;
      }
      EXPECT_GE(packets, played.size() / 160 / 2) << line;
    }
    EXPECT_TRUE(found) << report;
    // The packet time: the pace of the unit's schedule (the line of its packets sent on time).
    const std::string times = report.substr(0, report.find("====="));
    double onTime = 0;
    const double packetTime = ::halvo::testing::PacketTime(times, &onTime);
    if (onTime >= 0.1 || !::halvo::testing::MachineOverloaded()) {
      EXPECT_NEAR(packetTime * 1000, 20.0, 2.0) << "the packet time\n" << times;
    } else {
      std::cout << "the loaded machine starved the unit (" << onTime * 100
                << "% of its packets on time): its packet time is not told by this capture\n";
    }
  }
}

TEST_P(AlsaPeerTest, FfmpegSendsNoiseThatArecordRecords) {
  const bool srtp = GetParam();
  const uint16_t unitPort = FreeUdpPort();
  const uint16_t ffmpegPort = ::halvo::testing::FreePortPair();
  const UdpAddr keys = Keys();
  std::unique_ptr<SrtpRelay> relay;
  if (srtp) relay = std::make_unique<SrtpRelay>(Rfc3711Check(keys.key, keys.salt, 4), false, unitPort);
  StartStream("KvTdiIn0", unitPort, srtp ? relay->Port() : ffmpegPort, srtp ? &keys : nullptr);
  // arecord records until the test has what it needs (bounded at a minute),
  // however long ffmpeg takes to start on a loaded machine.
  PeerProcess arecord;
  ASSERT_TRUE(arecord.Start({arecord_, "-q", "-D", "halvo:CARD=0,UNIT=0", "-f", "S16_LE", "-r", "8000", "-c", "1",
                             "-d", "60", Path("rec.wav")},
                            Path("arecord.log")));
  // The sending starts once arecord records (the unit gives it silence until
  // packets come): a loaded machine can start arecord after a sender's whole
  // two seconds.
  auto recorded = [&] { return Samples(ReadFile(Path("rec.wav")), 44); };
  ASSERT_TRUE(AwaitCondition([&] { return !recorded().empty(); }, 60s)) << ReadText(Path("arecord.log"));
  std::vector<int16_t> tail;
  ASSERT_NO_FATAL_FAILURE(SendNoise(2, 7, srtp ? relay->Port() : unitPort, ffmpegPort, &tail));
  const size_t frames = tail.size() / 160;
  // Everything sent is in the unit by now or on its way: recorded once the
  // recording holds every frame, or has run two seconds longer than the
  // sending (what the unit still held has played out by then).
  const size_t recordedAtEnd = recorded().size();
  AwaitCondition([&] {
    const auto now = recorded();
    return FramesInOrder(now, tail, 160) + LostFrames(daemon_.OutputSoFar(), 320) >= frames ||
           now.size() >= recordedAtEnd + 16000;
  }, 30s);
  arecord.Kill(SIGINT);
  arecord.Wait(30s);

  // Every frame sent is there, whole and in its order, but those the driver
  // said it lost: a period of recorded audio (one frame) the reader came too
  // late for, or a datagram that found the unit's packet buffers full.
  const size_t lost = LostFrames(daemon_.OutputSoFar(), 160 * 2);
  const size_t found = FramesInOrder(recorded(), tail, 160);
  EXPECT_GE(found + lost, frames) << found << " of " << frames << " frames, " << lost << " reported lost (missing: "
                                  << MissingFrames(recorded(), tail, 160) << "); " << ReadText(Path("arecord.log"))
                                  << daemon_.OutputSoFar();
  EXPECT_GT(found, 0u) << "no audio reached the reader; " << daemon_.OutputSoFar();
}

// The first recording of a freshly started daemon, whichever comes first,
// the stream's start or the recording's open: arecord -d 4 takes its four
// seconds and holds the two seconds ffmpeg sent, in order. A fresh unit
// recorded at 30 ms periods while the stream's were 20 ms: the recording ran
// half again as fast and held nothing but silence. Each order twice, each
// time from a daemon started afresh.
class FirstRecordingTest : public AlsaPeerTest {};

TEST_P(FirstRecordingTest, OfAFreshDaemonHoldsTheStreamAndTakesItsLength) {
  const bool streamFirst = GetParam();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) {
      network_.reset();
      daemon_.Stop();
      ASSERT_TRUE(daemon_.Start()) << daemon_.Output();
    }
    const size_t outputBefore = daemon_.OutputSoFar().size();
    const uint16_t unitPort = FreeUdpPort();
    const uint16_t ffmpegPort = ::halvo::testing::FreePortPair();
    if (streamFirst) StartStream("KvTdiIn0", unitPort, ffmpegPort);
    const std::string wav = Path("rec" + std::to_string(round) + ".wav");
    const auto opened = std::chrono::steady_clock::now();
    PeerProcess arecord;
    ASSERT_TRUE(arecord.Start({arecord_, "-q", "-D", "halvo:CARD=0,UNIT=0", "-f", "S16_LE", "-r", "8000", "-c", "1",
                               "-d", "4", wav},
                              Path("arecord.log")));
    auto recorded = [&] { return Samples(ReadFile(wav), 44); };
    if (!streamFirst) {
      ASSERT_TRUE(AwaitCondition([&] { return !recorded().empty(); }, 60s)) << ReadText(Path("arecord.log"));
      StartStream("KvTdiIn0", unitPort, ffmpegPort);
    }
    std::vector<int16_t> tail;
    ASSERT_NO_FATAL_FAILURE(SendNoise(2, 5 + round, unitPort, ffmpegPort, &tail));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(arecord.Wait(60s), 0) << ReadText(Path("arecord.log"));
    const auto ended = std::chrono::steady_clock::now();
    const auto got = recorded();
    EXPECT_EQ(got.size(), 4u * 8000u);
    EXPECT_GE(std::chrono::duration<double>(ended - opened).count(), 3.95) << "arecord -d 4 returned early";
    const std::string output = daemon_.OutputSoFar().substr(outputBefore);
    const size_t frames = tail.size() / 160, found = FramesInOrder(got, tail, 160);
    if (ended - sent >= 500ms) {
      // The sending ended well inside the recording: every frame is in it
      // (but those the driver said it lost).
      EXPECT_GE(found + LostFrames(output, 160 * 2), frames)
          << found << " of " << frames << " frames; missing: " << MissingFrames(got, tail, 160) << "; " << output;
    } else {
      // A loaded machine started ffmpeg late: what it sent in time is there.
      EXPECT_GT(found, 0u) << "nothing sent reached the recording; " << output;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothOrders, FirstRecordingTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "StreamFirst" : "RecordingFirst"; });

// A reader that stops reading for the whole of the sending (this test,
// through the plug-in as any ALSA program): the unit records past what it
// and the plug-in hold for a late reader, counts what it lost, and the
// reader gets an xrun; nothing else of what was sent is missing.
using AlsaOverrunTest = AlsaPeerTest;

TEST_F(AlsaOverrunTest, AReaderPastTheBufferGetsAnXrunAndLosesOnlyWhatWasCounted) {
  const uint16_t unitPort = FreeUdpPort();
  const uint16_t ffmpegPort = ::halvo::testing::FreePortPair();
  StartStream("KvTdiIn0", unitPort, ffmpegPort);
  snd_pcm_t* pcm = nullptr;
  ASSERT_EQ(snd_pcm_open(&pcm, "halvo:CARD=0,UNIT=0", SND_PCM_STREAM_CAPTURE, 0), 0);
  std::unique_ptr<snd_pcm_t, int (*)(snd_pcm_t*)> closer(pcm, snd_pcm_close);
  ASSERT_EQ(snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 8000, 0, 500000), 0);
  std::vector<int16_t> recorded(160);
  ASSERT_EQ(snd_pcm_readi(pcm, recorded.data(), 160), 160) << "the recording runs";
  // Three seconds in real time with nothing read: more than the unit's
  // second and the plug-in's half second.
  std::vector<int16_t> tail;
  ASSERT_NO_FATAL_FAILURE(SendNoise(3, 11, unitPort, ffmpegPort, &tail));
  const size_t frames = tail.size() / 160;

  // Reading again: what was kept, the xrun where the loss lies, then the rest
  // (read in real time; ten seconds of it at most).
  int xruns = 0;
  std::vector<int16_t> period(160);
  const auto complete = [&] {
    return xruns > 0 && FramesInOrder(recorded, tail, 160) + LostFrames(daemon_.OutputSoFar(), 320) >= frames;
  };
  for (int reads = 0; reads < 500 && !complete(); ++reads) {
    const snd_pcm_sframes_t n = snd_pcm_readi(pcm, period.data(), period.size());
    if (n == -EPIPE) {
      ++xruns;
      ASSERT_EQ(snd_pcm_prepare(pcm), 0) << "the recording goes on after an overrun";
      continue;
    }
    ASSERT_GT(n, 0) << snd_strerror(static_cast<int>(n));
    recorded.insert(recorded.end(), period.begin(), period.begin() + n);
  }
  const size_t lost = LostFrames(daemon_.OutputSoFar(), 320);
  const size_t found = FramesInOrder(recorded, tail, 160);
  EXPECT_GE(xruns, 1) << "the reader was told of the overrun";
  EXPECT_GT(lost, 0u) << daemon_.OutputSoFar();
  EXPECT_GE(found + lost, frames) << found << " of " << frames << " frames, " << lost << " reported lost; "
                                  << daemon_.OutputSoFar();
}

// A writer that falls behind (this test, through the plug-in as any ALSA
// program): once the unit has played all it was given, the writer gets an
// xrun; after its prepare it writes on, and every sample it wrote leaves in
// order, with nothing between the two parts but the padding of the period
// the unit ran dry in.
using AlsaUnderrunTest = AlsaPeerTest;

TEST_F(AlsaUnderrunTest, AWriterThatFallsBehindGetsAnXrunAndEverySampleItWroteIsSent) {
  uint16_t farPort = 0;
  const int far = BindLoopbackUdp(FreeUdpPort(), &farPort);
  ASSERT_GE(far, 0);
  StartStream("KvTdiOut0", FreeUdpPort(), farPort);
  snd_pcm_t* pcm = nullptr;
  ASSERT_EQ(snd_pcm_open(&pcm, "halvo:CARD=0,UNIT=1", SND_PCM_STREAM_PLAYBACK, 0), 0);
  std::unique_ptr<snd_pcm_t, int (*)(snd_pcm_t*)> closer(pcm, snd_pcm_close);
  ASSERT_EQ(snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 8000, 0, 200000), 0);
  snd_pcm_uframes_t bufferFrames = 0, periodFrames = 0;
  ASSERT_EQ(snd_pcm_get_params(pcm, &bufferFrames, &periodFrames), 0);
  // Noise that never encodes to the mu-law silence code, so that the padding tells itself apart.
  const std::vector<int16_t> before = PlayedNoise(bufferFrames, 13), after = PlayedNoise(bufferFrames, 14);
  // A full buffer starts the stream; then nothing comes until the unit has played it all.
  ASSERT_EQ(snd_pcm_writei(pcm, before.data(), before.size()), static_cast<snd_pcm_sframes_t>(before.size()));
  EXPECT_TRUE(AwaitCondition([&] { return snd_pcm_avail_update(pcm) == -EPIPE; }, 60s))
      << "the writer was never told that the unit ran dry; " << daemon_.OutputSoFar();
  EXPECT_EQ(snd_pcm_state(pcm), SND_PCM_STATE_XRUN);
  ASSERT_EQ(snd_pcm_prepare(pcm), 0) << "the playing goes on after an underrun";
  ASSERT_EQ(snd_pcm_writei(pcm, after.data(), after.size()), static_cast<snd_pcm_sframes_t>(after.size()));
  ASSERT_EQ(snd_pcm_drain(pcm), 0);

  // What left: RTP packets of mu-law, every one of them in the socket by now.
  std::vector<uint8_t> sent;
  std::vector<uint8_t> packet(2048);
  ssize_t n;
  while ((n = recv(far, packet.data(), packet.size(), MSG_DONTWAIT)) > 12)
    sent.insert(sent.end(), packet.begin() + 12, packet.begin() + n);
  close(far);
  std::vector<uint8_t> wantBefore(before.size()), wantAfter(after.size());
  pcm16ToUlaw(wantBefore.data(), before.data(), static_cast<DWORD>(before.size()));
  pcm16ToUlaw(wantAfter.data(), after.data(), static_cast<DWORD>(after.size()));
  ASSERT_GE(sent.size(), wantBefore.size() + wantAfter.size());
  EXPECT_TRUE(std::equal(wantBefore.begin(), wantBefore.end(), sent.begin())) << "the first part, whole";
  const auto padding = sent.begin() + static_cast<long>(wantBefore.size());
  const auto resumed = std::find_if(padding, sent.end(), [](uint8_t code) { return code != 0xFF; });
  EXPECT_LT(resumed - padding, 160) << "no more than one period's padding between the parts";
  ASSERT_GE(sent.end() - resumed, static_cast<long>(wantAfter.size()));
  EXPECT_TRUE(std::equal(wantAfter.begin(), wantAfter.end(), resumed)) << "the second part, whole";
  const auto tail = resumed + static_cast<long>(wantAfter.size());
  EXPECT_LT(sent.end() - tail, 160) << "then the padding of the last period";
  EXPECT_TRUE(std::all_of(tail, sent.end(), [](uint8_t code) { return code == 0xFF; }));
}

INSTANTIATE_TEST_SUITE_P(ClearAndSrtp, AlsaPeerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Srtp" : "Clear"; });

}  // namespace
}  // namespace halvo::wavedrv::testing
