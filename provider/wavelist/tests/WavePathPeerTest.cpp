// The legacy wave path end to end on loopback: the wave list over the wave
// server module over the driver daemon. aplay plays into a channel's send
// unit and ffmpeg records the stream; silence on a channel's receive unit,
// while arecord records it, comes back as the provider's wave status event
// and reaches the call that asked, also after the driver's daemon restarted.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "codecs/pcm16/G711.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/DeviceClient.h"
#include "platform/wave/WaveFormat.h"
#include "platform/module/Module.h"
#include "platform/net/tests/FreeUdpPorts.h"
#include "provider/wavelist/CQuenfelTSPWaveList.h"
#include "provider/wavelist/HostAddress.h"
#include "provider/wavelist/tests/RecordingHost.h"
#include "wavedrv/contract/ControlCodes.h"
#include "wavedrv/media/WaveCodes.h"
#include "wavedrv/tests/AlsaPeerFixture.h"
#include "wavedrv/tests/LoopbackUdp.h"
#include "wavedrv/tests/PeerAudio.h"
#include "wavedrv/tests/PeerProcess.h"
#include "wavesrv/tests/WaveFixture.h"

namespace {

using namespace std::chrono_literals;
using namespace halvo::wavedrv::testing;

// The wave list of instance 1 (one wave device) over the registered wave
// server module, with the channel of device 0 taken.
struct ServerList {
  void Open(void* owner) {
    halvo::wavesrv::testing::WriteInstances({1});
    HMODULE server = LoadLibraryA(HALVO_WAVE_SERVER);
    ASSERT_NE(server, nullptr);
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(server, "DllRegisterServer"));
    ASSERT_EQ(registerServer(), S_OK);
    FreeLibrary(server);
    list = new CQuenfelTSPWaveList(1, LocalAddressToward("127.0.0.1"));
    ASSERT_EQ(list->Init(&host, &table, /*silenceSuppression=*/true, 0), S_OK);
    ASSERT_EQ(list->GetNumWaves(), 1);
    ASSERT_EQ(list->GetAvailWave(owner), 0);
    wave = list->GetWave(0);
  }
  void Close() {
    if (list != nullptr) {
      list->Uninit();
      list->Release();
      list = nullptr;
    }
    // The list's end revokes its entry of the table, and then nothing of the
    // module is alive. A report the server's status thread was handing to
    // the list (a unit's close) holds the list's last reference until that
    // call returns, and the module until the thread has ended: both are
    // waited for, within a bound far beyond a loaded machine's delays.
    const auto end = std::chrono::steady_clock::now() + 30s;
    bool unloaded = false;
    while (!unloaded && std::chrono::steady_clock::now() < end) {
      if (table.Count() == 0) halvo::com::CoFreeUnusedLibraries();
      unloaded = table.Count() == 0 && !halvo::IsModuleLoaded(HALVO_WAVE_SERVER);
      if (!unloaded) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_FALSE(halvo::IsModuleLoaded(HALVO_WAVE_SERVER));
  }

  RecordingHost host;
  halvo::com::InterfaceTable table;
  CQuenfelTSPWaveList* list = nullptr;
  CQuenfelTSPWave* wave = nullptr;
};

class WavePathPeerTest : public AlsaPeerFixture, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    AlsaPeerFixture::SetUp();
    if (!Ready()) return;
    server_.Open(this);
    wave_ = server_.wave;
  }
  void TearDown() override {
    server_.Close();
    AlsaPeerFixture::TearDown();
  }

  ServerList server_;
  RecordingHost& host_ = server_.host;
  CQuenfelTSPWave* wave_ = nullptr;
  CQuenfelTSPWaveList*& list_ = server_.list;
};

// CTI payload 4 streams mu-law, payload 2 A-law.
TEST_P(WavePathPeerTest, AplayPlaysIntoTheSendUnitThatFfmpegRecords) {
  const uint32_t payload = GetParam();
  const bool alaw = payload == 2;
  const std::vector<int16_t> played = PlayedNoise(12000, 11);
  std::vector<int16_t> file = played;
  file.resize(played.size() + 8000, 0);
  WriteWav(Path("play.wav"), file);

  const uint16_t ffmpegPort = ::halvo::testing::FreePortPair();
  WriteG711Sdp(Path("in.sdp"), ffmpegPort, alaw);
  PeerProcess ffmpeg;
  ASSERT_TRUE(StartRecorder(ffmpeg, ffmpeg_, Path("in.sdp"), Path("got.raw"), Path("ffmpeg.log")));
  ASSERT_TRUE(AwaitUdpPort(ffmpegPort, ffmpeg))
      << "ffmpeg did not bind its port within a minute; " << ReadText(Path("ffmpeg.log"));
  ASSERT_EQ(wave_->Start(QWS_WAVE_OUT, htonl(INADDR_LOOPBACK), ffmpegPort, 20, 184, sRTPInfo{}, payload), S_OK);
  PeerProcess aplay;
  ASSERT_TRUE(aplay.Start({aplay_, "-q", "-D", "halvo:CARD=0,UNIT=1", Path("play.wav")}, Path("aplay.log")));
  EXPECT_EQ(aplay.Wait(180s), 0) << ReadText(Path("aplay.log"));

  std::vector<uint8_t> codes(played.size());
  std::vector<int16_t> expected(played.size());
  if (alaw) {
    pcm16ToAlaw(codes.data(), played.data(), static_cast<DWORD>(played.size()));
    alawToPcm16(expected.data(), codes.data(), static_cast<DWORD>(codes.size()));
  } else {
    pcm16ToUlaw(codes.data(), played.data(), static_cast<DWORD>(played.size()));
    ulawToPcm16(expected.data(), codes.data(), static_cast<DWORD>(codes.size()));
  }
  // ffmpeg records until it has the whole noise (a time limit would count a
  // gap in the stream, a starved aplay, as audio).
  EXPECT_TRUE(AwaitRecordingEnd(Path("got.raw"), expected, 160))
      << "ffmpeg never recorded the end of the noise; " << ReadText(Path("ffmpeg.log"));
  ffmpeg.Kill(SIGKILL);
  EXPECT_EQ(wave_->Stop(QWS_WAVE_OUT), S_OK);
  const auto received = Samples(ReadFile(Path("got.raw")));
  const long offset = Align(received, expected, 160);
  ASSERT_GE(offset, 0) << "the played audio never reached ffmpeg (" << received.size() << " samples)";
  // The call's own law end to end: every sample in order, silence between
  // them only where aplay was told its unit ran dry.
  size_t gaps = 0;
  EXPECT_TRUE(WholeInOrder(received, static_cast<size_t>(offset), expected, &gaps));
  EXPECT_LE(gaps, UnderrunsTold(ReadText(Path("aplay.log")))) << ReadText(Path("aplay.log"));
}

INSTANTIATE_TEST_SUITE_P(Payloads, WavePathPeerTest, ::testing::Values(4u, 2u));

using WavePathSilenceTest = WavePathPeerTest;

TEST_P(WavePathSilenceTest, SilenceOnTheReceiveUnitReachesTheCallThatAsked) {
  const uint16_t farEnd = FreeUdpPort();
  ASSERT_EQ(wave_->Start(QWS_WAVE_IN, htonl(INADDR_LOOPBACK), farEnd, 20, 0, sRTPInfo{}, GetParam()), S_OK);
  host_.live.insert(0xCA11);
  ASSERT_EQ(wave_->SilenceDetectionOn(0xCA11, 200), S_OK);
  // Nothing arrives while arecord records: after 200 ms the unit reports silence.
  PeerProcess arecord;
  ASSERT_TRUE(arecord.Start({arecord_, "-q", "-D", "halvo:CARD=0,UNIT=0", "-f", "S16_LE", "-r", "8000", "-c", "1",
                             "-d", "2", Path("rec.wav")},
                            Path("arecord.log")));
  ASSERT_TRUE(host_.WaitForEvents(1, 30000)) << ReadText(Path("arecord.log"));
  EXPECT_EQ(arecord.Wait(180s), 0) << ReadText(Path("arecord.log"));
  RecordingHost::Event event;
  {
    std::lock_guard guard(host_.lock);
    event = host_.events[0];
  }
  EXPECT_EQ(event.deviceId, 0u);
  EXPECT_EQ(event.direction, QWS_WAVE_IN);
  EXPECT_EQ(event.status, QWS_SILENCE_ON);
  EXPECT_EQ(event.call, 0xCA11u);
  // The provider's event thread hands the event back to the list.
  list_->WaveStatusEventWorker(event.deviceId, event.status, event.call, event.tickCount);
  EXPECT_EQ(host_.delivered, std::vector<WaveCallKey>{0xCA11});
  EXPECT_EQ(wave_->Stop(QWS_WAVE_IN), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Payloads, WavePathSilenceTest, ::testing::Values(4u));

// The list over the server over the daemon, with the daemon's input unit
// recorded by the test itself (no peer needed: it runs in every build).
class WavePathRestartTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    ASSERT_TRUE(WriteCardFixture({"Card0"}));
    ASSERT_TRUE(daemon_.Start()) << daemon_.Output();
    server_.Open(this);
  }
  void TearDown() override {
    server_.Close();
    daemon_.Stop();
    FreshRootTest::TearDown();
  }
  // Opens the input unit of card 0 as a recorder does and starts recording,
  // with reads queued for longer than the test waits.
  std::unique_ptr<halvo::kernel::DeviceFile> Record() {
    auto unit = halvo::kernel::DeviceFile::Open("\\\\.\\KvWaveIn0", halvo::kernel::GENERIC_READ | halvo::kernel::GENERIC_WRITE,
                                                halvo::kernel::FILE_SHARE_READ);
    if (!unit) return nullptr;
    const WAVEFORMATEX pcm{1, 1, 8000, 16000, 2, 16, 0};
    DWORD returned = 0;
    if (!unit->DeviceIoControl(halvo::wavedrv::IOCTL_WAVE_SET_FORMAT, &pcm, sizeof pcm, nullptr, 0, &returned))
      return nullptr;
    for (int i = 0; i < 50; ++i)
      if (unit->Submit(halvo::kernel::RequestKind::Read, 0, nullptr, 0, 3200) == 0) return nullptr;
    uint8_t state[4];
    halvo::wavedrv::WriteLe32(state, halvo::wavedrv::kWaveRecording);
    if (!unit->DeviceIoControl(halvo::wavedrv::IOCTL_WAVE_SET_STATE, state, 4, nullptr, 0, &returned)) return nullptr;
    return unit;
  }

  Daemon daemon_;
  ServerList server_;
};

// The driver's daemon ends and its unit starts it again: the wave server's
// listener went with the old daemon, and the server adds it to the new one,
// so a silence report of the restarted driver reaches the call as before.
TEST_F(WavePathRestartTest, SilenceIsReportedAfterTheDriverRestarts) {
  CQuenfelTSPWave* wave = server_.wave;
  RecordingHost& host = server_.host;
  const uint16_t farEnd = FreeUdpPort();
  constexpr uint32_t kMuLaw = 4;
  // The first stream starts the server's listener.
  ASSERT_EQ(wave->Start(QWS_WAVE_IN, htonl(INADDR_LOOPBACK), farEnd, 20, 0, sRTPInfo{}, kMuLaw), S_OK);
  EXPECT_EQ(wave->Stop(QWS_WAVE_IN), S_OK);
  daemon_.Stop();
  ASSERT_TRUE(daemon_.Start()) << daemon_.Output();
  // The new daemon answers once it has made its devices.
  HRESULT started = E_FAIL;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (started != S_OK && std::chrono::steady_clock::now() < end) {
    started = wave->Start(QWS_WAVE_IN, htonl(INADDR_LOOPBACK), farEnd, 20, 0, sRTPInfo{}, kMuLaw);
    if (started != S_OK) std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(started, S_OK);
  host.live.insert(0xCA12);
  ASSERT_EQ(wave->SilenceDetectionOn(0xCA12, 200), S_OK);
  size_t before = 0;
  {
    std::lock_guard guard(host.lock);
    before = host.events.size();
  }
  // Nothing arrives while the unit records: after 200 ms it reports silence.
  auto recorder = Record();
  ASSERT_NE(recorder, nullptr) << "the input unit of the new daemon could not be recorded";
  ASSERT_TRUE(host.WaitForEvents(before + 1, 30000)) << "no status after the restart";
  {
    std::lock_guard guard(host.lock);
    EXPECT_EQ(host.events[before].status, QWS_SILENCE_ON);
    EXPECT_EQ(host.events[before].call, 0xCA12u);
  }
  recorder.reset();
  EXPECT_EQ(wave->Stop(QWS_WAVE_IN), S_OK);
}

}  // namespace
