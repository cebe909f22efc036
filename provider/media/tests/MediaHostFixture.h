#pragma once
// The provider through the host against the simulator's switch, with CTI
// ports whose media the provider terminates: the media library's settings
// in the test's root, the channel records read as an audio consumer reads
// them, and the consumer's streams on the media library in this process.
#include <arpa/inet.h>

#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "codecs/tests/G711Reference.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/VarStruct.h"
#include "platform/tapi/host/ExportTable.h"
#include "tools/parlow-sim/media/SimMedia.h"
#include <thread>

#include "platform/net/tests/UdpReceiveQueue.h"

#include "provider/core/tests/SwitchHostHarness.h"
#include "provider/media/tests/MediaTestSupport.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/engine/RtpApi.h"
#include "rovido/records/RtpAddrInfo.h"
#include "rovido/stream/api/RtpStreamApi.h"
#include "rovido/tsp/TspApi.h"

namespace mediatest {

using namespace provider_host_test;

// The flag of a media open that asks for the user's own RTP handling.
inline constexpr DWORD kUserRtpFlag = 0x80000000;

inline constexpr WAVEFORMATEX kPcm{1, 1, 8000, 16000, 2, 16, 0};

// What one channel's record says, as the consumer reads it.
struct ChannelView {
  uint16_t recvPort = 0, sendPort = 0, remotePort = 0;
  uint32_t remoteAddress = 0;
  WAVEFORMATEX local{}, remote{};
  sRTPAddrInfo recvBlock{}, sendBlock{}, remoteRecord{};
  bool Read(uint32_t id) {
    if (_TspIdLocalAddrPortGet(id, &recvBlock, 1) != 0 || _TspIdLocalAddrPortGet(id, &sendBlock, 2) != 0 ||
        _TspIdRemoteAddrPortGet(id, &remoteRecord) != 0 || _TspIdLocalCodecGet(id, &local) != 0 ||
        _TspIdRemoteCodecGet(id, &remote) != 0) {
      return false;
    }
    recvPort = _RtpAddrGetPort(&recvBlock);
    sendPort = _RtpAddrGetPort(&sendBlock);
    remotePort = _RtpAddrGetPort(&remoteRecord);
    std::memcpy(&remoteAddress, remoteRecord.addr + 4, 4);
    return true;
  }
  // The transmission start is written in steps (far end, then its codec):
  // the record sends to port once both are there.
  bool SendsTo(uint16_t port) const { return remotePort == port && port != 0 && remote.wFormatTag != 0; }
};

// Frames a receiving stream delivered.
struct Received {
  std::mutex lock;
  std::vector<std::vector<int16_t>> frames;
  static void Callback(void*, uint32_t status, void* buffer, uint32_t length, void* param, bool) {
    auto* r = static_cast<Received*>(param);
    if (!r || !buffer || status != 0) return;
    std::lock_guard<std::mutex> guard(r->lock);
    std::vector<int16_t> f(length / 2);
    std::memcpy(f.data(), buffer, f.size() * 2);
    r->frames.push_back(std::move(f));
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return frames.size();
  }
};

// Twenty-millisecond frames of a tone whose level and pitch change with the
// frame, so that each frame tells itself from the others.
inline std::vector<std::vector<int16_t>> ToneFrames(int count, int seed) {
  std::vector<std::vector<int16_t>> frames(count, std::vector<int16_t>(160));
  for (int f = 0; f < count; ++f) {
    for (int i = 0; i < 160; ++i) {
      const int v = ((i * (7 + f + seed)) % 64 - 32) * (200 + 97 * f + 31 * seed);
      frames[f][i] = int16_t(std::max(-32768, std::min(32767, v)));
    }
  }
  return frames;
}

inline std::vector<int16_t> MulawOfFrame(const std::vector<int16_t>& frame) {
  std::vector<int16_t> out(frame.size());
  for (size_t i = 0; i < frame.size(); ++i) {
    out[i] = halvo::test::g711ref::UlawDecoded(halvo::test::g711ref::UlawOfSample(frame[i]));
  }
  return out;
}

// How many delivered frames are, in order, the G.711 decode of sent frames
// (the first ones may be held back while the receiver checks the source); 0
// when any delivered non-silent frame is no such decode.
inline size_t MatchedInOrder(const std::vector<std::vector<int16_t>>& got,
                             const std::vector<std::vector<int16_t>>& sent) {
  std::vector<std::vector<int16_t>> want;
  for (const auto& f : sent) want.push_back(MulawOfFrame(f));
  size_t next = 0, matched = 0;
  for (const auto& g : got) {
    bool silent = true;
    for (int16_t s : g) silent = silent && s == 0;
    if (silent) continue;
    size_t k = next;
    while (k < want.size() && want[k] != g) ++k;
    if (k == want.size()) return 0;
    next = k + 1;
    ++matched;
  }
  return matched;
}

class MediaHost : public SwitchHost {
 protected:
  void ShapePopulation(parlowsim::PopulationConfig& p) override {
    p.ctiPorts = ports_;
    p.devicesInService = true;
    ASSERT_NO_FATAL_FAILURE(WriteMediaLibrarySettings());
    // The media library stays loaded in this process when the provider
    // goes, and with it the threads it starts once for the process: they
    // are started here, before the host notes the threads that were there.
    _RovIdoTraceSet(&MediaHost::Discard);
    ASSERT_TRUE(_TspApiInitDefault(&MediaHost::Discard));
    void* session = _RtpSessionOpen(nullptr);
    ASSERT_NE(session, nullptr);
    _RtpSessionClose(session);
    clock_->Advance(1100);
    ASSERT_TRUE(_TspApiClose());
  }
  void TearDown() override {
    CloseStreams();
    SwitchHost::TearDown();
    // The library stays loaded in this process after the provider went:
    // its trace sink is this test's again.
    _RovIdoTraceSet(&MediaHost::Discard);
  }
  static void Discard(int, const char*) {}

  // The channel id the line's device answers for "halvowave/in".
  uint32_t ChannelOf(DWORD line) {
    std::vector<uint8_t> buf(64);
    auto* id = reinterpret_cast<VARSTRING*>(buf.data());
    id->dwTotalSize = DWORD(buf.size());
    const HDRVLINE hd = LineHandle(line);
    const LONG r = host_->CallSync("TSPI_lineGetID", [&](const halvo::tapi::TspiTable& t) {
      return t.TSPI_lineGetID(hd, 0, nullptr, LINECALLSELECT_LINE, id, u"halvowave/in", nullptr);
    });
    if (r != 0 || id->dwStringSize != 4) return INVALID_CHANNEL;
    uint32_t v = 0;
    std::memcpy(&v, buf.data() + id->dwStringOffset, 4);
    return v;
  }
  static constexpr uint32_t INVALID_CHANNEL = 0xFFFFFFFF;

  // Negotiates the flags and version for the line's next open, then opens it.
  void OpenWith(DWORD line, DWORD flags) {
    DWORD ext = 0;
    ASSERT_EQ(host_->NegotiateExtVersion(line, flags | 0x70000, flags | 0xB0000, &ext), 0);
    ASSERT_EQ(host_->OpenLine(line), 0);
    const HDRVLINE hd = LineHandle(line);
    ASSERT_EQ(host_->CallSync("TSPI_lineSelectExtVersion",
                              [&](const halvo::tapi::TspiTable& t) { return t.TSPI_lineSelectExtVersion(hd, ext); }),
              0);
  }
  static constexpr DWORD kDelayedOpenFlag = 0x40000000;
  // A line device-specific request with the record as its block.
  AsyncCall Request(DWORD line, std::vector<DWORD> record, HDRVCALL call = nullptr) {
    const HDRVLINE hd = LineHandle(line);
    return host_->CallAsync("TSPI_lineDevSpecific", [&](const halvo::tapi::TspiTable& t, DRV_REQUESTID id) {
      return t.TSPI_lineDevSpecific(id, hd, 0, call, record.data(), DWORD(record.size() * 4));
    });
  }

  // Waits until the two channels send to each other's receive port.
  bool AwaitCrossed(uint32_t a, uint32_t b, ChannelView* va, ChannelView* vb) {
    return WaitUntil(
        [&] {
          return va->Read(a) && vb->Read(b) && va->SendsTo(vb->recvPort) && vb->SendsTo(va->recvPort);
        },
        std::chrono::seconds(20));
  }

  // Moves the test clock in timer steps. A sending stream's step puts its
  // packet in the receiving socket before the step ends; the receiving
  // stream's pool thread takes it in real time, and the next step (whose
  // receive tick hands it on) waits until every consumer's socket is empty.
  void Tick(int ms) {
    for (int t = 0; t < ms; t += 4) {
      clock_->Advance(4);
      ASSERT_TRUE(AwaitReceiveQueuesEmpty()) << "a consumer's stream left packets unread for a minute";
    }
  }
  bool AwaitReceiveQueuesEmpty() {
    const auto empty = [&] {
      for (const Consumer& c : consumers_)
        if (c.receive != nullptr && halvo::testing::UdpReceiveQueued(c.port) != 0) return false;
      return true;
    };
    // A starved pool thread may take long; a minute bounds a stream that stopped reading.
    return WaitUntil(empty, std::chrono::seconds(60));
  }

  // The consumer of one channel: a receiving stream on its receive port and
  // a sending stream to its far end, the formats its record names.
  struct Consumer {
    uint16_t port = 0;  // the receive stream's
    void* receive = nullptr;
    void* send = nullptr;
    std::vector<std::vector<uint8_t>> reads;
    // What was written: the stream reads it until it is sent or the stream closes.
    std::list<std::vector<std::vector<int16_t>>> written;
    Received got;
  };
  // "" when the consumer runs; else the step that failed and the library's error.
  // reads: the receive buffers queued, 20 ms each.
  std::string OpenConsumer(const ChannelView& v, Consumer* c, size_t reads = 150) {
    auto failed = [](const char* step) { return std::string(step) + " failed: " + std::to_string(_RtpGetLastError()); };
    if (!session_) {
      session_ = _RtpSessionOpen(nullptr);
      conn_ = session_ ? _RtpConnectionOpen(session_, nullptr) : nullptr;
      if (!conn_) return failed("session");
    }
    sRTPAddrInfo local = v.recvBlock;
    local.ai.ai_addr = local.addr;
    sRTPAddrInfo remote = v.remoteRecord;
    remote.ai.ai_addr = remote.addr;
    c->receive = _RtpStreamOpen(conn_, 1, &v.local, 20, &kPcm, 20, nullptr, &local);
    if (!c->receive) return failed("receive stream");
    c->port = v.recvPort;
    c->send = _RtpStreamOpen(conn_, 2, &v.remote, 20, &kPcm, 20, nullptr, &remote);
    if (!c->send) return failed("send stream");
    if (local.srtp.dwAlgId != 0 && !_RtpStreamCryptoSet(c->receive, &local.srtp)) return failed("receive keys");
    const sRTPAddrInfo& out = v.sendBlock;
    if (out.srtp.dwAlgId != 0 && !_RtpStreamCryptoSet(c->send, &out.srtp)) return failed("send keys");
    c->reads.assign(reads, std::vector<uint8_t>(320));
    for (auto& r : c->reads) {
      if (!_RtpStreamReadEx(c->receive, r.data(), 320, &c->got, &Received::Callback)) return failed("read");
    }
    if (!_RtpStreamStart(c->receive)) return failed("receive start");
    if (!_RtpStreamStart(c->send)) return failed("send start");
    return "";
  }
  // Writes frames into the sender and lets the clock run until the receiver
  // delivered enough of them; how many arrived as the decode of what was sent.
  size_t Carry(Consumer& from, Consumer& to, int seed) {
    const auto& frames = from.written.emplace_back(ToneFrames(40, seed));
    for (const auto& f : frames) {
      EXPECT_TRUE(_RtpStreamWriteEx(from.send, const_cast<int16_t*>(f.data()), 320, nullptr, nullptr));
    }
    // Bounded by real time, not by rounds: a loaded machine may take long.
    size_t matched = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (matched < 20 && std::chrono::steady_clock::now() < end) {
      Tick(40);
      std::lock_guard<std::mutex> guard(to.got.lock);
      matched = MatchedInOrder(to.got.frames, frames);
    }
    return matched;
  }
  // A consumer on each channel; frames from the first to the second and,
  // when bothWays, back (seed, seed + 1): "" when each way carried at least
  // 20 frames as the G.711 decode of what was written, else what fell short.
  std::string CarryBetween(const ChannelView& va, const ChannelView& vb, int seed, bool bothWays = true) {
    Consumer& ca = NewConsumer();
    Consumer& cb = NewConsumer();
    std::string failed = OpenConsumer(va, &ca);
    if (failed.empty()) failed = OpenConsumer(vb, &cb);
    size_t matched = 0;
    if (failed.empty() && (matched = Carry(ca, cb, seed)) < 20) failed = "A to B: " + std::to_string(matched) + " frames";
    if (failed.empty() && bothWays && (matched = Carry(cb, ca, seed + 1)) < 20)
      failed = "B to A: " + std::to_string(matched) + " frames";
    CloseStreams();
    return failed;
  }
  void CloseStreams() {
    for (Consumer& c : consumers_) {
      if (c.receive) _RtpStreamClose(c.receive);
      if (c.send) _RtpStreamClose(c.send);
      c.receive = c.send = nullptr;
    }
    if (session_) _RtpSessionClose(session_);
    session_ = nullptr;
    conn_ = nullptr;
    if (clock_) Tick(1100);  // the library's deferred deletions run
  }

  std::vector<uint32_t> ports_ = {0, 1};
  void* session_ = nullptr;
  void* conn_ = nullptr;
  // Kept until the fixture goes: a closed stream may still hand back buffers.
  std::list<Consumer> consumers_;
  Consumer& NewConsumer() { return consumers_.emplace_back(); }
};

}  // namespace mediatest
