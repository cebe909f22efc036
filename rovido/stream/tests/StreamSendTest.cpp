#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "codecs/tests/G711Reference.h"
#include "rovido/srtp/Srtp.h"
#include "rovido/srtp/SrtpMasterKey.h"
#include "rovido/stream/tests/StreamFixture.h"
#include "rovido/timers/HighResTimer.h"

using namespace streamtest;
using namespace halvo::test::g711ref;

namespace {

struct Header {
  bool marker;
  uint8_t pt;
  uint16_t seq;
  uint32_t ts, ssrc;
};

Header Parse(const std::vector<uint8_t>& p) {
  Header h{};
  h.marker = (p[1] & 0x80) != 0;
  h.pt = p[1] & 0x7F;
  h.seq = static_cast<uint16_t>(p[2] << 8 | p[3]);
  uint32_t t, s;
  std::memcpy(&t, &p[4], 4);
  std::memcpy(&s, &p[8], 4);
  h.ts = ntohl(t);
  h.ssrc = ntohl(s);
  return h;
}

std::vector<int16_t> Tone(size_t samples, int start) {
  std::vector<int16_t> pcm(samples);
  for (size_t i = 0; i < samples; ++i) pcm[i] = static_cast<int16_t>(((start + static_cast<int>(i)) * 997) % 20000 - 10000);
  return pcm;
}

sRTPInfo2 Key(uint8_t seed, uint16_t keyLength = 16, uint16_t saltLength = 14) {
  sRTPInfo2 info{};
  info.dwAlgId = 1;
  info.wKeyLength = keyLength;
  info.wSaltLength = saltLength;
  for (int i = 0; i < 16; ++i) {
    info.key[i] = static_cast<uint8_t>(seed + i);
    info.salt[i] = static_cast<uint8_t>(seed * 3 + i);
  }
  return info;
}

// The far end's SRTP receiver for a key.
struct Unprotector {
  explicit Unprotector(const sRTPInfo2& info) {
    key.Set(info.wKeyLength, info.key, info.wSaltLength, info.salt);
    srtp_policy policy = key.Policy(false);
    EXPECT_EQ(srtp_create(&session, &policy), err_status_ok);
  }
  ~Unprotector() { srtp_dealloc(session); }
  bool Unprotect(std::vector<uint8_t>& p) {
    int n = static_cast<int>(p.size());
    if (srtp_unprotect(session, p.data(), &n) != err_status_ok) return false;
    p.resize(static_cast<size_t>(n));
    return true;
  }
  SrtpMasterKey key;
  srtp_t session = nullptr;
};

// A loopback address whose socket is closed again at once. The peer's own
// close, not one behind its back: closed early, its number would go to the
// stream's socket, which the peer's destructor would then close as well.
sRTPAddrInfo NobodyListening() {
  sRTPAddrInfo remote{};
  {
    Peer peer;
    remote = peer.Record();
  }
  return remote;  // its ai_addr is to be pointed at the caller's copy
}

}  // namespace

TEST_F(StreamTest, SendsOneAlawPacketPerTickWithTimestampStepAndMarkerOnTheFirst) {
  Peer peer;
  void* stream = OpenSender(peer);
  ASSERT_NE(stream, nullptr) << LastError();
  ASSERT_TRUE(_RtpStreamStart(stream)) << LastError();
  std::vector<int16_t> pcm = Tone(480, 0);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(_RtpStreamWriteEx(stream, &pcm[i * 160], 320, nullptr, nullptr));
  Tick(60);
  std::vector<Header> headers;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> p = peer.Receive();
    ASSERT_EQ(p.size(), 172u) << i;
    headers.push_back(Parse(p));
    EXPECT_EQ(headers.back().pt, 8);
    for (int k = 0; k < 160; ++k) ASSERT_EQ(p[12 + k], AlawOfSample(pcm[i * 160 + k])) << i << "/" << k;
  }
  EXPECT_TRUE(headers[0].marker);
  EXPECT_FALSE(headers[1].marker);
  EXPECT_FALSE(headers[2].marker);
  EXPECT_EQ(static_cast<uint16_t>(headers[1].seq - headers[0].seq), 1);
  EXPECT_EQ(headers[1].ts - headers[0].ts, 160u);
  EXPECT_EQ(headers[2].ts - headers[1].ts, 160u);
  EXPECT_EQ(headers[0].ssrc, headers[2].ssrc);
  // Each write comes back once, consumed in full.
  ASSERT_TRUE(deliveries.AwaitCount(3));
  for (auto& d : deliveries.seen) EXPECT_EQ(d.status, 0u);

  // Three ticks without writes send nothing; the clock of the stream goes on
  // and the next packet carries the marker.
  Tick(60);
  ASSERT_TRUE(_RtpStreamWriteEx(stream, &pcm[0], 320, nullptr, nullptr));
  Tick(20);
  std::vector<uint8_t> next = peer.Receive();
  ASSERT_EQ(next.size(), 172u);
  const Header h = Parse(next);
  EXPECT_TRUE(h.marker);
  EXPECT_EQ(static_cast<uint16_t>(h.seq - headers[2].seq), 1);  // nothing was sent in between
  EXPECT_EQ(h.ts - headers[2].ts, 4 * 160u);
}

namespace {
// The port a socket is connected to; 0 when it is not connected.
uint16_t ConnectedPort(uint64_t sock) {
  sockaddr_in to{};
  socklen_t length = sizeof to;
  if (getpeername(static_cast<int>(sock), reinterpret_cast<sockaddr*>(&to), &length) != 0) return 0;
  return ntohs(to.sin_port);
}
}  // namespace

// A sending stream's socket is connected to its remote, so its packets need
// no address; a remote set while it runs is connected in its turn and the
// packets follow it, in sequence.
TEST_F(StreamTest, ASendingSocketIsConnectedToItsRemoteAndFollowsARemoteChange) {
  Peer first, second;
  void* stream = OpenSender(first);
  ASSERT_NE(stream, nullptr) << LastError();
  ASSERT_TRUE(_RtpStreamStart(stream)) << LastError();
  RTP::clRtpStream* object = Object(stream);
  EXPECT_EQ(ConnectedPort(object->Local()->sock), first.Port());
  std::vector<int16_t> pcm = Tone(320, 0);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(_RtpStreamWriteEx(stream, &pcm[i * 160], 320, nullptr, nullptr));
  Tick(20);
  std::vector<uint8_t> before = first.Receive();
  ASSERT_EQ(before.size(), 172u);
  sRTPAddrInfo remote = second.Record();
  ASSERT_TRUE(_RtpStreamAddrRemoteSet(stream, &remote));
  EXPECT_EQ(ConnectedPort(object->Local()->sock), second.Port());
  Tick(20);
  std::vector<uint8_t> after = second.Receive();
  ASSERT_EQ(after.size(), 172u);
  EXPECT_EQ(static_cast<uint16_t>(Parse(after).seq - Parse(before).seq), 1);
  for (int k = 0; k < 160; ++k) ASSERT_EQ(after[12 + k], AlawOfSample(pcm[160 + k])) << k;
}

// An application that writes each finished buffer again from its callback
// (the usual way to keep a stream fed): the write is taken while the stream
// is open, refused once the callback itself has closed the stream.
struct Refeeder {
  static inline std::atomic<int> taken{0}, refusedAfterClose{0}, closeAt{0};
  static inline std::atomic<uint32_t> refusalError{0};
  static void Callback(void* stream, uint32_t status, void* buffer, uint32_t, void*, bool) {
    if (status != 0 || buffer == nullptr) return;
    const bool closed = taken + 1 == closeAt && _RtpStreamClose(stream);
    if (_RtpStreamWriteEx(stream, buffer, 320, nullptr, nullptr)) {
      ++taken;
    } else if (closed) {
      ++refusedAfterClose;
      refusalError = static_cast<uint32_t>(LastError());
    }
  }
};

TEST_F(StreamTest, WritesQueuedAgainFromTheirCallbackFeedTheStreamUntilItCloses) {
  Peer peer;
  sRTPAddrInfo remote = peer.Record();
  Refeeder::taken = 0;
  Refeeder::refusedAfterClose = 0;
  Refeeder::closeAt = 6;
  void* stream = _RtpStreamOpen(conn, 2, &kAlaw, 20, &kPcm, 20, &Refeeder::Callback, &remote);
  ASSERT_NE(stream, nullptr) << LastError();
  ASSERT_TRUE(_RtpStreamStart(stream)) << LastError();
  std::vector<int16_t> pcm = Tone(320, 0);
  ASSERT_TRUE(_RtpStreamWriteEx(stream, &pcm[0], 320, nullptr, nullptr));
  ASSERT_TRUE(_RtpStreamWriteEx(stream, &pcm[160], 320, nullptr, nullptr));
  Tick(200);
  // Two buffers in turn, each written again as it came back: a packet a
  // tick while the stream was open, five writes taken, the sixth refused.
  EXPECT_EQ(Refeeder::taken.load(), 5);
  EXPECT_EQ(Refeeder::refusedAfterClose.load(), 1);
  EXPECT_EQ(Refeeder::refusalError.load(), static_cast<uint32_t>(RTP_ERR_STREAM_HANDLE));
  int packets = 0;
  for (;;) {
    std::vector<uint8_t> p = peer.Receive(packets < 6 ? 5000 : 100);
    if (p.empty()) break;
    ASSERT_EQ(p.size(), 172u);
    for (int k = 0; k < 160; ++k) ASSERT_EQ(p[12 + k], AlawOfSample(pcm[(packets % 2) * 160 + k])) << packets;
    ++packets;
  }
  EXPECT_EQ(packets, 6);
}

TEST_F(StreamTest, MulawThirtyMillisecondPacketsKeepTheirAveragePeriod) {
  Peer peer;
  void* stream = OpenSender(peer, kUlaw, 30);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(_RtpStreamStart(stream));
  std::vector<int16_t> pcm = Tone(240 * 10, 5);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(_RtpStreamWriteEx(stream, &pcm[i * 240], 480, nullptr, nullptr));
  // 300 ms of a 4 ms timer: ten packets of 30 ms, not nine and a bit.
  Tick(300);
  int packets = 0;
  for (;;) {
    std::vector<uint8_t> p = peer.Receive(packets < 10 ? 5000 : 50);
    if (p.empty()) break;
    EXPECT_EQ(p.size(), 12u + 240u);
    EXPECT_EQ(Parse(p).pt, 0);
    EXPECT_EQ(p[12], UlawOfSample(pcm[packets * 240]));
    ++packets;
  }
  EXPECT_EQ(packets, 10);
}

// The pump's schedule follows the ticks that were due, not the moment the
// pool got round to a run: a first run that came late and a later run held
// up past the next tick leave every packet on its 20 ms schedule, with no
// shift of a whole tick.
TEST_F(StreamTest, PumpRunsHeldUpPastTheNextTickKeepTheTwentyMillisecondSchedule) {
  Peer peer;
  void* stream = OpenSender(peer);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(_RtpStreamStart(stream));
  std::vector<int16_t> pcm = Tone(160 * 8, 3);
  // Steps the clock a millisecond at a time up to limit ms from start; the
  // clock's time of the first packet the peer holds then, or 0.
  auto firstPacketWithin = [&](uint64_t start, uint64_t limit) -> uint64_t {
    while (clock->NowMs() < start + limit) {
      clock->Advance(1);
      halvo::ProcessThreadPool().Drain();
      if (!peer.Receive(0).empty()) return clock->NowMs();
    }
    return 0;
  };
  auto write = [&] {
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(_RtpStreamWriteEx(stream, &pcm[i * 160], 320, nullptr, nullptr));
  };
  write();
  // The first packet goes out at a tick of the stream's timer: its phase.
  const uint64_t tick = firstPacketWithin(clock->NowMs(), 8);
  ASSERT_NE(tick, 0u);
  // By how much the first run of a new start comes late (the pool busy).
  for (uint64_t lateMs : {1u, 2u, 3u}) {
    SCOPED_TRACE(lateMs);
    ASSERT_TRUE(_RtpStreamStop(stream));
    halvo::ProcessThreadPool().Drain();
    while (!peer.Receive(0).empty()) {
    }
    ASSERT_TRUE(_RtpStreamStart(stream));
    write();
    // Up to a millisecond before one of the timer's ticks, then held up past it.
    const uint64_t due = clock->NowMs() + 4 - (clock->NowMs() - tick) % 4;
    clock->AdvanceTo(due - 1);
    halvo::ProcessThreadPool().Drain();
    clock->Jump(1 + lateMs);
    halvo::ProcessThreadPool().Drain();
    ASSERT_FALSE(peer.Receive(0).empty());
    // The next turn (due + 20) runs only once the tick after it is due too.
    clock->AdvanceTo(due + 19);
    halvo::ProcessThreadPool().Drain();
    ASSERT_TRUE(peer.Receive(0).empty());
    clock->Jump(5);
    halvo::ProcessThreadPool().Drain();
    ASSERT_FALSE(peer.Receive(0).empty());
    for (uint64_t turn = 2; turn <= 4; ++turn)
      EXPECT_EQ(firstPacketWithin(clock->NowMs(), 24), due + 20 * turn) << "turn " << turn;
  }
}

TEST_F(StreamTest, StopAndStartKeepSsrcSequenceAndTheSrtpSession) {
  Peer peer;
  void* stream = OpenSender(peer);
  ASSERT_NE(stream, nullptr);
  const sRTPInfo2 key = Key(7);
  ASSERT_TRUE(_RtpStreamCryptoSet(stream, &key));
  ASSERT_TRUE(_RtpStreamStart(stream)) << LastError();
  Unprotector far(key);
  std::vector<int16_t> pcm = Tone(320, 1);
  ASSERT_TRUE(_RtpStreamWriteEx(stream, &pcm[0], 320, nullptr, nullptr));
  Tick(20);
  std::vector<uint8_t> first = peer.Receive();
  ASSERT_EQ(first.size(), 182u);  // 12 + 160 + a 10-byte tag
  ASSERT_TRUE(far.Unprotect(first));
  EXPECT_EQ(first.size(), 172u);
  EXPECT_EQ(first[12], AlawOfSample(pcm[0]));

  RTP::clRtpStream* object = Object(stream);
  ASSERT_TRUE(_RtpStreamStop(stream));
  EXPECT_TRUE(object->Crypto().HasSession());  // kept, with its rollover counter
  ASSERT_TRUE(_RtpStreamStart(stream));
  ASSERT_TRUE(_RtpStreamWriteEx(stream, &pcm[160], 320, nullptr, nullptr));
  Tick(20);
  std::vector<uint8_t> second = peer.Receive();
  ASSERT_EQ(second.size(), 182u);
  // The far end's session takes it: same SSRC, next sequence number, a fresh index.
  ASSERT_TRUE(far.Unprotect(second));
  EXPECT_EQ(Parse(second).ssrc, Parse(first).ssrc);
  EXPECT_EQ(static_cast<uint16_t>(Parse(second).seq - Parse(first).seq), 1);
  for (int k = 0; k < 160; ++k) ASSERT_EQ(second[12 + k], AlawOfSample(pcm[160 + k]));

  // A new key makes a new session at the next start.
  const sRTPInfo2 other = Key(9);
  ASSERT_TRUE(_RtpStreamStop(stream));
  ASSERT_TRUE(_RtpStreamCryptoSet(stream, &other));
  ASSERT_TRUE(_RtpStreamStart(stream));
  ASSERT_TRUE(_RtpStreamWriteEx(stream, &pcm[0], 320, nullptr, nullptr));
  Tick(20);
  std::vector<uint8_t> third = peer.Receive();
  ASSERT_EQ(third.size(), 182u);
  std::vector<uint8_t> copy = third;
  EXPECT_FALSE(far.Unprotect(copy));
  Unprotector renewed(other);
  EXPECT_TRUE(renewed.Unprotect(third));
}

TEST_F(StreamTest, SrtpThatCannotBeSetUpRefusesTheStartInsteadOfSendingClearAudio) {
  Peer peer;
  struct Case {
    const char* name;
    sRTPInfo2 key;
  } cases[] = {{"salt too short", Key(3, 16, 12)}, {"key too long", Key(3, 17, 14)}, {"no key", Key(3, 0, 0)}};
  std::vector<int16_t> pcm = Tone(160, 0);  // outlives the writes, which come back at the close
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* stream = OpenSender(peer);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(_RtpStreamCryptoSet(stream, &c.key));
    EXPECT_FALSE(_RtpStreamStart(stream));
    EXPECT_EQ(LastError(), RTP_ERR_SRTP);
    EXPECT_FALSE(_RtpStreamStarted(stream));
    _RtpStreamWriteEx(stream, pcm.data(), 320, nullptr, nullptr);
    Tick(40);
    EXPECT_TRUE(peer.Receive(100).empty());
    const size_t before = deliveries.Count();
    _RtpStreamClose(stream);
    ASSERT_TRUE(deliveries.AwaitCount(before + 1));  // the unsent write, aborted
  }
}

TEST_F(StreamTest, InterfaceErrorsTable) {
  Peer peer;
  EXPECT_EQ(_RtpStreamStart(conn), false);
  EXPECT_EQ(LastError(), RTP_ERR_STREAM_HANDLE);
  EXPECT_EQ(_RtpStreamOpen(session, 2, &kAlaw, 20, &kPcm, 20, nullptr, nullptr), nullptr);
  EXPECT_EQ(LastError(), RTP_ERR_CONNECTION_HANDLE);
  EXPECT_EQ(_RtpConnectionOpen(conn, nullptr), nullptr);
  EXPECT_EQ(LastError(), RTP_ERR_SESSION_HANDLE);

  // Formats that cannot be converted are reported to the data callback with a null stream.
  const WAVEFORMATEX unknown{0x55, 1, 8000, 8000, 1, 8, 0};
  EXPECT_EQ(_RtpStreamOpen(conn, 2, &unknown, 20, &kPcm, 20, &Deliveries::Callback, nullptr), nullptr);
  EXPECT_EQ(LastError(), static_cast<int>(kRtpErrNotConvertible));
  ASSERT_TRUE(deliveries.AwaitCount(1));
  EXPECT_EQ(deliveries.seen[0].status, kRtpErrNotConvertible);

  // A codec side without a plug-in refuses the start.
  void* noCodec = OpenSender(peer);
  ASSERT_NE(noCodec, nullptr);
  EXPECT_TRUE(_RtpStreamCodecInSet(noCodec, &unknown, 0));
  EXPECT_FALSE(_RtpStreamStart(noCodec));
  EXPECT_EQ(LastError(), RTP_ERR_CODEC_NOT_SET);

  // A sending stream without a remote address fails the remote checks.
  void* noRemote = _RtpStreamOpen(conn, 2, &kAlaw, 20, &kPcm, 20, nullptr, nullptr);
  ASSERT_NE(noRemote, nullptr);
  EXPECT_FALSE(_RtpStreamStart(noRemote));
  EXPECT_EQ(_RtpStreamStarted(noRemote), false);

  sRTPAddrInfo portZero = peer.Record();
  WinSockAddrSetPort(portZero.addr, 0);
  ASSERT_TRUE(_RtpStreamAddrRemoteSet(noRemote, &portZero));
  EXPECT_FALSE(_RtpStreamStart(noRemote));
  EXPECT_EQ(LastError(), RTP_ERR_REMOTE_PORT);

  // Packet sizes: 0 leaves the size.
  EXPECT_TRUE(_RtpStreamPcktOutSizeMsSet(noRemote, 0));
  EXPECT_EQ(_RtpStreamPcktOutSizeMsGet(noRemote), 20u);
  EXPECT_EQ(_RtpStreamGetDirection(noRemote), 2);

  // A closed stream's handle is gone; a second close fails.
  EXPECT_TRUE(_RtpStreamClose(noRemote));
  EXPECT_FALSE(_RtpStreamClose(noRemote));
  EXPECT_EQ(LastError(), RTP_ERR_STREAM_HANDLE);
  EXPECT_TRUE(_RtpConnectionClose(conn));
  EXPECT_FALSE(_RtpConnectionClose(conn));
  conn = nullptr;
}

TEST_F(StreamTest, SendErrorsOfTheFirstFiveSecondsAreRiddenOut) {
  // Nobody listens at the remote port: loopback answers every packet with a
  // port-unreachable report.
  sRTPAddrInfo remote = NobodyListening();
  remote.ai.ai_addr = remote.addr;
  void* stream = _RtpStreamOpen(conn, 2, &kAlaw, 20, &kPcm, 20, &Deliveries::Callback, &remote);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(_RtpStreamStart(stream));
  std::vector<int16_t> pcm = Tone(160, 0);
  for (int i = 0; i < 5; ++i) {
    _RtpStreamWriteEx(stream, pcm.data(), 320, reinterpret_cast<void*>(1), nullptr);
    Tick(20);
  }
  RTP::clRtpStream* object = Object(stream);
  EXPECT_TRUE(object->Local()->sock != kRtpInvalidSocket);  // still has its socket
  EXPECT_TRUE(_RtpStreamStarted(stream));
}

namespace {
std::atomic<int> gSilentReports{0}, gTalkReports{0};
void OnSilence(void*, bool silent) { ++(silent ? gSilentReports : gTalkReports); }
}  // namespace

TEST_F(StreamTest, SilenceIsReportedAfterTheHangoverAndNothingIsSent) {
  gSilentReports = gTalkReports = 0;
  Peer peer;
  void* stream = OpenSender(peer);
  ASSERT_NE(stream, nullptr);
  const RTPSIL settings{1, 40, 1000, 0, 0};  // on, 40 ms hangover, energy threshold 1000
  ASSERT_TRUE(_RtpStreamSilenceSet(stream, &settings));
  EXPECT_EQ(_RtpStreamSilenceGet(stream)->threshold, 1000);
  ASSERT_TRUE(_RtpStreamSilenceCallback(stream, &OnSilence) == &OnSilence);
  ASSERT_TRUE(_RtpStreamStart(stream));
  // The application writes nothing: its side is silent; after the 40 ms
  // hangover the detector says so, once, and nothing is sent.
  Tick(100);
  ASSERT_TRUE(AwaitTrue([] { return gSilentReports.load() == 1; }));
  EXPECT_EQ(Object(stream)->PacketsSent(), 0u);
  // Talk again: the packet goes out, marked, and the callback hears of it.
  std::vector<int16_t> loud = Tone(160, 3);
  ASSERT_TRUE(_RtpStreamWriteEx(stream, loud.data(), 320, nullptr, nullptr));
  Tick(20);
  std::vector<uint8_t> p = peer.Receive();
  ASSERT_EQ(p.size(), 172u);
  EXPECT_TRUE(Parse(p).marker);
  ASSERT_TRUE(AwaitTrue([] { return gTalkReports.load() == 1; }));
  // A new destination codec turns detection off again.
  ASSERT_TRUE(_RtpStreamCodecOutSet(stream, &kAlaw, 0));
  EXPECT_EQ(_RtpStreamSilenceGet(stream)->mode, 0);
}

TEST_F(StreamTest, LateWritesDoubleThePacketSizeUpToTheLimitWhenAdaptationIsOn) {
  for (const uint32_t perf : {2u, 0u}) {
    SCOPED_TRACE(perf);
    _RtpGlobalsSetPerfSettings(perf);
    Peer peer;
    void* stream = OpenSender(peer);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(_RtpStreamStart(stream));
    RTP::clRtpStream* object = Object(stream);
    // Ticks are run by hand, 600 ms apart: a write of two packet times is
    // then finished long after its deadline and tolerance.
    RtpTimersStop();
    std::vector<int16_t> audio = Tone(1280, 0);  // the longest write below
    auto runLate = [&](uint32_t bytes, int writes) {
      for (int i = 0; i < writes; ++i) _RtpStreamWriteEx(stream, audio.data(), bytes, nullptr, nullptr);
      for (int i = 0; i < 2 * writes + 2; ++i) {
        object->RunPumpTick();
        clock->Advance(600);
      }
    };
    runLate(640, 101);
    EXPECT_EQ(_RtpStreamPcktOutSizeMsGet(stream), perf == 2 ? 40u : 20u);
    runLate(1280, 101);
    EXPECT_EQ(_RtpStreamPcktOutSizeMsGet(stream), perf == 2 ? 80u : 20u);
    runLate(1280 * 2, 101);
    EXPECT_EQ(_RtpStreamPcktOutSizeMsGet(stream), perf == 2 ? 80u : 20u);  // 80 is above the 70 ms limit
    _RtpStreamClose(stream);
    ASSERT_TRUE(RtpTimersStart());
    halvo::ProcessThreadPool().Drain();
  }
  _RtpGlobalsSetPerfSettings(2);
}

TEST_F(StreamTest, PortUnreachableAfterFiveSecondsIsToldOnceAndClosesTheSocket) {
  // Nobody listens: every packet brings a port-unreachable report back.
  sRTPAddrInfo remote = NobodyListening();
  remote.ai.ai_addr = remote.addr;
  void* stream = _RtpStreamOpen(conn, 2, &kAlaw, 20, &kPcm, 20, &Deliveries::Callback, &remote);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(_RtpStreamStart(stream));
  std::vector<int16_t> pcm = Tone(160, 0);
  for (int i = 0; i < 300; ++i) _RtpStreamWriteEx(stream, pcm.data(), 320, reinterpret_cast<void*>(1), nullptr);
  RTP::clRtpStream* object = Object(stream);
  auto errors = [&] {
    std::lock_guard<std::mutex> guard(deliveries.lock);
    return std::count_if(deliveries.seen.begin(), deliveries.seen.end(),
                         [](const Deliveries::One& d) { return d.status == 10054; });
  };
  Tick(4900);
  EXPECT_EQ(errors(), 0);  // ridden out
  EXPECT_NE(object->Local()->sock, kRtpInvalidSocket);
  for (int i = 0; i < 100 && errors() == 0; ++i) Tick(20);
  ASSERT_EQ(errors(), 1);
  {
    std::lock_guard<std::mutex> guard(deliveries.lock);
    for (auto& d : deliveries.seen) {
      // The error comes with no buffer and no parameter.
      if (d.status == 10054) {
        EXPECT_EQ(d.param, nullptr);
      }
    }
  }
  EXPECT_EQ(object->Local()->sock, kRtpInvalidSocket);
  Tick(100);  // goes on without a socket, telling nothing more
  EXPECT_EQ(errors(), 1);
  EXPECT_TRUE(_RtpStreamStarted(stream));
}
