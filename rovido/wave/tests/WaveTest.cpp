// The wave-style interface on the test clock: opens and their refusals,
// buffers in and out with their messages, byte counts and flags, and
// buffers queued at close.
#include "rovido/endpoint/tests/EndpointFixture.h"
#include "rovido/wave/WaveApi.h"
#include "rovido/wave/tests/WaveJournal.h"

using namespace eptest;
using wavetest::WaveCall;
using wavetest::WaveJournal;

namespace {

constexpr DWORD_PTR kInstance = 0xC0FFEE;

class WaveTest : public EndpointTest {
 protected:
  void SetUp() override {
    EndpointTest::SetUp();
    WaveJournal::current = &calls;
  }
  void TearDown() override {
    for (void* h : handles) _waveInClose(h);  // input and output close alike; 5 for those closed already
    EndpointTest::TearDown();
  }
  // A channel whose far end is peer, receiving and sending on reserved ports.
  void Provide(const Peer& peer) {
    sRTPAddrInfo remote = peer.Record();
    ASSERT_EQ(_TspIdLocalAddrPortReserve(kChannel, 3), 0u);
    ASSERT_EQ(_TspIdRemoteAddrPortSet(kChannel, &remote), 0u);
  }
  void* OpenIn(uint32_t channel = kChannel, const WAVEFORMATEX* format = &kAlaw) {
    void* h = nullptr;
    EXPECT_EQ(_waveInOpen(&h, channel, format, wavetest::Function(), kInstance, CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    if (h != nullptr) handles.push_back(h);
    return h;
  }
  void* OpenOut(const WAVEFORMATEX* format = &kAlaw) {
    void* h = nullptr;
    EXPECT_EQ(_waveOutOpen(&h, kChannel, format, wavetest::Function(), kInstance, CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    if (h != nullptr) handles.push_back(h);
    return h;
  }
  static WAVEHDR Header(std::vector<uint8_t>& buffer) {
    WAVEHDR h{};
    h.lpData = reinterpret_cast<char*>(buffer.data());
    h.dwBufferLength = static_cast<DWORD>(buffer.size());
    h.dwFlags = WHDR_PREPARED;
    return h;
  }

  WaveJournal calls;
  std::vector<void*> handles;
};

}  // namespace

TEST_F(WaveTest, DeviceCountIsThePoolsPortPairs) {
  EXPECT_EQ(_waveInGetNumDevs(), kPairs);
  EXPECT_EQ(_waveOutGetNumDevs(), kPairs);
  _RtpSessionClose(session);  // the library's close then has nothing to wait for
  session = nullptr;
  Tick(1100);
  EpApiClose();
  EXPECT_EQ(_waveInGetNumDevs(), 0u) << "library closed";
  sRTPAddrInfo lo = loopback;
  ASSERT_TRUE(EpApiInit(nullptr, FirstPort(), 200, 0, &lo));
  EXPECT_EQ(_waveOutGetNumDevs(), 200u);
}

TEST_F(WaveTest, CapabilitiesAreNotClaimed) {
  uint8_t caps[128] = {};
  EXPECT_EQ(_waveInGetDevCaps(kChannel, caps, sizeof caps), MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(_waveOutGetDevCaps(kChannel, caps, sizeof caps), MMSYSERR_NOTSUPPORTED);
}

TEST_F(WaveTest, OpenRefusalsLeaveNothingOpen) {
  Peer peer;
  Provide(peer);
  const unsigned short before = _RtpPortsInUse();
  const WAVEFORMATEX unknown{0x55, 1, 8000, 1000, 1, 0, 0};  // no plug-in converts it
  struct Case {
    const char* name;
    bool withHandle;
    const WAVEFORMATEX* format;
    uint32_t channel;
    bool output;
    MMRESULT result;
  } cases[] = {
      {"no place for the handle", false, &kAlaw, kChannel, false, WAVERR_BADFORMAT},
      {"no format", true, nullptr, kChannel, false, WAVERR_BADFORMAT},
      {"no format, output", true, nullptr, kChannel, true, WAVERR_BADFORMAT},
      {"a format without a plug-in", true, &unknown, kChannel, false, WAVERR_BADFORMAT},
      {"a format without a plug-in, output", true, &unknown, kChannel, true, WAVERR_BADFORMAT},
      {"output without a far end", true, &kAlaw, 99, true, MMSYSERR_NOMEM},
  };
  for (const Case& c : cases) {
    void* h = nullptr;
    auto open = c.output ? &_waveOutOpen : &_waveInOpen;
    EXPECT_EQ(open(c.withHandle ? &h : nullptr, c.channel, c.format, wavetest::Function(), kInstance,
                   CALLBACK_FUNCTION),
              c.result)
        << c.name;
    EXPECT_EQ(h, nullptr) << c.name;
  }
  Tick(1100);
  EXPECT_EQ(_RtpPortsInUse(), before) << "a refused open kept an endpoint";
}

TEST_F(WaveTest, UnknownHandlesAndHeaders) {
  Peer peer;
  Provide(peer);
  void* in = OpenIn();
  ASSERT_NE(in, nullptr);
  std::vector<uint8_t> buffer(160);
  WAVEHDR header = Header(buffer);
  EXPECT_EQ(_waveInAddBuffer(in, nullptr), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(_waveOutWrite(in, &header), MMSYSERR_INVALHANDLE) << "an input has no send stream";
  EXPECT_EQ(_waveInClose(in), MMSYSERR_NOERROR);
  struct Case {
    const char* name;
    MMRESULT (*call)(void*, WAVEHDR*);
  } cases[] = {
      {"add buffer", [](void* h, WAVEHDR* w) { return _waveInAddBuffer(h, w); }},
      {"write", [](void* h, WAVEHDR* w) { return _waveOutWrite(h, w); }},
      {"in start", [](void* h, WAVEHDR*) { return _waveInStart(h); }},
      {"in stop", [](void* h, WAVEHDR*) { return _waveInStop(h); }},
      {"out restart", [](void* h, WAVEHDR*) { return _waveOutRestart(h); }},
      {"out pause", [](void* h, WAVEHDR*) { return _waveOutPause(h); }},
      {"in close", [](void* h, WAVEHDR*) { return _waveInClose(h); }},
      {"out close", [](void* h, WAVEHDR*) { return _waveOutClose(h); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(in, &header), MMSYSERR_INVALHANDLE) << c.name << " on a closed handle";
    EXPECT_EQ(c.call(nullptr, &header), MMSYSERR_INVALHANDLE) << c.name << " on null";
  }
  EXPECT_EQ(header.dwFlags, WHDR_PREPARED) << "a refused header is left as it was";
}

TEST_F(WaveTest, OpenOfAChannelWithoutRecordUsesAPortOfThePool) {
  void* in = OpenIn(99);
  ASSERT_NE(in, nullptr);
  void* rcv = _EpGetStreamHandleByDir(in, 1);
  ASSERT_NE(rcv, nullptr);
  EXPECT_NE(RtpAddrGetPort(_RtpStreamAddrLocalGet(rcv)), 0);
  WAVEFORMATEX f{};
  ASSERT_TRUE(EpStreamCodecOutGet(rcv, &f));
  EXPECT_EQ(f.wFormatTag, kAlaw.wFormatTag);
}

TEST_F(WaveTest, AFilledInputBufferComesBackDoneWithItsBytes) {
  Peer peer;
  Provide(peer);
  void* in = OpenIn(kChannel, &kPcm);  // 20 ms of 16-bit audio: 320 bytes a packet
  ASSERT_NE(in, nullptr);
  void* rcv = _EpGetStreamHandleByDir(in, 1);
  ASSERT_EQ(_waveInStart(in), MMSYSERR_NOERROR);
  std::vector<uint8_t> buffer(320, 0xEE);
  WAVEHDR header = Header(buffer);
  header.dwFlags |= WHDR_DONE;  // left from an earlier use
  ASSERT_EQ(_waveInAddBuffer(in, &header), MMSYSERR_NOERROR);
  EXPECT_EQ(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_INQUEUE);
  // The far end sends four packets; the first three prove the source.
  const sRTPAddrInfo* ours = _RtpStreamAddrLocalGet(rcv);
  std::vector<uint8_t> payload(320 * 4);
  for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<uint8_t>(0x20 + k % 91);
  for (uint16_t seq = 0; seq < 4; ++seq)
    peer.SendTo(ours, streamtest::RtpPacket(seq, seq * 160u, 0x99,
                                            std::vector<uint8_t>(payload.begin() + seq * 320,
                                                                 payload.begin() + (seq + 1) * 320),
                                            0));  // the type the stream gives 16-bit PCM
  RTP::clRtpStream* object = StreamObject(rcv);
  ASSERT_TRUE(AwaitTrue([&] { return object->PacketsQueued() >= 1; }));
  Tick(100);
  ASSERT_TRUE(calls.AwaitCount(1));
  Tick(100);
  const auto seen = calls.Calls();
  ASSERT_EQ(seen.size(), 1u) << "the header came back more than once";
  const WaveCall& done = seen.front();
  EXPECT_EQ(done.handle, in);
  EXPECT_EQ(done.message, WIM_DATA);
  EXPECT_EQ(done.instance, kInstance);
  EXPECT_EQ(done.header, &header);
  EXPECT_EQ(done.bytes, 320u);
  EXPECT_EQ(done.flags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE) << "done and out of the queue";
  EXPECT_EQ(done.flags & WHDR_PREPARED, WHDR_PREPARED) << "the caller's own flag is kept";
  // The caller's format on both sides: the payload passes through unchanged.
  const std::vector<uint8_t> last(payload.end() - 320, payload.end());
  EXPECT_EQ(done.data, last);
}

TEST_F(WaveTest, AWriteBeforeRestartWaitsForTheSendStream) {
  Peer peer;
  Provide(peer);
  void* out = OpenOut();
  ASSERT_NE(out, nullptr);
  std::vector<uint8_t> buffer(160);
  for (size_t k = 0; k < buffer.size(); ++k) buffer[k] = static_cast<uint8_t>(k * 5 + 1);
  WAVEHDR header = Header(buffer);
  ASSERT_EQ(_waveOutWrite(out, &header), MMSYSERR_NOERROR);
  EXPECT_EQ(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_INQUEUE);
  Tick(100);
  EXPECT_TRUE(calls.Calls().empty()) << "taken before the send stream started";
  EXPECT_TRUE(peer.Receive(50).empty());
  ASSERT_EQ(_waveOutRestart(out), MMSYSERR_NOERROR);
  Tick(40);
  const std::vector<uint8_t> packet = peer.Receive();
  ASSERT_EQ(packet.size(), 12u + 160);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), packet.begin() + 12)) << "passed through unchanged";
  ASSERT_TRUE(calls.AwaitCount(1));
  const WaveCall done = calls.Calls().front();
  EXPECT_EQ(done.message, WOM_DONE);
  EXPECT_EQ(done.header, &header);
  EXPECT_EQ(done.bytes, 160u);
  EXPECT_EQ(done.param2, 0u);
  EXPECT_EQ(done.flags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
  EXPECT_EQ(_waveOutPause(out), MMSYSERR_NOERROR);
  EXPECT_FALSE(_RtpStreamStarted(_EpGetStreamHandleByDir(out, 2)));
}

TEST_F(WaveTest, WithoutAFunctionCallbackAFinishedHeaderIsStillMarkedDone) {
  Peer peer;
  Provide(peer);
  void* out = nullptr;
  ASSERT_EQ(_waveOutOpen(&out, kChannel, &kAlaw, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  handles.push_back(out);
  std::vector<uint8_t> buffer(160, 0x33);
  WAVEHDR header = Header(buffer);
  ASSERT_EQ(_waveOutWrite(out, &header), MMSYSERR_NOERROR);
  ASSERT_EQ(_waveOutRestart(out), MMSYSERR_NOERROR);
  Tick(40);
  ASSERT_EQ(peer.Receive().size(), 12u + 160);
  Tick(20);  // the completion has run on the pool by the end of the tick
  EXPECT_EQ(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE) << "a caller polling the header waits for ever";
  EXPECT_EQ(header.dwBytesRecorded, 160u);
  EXPECT_TRUE(calls.Calls().empty());
}

TEST_F(WaveTest, HeadersQueuedAtCloseReachTheCallbackTheyCarry) {
  Peer peer;
  Provide(peer);
  void* in = OpenIn();
  ASSERT_NE(in, nullptr);
  std::vector<uint8_t> a(320), b(320);
  WAVEHDR first = Header(a), second = Header(b);
  ASSERT_EQ(_waveInAddBuffer(in, &first), MMSYSERR_NOERROR);
  ASSERT_EQ(_waveInAddBuffer(in, &second), MMSYSERR_NOERROR);
  ASSERT_EQ(_waveInClose(in), MMSYSERR_NOERROR);
  ASSERT_TRUE(calls.AwaitCount(2));
  Tick(1100);
  const auto seen = calls.Calls();
  ASSERT_EQ(seen.size(), 2u) << "each header once";
  for (const WaveCall& c : seen) {
    EXPECT_EQ(c.message, WIM_DATA);
    EXPECT_EQ(c.instance, kInstance);
    EXPECT_EQ(c.bytes, 0u);
    EXPECT_EQ(c.flags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
  }
  EXPECT_NE(seen[0].header, seen[1].header);
}
