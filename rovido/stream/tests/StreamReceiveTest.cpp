#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <set>

#include "codecs/tests/G711Reference.h"
#include "rovido/stream/tests/StreamFixture.h"
#include "rovido/timers/HighResTimer.h"

using namespace streamtest;
using namespace halvo::test::g711ref;

namespace {

// n bytes of A-law, different for each seed.
std::vector<uint8_t> AlawRamp(int seed, size_t n = 160) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((seed * 37 + static_cast<int>(i) * 11) & 0xFF);
  return p;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
  return std::vector<uint8_t>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + n));
}

class ReceiveTest : public StreamTest {
 protected:
  void StartReceiver() {
    stream = OpenReceiver();
    ASSERT_NE(stream, nullptr) << LastError();
    ASSERT_TRUE(_RtpStreamStart(stream)) << LastError();
    object = Object(stream);
    local = *_RtpStreamAddrLocalGet(stream);
    local.ai.ai_addr = local.addr;
  }
  // A receiver whose remote is the peer, started.
  void StartReceiverFrom(const Peer& remotePeer) {
    stream = OpenReceiver();
    ASSERT_NE(stream, nullptr) << LastError();
    sRTPAddrInfo remote = remotePeer.Record();
    ASSERT_TRUE(_RtpStreamAddrRemoteSet(stream, &remote));
    ASSERT_TRUE(_RtpStreamStart(stream)) << LastError();
    object = Object(stream);
    local = *_RtpStreamAddrLocalGet(stream);
    local.ai.ai_addr = local.addr;
  }
  void QueueReads(int n) {
    reads.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      reads[i].assign(320, 0);
      ASSERT_TRUE(_RtpStreamReadEx(stream, reads[i].data(), 320, reinterpret_cast<void*>(static_cast<intptr_t>(i + 1)),
                                   nullptr));
    }
  }
  // Sends packets and waits until the stream has queued the accepted ones.
  void Send(Peer& peer, const std::vector<std::vector<uint8_t>>& packets, uint64_t expectQueued) {
    for (const auto& p : packets) peer.SendTo(&local, p);
    ASSERT_TRUE(AwaitTrue([&] { return object->PacketsQueued() >= expectQueued; }))
        << object->PacketsQueued() << " of " << expectQueued;
  }
  // Hands packets seq first.. of n A-law bytes each (seed = seq) to the
  // receive path as if they came from one peer.
  void Inject(uint16_t first, int count, size_t n = 160) {
    for (int i = 0; i < count; ++i) {
      const auto seq = static_cast<uint16_t>(first + i);
      InjectOne(seq, seq * static_cast<uint32_t>(n), seq, n);
    }
  }
  // One packet of n A-law bytes of the given seed, from that peer.
  void InjectOne(uint16_t seq, uint32_t timestamp, int seed, size_t n = 160) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(4000);
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_storage source{};
    std::memcpy(&source, &from, sizeof from);
    const std::vector<uint8_t> p = RtpPacket(seq, timestamp, 11, AlawRamp(seed, n));
    object->InjectReceived(p.data(), static_cast<uint32_t>(p.size()), source, sizeof from);
  }
  void* stream = nullptr;
  RTP::clRtpStream* object = nullptr;
  sRTPAddrInfo local{};
  std::vector<std::vector<uint8_t>> reads;
};

}  // namespace

TEST_F(ReceiveTest, ProbationHoldsBackThreePacketsThenAudioIsDecodedSampleBySample) {
  StartReceiver();
  QueueReads(2);
  Peer peer;
  std::vector<std::vector<uint8_t>> packets;
  for (uint16_t i = 0; i < 5; ++i) packets.push_back(RtpPacket(static_cast<uint16_t>(500 + i), i * 160u, 42, AlawRamp(i)));
  Send(peer, packets, 2);
  EXPECT_EQ(object->PacketsQueued(), 2u);  // the first three were held back
  Tick(40);
  ASSERT_TRUE(deliveries.AwaitCount(2));
  EXPECT_EQ(deliveries.seen[0].data, AlawDecodedPcm(AlawRamp(3)));
  EXPECT_EQ(deliveries.seen[1].data, AlawDecodedPcm(AlawRamp(4)));
  EXPECT_EQ(deliveries.seen[0].param, reinterpret_cast<void*>(1));
}

TEST_F(ReceiveTest, GapReorderDuplicateAndWrapComeOutInSequenceOrder) {
  StartReceiver();
  Peer peer;
  std::vector<std::vector<uint8_t>> warmup;
  for (uint16_t s = 65530; s != 65534; ++s) warmup.push_back(RtpPacket(s, 0, 7, AlawRamp(s)));
  Send(peer, warmup, 1);  // 65533 accepted
  Tick(20);               // consumed (no reads: dropped one packet time)
  // 65535, 0 (wrap), a gap to 3, 2 reordered, 3 again, 4: the two behind
  // what was taken are counted and left out, so what plays is in sequence.
  const uint16_t order[] = {65535, 0, 3, 2, 3, 4};
  std::vector<std::vector<uint8_t>> packets;
  for (uint16_t s : order) packets.push_back(RtpPacket(s, 0, 7, AlawRamp(s)));
  Send(peer, packets, 5);
  ASSERT_TRUE(AwaitTrue([&] { return object->ReceiveDropsByCause().late == 2; }));
  EXPECT_EQ(object->Rtp().receive.source.cycles, 65536u);
  QueueReads(4);
  Tick(80);
  ASSERT_TRUE(deliveries.AwaitCount(4));
  const uint16_t played[] = {65535, 0, 3, 4};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(deliveries.seen[i].data, AlawDecodedPcm(AlawRamp(played[i]))) << i;
}

TEST_F(ReceiveTest, ClosingWithReadsOutstandingReturnsEachOnceWith995) {
  StartReceiver();
  QueueReads(3);
  ASSERT_TRUE(_RtpStreamClose(stream));
  ASSERT_TRUE(deliveries.AwaitCount(3));
  Tick(400);  // the deletion runs; nothing more comes
  EXPECT_EQ(deliveries.Count(), 3u);
  std::set<void*> params;
  for (auto& d : deliveries.seen) {
    EXPECT_EQ(d.status, 995u);
    params.insert(d.param);
  }
  EXPECT_EQ(params.size(), 3u);
  // Requests on the closed handle are refused.
  uint8_t buffer[320];
  EXPECT_FALSE(_RtpStreamReadEx(stream, buffer, sizeof buffer, nullptr, nullptr));
  EXPECT_EQ(LastError(), RTP_ERR_STREAM_HANDLE);
}

namespace {
// An application that reads each finished buffer again from its callback,
// switching between the two ways in: the endpoint callback with a parameter
// of its own, then the stream's data callback with none. A request that
// reused the record of the one before it shows any value it kept.
struct Rereader {
  struct Seen {
    bool endpoint;
    void* param;
    void* buffer;
    std::vector<uint8_t> data;
  };
  static inline std::mutex lock;
  static inline std::vector<Seen> seen;
  static inline uint8_t buffers[2][320];
  static void Record(bool endpoint, void* stream, uint32_t status, void* buffer, uint32_t length, void* param) {
    if (status != 0 || buffer == nullptr) return;
    size_t k = 0;
    {
      std::lock_guard<std::mutex> guard(lock);
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      seen.push_back({endpoint, param, buffer, std::vector<uint8_t>(bytes, bytes + length)});
      k = seen.size();
    }
    // Request k+1 (counting from 1) goes the endpoint way when k is odd.
    uint8_t* next = buffers[k % 2];
    if (k % 2 == 1) {
      _RtpStreamReadEx2(stream, next, 320, reinterpret_cast<void*>(static_cast<intptr_t>(100 + k)), nullptr,
                        &Endpoint);
    } else {
      _RtpStreamReadEx(stream, next, 320, nullptr, nullptr);
    }
  }
  static void Data(void* stream, uint32_t status, void* buffer, uint32_t length, void* param, bool) {
    Record(false, stream, status, buffer, length, param);
  }
  static void Endpoint(void*, void* stream, uint32_t status, void* buffer, uint32_t length, void* param, bool,
                       int32_t) {
    Record(true, stream, status, buffer, length, param);
  }
  static size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return seen.size();
  }
};
}  // namespace

TEST_F(ReceiveTest, ReadsQueuedAgainFromTheirCallbackCarryOnlyTheirOwnBufferParameterAndCallback) {
  Rereader::seen.clear();
  stream = _RtpStreamOpen(conn, 1, &kAlaw, 20, &kPcm, 20, &Rereader::Data, nullptr);
  ASSERT_NE(stream, nullptr) << LastError();
  ASSERT_TRUE(_RtpStreamStart(stream)) << LastError();
  object = Object(stream);
  local = *_RtpStreamAddrLocalGet(stream);
  local.ai.ai_addr = local.addr;
  ASSERT_TRUE(_RtpStreamReadEx(stream, Rereader::buffers[0], 320, reinterpret_cast<void*>(1), nullptr));
  constexpr int kPackets = 8;
  Peer peer;
  std::vector<std::vector<uint8_t>> packets;
  for (uint16_t i = 0; i < kPackets + 3; ++i) packets.push_back(RtpPacket(static_cast<uint16_t>(900 + i), i * 160u, 9, AlawRamp(i)));
  Send(peer, packets, kPackets);  // the first three are held back
  for (int t = 0; t < 4 * kPackets && Rereader::Count() < kPackets; ++t) Tick(20);
  ASSERT_EQ(Rereader::Count(), static_cast<size_t>(kPackets));
  for (size_t k = 1; k <= kPackets; ++k) {
    SCOPED_TRACE(k);
    const Rereader::Seen& d = Rereader::seen[k - 1];
    // Request k was queued by delivery k-1: the endpoint way when k-1 is odd.
    const bool endpoint = k > 1 && (k - 1) % 2 == 1;
    EXPECT_EQ(d.endpoint, endpoint);
    void* param = k == 1 ? reinterpret_cast<void*>(1)
                         : endpoint ? reinterpret_cast<void*>(static_cast<intptr_t>(100 + k - 1)) : nullptr;
    EXPECT_EQ(d.param, param);
    EXPECT_EQ(d.buffer, static_cast<void*>(Rereader::buffers[k == 1 ? 0 : (k - 1) % 2]));
    EXPECT_EQ(d.data, AlawDecodedPcm(AlawRamp(static_cast<int>(k + 2))));  // in arrival order
  }
  ASSERT_TRUE(_RtpStreamClose(stream));
}

TEST_F(ReceiveTest, SynchronousReadReturnsWhatArrivedWhenTheStreamCloses) {
  StartReceiver();
  Peer peer;
  std::vector<std::vector<uint8_t>> packets;
  for (uint16_t i = 0; i < 5; ++i) packets.push_back(RtpPacket(static_cast<uint16_t>(10 + i), 0, 1, AlawRamp(i)));
  Send(peer, packets, 2);
  std::atomic<uint32_t> got{0xFFFFFFFF};
  std::vector<uint8_t> buffer(480 * 2);
  std::thread reader([&] { got = _RtpStreamRead(stream, buffer.data(), 960); });
  // Two packet times deliver 640 bytes; the third read waits until the close.
  ASSERT_TRUE(AwaitTrue([&] {
    std::lock_guard<clThreadSync> guard(object->Lock());
    return object->Destination().GetFirst(false) != nullptr;
  }));
  Tick(40);
  ASSERT_TRUE(AwaitTrue([&] {
    std::lock_guard<clThreadSync> guard(object->Lock());
    auto* pending = object->Destination().GetFirst(false);
    return pending != nullptr && pending->data.len == 320;
  }));
  _RtpStreamClose(stream);
  reader.join();
  EXPECT_EQ(got.load(), 640u);
  std::vector<uint8_t> expected = AlawDecodedPcm(AlawRamp(3));
  std::vector<uint8_t> fourth = AlawDecodedPcm(AlawRamp(4));
  expected.insert(expected.end(), fourth.begin(), fourth.end());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
}

TEST_F(ReceiveTest, PacketsFromAnotherSourceThanTheRemoteAreDropped) {
  Peer expected("127.0.0.1");
  Peer stranger("127.0.0.2");
  StartReceiverFrom(expected);
  for (uint16_t i = 0; i < 6; ++i) stranger.SendTo(&local, RtpPacket(i, 0, 9, AlawRamp(i)));
  ASSERT_TRUE(AwaitTrue([&] { return object->SourceRejects() >= 6; }));
  EXPECT_EQ(object->PacketsQueued(), 0u);
  std::vector<std::vector<uint8_t>> good;
  for (uint16_t i = 0; i < 5; ++i) good.push_back(RtpPacket(static_cast<uint16_t>(100 + i), 0, 9, AlawRamp(i)));
  Send(expected, good, 2);
}

TEST_F(ReceiveTest, FloodAtTenTimesRealTimeKeepsMemoryBoundedAndTheStreamRunning) {
  StartReceiver();
  Peer peer("127.0.0.1");
  sockaddr_storage from{};
  socklen_t fromLength = sizeof(sockaddr_in);
  getsockname(peer.Fd(), reinterpret_cast<sockaddr*>(&from), &fromLength);
  uint16_t seq = 1;
  // Ten seconds of 20 ms packet times, ten packets in each, plus hostile ones.
  std::vector<uint8_t> oversized(4000, 0x80);
  std::vector<uint8_t> truncated = {0x80, 0x08, 0x00};
  for (int tick = 0; tick < 500; ++tick) {
    for (int k = 0; k < 10; ++k, ++seq) {
      std::vector<uint8_t> p = RtpPacket(seq, seq * 160u, 3, AlawRamp(seq));
      object->InjectReceived(p.data(), static_cast<uint32_t>(p.size()), from, fromLength);
    }
    object->InjectReceived(oversized.data(), static_cast<uint32_t>(oversized.size()), from, fromLength);
    object->InjectReceived(truncated.data(), static_cast<uint32_t>(truncated.size()), from, fromLength);
    Tick(20);
  }
  EXPECT_LE(object->BuffersAllocated(), RTP::clRtpStream::kMaxQueuedPackets + 4);
  EXPECT_GT(object->ReceiveDrops(), 4000u);
  EXPECT_TRUE(_RtpStreamStarted(stream));
  // Still receiving from the network afterwards, oversized datagrams included.
  peer.SendTo(&local, std::vector<uint8_t>(3000, 0x80));
  const uint64_t before = object->PacketsQueued();
  Send(peer, {RtpPacket(seq, 0, 3, AlawRamp(1)), RtpPacket(static_cast<uint16_t>(seq + 1), 0, 3, AlawRamp(2))},
       before + 2);
}

TEST_F(ReceiveTest, NoDataForThreePacketTimesInjectsSilence) {
  _RtpGlobalsEnableMissedRtpInPacketsCheck(true);
  StartReceiver();
  // 20 + 20 x 200 / 100 = 60 ms without packets: one packet time of A-law
  // silence is queued as if received, and the next read gets it.
  Tick(56);
  QueueReads(1);
  Tick(12);
  ASSERT_TRUE(deliveries.AwaitCount(1));
  EXPECT_EQ(deliveries.seen[0].status, 0u);
  EXPECT_EQ(deliveries.seen[0].data, AlawDecodedPcm(std::vector<uint8_t>(160, 0xD5)));
}

TEST_F(ReceiveTest, OpenedStreamBuffersPacketsUntilItsPumpStarts) {
  stream = OpenReceiver();
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(_RtpStreamOpenAndBuffer(stream));
  EXPECT_TRUE(_RtpStreamOpened(stream));
  EXPECT_FALSE(_RtpStreamStarted(stream));
  object = Object(stream);
  local = *_RtpStreamAddrLocalGet(stream);
  local.ai.ai_addr = local.addr;
  QueueReads(2);
  Peer peer;
  std::vector<std::vector<uint8_t>> packets;
  for (uint16_t i = 0; i < 5; ++i) packets.push_back(RtpPacket(static_cast<uint16_t>(70 + i), 0, 5, AlawRamp(i)));
  Send(peer, packets, 2);
  Tick(100);  // no pump yet: the packets wait
  EXPECT_EQ(deliveries.Count(), 0u);
  ASSERT_TRUE(_RtpStartStream(stream));
  Tick(40);
  ASSERT_TRUE(deliveries.AwaitCount(2));
  EXPECT_EQ(deliveries.seen[0].data, AlawDecodedPcm(AlawRamp(3)));
  EXPECT_EQ(deliveries.seen[1].data, AlawDecodedPcm(AlawRamp(4)));
}

TEST_F(ReceiveTest, ClosingTheLibraryWhileAnotherThreadClosesStreamsDoesNotDeadlock) {
  std::vector<void*> streams;
  for (int i = 0; i < 6; ++i) {
    void* s = OpenReceiver();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(_RtpStreamStart(s));
    streams.push_back(s);
  }
  // Without running timers deletions fall back to the pool: that path is
  // exercised here (the clock moving while the close stops the timers has a
  // test of its own).
  RtpTimersStop();
  std::atomic<bool> go{false};
  std::thread closer([&] {
    while (!go) std::this_thread::yield();
    for (void* s : streams) _RtpStreamClose(s);
    _RtpConnectionClose(conn);
  });
  std::atomic<bool> libraryClosed{false};
  go = true;
  std::thread library([&] {
    _RovIdoClose();
    libraryClosed = true;
  });
  // The engine's close runs the deferred deletions itself, without the
  // library lock and without waiting on the clock; the closer gets through.
  closer.join();
  library.join();
  EXPECT_TRUE(libraryClosed.load());
  halvo::ProcessThreadPool().Drain();
  session = nullptr;  // closed with the library
  conn = nullptr;
}

TEST_F(ReceiveTest, SilenceFillsNeverPushAudioOutOfAFullQueue) {
  _RtpGlobalsEnableMissedRtpInPacketsCheck(true);
  stream = OpenReceiver();
  ASSERT_NE(stream, nullptr);
  object = Object(stream);
  // The pump takes a second of audio once a second, so the queue fills up
  // between its ticks while the no-data check looks every 20 ms.
  object->SetPacketMs(false, 1000);
  ASSERT_TRUE(_RtpStreamStart(stream));
  Tick(8);  // its first tick, with nothing queued
  Inject(100, 3 + RTP::clRtpStream::kMaxQueuedPackets);  // three held back on probation
  ASSERT_EQ(object->PacketsQueued(), RTP::clRtpStream::kMaxQueuedPackets);
  Tick(200);  // three no-data times: a fill each, with no room for it
  EXPECT_EQ(object->ReceiveDrops(), 0u);
  QueueReads(static_cast<int>(RTP::clRtpStream::kMaxQueuedPackets));
  Tick(1000);
  ASSERT_TRUE(deliveries.AwaitCount(RTP::clRtpStream::kMaxQueuedPackets));
  for (unsigned i = 0; i < RTP::clRtpStream::kMaxQueuedPackets; ++i)
    EXPECT_EQ(deliveries.seen[i].data, AlawDecodedPcm(AlawRamp(103 + static_cast<int>(i), 160))) << i;
  EXPECT_EQ(object->ReceiveDrops(), 0u);
}

TEST_F(ReceiveTest, AFullQueueKeepsThePacketThePumpIsHalfwayThrough) {
  stream = OpenReceiver(kAlaw, 40);
  ASSERT_NE(stream, nullptr);
  object = Object(stream);
  object->SetPacketMs(false, 20);  // 20 ms reads of 40 ms packets
  ASSERT_TRUE(_RtpStreamStart(stream));
  Inject(200, 4, 320);  // 203 is the first accepted
  QueueReads(1);
  Tick(20);
  ASSERT_TRUE(deliveries.AwaitCount(1));
  EXPECT_EQ(deliveries.seen[0].data, AlawDecodedPcm(Slice(AlawRamp(203, 320), 0, 160)));
  // 203 (half read) and 15 more fill the queue; the 17th pushes out 204,
  // the oldest the pump has not begun, and the read hears the rest of 203.
  Inject(204, static_cast<int>(RTP::clRtpStream::kMaxQueuedPackets), 320);
  EXPECT_EQ(object->ReceiveDrops(), 1u);
  EXPECT_EQ(object->ReceiveDropsByCause().queueBound, 1u);
  QueueReads(2);
  Tick(40);
  ASSERT_TRUE(deliveries.AwaitCount(3));
  EXPECT_EQ(deliveries.seen[1].data, AlawDecodedPcm(Slice(AlawRamp(203, 320), 160, 160)));
  EXPECT_EQ(deliveries.seen[2].data, AlawDecodedPcm(Slice(AlawRamp(205, 320), 0, 160)));
}

TEST_F(ReceiveTest, AudioNoReadTakesCountsAsDroppedAndSilenceFillsDoNot) {
  _RtpGlobalsEnableMissedRtpInPacketsCheck(true);
  StartReceiver();
  Inject(300, 5);  // 303 and 304 accepted
  Tick(40);        // no reads: both packet times go unheard
  EXPECT_EQ(object->ReceiveDrops(), 2u);
  EXPECT_EQ(object->ReceiveDropsByCause().unread, 2u);
  Tick(200);  // no data: silence fills, skipped too, are no loss
  EXPECT_EQ(object->ReceiveDrops(), 2u);
  QueueReads(2);
  Inject(305, 1);
  Tick(40);  // a fill may still be ahead of it
  ASSERT_TRUE(deliveries.AwaitCount(2));
  const std::vector<uint8_t> heard = AlawDecodedPcm(AlawRamp(305));
  EXPECT_TRUE(deliveries.seen[0].data == heard || deliveries.seen[1].data == heard);
  EXPECT_EQ(object->ReceiveDrops(), 2u);
}

// Datagrams the system drops on the stream's socket while its buffer is full
// are lost audio: the stream's drop count (what the interface reports) takes
// them in once the next datagram shows them. The flood comes from a stranger,
// so the stream's own checks count each datagram that reaches it as a
// reject, never as a drop: rejects plus drops is every datagram sent.
TEST_F(ReceiveTest, DatagramsTheSystemDropsOnAFullSocketCountAsDropped) {
  Peer expected("127.0.0.1");
  Peer stranger("127.0.0.2");
  StartReceiverFrom(expected);
  const int fd = static_cast<int>(local.sock);
  const int small = 1;  // the system's least
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  constexpr int kFlood = 64;
  {
    // The stream's lock held: the first datagram's completion waits for it
    // and nothing more is read from the socket meanwhile.
    std::lock_guard<clThreadSync> hold(object->Lock());
    for (uint16_t i = 0; i < kFlood; ++i) stranger.SendTo(&local, RtpPacket(i, 0, 9, AlawRamp(i)));
  }
  // Once the socket is read empty, one more datagram carries the count.
  ASSERT_TRUE(AwaitTrue([&] {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }));
  stranger.SendTo(&local, RtpPacket(kFlood, 0, 9, AlawRamp(kFlood)));
  ASSERT_TRUE(AwaitTrue([&] { return object->SourceRejects() + object->ReceiveDrops() == kFlood + 1; }))
      << object->SourceRejects() << " rejected, " << object->ReceiveDrops() << " dropped";
  EXPECT_GT(object->ReceiveDrops(), 0u);
  EXPECT_EQ(object->ReceiveDropsByCause().socket, object->ReceiveDrops());
  EXPECT_EQ(object->PacketsQueued(), 0u);
}

namespace {

// Ten packets from sequence number 1000, some lost on the way; with a
// restart, ten more from 40000 (a jump the check takes only once the next
// packet follows it).
struct SequenceLossCase {
  const char* name;
  std::set<int> lost;  // packets (by the order sent) that never arrive
  bool restart;
  uint64_t refused;    // packets the sequence check refuses once the source is proved
};

class SequenceLossTest : public ReceiveTest, public ::testing::WithParamInterface<SequenceLossCase> {};

}  // namespace

// A loss among a stream's first packets restarts the probation of the
// sequence check, and a sender that restarts its numbering loses the packet
// of its jump. The three packets that prove the source may be held back;
// every later packet is played or counted as dropped, or was lost on the way.
TEST_P(SequenceLossTest, EveryPacketAfterTheFirstThreeIsPlayedOrCountedAsDropped) {
  const SequenceLossCase& c = GetParam();
  StartReceiver();
  QueueReads(60);
  std::vector<uint16_t> sent;
  for (uint16_t i = 0; i < 10; ++i) sent.push_back(static_cast<uint16_t>(1000 + i));
  if (c.restart)
    for (uint16_t i = 0; i < 10; ++i) sent.push_back(static_cast<uint16_t>(40000 + i));
  // One packet a packet time, each told apart by its audio (seeded by its place).
  for (size_t i = 0; i < sent.size(); ++i) {
    if (c.lost.count(static_cast<int>(i)) == 0) InjectOne(sent[i], static_cast<uint32_t>(i * 160), static_cast<int>(i));
    Tick(20);
  }
  Tick(100);
  std::vector<int> played;
  {
    std::lock_guard<std::mutex> guard(deliveries.lock);
    for (const auto& d : deliveries.seen)
      for (size_t i = 0; i < sent.size(); ++i)
        if (d.data == AlawDecodedPcm(AlawRamp(static_cast<int>(i)))) played.push_back(static_cast<int>(i));
  }
  ASSERT_TRUE(std::is_sorted(played.begin(), played.end())) << c.name;
  EXPECT_EQ(object->ReceiveDrops(), c.refused) << c.name;
  EXPECT_EQ(object->ReceiveDropsByCause().sequence, c.refused) << c.name;
  EXPECT_EQ(played.size() + object->ReceiveDrops() + c.lost.size(), sent.size() - 3) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    LossesAmongTheFirstPackets, SequenceLossTest,
    ::testing::Values(SequenceLossCase{"FirstLost", {0}, false, 0}, SequenceLossCase{"SecondLost", {1}, false, 0},
                      SequenceLossCase{"ThirdLost", {2}, false, 1}, SequenceLossCase{"FourthLost", {3}, false, 2},
                      SequenceLossCase{"FifthLost", {4}, false, 0},
                      SequenceLossCase{"SecondAndFourthLost", {1, 3}, false, 1},
                      SequenceLossCase{"SenderRestarts", {}, true, 1}),
    [](const ::testing::TestParamInfo<SequenceLossCase>& info) { return info.param.name; });

namespace {

using DropCount = std::atomic<uint64_t> RTP::ReceiveDropCounts::*;

// One datagram, after the source has proved itself (from port 4000, with no
// key) unless the stream has a key, that the stream lets go.
struct DiscardCase {
  const char* name;
  bool keyed;         // the stream expects SRTP
  bool stopped;       // the stream is stopped before the datagram comes
  uint8_t firstByte;  // version, padding, extension and CSRC count
  uint8_t payloadType;
  size_t payloadBytes;
  uint16_t port;      // the datagram's source port
  DropCount counted;
};

class DiscardTest : public ReceiveTest, public ::testing::WithParamInterface<DiscardCase> {};

}  // namespace

TEST_P(DiscardTest, EachDiscardedDatagramIsCountedOnceByWhereItWasLetGo) {
  const DiscardCase& c = GetParam();
  stream = OpenReceiver();
  ASSERT_NE(stream, nullptr);
  sRTPInfo2 key{};
  key.dwAlgId = 1;
  key.wKeyLength = 16;
  key.wSaltLength = 14;
  if (c.keyed) {
    ASSERT_TRUE(_RtpStreamCryptoSet(stream, &key));
  }
  ASSERT_TRUE(_RtpStreamStart(stream));
  object = Object(stream);
  if (!c.keyed) Inject(700, 3);
  ASSERT_EQ(object->ReceiveDropsByCause().foreign + object->ReceiveDropsByCause().header, 0u);
  if (c.stopped) _RtpStreamStop(stream);
  std::vector<uint8_t> p = RtpPacket(703, 703 * 160, 11, AlawRamp(703, c.payloadBytes), c.payloadType);
  p[0] = c.firstByte;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(c.port);
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_storage source{};
  std::memcpy(&source, &from, sizeof from);
  object->InjectReceived(p.data(), static_cast<uint32_t>(p.size()), source, sizeof from);
  for (const RTP::ReceiveDropCause& cause : RTP::kReceiveDropCauses)
    EXPECT_EQ((object->ReceiveDropsByCause().*cause.count).load(), cause.count == c.counted ? 1u : 0u)
        << c.name << ": " << cause.name;
  EXPECT_EQ(object->ReceiveDrops(), 0u) << "none of them is lost audio";
  EXPECT_EQ(object->PacketsQueued(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    WhereTheReceivePathLetsGo, DiscardTest,
    ::testing::Values(
        DiscardCase{"AnotherSource", false, false, 0x80, 8, 160, 4001, &RTP::ReceiveDropCounts::foreign},
        DiscardCase{"VersionOne", false, false, 0x40, 8, 160, 4000, &RTP::ReceiveDropCounts::header},
        DiscardCase{"DynamicPayloadType", false, false, 0x80, 96, 160, 4000, &RTP::ReceiveDropCounts::header},
        DiscardCase{"CsrcListPastTheEnd", false, false, 0x8F, 8, 20, 4000, &RTP::ReceiveDropCounts::header},
        DiscardCase{"NotProtected", true, false, 0x80, 8, 160, 4000, &RTP::ReceiveDropCounts::unprotect},
        DiscardCase{"StreamStopped", false, true, 0x80, 8, 160, 4000, &RTP::ReceiveDropCounts::inactive}),
    [](const ::testing::TestParamInfo<DiscardCase>& info) { return info.param.name; });

// The pool held the stream's tick up (its lock was busy) for n packet
// times: its next run moves all n waiting packets, in order, and the
// stream is back on its schedule after it (the next period moves one).
TEST_F(ReceiveTest, ATickHeldBackSeveralPeriodsDeliversEveryDuePacketAtOnce) {
  constexpr int kHeld = 8;
  StartReceiver();
  Tick(20);                // its first turn, with nothing queued
  Inject(400, 3 + kHeld);  // three held back on probation
  QueueReads(kHeld + 1);
  {
    std::lock_guard<clThreadSync> hold(object->Lock());
    for (int t = 0; t < kHeld * 20; t += 4) clock->Advance(4);
  }
  halvo::ProcessThreadPool().Drain();
  ASSERT_TRUE(deliveries.AwaitCount(kHeld));
  EXPECT_EQ(deliveries.Count(), static_cast<size_t>(kHeld));
  for (int i = 0; i < kHeld; ++i) EXPECT_EQ(deliveries.seen[i].data, AlawDecodedPcm(AlawRamp(403 + i))) << i;
  EXPECT_EQ(object->ReceiveDrops(), 0u);
  Inject(403 + kHeld, 1);
  Tick(20);
  ASSERT_TRUE(deliveries.AwaitCount(kHeld + 1));
  EXPECT_EQ(deliveries.seen[kHeld].data, AlawDecodedPcm(AlawRamp(403 + kHeld)));
  EXPECT_EQ(deliveries.Count(), static_cast<size_t>(kHeld + 1));
}

// Packet times a late run found no packet for (they waited behind it) are
// made good by the next run once the packets are there, not one a period.
TEST_F(ReceiveTest, PacketTimesALateTickHadNoPacketForAreMadeGoodWhenThePacketsCome) {
  constexpr int kHeld = 5;
  StartReceiver();
  Inject(500, 3);  // probation
  Tick(20);
  QueueReads(kHeld + 1);
  {
    std::lock_guard<clThreadSync> hold(object->Lock());
    for (int t = 0; t < kHeld * 20; t += 4) clock->Advance(4);
  }
  halvo::ProcessThreadPool().Drain();
  ASSERT_TRUE(deliveries.AwaitCount(1));  // its own packet time: silence
  EXPECT_EQ(deliveries.Count(), 1u);
  Inject(503, kHeld);
  Tick(20);
  ASSERT_TRUE(deliveries.AwaitCount(1 + kHeld));
  EXPECT_EQ(deliveries.Count(), static_cast<size_t>(1 + kHeld));
  for (int i = 0; i < kHeld; ++i) EXPECT_EQ(deliveries.seen[1 + i].data, AlawDecodedPcm(AlawRamp(503 + i))) << i;
  EXPECT_EQ(object->ReceiveDrops(), 0u);
}

// A turn the pool held back half the queue bound's packet times (160 ms)
// or more sends the next one to the pool ahead of its other work, as a
// sending stream's go; a turn on time sends the next back behind the socket
// reports.
TEST_F(ReceiveTest, ATurnHeldBackHalfTheQueueBoundSendsTheNextAheadOfTheOtherWork) {
  StartReceiver();
  Inject(600, 3);  // probation
  QueueReads(8);
  // Steps the clock until the stream's turn has run: on time, at the step it
  // was due, so the next is due 16 to 20 ms later.
  const auto nextTurn = [&] {
    const uint32_t before = object->TickCount();
    for (int t = 0; t < 40 && object->TickCount() == before; t += 4) Tick(4);
    ASSERT_NE(object->TickCount(), before);
  };
  const auto holdTurn = [&](int heldMs) {
    const uint32_t before = object->TickCount();
    {
      std::lock_guard<clThreadSync> hold(object->Lock());
      for (int t = 0; t < heldMs; t += 4) clock->Advance(4);
    }
    halvo::ProcessThreadPool().Drain();
    ASSERT_EQ(object->TickCount(), before + 1) << "held " << heldMs << " ms";
  };
  nextTurn();
  EXPECT_FALSE(object->PumpRunsFirst());
  const struct {
    int heldMs;  // the stream's lock held (its next turn waiting) while the clock moves
    bool runsFirst;
  } cases[] = {{24, false}, {200, true}, {140, false}, {400, true}, {900, true}};
  for (const auto& c : cases) {
    holdTurn(c.heldMs);
    EXPECT_EQ(object->PumpRunsFirst(), c.runsFirst) << "held " << c.heldMs << " ms";
    nextTurn();  // the late turn moved every packet time that passed: this one is on time
    EXPECT_FALSE(object->PumpRunsFirst()) << "on time after a hold of " << c.heldMs << " ms";
  }
  // Past a second the schedule moves a packet time a turn, a turn a tick:
  // each of those turns is late, and goes ahead, until one is on time.
  holdTurn(1500);
  int lateTurns = 0;
  while (object->PumpRunsFirst() && lateTurns < 1000) {
    nextTurn();
    ++lateTurns;
  }
  EXPECT_GT(lateTurns, 1);
  EXPECT_FALSE(object->PumpRunsFirst());
  EXPECT_EQ(object->ReceiveDrops(), 0u);
}

// An application that queues each finished read again from its callback.
void RecordAndReadAgain(void* stream, uint32_t status, void* buffer, uint32_t length, void* param, bool silence) {
  Deliveries::Callback(stream, status, buffer, length, param, silence);
  if (status == 0 && buffer != nullptr) _RtpStreamReadEx(stream, buffer, 320, param, &RecordAndReadAgain);
}

// A late turn finishes every read the application had queued and hands
// them back after it lets the stream go. The stream's next turn, due and
// handed to the pool while the application is still busy with the first of
// them, runs once they are back and queued again: the packet waiting for it
// is moved, not skipped as unread, and each read comes back once a turn.
TEST_F(ReceiveTest, ATurnDueWhileTheReadsOfALateTurnAreBeingHandedBackFindsThemQueuedAgain) {
  constexpr int kHeld = 4;
  StartReceiver();
  Tick(20);
  Inject(600, 3 + kHeld + 1);  // three on probation, one more than the reads
  reads.assign(kHeld, std::vector<uint8_t>(320));
  for (int i = 0; i < kHeld; ++i)
    ASSERT_TRUE(_RtpStreamReadEx(stream, reads[i].data(), 320, nullptr, &RecordAndReadAgain));
  const auto ticks = [&] {
    std::lock_guard<clThreadSync> hold(object->Lock());
    return object->TickCount();
  };
  const uint32_t before = ticks();
  {
    // The application's callback waits for this lock.
    std::unique_lock<std::mutex> busy(deliveries.lock);
    {
      std::lock_guard<clThreadSync> hold(object->Lock());
      for (int t = 0; t < kHeld * 20; t += 4) clock->Advance(4);
    }
    ASSERT_TRUE(AwaitTrue([&] { return ticks() == before + 1; }));
    // The late turn moved the schedule on: its next turn is due within one
    // packet time, so within these two.
    for (int t = 0; t < 40; t += 4) clock->Advance(4);
  }
  ASSERT_TRUE(deliveries.AwaitCount(kHeld + 1));
  ASSERT_TRUE(AwaitTrue([&] { return ticks() >= before + 2; }));
  halvo::ProcessThreadPool().Drain();
  EXPECT_EQ(deliveries.Count(), static_cast<size_t>(kHeld + 1));
  for (int i = 0; i <= kHeld; ++i) EXPECT_EQ(deliveries.seen[i].data, AlawDecodedPcm(AlawRamp(603 + i))) << i;
  EXPECT_EQ(object->ReceiveDrops(), 0u);
}
