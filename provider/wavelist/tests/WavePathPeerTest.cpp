// The legacy wave path end to end on loopback: the wave list over the wave
// server module over the driver daemon. aplay plays into a channel's send
// unit and ffmpeg records the stream; silence on a channel's receive unit,
// while arecord records it, comes back as the provider's wave status event
// and reaches the call that asked.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "codecs/pcm16/G711.h"
#include "platform/com/ClassRegistry.h"
#include "platform/module/Module.h"
#include "platform/net/tests/FreeUdpPorts.h"
#include "provider/wavelist/CQuenfelTSPWaveList.h"
#include "provider/wavelist/HostAddress.h"
#include "provider/wavelist/tests/RecordingHost.h"
#include "wavedrv/tests/AlsaPeerFixture.h"
#include "wavedrv/tests/LoopbackUdp.h"
#include "wavedrv/tests/PeerAudio.h"
#include "wavedrv/tests/PeerProcess.h"
#include "wavesrv/tests/WaveFixture.h"

namespace {

using namespace std::chrono_literals;
using namespace halvo::wavedrv::testing;

class WavePathPeerTest : public AlsaPeerFixture, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    AlsaPeerFixture::SetUp();
    if (!Ready()) return;
    halvo::wavesrv::testing::WriteInstances({1});
    HMODULE server = LoadLibraryA(HALVO_WAVE_SERVER);
    ASSERT_NE(server, nullptr);
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(server, "DllRegisterServer"));
    ASSERT_EQ(registerServer(), S_OK);
    FreeLibrary(server);
    list_ = new CQuenfelTSPWaveList(1, LocalAddressToward("127.0.0.1"));
    ASSERT_EQ(list_->Init(&host_, &table_, /*silenceSuppression=*/true, 0), S_OK);
    ASSERT_EQ(list_->GetNumWaves(), 1);
    ASSERT_EQ(list_->GetAvailWave(this), 0);
    wave_ = list_->GetWave(0);
  }
  void TearDown() override {
    if (list_ != nullptr) {
      list_->Uninit();
      list_->Release();
    }
    // The list's end revoked its entry of the table: nothing of the module is alive.
    EXPECT_EQ(table_.Count(), 0u);
    halvo::com::CoFreeUnusedLibraries();
    EXPECT_FALSE(halvo::IsModuleLoaded(HALVO_WAVE_SERVER));
    AlsaPeerFixture::TearDown();
  }

  RecordingHost host_;
  halvo::com::InterfaceTable table_;
  CQuenfelTSPWaveList* list_ = nullptr;
  CQuenfelTSPWave* wave_ = nullptr;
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

// The driver's daemon ends and its unit starts it again: the wave server's
// listener went with the old daemon, and the server adds it to the new one,
// so a silence report of the restarted driver reaches the call as before.
TEST_P(WavePathSilenceTest, SilenceIsReportedAfterTheDriverRestarts) {
  const uint16_t farEnd = FreeUdpPort();
  // The first stream starts the server's listener.
  ASSERT_EQ(wave_->Start(QWS_WAVE_IN, htonl(INADDR_LOOPBACK), farEnd, 20, 0, sRTPInfo{}, GetParam()), S_OK);
  EXPECT_EQ(wave_->Stop(QWS_WAVE_IN), S_OK);
  daemon_.Stop();
  ASSERT_TRUE(daemon_.Start()) << daemon_.Output();
  // The new daemon answers once it has made its devices.
  HRESULT started = E_FAIL;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (started != S_OK && std::chrono::steady_clock::now() < end) {
    started = wave_->Start(QWS_WAVE_IN, htonl(INADDR_LOOPBACK), farEnd, 20, 0, sRTPInfo{}, GetParam());
    if (started != S_OK) std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(started, S_OK);
  host_.live.insert(0xCA12);
  ASSERT_EQ(wave_->SilenceDetectionOn(0xCA12, 200), S_OK);
  size_t before = 0;
  {
    std::lock_guard guard(host_.lock);
    before = host_.events.size();
  }
  PeerProcess arecord;
  ASSERT_TRUE(arecord.Start({arecord_, "-q", "-D", "halvo:CARD=0,UNIT=0", "-f", "S16_LE", "-r", "8000", "-c", "1",
                             "-d", "2", Path("rec.wav")},
                            Path("arecord.log")));
  ASSERT_TRUE(host_.WaitForEvents(before + 1, 30000)) << "no status after the restart; " << ReadText(Path("arecord.log"));
  EXPECT_EQ(arecord.Wait(180s), 0) << ReadText(Path("arecord.log"));
  {
    std::lock_guard guard(host_.lock);
    EXPECT_EQ(host_.events[before].status, QWS_SILENCE_ON);
    EXPECT_EQ(host_.events[before].call, 0xCA12u);
  }
  EXPECT_EQ(wave_->Stop(QWS_WAVE_IN), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Payloads, WavePathSilenceTest, ::testing::Values(4u));

}  // namespace
