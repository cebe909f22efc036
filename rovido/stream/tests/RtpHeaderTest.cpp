/*
 * Checks the RTP header code in both directions: building the 12-byte header in front of a
 * payload, and judging a received packet before its payload is handed on. Received packets are
 * made by hand and go through StripRtpHdr, which gives a verdict and the payload length left once
 * header, CSRC list, extension and padding are taken off. A clRtp carries its receive record from
 * call to call, so the order of the packets fed decides the verdicts. Tests of later rules
 * therefore first feed four packets in sequence.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "rovido/stream/rtp/RtpHeader.h"

using RTP::clRtp;
using RTP::RtpRxResult;

namespace {

// Timestamp and SSRC stay zero, so these packets belong to one source until a test writes another
// SSRC. The 0xD5 fill also stands in CSRC, extension or padding bytes a test leaves unset.
std::vector<uint8_t> Packet(uint16_t seq, uint8_t pt = 8, size_t payload = 160) {
  std::vector<uint8_t> p(12 + payload, 0xD5);
  p[0] = 0x80;
  p[1] = pt;
  p[2] = seq >> 8;
  p[3] = seq & 0xFF;
  std::memset(&p[4], 0, 8);
  return p;
}

RtpRxResult Feed(clRtp& rtp, const std::vector<uint8_t>& p, uint32_t* n = nullptr) {
  uint32_t length = 0;
  RtpRxResult why;
  rtp.StripRtpHdr(reinterpret_cast<const RTP::_RTP_Header2*>(p.data()), static_cast<uint32_t>(p.size()), &length,
                  &why);
  if (n != nullptr) *n = length;
  return why;
}

// Feeds a run starting at first so that the source is past probation.
void Validate(clRtp& rtp, uint16_t first) {
  // The verdicts are first packet, two refusals, then accepted, which leaves first + 3 as the
  // highest number taken. The cast lets a run meet the wrap: 65532 gives 65532 to 65535.
  for (uint16_t i = 0; i < 4; ++i) Feed(rtp, Packet(static_cast<uint16_t>(first + i)));
}

}  // namespace

TEST(RtpHeader, BuildsTheFixedHeaderWithMarkerOnTheFirstPacketOnly) {
  clRtp rtp;
  const uint32_t ssrc = rtp.ssrc;
  // Read before the first build, which uses this number and moves the sequence on by one.
  const uint16_t seq = static_cast<uint16_t>(rtp.sequence);
  uint8_t buffer[64] = {1, 2, 3};
  ASSERT_EQ(rtp.BuildRtpHeader(buffer, 3, 6), 15u);
  EXPECT_EQ(buffer[0], 0x80);
  EXPECT_EQ(buffer[1], 0x80 | 8);
  EXPECT_EQ(buffer[2] << 8 | buffer[3], seq);
  uint32_t wireSsrc;
  std::memcpy(&wireSsrc, buffer + 8, 4);
  EXPECT_EQ(ntohl(wireSsrc), ssrc);
  EXPECT_EQ(buffer[12], 1);  // the payload moved behind the header
  EXPECT_EQ(buffer[14], 3);
  rtp.BuildRtpHeader(buffer, 3, 6);
  EXPECT_EQ(buffer[1], 8);  // no marker the second time
  EXPECT_EQ(buffer[2] << 8 | buffer[3], static_cast<uint16_t>(seq + 1));
  rtp.MarkerBitSet();
  rtp.BuildRtpHeader(buffer, 3, 6);
  EXPECT_EQ(buffer[1], 0x88);
  EXPECT_EQ(rtp.BuildRtpHeader(static_cast<void*>(nullptr), 3, 6), 0u);
}

TEST(RtpHeader, PayloadTypeByFormatTag) {
  EXPECT_EQ(RTP::RtpPayloadType(0x133), 18);
  EXPECT_EQ(RTP::RtpPayloadType(6), 8);
  EXPECT_EQ(RTP::RtpPayloadType(7), 0);
  EXPECT_EQ(RTP::RtpPayloadType(1), 0);
}

TEST(RtpHeader, SsrcAndFirstSequenceAreRandomPerStream) {
  std::set<uint32_t> ssrcs, sequences;
  for (int i = 0; i < 32; ++i) {
    clRtp rtp;
    ssrcs.insert(rtp.ssrc);
    sequences.insert(rtp.sequence);
    EXPECT_LT(rtp.sequence, 65536u);
  }
  // Chance repeats are allowed for: of 32 draws one SSRC may repeat, and since sequence numbers
  // come from just 65536 values, up to seven of them may.
  EXPECT_GT(ssrcs.size(), 30u);
  EXPECT_GT(sequences.size(), 24u);
}

TEST(RtpHeader, FirstPacketAndProbationHoldBackThreePackets) {
  clRtp rtp;
  EXPECT_EQ(Feed(rtp, Packet(100)), RtpRxResult::kFirstPacket);
  EXPECT_EQ(Feed(rtp, Packet(101)), RtpRxResult::kBadSequence);
  EXPECT_EQ(Feed(rtp, Packet(102)), RtpRxResult::kBadSequence);
  uint32_t n = 0;
  EXPECT_EQ(Feed(rtp, Packet(103), &n), RtpRxResult::kAccepted);
  EXPECT_EQ(n, 160u);
}

// The packet after the gap becomes the new start and needs two successors (13 and 14), where a
// first packet needs three (101 to 103 after 100).
TEST(RtpHeader, GapDuringProbationRestartsIt) {
  clRtp rtp;
  Feed(rtp, Packet(10));
  EXPECT_EQ(Feed(rtp, Packet(12)), RtpRxResult::kBadSequence);  // probation 2 again
  EXPECT_EQ(Feed(rtp, Packet(13)), RtpRxResult::kBadSequence);
  EXPECT_EQ(Feed(rtp, Packet(14)), RtpRxResult::kAccepted);
}

TEST(RtpHeader, SequenceCasesOfRfc3550) {
  // Validate feeds four numbers from start, so next is judged against start + 3. With start 1000
  // the highest is 1003: 904 is 99 behind and late, 903 is 100 behind and a jump. A late packet
  // leaves the highest where it was, or 903 would be just one behind 904.
  struct Case {
    const char* name;
    uint16_t start;
    std::vector<uint16_t> next;
    std::vector<RtpRxResult> expected;
  } cases[] = {
      {"wrap at 65535 in order", 65532, {0, 1}, {RtpRxResult::kAccepted, RtpRxResult::kAccepted}},
      {"gap below the dropout limit", 1000, {1010}, {RtpRxResult::kAccepted}},
      // Counted by the record, not delivered: the receiver hands packets on in sequence order.
      {"duplicate", 1000, {1003, 1004}, {RtpRxResult::kLate, RtpRxResult::kAccepted}},
      {"reordered 50 behind", 1000, {953, 1004}, {RtpRxResult::kLate, RtpRxResult::kAccepted}},
      {"reordered 99 behind, and 100 behind (a jump)", 1000, {904, 903}, {RtpRxResult::kLate, RtpRxResult::kBadSequence}},
      {"one behind across the wrap", 65532, {0, 65535, 1}, {RtpRxResult::kAccepted, RtpRxResult::kLate, RtpRxResult::kAccepted}},
      {"jump of 5000: rejected, then confirmed", 1000, {6003, 6004, 6005},
       {RtpRxResult::kBadSequence, RtpRxResult::kAccepted, RtpRxResult::kAccepted}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clRtp rtp;
    Validate(rtp, c.start);
    for (size_t i = 0; i < c.next.size(); ++i) EXPECT_EQ(Feed(rtp, Packet(c.next[i])), c.expected[i]) << i;
  }
  clRtp rtp;
  Validate(rtp, 65532);
  Feed(rtp, Packet(0));
  EXPECT_EQ(rtp.receive.source.cycles, 65536u);
}

TEST(RtpHeader, MalformedPacketsAreRejectedWithoutReadingPastThem) {
  auto withBits = [](uint8_t byte0, size_t total) {
    // total is unsigned, so total - 12 would wrap to a huge size below 12. For 11 the payload is
    // empty and resize cuts the 12-byte packet to 11. Sequence 104 is next after the validated
    // run, so a refusal comes from the packet's form.
    std::vector<uint8_t> p = Packet(104, 8, total >= 12 ? total - 12 : 0);
    p.resize(total);
    if (!p.empty()) p[0] = byte0;
    return p;
  };
  // A packet of total bytes whose padding bit is set and whose last byte counts count.
  auto paddedBy = [&withBits](size_t total, uint8_t count) {
    std::vector<uint8_t> p = withBits(0xA0, total);
    p.back() = count;
    return p;
  };
  // The lengths worked out: 0x8F announces 15 CSRC entries, 12 + 60 = 72 bytes in a packet of 20.
  // 0x90 needs a 4-byte extension header where 14 bytes leave 2. With 13 bytes the one payload
  // byte, 0xD5, is itself the padding count, 213 against 1. A count of 4 on a 4-byte payload would
  // leave nothing to play.
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    RtpRxResult expected;
  } cases[] = {
      {"payload type 97", Packet(104, 97), RtpRxResult::kBadHeader},
      {"version 1", withBits(0x40, 172), RtpRxResult::kBadHeader},
      {"shorter than a header", withBits(0x80, 11), RtpRxResult::kBadHeader},
      {"CSRC list beyond the packet", withBits(0x8F, 20), RtpRxResult::kBadLength},
      {"extension bit with no room for its length", withBits(0x90, 14), RtpRxResult::kBadLength},
      {"padding count beyond the payload", withBits(0xA0, 13), RtpRxResult::kBadPadding},
      {"padding count equal to the payload", paddedBy(16, 4), RtpRxResult::kBadPadding},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    clRtp rtp;
    Validate(rtp, 100);
    // An exact-size heap copy: AddressSanitizer catches any read past it.
    auto* copy = new uint8_t[c.packet.size()];
    std::memcpy(copy, c.packet.data(), c.packet.size());
    // A value the call must overwrite: reading 0 afterwards shows that a refusal sets the length
    // too.
    uint32_t n = 99;
    RtpRxResult why;
    EXPECT_EQ(rtp.StripRtpHdr(reinterpret_cast<RTP::_RTP_Header2*>(copy), static_cast<uint32_t>(c.packet.size()), &n,
                              &why),
              nullptr);
    EXPECT_EQ(why, c.expected);
    EXPECT_EQ(n, 0u);
    delete[] copy;
  }
}

TEST(RtpHeader, HeaderLengthsWithCsrcExtensionAndPadding) {
  clRtp rtp;
  Validate(rtp, 100);
  std::vector<uint8_t> csrc = Packet(104, 8, 8 + 20);
  csrc[0] = 0x82;  // two CSRC entries: a 20-byte header
  uint32_t n = 0;
  EXPECT_EQ(Feed(rtp, csrc, &n), RtpRxResult::kAccepted);
  EXPECT_EQ(n, 20u);
  std::vector<uint8_t> ext = Packet(105, 8, 8 + 4 + 4 + 20);
  ext[0] = 0x92;  // extension after two CSRC: 12 + 8 + 4 + 4 = 28 bytes
  // The extension length is big-endian and counts 32-bit words after its own 4-byte header, so 1
  // means 4 bytes. Left at the fill, 0xD5D5 words would run far past the packet.
  ext[20 + 2] = 0;
  ext[20 + 3] = 1;
  EXPECT_EQ(Feed(rtp, ext, &n), RtpRxResult::kAccepted);
  EXPECT_EQ(n, 20u);
  std::vector<uint8_t> padded = Packet(106, 8, 24);
  padded[0] = 0xA0;
  // The last byte counts the padding with itself included: 24 - 4 leaves 20.
  padded.back() = 4;
  EXPECT_EQ(Feed(rtp, padded, &n), RtpRxResult::kAccepted);
  EXPECT_EQ(n, 20u);
}

namespace {

std::vector<uint8_t> OfSource(uint16_t seq, uint32_t ssrc) {
  std::vector<uint8_t> p = Packet(seq);
  const uint32_t n = htonl(ssrc);
  std::memcpy(&p[8], &n, 4);
  return p;
}

RtpRxResult FeedAt(clRtp& rtp, const std::vector<uint8_t>& p, uint64_t nowMs) {
  uint32_t length = 0;
  RtpRxResult why;
  rtp.StripRtpHdr(reinterpret_cast<const RTP::_RTP_Header2*>(p.data()), static_cast<uint32_t>(p.size()), &length,
                  &why, nowMs);
  return why;
}

}  // namespace

// The stream holds to the SSRC of its first packet: another SSRC is refused,
// whatever its sequence number, while that source keeps sending; once it
// has been silent a while, a new one starts as the first did (first packet,
// then probation) and is then the one held to.
TEST(RtpHeader, ASourceIsHeldToUntilItFallsSilentAndANewOneIsProvedAfresh) {
  constexpr uint32_t kOld = 0x1111, kNew = 0x2222;
  clRtp rtp;
  uint64_t now = 5000;
  for (uint16_t s = 100; s < 104; ++s, now += 20) FeedAt(rtp, OfSource(s, kOld), now);
  // In sequence, behind and ahead: refused, and the held source goes on.
  for (uint16_t s : {uint16_t{104}, uint16_t{50}, uint16_t{9000}})
    EXPECT_EQ(FeedAt(rtp, OfSource(s, kNew), now), RtpRxResult::kForeignSsrc) << s;
  EXPECT_EQ(FeedAt(rtp, OfSource(104, kOld), now), RtpRxResult::kAccepted);
  // Just short of silence: still refused.
  EXPECT_EQ(FeedAt(rtp, OfSource(700, kNew), now + clRtp::kSourceSilentMs - 1), RtpRxResult::kForeignSsrc);
  // The silence is measured from packet 104 of the held source. The refused packet one millisecond
  // earlier did not restart the wait, or the next one would be refused as well.
  now += clRtp::kSourceSilentMs;
  EXPECT_EQ(FeedAt(rtp, OfSource(700, kNew), now), RtpRxResult::kFirstPacket);
  EXPECT_EQ(FeedAt(rtp, OfSource(701, kNew), now += 20), RtpRxResult::kBadSequence);
  EXPECT_EQ(FeedAt(rtp, OfSource(702, kNew), now += 20), RtpRxResult::kBadSequence);
  EXPECT_EQ(FeedAt(rtp, OfSource(703, kNew), now += 20), RtpRxResult::kAccepted);
  // The old source back, in its own sequence: now the stranger.
  EXPECT_EQ(FeedAt(rtp, OfSource(105, kOld), now += 20), RtpRxResult::kForeignSsrc);
  EXPECT_EQ(FeedAt(rtp, OfSource(704, kNew), now += 20), RtpRxResult::kAccepted);
}
