// A consumer process opens a provider process's channel through the
// wave-style calls and exchanges A-law audio with ffmpeg over SRTP; buffers
// come back through the function callback with WIM_DATA and WOM_DONE.
#include <algorithm>
#include <map>
#include <mutex>

#include "rovido/base/RtpError.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/endpoint/Endpoint.h"
#include "rovido/endpoint/tests/ExchangeFixture.h"
#include "rovido/stream/Stream.h"
#include "rovido/wave/WaveApi.h"
#include "rovido/wave/tests/WaveJournal.h"

using namespace eptest;
using halvo::test::g711ref::AlawDecoded;
using halvo::test::g711ref::AlawOfSample;
using wavetest::WaveCall;
using wavetest::WaveJournal;

namespace {

constexpr WAVEFORMATEX kAlaw{WAVE_FORMAT_ALAW, 1, 8000, 8000, 1, 8, 0};
constexpr DWORD kBytes = 160;  // 20 ms of A-law
constexpr DWORD_PTR kInstance = 0x5EED;

class WaveExchangeTest : public ConsumerExchangeTest {
 protected:
  void SetUp() override {
    ConsumerExchangeTest::SetUp();
    WaveJournal::current = &journal;
  }
  // The decoded audio of each input header that came back, in queue order, silent ones left out.
  std::vector<std::vector<int16_t>> HeardHeaders(const std::vector<WaveCall>& calls) const {
    std::map<const WAVEHDR*, const WaveCall*> byHeader;
    for (const WaveCall& c : calls)
      if (c.message == WIM_DATA) byHeader[c.header] = &c;
    std::vector<std::vector<int16_t>> heard;
    for (const WAVEHDR& h : inHeaders) {
      auto found = byHeader.find(&h);
      if (found == byHeader.end()) continue;
      const auto& data = found->second->data;
      if (std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0xD5; })) continue;  // A-law silence
      heard.emplace_back();
      for (uint8_t code : data) heard.back().push_back(AlawDecoded(code));
    }
    return heard;
  }
  // Packets the receive stream of the wave handle dropped because its reader fell behind.
  static uint64_t ReceiveDrops(void* wave) {
    std::lock_guard<clThreadSync> guard(RtpGlobalLock());
    const auto* stream = static_cast<RTP::clRtpStream*>(RtpHandleGet(_EpGetStreamHandleByDir(wave, 1)));
    return stream != nullptr ? stream->ReceiveDrops() : 0;
  }
  WaveJournal journal;
  std::vector<WAVEHDR> inHeaders, outHeaders;
};

}  // namespace

TEST_F(WaveExchangeTest, AudioBothWaysWithFfmpegThroughWaveBuffers) {
  void* in = nullptr;
  void* out = nullptr;
  const auto callback = reinterpret_cast<DWORD_PTR>(&WaveJournal::Callback);
  ASSERT_EQ(_waveInOpen(&in, kChannel, &kAlaw, callback, kInstance, CALLBACK_FUNCTION), MMSYSERR_NOERROR);
  ASSERT_EQ(_waveOutOpen(&out, kChannel, &kAlaw, callback, kInstance, CALLBACK_FUNCTION), MMSYSERR_NOERROR)
      << EpApiGetLastError();
  StartListener();
  if (HasFatalFailure()) return;

  // Three seconds of the tone's A-law codes to send; headers for a minute to
  // fill (one is used up every 20 ms, silent until ffmpeg's first packet, so
  // they outlast its start on a loaded machine).
  const std::vector<int16_t> pcm = farend::Tone(8000 * 3);
  std::vector<uint8_t> codes(pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i) codes[i] = AlawOfSample(pcm[i]);
  const size_t writes = codes.size() / kBytes, reads = farend::kPeerGuardMs / 20;
  std::vector<uint8_t> inBytes(reads * kBytes);
  outHeaders.resize(writes);
  inHeaders.resize(reads);
  for (size_t i = 0; i < writes; ++i) {
    outHeaders[i].lpData = reinterpret_cast<char*>(&codes[i * kBytes]);
    outHeaders[i].dwBufferLength = kBytes;
    ASSERT_EQ(_waveOutWrite(out, &outHeaders[i]), MMSYSERR_NOERROR);
  }
  for (size_t i = 0; i < reads; ++i) {
    inHeaders[i].lpData = reinterpret_cast<char*>(&inBytes[i * kBytes]);
    inHeaders[i].dwBufferLength = kBytes;
    ASSERT_EQ(_waveInAddBuffer(in, &inHeaders[i]), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(_waveOutRestart(out), MMSYSERR_NOERROR);
  ASSERT_EQ(_waveInStart(in), MMSYSERR_NOERROR);
  StartTalker();
  if (HasFatalFailure()) return;
  // The end of the tone comes unless the stream dropped it (it drops the oldest first).
  journal.Await([&](const std::vector<WaveCall>& c) { return HeardAllOfTheTalk(HeardHeaders(c)); }, farend::kPeerGuardMs);
  const uint64_t dropped = ReceiveDrops(in);
  ASSERT_EQ(_waveInClose(in), MMSYSERR_NOERROR);
  ASSERT_EQ(_waveOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(_waveInClose(in), MMSYSERR_INVALHANDLE);

  // Every header back once, done, to the open's callback and instance; full
  // ones with their bytes, those queued at the close with none.
  ASSERT_TRUE(journal.AwaitCount(writes + reads, 20000));
  std::map<const WAVEHDR*, int> times;
  size_t empty = 0;
  for (const WaveCall& c : journal.Calls()) {
    ++times[c.header];
    EXPECT_EQ(c.instance, kInstance);
    EXPECT_EQ(c.flags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    const bool isIn = c.header >= inHeaders.data() && c.header < inHeaders.data() + reads;
    EXPECT_EQ(c.message, isIn ? WIM_DATA : WOM_DONE);
    EXPECT_EQ(c.handle, isIn ? in : out);
    EXPECT_TRUE(c.bytes == kBytes || c.bytes == 0) << c.bytes;
    if (c.bytes == 0) ++empty;
  }
  EXPECT_EQ(times.size(), writes + reads);
  for (const auto& [header, n] : times) EXPECT_EQ(n, 1);
  EXPECT_GT(empty, 0u) << "the input headers left at the close";

  ExpectListenerHeard(pcm);
  // Each header heard is the decode of ffmpeg's tone after the one before;
  // samples are missing only where the stream counted dropped packets (of
  // ffmpeg's 40 ms each).
  ExpectWeHeard(HeardHeaders(journal.Calls()), dropped);
}
