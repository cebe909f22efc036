// A receiving stream beside hostile traffic from the far end's own address
// (random datagrams, malformed headers, broken tags, replays and packets of
// another source) and behind a relay that loses packets. The genuine stream
// must come back once per packet, in order, with what was let go counted by
// why and what never came counted as missed.
#include <deque>
#include <map>
#include <random>

#include "codecs/tests/G711Reference.h"
#include "platform/registry/Registry.h"
#include "rovido/perf/PerfMon.h"
#include "rovido/perf/RtpPerf.h"
#include "rovido/stream/tests/StreamFixture.h"

using namespace streamtest;
using namespace halvo::test::g711ref;

namespace {

constexpr size_t kPayload = 160;  // 20 ms of A-law

// A payload that tells the packet it came in: its sequence number in the first two bytes.
std::vector<uint8_t> Marked(uint16_t seq) {
  std::vector<uint8_t> p(kPayload);
  for (size_t i = 0; i < kPayload; ++i) p[i] = static_cast<uint8_t>((seq * 37 + static_cast<int>(i) * 11) & 0xFF);
  p[0] = static_cast<uint8_t>(seq >> 8);
  p[1] = static_cast<uint8_t>(seq & 0xFF);
  return p;
}

sRTPInfo2 Key() {
  sRTPInfo2 k{};
  k.dwAlgId = 1;
  k.wKeyLength = 16;
  k.wSaltLength = 14;
  for (int i = 0; i < 16; ++i) k.key[i] = static_cast<uint8_t>(0x41 + 3 * i);
  for (int i = 0; i < 14; ++i) k.salt[i] = static_cast<uint8_t>(0x90 ^ i);
  return k;
}

// The far end's sender: RTP packets of one SSRC in sequence, protected when keyed.
class FarSender {
 public:
  explicit FarSender(const sRTPInfo2* key) {
    if (key != nullptr) {
      crypto_.SetInfo(*key);
      keyed_ = crypto_.CreateSrtpSession(2) == 0;
    }
  }
  bool Ready() const { return keyed_ || !crypto_.Wanted(); }
  std::vector<uint8_t> Next() {
    const auto seq = static_cast<uint16_t>(rtp_.sequence);
    std::vector<uint8_t> p(kPayload + 64);
    const std::vector<uint8_t> payload = Marked(seq);
    std::memcpy(p.data(), payload.data(), kPayload);
    uint32_t n = rtp_.BuildRtpHeader(p.data(), kPayload, 6);
    rtp_.UpdateRtpTimeStamp(kPayload);
    if (keyed_) crypto_.Protect(p.data(), &n, static_cast<uint32_t>(p.size()));
    p.resize(n);
    return p;
  }
  uint16_t NextSequence() const { return static_cast<uint16_t>(rtp_.sequence); }
  uint32_t Ssrc() const { return rtp_.ssrc; }

 private:
  RTP::clRtp rtp_;
  RTP::clRtpCrypto crypto_;
  bool keyed_ = false;
};

class FloodTest : public StreamTest {
 protected:
  // A receiver of A-law whose remote is the genuine peer, started.
  void StartReceiverFrom(const Peer& remotePeer, const sRTPInfo2* key) {
    stream = OpenReceiver();
    ASSERT_NE(stream, nullptr) << LastError();
    if (key != nullptr) {
      ASSERT_TRUE(_RtpStreamCryptoSet(stream, key));
    }
    sRTPAddrInfo remote = remotePeer.Record();
    ASSERT_TRUE(_RtpStreamAddrRemoteSet(stream, &remote));
    ASSERT_TRUE(_RtpStreamStart(stream)) << LastError();
    object = Object(stream);
    local = *_RtpStreamAddrLocalGet(stream);
    local.ai.ai_addr = local.addr;
  }
  void QueueReads(int n) {
    for (int i = 0; i < n; ++i) {
      reads.emplace_back(2 * kPayload, 0);
      ASSERT_TRUE(_RtpStreamReadEx(stream, reads.back().data(), 2 * kPayload, nullptr, nullptr));
    }
  }
  // Every datagram the stream has taken from its socket, as the receive path counted it.
  uint64_t Handled() const {
    const RTP::ReceiveDropCounts& d = object->ReceiveDropsByCause();
    return object->PacketsQueued() + d.foreign + d.ssrc + d.late + d.unprotect + d.header + d.sequence + d.inactive + held;
  }
  std::string Causes() const {
    std::string out = "queued " + std::to_string(object->PacketsQueued());
    for (const RTP::ReceiveDropCause& c : RTP::kReceiveDropCauses)
      out += std::string(" ") + c.name + " " + std::to_string((object->ReceiveDropsByCause().*c.count).load());
    return out;
  }
  // The sequence numbers of the deliveries, from the mark in their audio;
  // -1 for a silent one, -2 for one that is neither silence nor the decode
  // of a genuine packet.
  std::vector<int> DeliveredSequence() {
    std::map<int16_t, int> code;  // every A-law code decodes to a value of its own
    for (int c = 0; c < 256; ++c) code[AlawDecoded(static_cast<uint8_t>(c))] = c;
    std::lock_guard<std::mutex> guard(deliveries.lock);
    std::vector<int> out;
    for (const auto& one : deliveries.seen) {
      int seq = -1;
      if (one.data.size() == 2 * kPayload) {
        int16_t s0 = 0, s1 = 0;
        std::memcpy(&s0, &one.data[0], 2);
        std::memcpy(&s1, &one.data[2], 2);
        const auto mark = static_cast<uint16_t>((code[s0] << 8) | code[s1]);
        if (one.data == AlawDecodedPcm(Marked(mark))) seq = mark;
      }
      if (seq < 0) {
        seq = -1;
        for (size_t i = 2; i + 1 < one.data.size() && seq == -1; i += 2)
          if (one.data[i] != one.data[0] || one.data[i + 1] != one.data[1]) seq = -2;
      }
      out.push_back(seq);
    }
    return out;
  }
  void* stream = nullptr;
  RTP::clRtpStream* object = nullptr;
  sRTPAddrInfo local{};
  std::deque<std::vector<uint8_t>> reads;
  uint64_t held = 0;  // genuine packets held back while the source is proved (not counted as queued)
};

}  // namespace

// A genuine protected stream, each of whose packets comes with a burst of
// hostile datagrams from the far end's address (another port): random
// bytes, a header of version 1, a three-byte stub, the genuine packet with a
// broken tag (ahead of it), and replays of the genuine packets one and five
// back. The stream plays each genuine packet once, in order, and counts
// every hostile datagram as failing the protection check.
TEST_F(FloodTest, GenuineSrtpPacketsComeBackOnceEachInOrderBesideAHostileFlood) {
  const sRTPInfo2 key = Key();
  Peer genuine("127.0.0.1");
  Peer hostile("127.0.0.1");
  StartReceiverFrom(genuine, &key);
  FarSender sender(&key);
  ASSERT_TRUE(sender.Ready());
  std::mt19937 random(56);
  const uint16_t first = sender.NextSequence();
  constexpr int kRounds = 60, kPerRound = 4;
  std::vector<std::vector<uint8_t>> sent;
  uint64_t hostileSent = 0;
  for (int round = 0; round < kRounds; ++round) {
    QueueReads(kPerRound);
    for (int k = 0; k < kPerRound; ++k) {
      std::vector<uint8_t> p = sender.Next();
      std::vector<uint8_t> badTag = p;
      badTag.back() ^= 0x5A;
      std::vector<uint8_t> noise(p.size());
      for (auto& b : noise) b = static_cast<uint8_t>(random());
      noise[0] = 0x80;  // passes as RTP of version 2
      noise[1] = 8;
      std::vector<uint8_t> versionOne = p;
      versionOne[0] = 0x40;
      hostile.SendTo(&local, badTag);
      genuine.SendTo(&local, p);
      hostile.SendTo(&local, noise);
      hostile.SendTo(&local, versionOne);
      hostile.SendTo(&local, {0x80, 0x08, 0x00});
      hostileSent += 4;
      for (size_t back : {size_t{1}, size_t{5}}) {
        if (sent.size() < back) continue;
        hostile.SendTo(&local, sent[sent.size() - back]);
        ++hostileSent;
      }
      sent.push_back(p);
    }
    held = sent.size() < 3 ? sent.size() : 3;
    ASSERT_TRUE(AwaitTrue([&] { return Handled() >= sent.size() + hostileSent; }))
        << "round " << round << ": " << Handled() << " of " << sent.size() + hostileSent << " handled";
    Tick(20 * kPerRound);
  }
  ASSERT_TRUE(deliveries.AwaitCount(static_cast<size_t>(kRounds * kPerRound - 3)));
  const std::vector<int> got = DeliveredSequence();
  // The first three prove the source; each one after them once, in order.
  std::vector<int> expected;
  for (int i = 3; i < kRounds * kPerRound; ++i) expected.push_back(static_cast<uint16_t>(first + i));
  std::vector<int> genuineGot;
  for (int seq : got) {
    EXPECT_NE(seq, -2) << "a delivery that is neither silence nor genuine audio";
    if (seq >= 0) genuineGot.push_back(seq);
  }
  EXPECT_EQ(genuineGot, expected);
  EXPECT_EQ(object->ReceiveDropsByCause().unprotect, hostileSent);
  EXPECT_EQ(object->ReceiveDrops(), 0u);
}

// Plain RTP: datagrams from the far end's address that pass the version,
// payload type and length checks but carry another SSRC (random sequence
// numbers too), among malformed ones and replays of the genuine packets.
// None is played: each is counted as of another source, as no RTP of the
// stream or as late, and the genuine stream plays on, once per packet, in
// order.
TEST_F(FloodTest, PlainRtpOfAnotherSsrcFromTheFarEndsAddressIsNeverPlayed) {
  Peer genuine("127.0.0.1");
  Peer hostile("127.0.0.1");
  StartReceiverFrom(genuine, nullptr);
  FarSender sender(nullptr);
  std::mt19937 random(107);
  const uint16_t first = sender.NextSequence();
  constexpr int kRounds = 40, kPerRound = 4;
  uint64_t sentGenuine = 0, otherSsrc = 0, malformed = 0, replayed = 0;
  std::vector<std::vector<uint8_t>> sent;
  for (int round = 0; round < kRounds; ++round) {
    QueueReads(kPerRound);
    for (int k = 0; k < kPerRound; ++k) {
      const std::vector<uint8_t> p = sender.Next();
      std::vector<uint8_t> noise(p.size());
      for (auto& b : noise) b = static_cast<uint8_t>(random());
      noise[0] = 0x80;
      noise[1] = 8;
      if (std::memcmp(&noise[8], &p[8], 4) == 0) noise[8] ^= 1;
      std::vector<uint8_t> versionOne = p;
      versionOne[0] = 0x40;
      // The far end's own SSRC from round 2 on: the genuine stream is held to by then.
      genuine.SendTo(&local, p);
      hostile.SendTo(&local, noise);
      hostile.SendTo(&local, versionOne);
      ++sentGenuine;
      ++otherSsrc;
      ++malformed;
      // Replays of genuine packets one and five back, once the source is proved.
      for (size_t back : {size_t{1}, size_t{5}}) {
        if (sent.size() < back + 3) continue;
        hostile.SendTo(&local, sent[sent.size() - back]);
        ++replayed;
      }
      sent.push_back(p);
    }
    held = sentGenuine < 3 ? sentGenuine : 3;
    ASSERT_TRUE(AwaitTrue([&] { return Handled() >= sentGenuine + otherSsrc + malformed + replayed; }))
        << "round " << round << ": " << Handled() << " handled; " << Causes();
    Tick(20 * kPerRound);
  }
  ASSERT_TRUE(deliveries.AwaitCount(static_cast<size_t>(kRounds * kPerRound - 3)));
  std::vector<int> expected, genuineGot;
  for (int i = 3; i < kRounds * kPerRound; ++i) expected.push_back(static_cast<uint16_t>(first + i));
  for (int seq : DeliveredSequence()) {
    EXPECT_NE(seq, -2) << "a delivery that is neither silence nor genuine audio";
    if (seq >= 0) genuineGot.push_back(seq);
  }
  EXPECT_EQ(genuineGot, expected);
  EXPECT_EQ(object->ReceiveDropsByCause().ssrc, otherSsrc);
  EXPECT_EQ(object->ReceiveDropsByCause().header, malformed);
  EXPECT_EQ(object->ReceiveDropsByCause().late, replayed);
  EXPECT_EQ(object->ReceiveDrops(), 0u);
}

// A relay between the far end and the stream drops every twentieth packet.
// The stream counts each as missed (what the application reads back), the
// counters publish them in their steps, nothing counts as dropped by the
// receiver, and every packet that came plays once, in order.
TEST_F(FloodTest, EveryTwentiethPacketLostOnTheWayIsCountedAsMissed) {
  // The counters are registered (the fresh root has none) and published in steps of 5.
  HKEY key = nullptr;
  const std::string path = RovIdoPerfRegistryPath(RovIdoPerfMon::GetAppName());
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  const BYTE map[] = {1, 0, 0, 0};
  ASSERT_EQ(RegSetValueExA(key, "Map", 0, REG_BINARY, map, sizeof map), 0);
  RegCloseKey(key);
  ASSERT_TRUE(RtpPerfProcessStart());
  _RtpGlobalsPerfSetWaitMissedRtpPckts(5);
  RovIdoPerfInstanceData* process = RtpPerfProcessInstance();
  ASSERT_NE(process, nullptr);
  const uint32_t publishedBefore = RovIdoPerfGet(&process->RtpPacketsMissed);
  Peer genuine("127.0.0.1");
  StartReceiverFrom(genuine, nullptr);
  FarSender sender(nullptr);
  const uint16_t first = sender.NextSequence();
  constexpr int kRounds = 50, kPerRound = 4;
  std::vector<int> expected;
  uint64_t arrived = 0, lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    QueueReads(kPerRound);
    for (int k = 0; k < kPerRound; ++k) {
      const int i = round * kPerRound + k;
      const std::vector<uint8_t> p = sender.Next();
      if (i % 20 == 10) {  // each followed by a packet that shows it missing
        ++lost;
        continue;
      }
      genuine.SendTo(&local, p);
      if (++arrived > 3) expected.push_back(static_cast<uint16_t>(first + i));
    }
    held = arrived < 3 ? arrived : 3;
    ASSERT_TRUE(AwaitTrue([&] { return Handled() >= arrived; })) << "round " << round << ": " << Causes();
    Tick(20 * kPerRound);
  }
  ASSERT_TRUE(deliveries.AwaitCount(expected.size()));
  std::vector<int> genuineGot;
  for (int seq : DeliveredSequence()) {
    EXPECT_NE(seq, -2) << "a delivery that is neither silence nor genuine audio";
    if (seq >= 0) genuineGot.push_back(seq);
  }
  EXPECT_EQ(genuineGot, expected);
  EXPECT_EQ(object->ReceiveMissed(), lost);
  EXPECT_EQ(RovIdoPerfGet(&process->RtpPacketsMissed) - publishedBefore, lost) << "published in steps of 5";
  EXPECT_EQ(object->ReceiveDrops(), 0u);
  _RtpGlobalsPerfSetWaitMissedRtpPckts(100);
  ASSERT_TRUE(_RtpStreamClose(stream));
  Tick(1100);
  RtpPerfProcessStop();
}
