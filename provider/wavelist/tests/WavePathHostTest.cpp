// The legacy wave path end to end: the provider through the host against the
// simulator's switch, the wave server module, the driver daemon and, for the
// audio, real peers on loopback. A CTI port on the wave path opens with a
// wave channel and a far end's call to it is answered: the switch starts its
// media on the driver's units, and the drop stops them. With the peers, aplay
// plays into the port's out unit and ffmpeg records the G.711 decode of it at
// the far end; ffmpeg's tone from the far end is recorded by arecord from the
// in unit, each compared sample by sample with the G.711 decode of what was
// sent; silence on the in unit reaches the application as its notice.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <random>

#include "codecs/pcm16/G711.h"
#include "platform/com/ServerRegistration.h"
#include "platform/module/Module.h"
#include "platform/tapi/CallStructs.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/VarStruct.h"
#include "platform/tapi/host/ExportTable.h"
#include "provider/core/tests/SwitchHostHarness.h"
#include "tools/parlow-sim/media/SimMedia.h"
#include "wavedrv/tests/AlsaPeerFixture.h"
#include "wavedrv/tests/DaemonHarness.h"
#include "wavedrv/tests/LoopbackUdp.h"
#include "wavedrv/tests/PeerAudio.h"
#include "wavedrv/tests/PeerProcess.h"
#include "wavedrv/tests/UdpRelay.h"
#include "wavesrv/tests/WaveFixture.h"

namespace {

using namespace provider_host_test;
using namespace halvo::wavedrv::testing;

constexpr const char* kFarEnd = "5550100";
constexpr DWORD kSilenceTag = 0x51;
constexpr size_t kFrame = 160;  // 20 ms

// How many of expected's frames stand in received exactly and in order. A
// frame lost or cut while the machine is loaded shifts what follows it in
// the recording; the frames after it still count.
size_t FramesInOrder(const std::vector<int16_t>& received, const std::vector<int16_t>& expected) {
  size_t from = 0, matched = 0;
  for (size_t f = 0; f + kFrame <= expected.size(); f += kFrame) {
    const auto frame = expected.begin() + long(f);
    for (size_t o = from; o + kFrame <= received.size(); ++o) {
      if (std::equal(frame, frame + long(kFrame), received.begin() + long(o))) {
        ++matched;
        from = o + kFrame;
        break;
      }
    }
  }
  return matched;
}

// The legacy wave path as the package installs it: the provider on the wave
// path, the driver's cards for the instances, the wave server's class, and
// the driver's daemon started.
void SetUpLegacyWavePath(const std::vector<std::string>& cards, const std::vector<std::optional<DWORD>>& instances,
                         Daemon& daemon) {
  InitRegistryPaths();
  CRegistry reg(HalvoTSP_HKEY);
  reg.CreateSubkey(RovIdoKey);
  ASSERT_EQ(reg.OpenSubkey(RovIdoKey), 0);
  ASSERT_EQ(reg.SetDWORD(0, "WaveDriverType"), 0);
  ASSERT_TRUE(WriteCardFixture(cards));
  halvo::wavesrv::testing::WriteInstances(instances);
  std::string problem;
  ASSERT_EQ(halvo::com::RunServerRegistration(HALVO_WAVE_SERVER, false, &problem), S_OK) << problem;
  ASSERT_TRUE(daemon.Start()) << daemon.Output();
}

// The far end's one RTP port, as a phone has it: what the port's out unit
// sends there goes on to the recorder; what the tone sender sends there
// reaches the in unit from this port, the far end the unit takes RTP from.
class FarEndPort {
 public:
  FarEndPort(uint16_t recorder, uint16_t toneSource)
      : relay_([this, recorder, toneSource](std::vector<uint8_t>*, const sockaddr_in& from) -> uint16_t {
          if (ntohs(from.sin_port) == toneSource) return unit_.load();
          ++fromUnit_;
          return recorder;
        }) {}
  uint16_t Port() const { return relay_.Port(); }
  // Where the in unit receives (the port's registered receive port).
  void SetUnit(uint16_t port) { unit_ = port; }
  int FromUnit() const { return fromUnit_.load(); }

 private:
  std::atomic<uint16_t> unit_{0};
  std::atomic<int> fromUnit_{0};
  UdpRelay relay_;
};

class WavePathHost : public SwitchHost {
 protected:
  void SetUp() override {
    recorderPort_ = FreeUdpPort() & 0xFFFE;
    tonePort_ = FreeUdpPort() & 0xFFFE;
    // Before the host notes the threads that were there.
    farEnd_ = std::make_unique<FarEndPort>(recorderPort_, tonePort_);
    StartSwitchHost("wavepath-e2e", 1);
  }
  void ShapePopulation(parlowsim::PopulationConfig& p) override {
    p.ctiPorts = {0};
    p.devicesInService = true;
  }
  void BeforeInit() override {
    // The wave path, the driver's one card for instance 001, its daemon and
    // the wave server's class, as the package installs them.
    ASSERT_NO_FATAL_FAILURE(SetUpLegacyWavePath({"Card0"}, {1}, daemon_));
    std::string error;
    ASSERT_TRUE(switch_->Execute(std::string("media-far-end ") + kFarEnd + " 127.0.0.1 " +
                                     std::to_string(farEnd_->Port()) + " 4 20",
                                 &error))
        << error;
  }
  void TearDown() override {
    const bool started = host_ != nullptr;
    SwitchHost::TearDown();
    // The provider's end let the wave server's module go, its status thread joined.
    if (started) {
      EXPECT_FALSE(halvo::IsModuleLoaded(HALVO_WAVE_SERVER));
    }
    farEnd_.reset();
    daemon_.Stop();
    unsetenv("ALSA_CONFIG_PATH");
  }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }

  // The device id lineGetID answers for the class on line 0, or the error.
  LONG DeviceId(const char16_t* deviceClass, DWORD* id) {
    std::vector<uint8_t> bytes(64);
    auto* varString = reinterpret_cast<VARSTRING*>(bytes.data());
    varString->dwTotalSize = DWORD(bytes.size());
    const HDRVLINE line = LineHandle(0);
    const LONG r = host_->CallSync("TSPI_lineGetID", [&](const halvo::tapi::TspiTable& t) {
      return t.TSPI_lineGetID(line, 0, nullptr, LINECALLSELECT_LINE, varString, deviceClass, nullptr);
    });
    if (r == 0) std::memcpy(id, bytes.data() + varString->dwStringOffset, sizeof *id);
    return r;
  }

  LONG MonitorSilence(HDRVCALL call, DWORD durationMs) {
    LINEMONITORTONE silence{kSilenceTag, durationMs, 0, 0, 0};
    return host_->CallSync("TSPI_lineMonitorTones", [&](const halvo::tapi::TspiTable& t) {
      return t.TSPI_lineMonitorTones(call, 7, &silence, 1);
    });
  }

  // Opens the port's line and checks what it registered: the wave channel's
  // receive address toward the simulator and the path's two codecs.
  void OpenPort() {
    ASSERT_EQ(host_->OpenLine(0), 0);
    ASSERT_TRUE(switch_->MediaRegistered(parlowsim::SimPopulation::DeviceName(0), &registration_));
    EXPECT_EQ(registration_.receive.ip, htonl(INADDR_LOOPBACK)) << "the address toward the simulator";
    ASSERT_NE(registration_.receive.port, 0u);
    EXPECT_EQ(registration_.codecs, (std::vector<uint32_t>{4, 2})) << "mu-law and A-law";
    farEnd_->SetUnit(uint16_t(registration_.receive.port));
  }

  // The far end calls the port, which answers: the switch starts the media.
  std::optional<HostCall> AnswerFarEndsCall() {
    std::string error;
    EXPECT_TRUE(switch_->Execute(std::string("incoming ") + kFarEnd + " " + Dn(0), &error)) << error;
    std::optional<HostCall> offered = AwaitOffered(0);
    if (!offered) return offered;
    EXPECT_EQ(Completed(host_->Answer(offered->id)), 0);
    EXPECT_TRUE(AwaitState(offered->id, LINECALLSTATE_CONNECTED));
    return offered;
  }

  // The drop stops both units: the in unit lets its port go, the out unit
  // stops sending.
  void DropAndClose(const HostCall& call) {
    EXPECT_EQ(Completed(host_->Drop(call.id)), 0);
    ASSERT_TRUE(AwaitState(call.id, LINECALLSTATE_IDLE));
    const uint16_t unitPort = uint16_t(registration_.receive.port);
    EXPECT_TRUE(WaitUntil([&] { return !UdpPortBound(unitPort); }, std::chrono::seconds(20)))
        << "the in unit still holds its port";
    EXPECT_EQ(host_->CloseCall(call.id), 0);
    EXPECT_EQ(host_->CloseLine(0), 0);
  }

  uint16_t recorderPort_ = 0, tonePort_ = 0;
  Daemon daemon_;
  std::unique_ptr<FarEndPort> farEnd_;
  parlowsim::MediaRegistration registration_;
};

TEST_F(WavePathHost, ACtiPortsCallStartsAndStopsTheDriversUnits) {
  ASSERT_NO_FATAL_FAILURE(OpenPort());
  // An audio program finds the port's units by the line's device ids.
  DWORD in = 0xFFFF, out = 0xFFFF, channel = 0xFFFF;
  EXPECT_EQ(DeviceId(u"wave/in", &in), 0);
  EXPECT_EQ(DeviceId(u"wave/out", &out), 0);
  EXPECT_EQ(DeviceId(u"halvowave/in", &channel), 0);
  EXPECT_EQ(channel, in) << "on the wave path the channel is the unit";

  const std::optional<HostCall> offered = AnswerFarEndsCall();
  ASSERT_TRUE(offered);
  // The switch started the media: the in unit listens on the registered port.
  ASSERT_TRUE(AwaitUdpPort(uint16_t(registration_.receive.port))) << "the in unit never started";
  ASSERT_NO_FATAL_FAILURE(DropAndClose(*offered));
}

// The same call with audio through the units, from and to real programs.
class WavePathAudio : public WavePathHost {
 protected:
  void SetUp() override {
    AudioPeers peers;
    if (const char* why = WhyNoAudioPeers(&peers)) GTEST_SKIP() << why;
    aplay_ = peers.aplay;
    arecord_ = peers.arecord;
    ffmpeg_ = peers.ffmpeg;
    WavePathHost::SetUp();
  }

  // Waits until the recording reached the end of expected (its last frame,
  // however late the peers ran), then counts the frames of expected it holds.
  size_t AwaitFrames(const std::string& path, const std::vector<int16_t>& expected, std::vector<int16_t>* got) {
    const std::vector<int16_t> last(expected.end() - long(kFrame), expected.end());
    WaitUntil(
        [&] {
          *got = Samples(ReadFile(path));
          return Align(*got, last, kFrame) >= 0;
        },
        std::chrono::seconds(30));
    return FramesInOrder(*got, expected);
  }

  std::string aplay_, arecord_, ffmpeg_;
};

TEST_F(WavePathAudio, ACtiPortOnTheWavePathCarriesACallsAudioThroughTheDriversUnits) {
  ASSERT_NO_FATAL_FAILURE(OpenPort());
  const std::optional<HostCall> offered = AnswerFarEndsCall();
  ASSERT_TRUE(offered);
  ASSERT_TRUE(AwaitUdpPort(uint16_t(registration_.receive.port))) << "the in unit never started";

  // aplay into the out unit; the far end's recorder gets the G.711 decode.
  // The recorder runs until it holds all of it, however late the peers start.
  const std::vector<int16_t> played = PlayedNoise(12000, 5);
  std::vector<int16_t> file = played;
  file.resize(played.size() + 8000, 0);
  WriteWav(Path("play.wav"), file);
  WriteG711Sdp(Path("in.sdp"), recorderPort_, false);
  PeerProcess recorder;
  ASSERT_TRUE(StartRecorder(recorder, ffmpeg_, Path("in.sdp"), Path("got.raw"), Path("recorder.log")));
  ASSERT_TRUE(AwaitUdpPort(recorderPort_, recorder))
      << "ffmpeg did not bind its port within a minute; " << ReadText(Path("recorder.log"));
  PeerProcess aplay;
  ASSERT_TRUE(aplay.Start({aplay_, "-q", "-D", "halvo:CARD=0,UNIT=1", Path("play.wav")}, Path("aplay.log")));
  EXPECT_EQ(aplay.Wait(180s), 0) << ReadText(Path("aplay.log"));
  std::vector<uint8_t> codes(played.size());
  std::vector<int16_t> expected(played.size());
  pcm16ToUlaw(codes.data(), played.data(), DWORD(played.size()));
  ulawToPcm16(expected.data(), codes.data(), DWORD(codes.size()));
  EXPECT_TRUE(AwaitRecordingEnd(Path("got.raw"), expected, kFrame))
      << "the recorder never got the end of the noise; " << ReadText(Path("recorder.log"));
  // Every packet was written as it came: the recording is complete.
  recorder.Kill(SIGKILL);
  // Every sample in order; silence between them only where aplay was told its unit ran dry.
  const std::vector<int16_t> received = Samples(ReadFile(Path("got.raw")));
  const long offset = Align(received, expected, kFrame);
  ASSERT_GE(offset, 0) << "the played audio never reached the recorder (" << received.size() << " samples) "
                       << ReadText(Path("recorder.log"));
  size_t gaps = 0;
  EXPECT_TRUE(WholeInOrder(received, size_t(offset), expected, &gaps)) << received.size() << " samples recorded";
  EXPECT_LE(gaps, UnderrunsTold(ReadText(Path("aplay.log")))) << ReadText(Path("aplay.log"));

  // The application asks for silence; the far end's tone (a sweep, so that
  // each frame is its own) is recorded from the in unit, and silence there
  // becomes the application's notice.
  ASSERT_EQ(MonitorSilence(offered->hdCall, 300), 0);
  // The tone starts once arecord records (the unit gives it silence until
  // then): a loaded machine can start arecord after the tone's two seconds.
  PeerProcess arecord;
  ASSERT_TRUE(arecord.Start({arecord_, "-q", "-D", "halvo:CARD=0,UNIT=0", "-t", "raw", "-f", "S16_LE", "-r", "8000",
                             "-c", "1", Path("rec.raw")},
                            Path("arecord.log")));
  ASSERT_TRUE(WaitUntil([&] { return !ReadFile(Path("rec.raw")).empty(); }, std::chrono::seconds(60)))
      << ReadText(Path("arecord.log"));
  PeerProcess tone;
  ASSERT_TRUE(tone.Start({ffmpeg_, "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-t", "2", "-f", "lavfi",
                          "-i", "aevalsrc=exprs=0.5*sin(2*PI*(300+200*t)*t):s=8000:n=160", "-ac", "1", "-c:a",
                          "pcm_mulaw", "-f", "rtp",
                          "rtp://127.0.0.1:" + std::to_string(farEnd_->Port()) +
                              "?localrtpport=" + std::to_string(tonePort_) + "&pkt_size=172",
                          "-c:a", "pcm_mulaw", "-f", "mulaw", "-y", Path("sent.ul")},
                         Path("tone.log")));
  EXPECT_EQ(tone.Wait(180s), 0) << ReadText(Path("tone.log"));
  const auto sentCodes = ReadFile(Path("sent.ul"));
  std::vector<int16_t> sent(sentCodes.size());
  ulawToPcm16(sent.data(), sentCodes.data(), DWORD(sentCodes.size()));
  // The first packets may go while arecord starts; from the fourth on, in order.
  ASSERT_GT(sent.size(), 8480u);
  const std::vector<int16_t> tail(sent.begin() + 480, sent.begin() + long(sent.size() / kFrame * kFrame));
  std::vector<int16_t> recorded;
  const size_t toneFrames = AwaitFrames(Path("rec.raw"), tail, &recorded);
  // Every frame, but those the driver said it lost (the reader came too
  // late for them, or they found the unit's packet buffers full).
  const size_t lost = LostFrames(daemon_.OutputSoFar(), kFrame * 2);
  EXPECT_GE(toneFrames + lost, tail.size() / kFrame)
      << "of " << tail.size() / kFrame << " frames sent, " << lost << " reported lost (" << recorded.size()
      << " samples recorded; missing: " << MissingFrames(recorded, tail, kFrame) << ") "
      << ReadText(Path("arecord.log")) << daemon_.OutputSoFar();
  EXPECT_TRUE(WaitUntil([&] { return CallCount(offered->id, LINE_MONITORTONE) >= 1; }, std::chrono::seconds(30)))
      << "no silence notice reached the application";
  arecord.Kill(SIGINT);
  EXPECT_GE(arecord.Wait(30s), 0) << ReadText(Path("arecord.log"));
  for (const auto& e : host_->CallJournal(offered->id)) {
    if (e.kind == EntryKind::LineEvent && e.message == LINE_MONITORTONE) {
      EXPECT_EQ(e.param1, kSilenceTag);
    }
  }
  EXPECT_GT(farEnd_->FromUnit(), 0);
  ASSERT_NO_FATAL_FAILURE(DropAndClose(*offered));
}

}  // namespace

namespace {

// The setup wavedrv/README.md gives for the legacy wave path, with two CTI
// ports: the wave path chosen, one driver card for each port, the driver's
// daemon, the wave server registered, and the instance given two of the
// driver's units (NumWaveDevices 2).
class WavePathBetweenPorts : public SwitchHost {
 protected:
  void SetUp() override {
    AudioPeers peers;
    if (const char* why = WhyNoAudioPeers(&peers)) GTEST_SKIP() << why;
    aplay_ = peers.aplay;
    arecord_ = peers.arecord;
    StartSwitchHost("wavepath-ports", 2);
  }
  void ShapePopulation(parlowsim::PopulationConfig& p) override {
    p.ctiPorts = {0, 1};
    p.devicesInService = true;
  }
  void BeforeInit() override {
    ASSERT_NO_FATAL_FAILURE(SetUpLegacyWavePath({"Card0", "Card1"}, {2}, daemon_));
  }
  void TearDown() override {
    SwitchHost::TearDown();
    daemon_.Stop();
    unsetenv("ALSA_CONFIG_PATH");
  }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  // The system id of the unit of the class that lineGetID gives for the line's device.
  LONG UnitId(DWORD device, const char16_t* deviceClass, DWORD* id) {
    std::vector<uint8_t> bytes(64);
    auto* varString = reinterpret_cast<VARSTRING*>(bytes.data());
    varString->dwTotalSize = DWORD(bytes.size());
    const HDRVLINE line = LineHandle(device);
    const LONG r = host_->CallSync("TSPI_lineGetID", [&](const halvo::tapi::TspiTable& t) {
      return t.TSPI_lineGetID(line, 0, nullptr, LINECALLSELECT_LINE, varString, deviceClass, nullptr);
    });
    if (r == 0) std::memcpy(id, bytes.data() + varString->dwStringOffset, sizeof *id);
    return r;
  }

  Daemon daemon_;
  std::string aplay_, arecord_;
};

}  // namespace

// Port 0 calls port 1, which answers: aplay's audio into port 0's out unit
// is what arecord records from port 1's in unit, every sample in order, the
// G.711 decode of what was played.
TEST_F(WavePathBetweenPorts, ACallBetweenTwoCtiPortsCarriesAplaysAudioToArecordThroughTheDriver) {
  const CallPair pair = PlaceCall();
  ASSERT_NE(pair.made, 0u);
  ASSERT_TRUE(pair.offered);
  EXPECT_EQ(Completed(host_->Answer(pair.offered->id)), 0);
  ASSERT_TRUE(AwaitState(pair.offered->id, LINECALLSTATE_CONNECTED));
  ASSERT_TRUE(AwaitState(pair.made, LINECALLSTATE_CONNECTED));
  // The units of each port, by the ids lineGetID gives (the system's wave
  // devices are the driver's units in card order).
  DWORD out = 0xFFFF, in = 0xFFFF;
  ASSERT_EQ(UnitId(0, u"wave/out", &out), 0);
  ASSERT_EQ(UnitId(1, u"wave/in", &in), 0);
  ASSERT_NE(out, in) << "the two ports share a card";

  const std::vector<int16_t> played = PlayedNoise(12000, 7);
  std::vector<int16_t> file = played;
  file.resize(played.size() + 8000, 0);
  WriteWav(Path("play.wav"), file);
  PeerProcess arecord;
  ASSERT_TRUE(arecord.Start({arecord_, "-q", "-D", "halvo:CARD=" + std::to_string(in) + ",UNIT=0", "-t", "raw", "-f",
                             "S16_LE", "-r", "8000", "-c", "1", Path("rec.raw")},
                            Path("arecord.log")));
  ASSERT_TRUE(WaitUntil([&] { return !ReadFile(Path("rec.raw")).empty(); }, std::chrono::seconds(60)))
      << ReadText(Path("arecord.log"));
  PeerProcess aplay;
  ASSERT_TRUE(aplay.Start({aplay_, "-q", "-D", "halvo:CARD=" + std::to_string(out) + ",UNIT=1", Path("play.wav")},
                          Path("aplay.log")));
  EXPECT_EQ(aplay.Wait(180s), 0) << ReadText(Path("aplay.log"));
  // The call's law is the switch's choice: the decode of either.
  std::vector<uint8_t> codes(played.size());
  std::vector<int16_t> ulaw(played.size()), alaw(played.size());
  pcm16ToUlaw(codes.data(), played.data(), DWORD(played.size()));
  ulawToPcm16(ulaw.data(), codes.data(), DWORD(codes.size()));
  pcm16ToAlaw(codes.data(), played.data(), DWORD(played.size()));
  alawToPcm16(alaw.data(), codes.data(), DWORD(codes.size()));
  const bool ended = WaitUntil(
      [&] {
        const auto got = Samples(ReadFile(Path("rec.raw")));
        const std::vector<int16_t> lastU(ulaw.end() - long(kFrame), ulaw.end()), lastA(alaw.end() - long(kFrame), alaw.end());
        return Align(got, lastU, kFrame) >= 0 || Align(got, lastA, kFrame) >= 0;
      },
      std::chrono::seconds(60));
  arecord.Kill(SIGINT);
  EXPECT_GE(arecord.Wait(30s), 0) << ReadText(Path("arecord.log"));
  ASSERT_TRUE(ended) << "the recording never got the end of what was played; " << ReadText(Path("arecord.log"))
                     << daemon_.OutputSoFar();
  // The in unit holds back the first three packets while their source is
  // proved: from the fourth on, every sample.
  const std::vector<int16_t> received = Samples(ReadFile(Path("rec.raw")));
  const std::vector<int16_t> fromU(ulaw.begin() + 3 * long(kFrame), ulaw.end()),
      fromA(alaw.begin() + 3 * long(kFrame), alaw.end());
  const std::vector<int16_t>& expected = Align(received, fromU, kFrame) >= 0 ? fromU : fromA;
  const long offset = Align(received, expected, kFrame);
  ASSERT_GE(offset, 0) << "the fourth packet of what was played never arrived";
  size_t gaps = 0;
  EXPECT_TRUE(WholeInOrder(received, size_t(offset), expected, &gaps)) << received.size() << " samples recorded; "
                                                                        << daemon_.OutputSoFar();
  EXPECT_LE(gaps, UnderrunsTold(ReadText(Path("aplay.log")))) << ReadText(Path("aplay.log"));
  EXPECT_EQ(Completed(host_->Drop(pair.made)), 0);
  ASSERT_TRUE(AwaitState(pair.made, LINECALLSTATE_IDLE));
  EXPECT_EQ(host_->CloseCall(pair.made), 0);
  ASSERT_TRUE(AwaitState(pair.offered->id, LINECALLSTATE_IDLE));
  EXPECT_EQ(host_->CloseCall(pair.offered->id), 0);
  EXPECT_EQ(host_->CloseLine(0), 0);
  EXPECT_EQ(host_->CloseLine(1), 0);
}
