// The legacy wave path end to end: the provider through the host against the
// simulator's switch, the wave server module, the driver daemon and real
// peers on loopback. A CTI port on the wave path opens with a wave channel,
// a far end's call to it is answered and the switch starts its media: aplay
// plays into the port's out unit and ffmpeg records the G.711 decode of it at
// the far end; ffmpeg's tone from the far end is recorded by arecord from
// the in unit; the silence after the tone reaches the application as its
// tone notice; the drop stops both units.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "codecs/pcm16/G711.h"
#include "platform/com/ServerRegistration.h"
#include "platform/module/Module.h"
#include "platform/tapi/CallStructs.h"
#include "platform/tapi/host/ExportTable.h"
#include "provider/core/tests/SwitchHostHarness.h"
#include "tools/parlow-sim/media/SimMedia.h"
#include "wavedrv/tests/DaemonHarness.h"
#include "wavedrv/tests/LoopbackUdp.h"
#include "wavedrv/tests/PeerAudio.h"
#include "wavedrv/tests/PeerProcess.h"
#include "wavesrv/tests/WaveFixture.h"

namespace {

using namespace provider_host_test;
using namespace halvo::wavedrv::testing;

constexpr const char* kFarEnd = "5550100";
constexpr DWORD kSilenceTag = 0x51;

// The far end's one RTP port, as a phone has it: what the port's out unit
// sends there goes on to the recorder; what the tone sender sends there
// reaches the in unit from this port, the far end the unit takes RTP from.
class FarEndPort {
 public:
  FarEndPort(uint16_t recorder, uint16_t toneSource) : recorder_(recorder), toneSource_(toneSource) {
    fd_ = BindLoopbackUdp(0, &port_);
    stop_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
  }
  ~FarEndPort() {
    const uint64_t one = 1;
    if (write(stop_, &one, sizeof one) < 0) std::abort();
    thread_.join();
    close(fd_);
    close(stop_);
  }
  uint16_t Port() const { return port_; }
  // Where the in unit receives (the port's registered receive port).
  void SetUnit(uint16_t port) { unit_ = port; }
  int FromUnit() const { return fromUnit_; }

 private:
  void Run() {
    pollfd fds[2] = {{stop_, POLLIN, 0}, {fd_, POLLIN, 0}};
    while (poll(fds, 2, -1) > 0 && fds[0].revents == 0) {
      uint8_t packet[2048];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) continue;
      const bool fromTone = ntohs(from.sin_port) == toneSource_;
      if (!fromTone) ++fromUnit_;
      const uint16_t to = fromTone ? unit_.load() : recorder_;
      if (to == 0) continue;
      const sockaddr_in address = LoopbackAddress(to);
      sendto(fd_, packet, size_t(n), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
  }

  uint16_t recorder_, toneSource_;
  std::atomic<uint16_t> unit_{0};
  int fd_ = -1, stop_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> fromUnit_{0};
  std::thread thread_;
};

class WavePathHost : public SwitchHost {
 protected:
  void SetUp() override {
#ifdef HALVO_SANITIZED_BUILD
    GTEST_SKIP() << "aplay and arecord load the plug-in without the sanitizer runtime it was built with";
#endif
    const AudioPeers peers = FindAudioPeers(HALVO_ALSA_TEST_CONF);
    if (!peers.Found()) GTEST_SKIP() << kAudioPeersMissing;
    aplay_ = peers.aplay;
    arecord_ = peers.arecord;
    ffmpeg_ = peers.ffmpeg;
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
    InitRegistryPaths();
    CRegistry reg(HalvoTSP_HKEY);
    reg.CreateSubkey(RovIdoKey);
    ASSERT_EQ(reg.OpenSubkey(RovIdoKey), 0);
    ASSERT_EQ(reg.SetDWORD(0, "WaveDriverType"), 0);
    ASSERT_TRUE(WriteCardFixture({"Card0"}));
    halvo::wavesrv::testing::WriteInstances({1});
    std::string problem;
    ASSERT_EQ(halvo::com::RunServerRegistration(HALVO_WAVE_SERVER, false, &problem), S_OK) << problem;
    ASSERT_TRUE(daemon_.Start()) << daemon_.Output();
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

  LONG MonitorSilence(HDRVCALL call, DWORD durationMs) {
    LINEMONITORTONE silence{kSilenceTag, durationMs, 0, 0, 0};
    return host_->CallSync("TSPI_lineMonitorTones", [&](const halvo::tapi::TspiTable& t) {
      return t.TSPI_lineMonitorTones(call, 7, &silence, 1);
    });
  }

  std::string aplay_, arecord_, ffmpeg_;
  uint16_t recorderPort_ = 0, tonePort_ = 0;
  Daemon daemon_;
  std::unique_ptr<FarEndPort> farEnd_;
};

TEST_F(WavePathHost, ACtiPortOnTheWavePathCarriesACallsAudioThroughTheDriversUnits) {
  ASSERT_EQ(host_->OpenLine(0), 0);
  // The open registered the wave channel's receive address with the switch.
  parlowsim::MediaRegistration registration;
  ASSERT_TRUE(switch_->MediaRegistered(parlowsim::SimPopulation::DeviceName(0), &registration));
  EXPECT_EQ(registration.receive.ip, htonl(INADDR_LOOPBACK)) << "the address toward the simulator";
  ASSERT_NE(registration.receive.port, 0u);
  EXPECT_EQ(registration.codecs, (std::vector<uint32_t>{4, 2})) << "mu-law and A-law";
  farEnd_->SetUnit(uint16_t(registration.receive.port));

  std::string error;
  ASSERT_TRUE(switch_->Execute(std::string("incoming ") + kFarEnd + " " + Dn(0), &error)) << error;
  const std::optional<HostCall> offered = AwaitOffered(0);
  ASSERT_TRUE(offered);
  EXPECT_EQ(Completed(host_->Answer(offered->id)), 0);
  ASSERT_TRUE(AwaitState(offered->id, LINECALLSTATE_CONNECTED));
  // The switch started the media: the in unit listens on the registered port.
  ASSERT_TRUE(AwaitUdpPort(uint16_t(registration.receive.port))) << "the in unit never started";

  // aplay into the out unit; the far end's recorder gets the G.711 decode.
  std::mt19937 random(5);
  std::vector<int16_t> played(12000);
  for (auto& s : played) s = int16_t(std::uniform_int_distribution<int>(-12000, 12000)(random));
  std::vector<int16_t> file = played;
  file.resize(played.size() + 8000, 0);
  WriteWav(Path("play.wav"), file);
  std::ofstream(Path("in.sdp")) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=halvo\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                << "m=audio " << recorderPort_ << " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
  PeerProcess recorder;
  ASSERT_TRUE(recorder.Start({ffmpeg_, "-hide_banner", "-loglevel", "error", "-nostdin", "-protocol_whitelist",
                              "file,udp,rtp", "-i", Path("in.sdp"), "-t", "1.5", "-f", "s16le", "-ac", "1", "-ar",
                              "8000", "-y", Path("got.raw")},
                             Path("recorder.log")));
  ASSERT_TRUE(AwaitUdpPort(recorderPort_)) << "ffmpeg never listened";
  PeerProcess aplay;
  ASSERT_TRUE(aplay.Start({aplay_, "-q", "-D", "halvo:CARD=0,UNIT=1", Path("play.wav")}, Path("aplay.log")));
  EXPECT_EQ(aplay.Wait(60s), 0) << ReadText(Path("aplay.log"));
  EXPECT_EQ(recorder.Wait(30s), 0) << ReadText(Path("recorder.log"));
  std::vector<uint8_t> codes(played.size());
  std::vector<int16_t> expected(played.size());
  pcm16ToUlaw(codes.data(), played.data(), DWORD(played.size()));
  ulawToPcm16(expected.data(), codes.data(), DWORD(codes.size()));
  const auto received = Samples(ReadFile(Path("got.raw")));
  const long offset = Align(received, expected, 160);
  ASSERT_GE(offset, 0) << "the played audio never reached the far end (" << received.size() << " samples)";
  ASSERT_GE(received.size(), size_t(offset) + expected.size());
  size_t mismatches = 0;
  for (size_t i = 0; i < expected.size(); ++i) mismatches += received[size_t(offset) + i] != expected[i];
  EXPECT_EQ(mismatches, 0u);

  // The application asks for silence; the far end's tone is recorded from
  // the in unit, and the silence after it becomes the application's notice.
  ASSERT_EQ(MonitorSilence(offered->hdCall, 300), 0);
  PeerProcess arecord;
  ASSERT_TRUE(arecord.Start({arecord_, "-q", "-D", "halvo:CARD=0,UNIT=0", "-f", "S16_LE", "-r", "8000", "-c", "1",
                             "-d", "4", Path("rec.wav")},
                            Path("arecord.log")));
  PeerProcess tone;
  ASSERT_TRUE(tone.Start({ffmpeg_, "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-t", "2", "-f", "lavfi",
                          "-i", "sine=frequency=440:sample_rate=8000:samples_per_frame=160", "-ac", "1", "-c:a",
                          "pcm_mulaw", "-f", "rtp",
                          "rtp://127.0.0.1:" + std::to_string(farEnd_->Port()) +
                              "?localrtpport=" + std::to_string(tonePort_) + "&pkt_size=172",
                          "-c:a", "pcm_mulaw", "-f", "mulaw", "-y", Path("sent.ul")},
                         Path("tone.log")));
  EXPECT_EQ(tone.Wait(60s), 0) << ReadText(Path("tone.log"));
  EXPECT_EQ(arecord.Wait(60s), 0) << ReadText(Path("arecord.log"));
  const auto sentCodes = ReadFile(Path("sent.ul"));
  std::vector<int16_t> sent(sentCodes.size());
  ulawToPcm16(sent.data(), sentCodes.data(), DWORD(sentCodes.size()));
  const auto recorded = Samples(ReadFile(Path("rec.wav")), 44);
  // The first packets start the stream; from the fourth on all of it, in order.
  ASSERT_GT(sent.size(), 8480u);
  const std::vector<int16_t> tail(sent.begin() + 480, sent.end());
  const long at = Align(recorded, tail, 160);
  ASSERT_GE(at, 0) << "the tone never reached arecord (" << recorded.size() << " samples)";
  const size_t overlap = std::min(tail.size(), recorded.size() - size_t(at));
  EXPECT_GE(overlap, 8000u);
  size_t differ = 0;
  for (size_t i = 0; i < overlap; ++i) differ += recorded[size_t(at) + i] != tail[i];
  EXPECT_EQ(differ, 0u);
  ASSERT_TRUE(WaitUntil([&] { return CallCount(offered->id, LINE_MONITORTONE) >= 1; }, std::chrono::seconds(30)))
      << "no silence notice reached the application";
  for (const auto& e : host_->CallJournal(offered->id)) {
    if (e.kind == EntryKind::LineEvent && e.message == LINE_MONITORTONE) {
      EXPECT_EQ(e.param1, kSilenceTag);
    }
  }

  // The drop stops both units: their ports are free again.
  EXPECT_EQ(Completed(host_->Drop(offered->id)), 0);
  ASSERT_TRUE(AwaitState(offered->id, LINECALLSTATE_IDLE));
  const uint16_t unitPort = uint16_t(registration.receive.port);
  EXPECT_TRUE(WaitUntil([&] { return !UdpPortBound(unitPort); }, std::chrono::seconds(20)))
      << "the in unit still holds its port";
  const int sentBeforeDrop = farEnd_->FromUnit();
  EXPECT_GT(sentBeforeDrop, 0);
  EXPECT_EQ(host_->CloseCall(offered->id), 0);
  EXPECT_EQ(host_->CloseLine(0), 0);
}

}  // namespace
