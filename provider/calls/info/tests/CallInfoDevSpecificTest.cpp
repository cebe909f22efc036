// The device-specific part of LINECALLINFO against byte images worked out by
// hand from the published layout: tier blocks, descriptors, elements and
// texts, every offset from the start of the structure.
#include <gtest/gtest.h>

#include "platform/tapi/LineErr.h"
#include "provider/calls/info/CallInfoDevSpecific.h"
#include "provider/calls/info/tests/CallInfoTestCall.h"

namespace halvo::calls {
namespace {

using testing::Bytes;
using testing::CallInfoBlock;
using testing::Put;
using testing::PutText;
using testing::PutWide;
using testing::SampleCall;

constexpr uint32_t kDevSpecificSizeAt = 288;
constexpr uint32_t kDevSpecificOffsetAt = 292;

// The sample call at version A.0: fixed part 324..584, variable data to 1021.
Bytes SampleImageA0(uint32_t totalSize) {
  Bytes image(324, 0);
  Put(image, 0, totalSize);
  Put(image, 4, 1021);
  Put(image, 8, 1021);
  Put(image, kDevSpecificSizeAt, 697);
  Put(image, kDevSpecificOffsetAt, 324);
  // 6.0: five {offset, size, locale}; only the caller has a name.
  Put(image, 324, 584), Put(image, 328, 8), Put(image, 332, 1033);
  for (uint32_t at : {344u, 356u, 368u, 380u}) Put(image, at, 1);
  PutWide(image, 584, "Ann");
  // 7.0 descriptors: SRTP, DSCP, partitions, extended information.
  Put(image, 384, 596), Put(image, 388, 72), Put(image, 392, 1), Put(image, 396, 72);
  Put(image, 400, 592), Put(image, 404, 4), Put(image, 408, 1), Put(image, 412, 4);
  Put(image, 416, 668), Put(image, 420, 43), Put(image, 424, 1), Put(image, 428, 40);
  Put(image, 432, 711), Put(image, 436, 80), Put(image, 440, 1), Put(image, 444, 44);
  Put(image, 592, 46);                       // DSCP element, written before the SRTP element
  Put(image, 664, 0);                        // SRTP element 596..668: no keys, all zero
  Put(image, 668, 708), Put(image, 672, 3);  // caller partition
  PutText(image, 708, "P1");
  Put(image, 711, 2);                        // extended call reason
  Put(image, 715, 755), Put(image, 719, 36);  // caller SIP URL element and its texts
  Put(image, 755, 783), Put(image, 759, 4), Put(image, 763, 787), Put(image, 767, 4);
  Put(image, 771, 5060), Put(image, 775, 2), Put(image, 779, 1);
  PutWide(image, 783, "a");
  PutWide(image, 787, "h");
  // 8.0: security status, server call id, call attribute list, intercom side, IPv4.
  Put(image, 448, 791), Put(image, 452, 4), Put(image, 456, 1), Put(image, 460, 4);
  Put(image, 464, 795), Put(image, 468, 4), Put(image, 472, 1), Put(image, 476, 4);
  Put(image, 480, 799), Put(image, 484, 37), Put(image, 488, 1), Put(image, 492, 32);
  Put(image, 496, 1), Put(image, 500, 0x0100007F);
  Put(image, 791, 2), Put(image, 795, 0x1234);
  Put(image, 799, 0);                        // normal slot, type 0
  Put(image, 803, 831), Put(image, 807, 5);  // its DN
  Put(image, 827, 0);                        // dwTransactionID (A.0 element is 32 bytes)
  PutText(image, 831, "1000");
  // 8.1: calling party numbers; text pairs are {size, offset}.
  Put(image, 504, 836), Put(image, 508, 73), Put(image, 512, 1), Put(image, 516, 68);
  Put(image, 836, 1), Put(image, 840, 2), Put(image, 844, 3), Put(image, 848, 5), Put(image, 852, 4);
  Put(image, 856, 2), Put(image, 860, 904);
  Put(image, 896, 3), Put(image, 900, 906);
  PutText(image, 904, "9");
  PutText(image, 906, "+1");
  // 9.0: IPv6 texts and the addressing mode.
  Put(image, 520, 909), Put(image, 524, 51), Put(image, 528, 1), Put(image, 532, 24);
  Put(image, 536, 3);
  Put(image, 909, 933), Put(image, 913, 3), Put(image, 917, 936), Put(image, 921, 21), Put(image, 925, 957),
      Put(image, 929, 3);
  PutText(image, 933, "::");
  PutText(image, 936, "2001:db8:0:0:0:0:0:1");
  PutText(image, 957, "::");
  // A.0: bit mask, unique reference, hunt pilots, global ids.
  Put(image, 540, 0x10);
  Put(image, 544, 960), Put(image, 548, 10), Put(image, 552, 1), Put(image, 556, 8);
  Put(image, 560, 970), Put(image, 564, 51), Put(image, 568, 1), Put(image, 572, 48);
  Put(image, 576, 0x55), Put(image, 580, 2);
  Put(image, 960, 968), Put(image, 964, 2);
  PutText(image, 968, "U");
  Put(image, 970, 1018), Put(image, 974, 3);
  PutText(image, 1018, "77");
  EXPECT_EQ(image.size(), 1021u);
  return image;
}

// The sample call at version A.0: fixed part 324..584, variable data to 1025.
Bytes SampleImageB0(uint32_t totalSize) {
  Bytes image(324, 0);
  Put(image, 0, totalSize);
  Put(image, 4, 1025);
  Put(image, 8, 1025);
  Put(image, kDevSpecificSizeAt, 701);
  Put(image, kDevSpecificOffsetAt, 324);
  // 6.0: five {offset, size, locale}; only the caller has a name.
  Put(image, 324, 584), Put(image, 328, 8), Put(image, 332, 1033);
  for (uint32_t at : {344u, 356u, 368u, 380u}) Put(image, at, 1);
  PutWide(image, 584, "Ann");
  // 7.0 descriptors: SRTP, DSCP, partitions, extended information.
  Put(image, 384, 596), Put(image, 388, 72), Put(image, 392, 1), Put(image, 396, 72);
  Put(image, 400, 592), Put(image, 404, 4), Put(image, 408, 1), Put(image, 412, 4);
  Put(image, 416, 668), Put(image, 420, 43), Put(image, 424, 1), Put(image, 428, 40);
  Put(image, 432, 711), Put(image, 436, 80), Put(image, 440, 1), Put(image, 444, 44);
  Put(image, 592, 46);                       // DSCP element, written before the SRTP element
  Put(image, 664, 0);                        // SRTP element 596..668: no keys, all zero
  Put(image, 668, 708), Put(image, 672, 3);  // caller partition
  PutText(image, 708, "P1");
  Put(image, 711, 2);                        // extended call reason
  Put(image, 715, 755), Put(image, 719, 36);  // caller SIP URL element and its texts
  Put(image, 755, 783), Put(image, 759, 4), Put(image, 763, 787), Put(image, 767, 4);
  Put(image, 771, 5060), Put(image, 775, 2), Put(image, 779, 1);
  PutWide(image, 783, "a");
  PutWide(image, 787, "h");
  // 8.0: security status, server call id, call attribute list, intercom side, IPv4.
  Put(image, 448, 791), Put(image, 452, 4), Put(image, 456, 1), Put(image, 460, 4);
  Put(image, 464, 795), Put(image, 468, 4), Put(image, 472, 1), Put(image, 476, 4);
  Put(image, 480, 799), Put(image, 484, 41), Put(image, 488, 1), Put(image, 492, 36);
  Put(image, 496, 1), Put(image, 500, 0x0100007F);
  Put(image, 791, 2), Put(image, 795, 0x1234);
  Put(image, 799, 0);                        // normal slot, type 0
  Put(image, 803, 835), Put(image, 807, 5);  // its DN
  Put(image, 827, 0), Put(image, 831, 0);  // dwTransactionID and the tone direction
  PutText(image, 835, "1000");
  // 8.1: calling party numbers; text pairs are {size, offset}.
  Put(image, 504, 840), Put(image, 508, 73), Put(image, 512, 1), Put(image, 516, 68);
  Put(image, 840, 1), Put(image, 844, 2), Put(image, 848, 3), Put(image, 852, 5), Put(image, 856, 4);
  Put(image, 860, 2), Put(image, 864, 908);
  Put(image, 900, 3), Put(image, 904, 910);
  PutText(image, 908, "9");
  PutText(image, 910, "+1");
  // 9.0: IPv6 texts and the addressing mode.
  Put(image, 520, 913), Put(image, 524, 51), Put(image, 528, 1), Put(image, 532, 24);
  Put(image, 536, 3);
  Put(image, 913, 937), Put(image, 917, 3), Put(image, 921, 940), Put(image, 925, 21), Put(image, 929, 961),
      Put(image, 933, 3);
  PutText(image, 937, "::");
  PutText(image, 940, "2001:db8:0:0:0:0:0:1");
  PutText(image, 961, "::");
  // A.0: bit mask, unique reference, hunt pilots, global ids.
  Put(image, 540, 0x10);
  Put(image, 544, 964), Put(image, 548, 10), Put(image, 552, 1), Put(image, 556, 8);
  Put(image, 560, 974), Put(image, 564, 51), Put(image, 568, 1), Put(image, 572, 48);
  Put(image, 576, 0x55), Put(image, 580, 2);
  Put(image, 964, 972), Put(image, 968, 2);
  PutText(image, 972, "U");
  Put(image, 974, 1022), Put(image, 978, 3);
  PutText(image, 1022, "77");
  EXPECT_EQ(image.size(), 1025u);
  return image;
}

// The sample call at version 6.0: only the five names with their locales.
Bytes SampleImage60(uint32_t totalSize) {
  Bytes image(324, 0);
  Put(image, 0, totalSize);
  Put(image, 4, 392);
  Put(image, 8, 392);
  Put(image, kDevSpecificSizeAt, 68);
  Put(image, kDevSpecificOffsetAt, 324);
  Put(image, 324, 384), Put(image, 328, 8), Put(image, 332, 1033);
  for (uint32_t at : {344u, 356u, 368u, 380u}) Put(image, at, 1);
  PutWide(image, 384, "Ann");
  EXPECT_EQ(image.size(), 392u);
  return image;
}

TEST(CallInfoDevSpecific, SampleCallAtVersionA0MatchesTheHandImageExactAndLarger) {
  for (uint32_t total : {1021u, 1100u}) {
    CallInfoBlock block(total);
    EXPECT_EQ(WriteCallInfoDevSpecific(block.Info(), 0xA0000, SampleCall()), 0);
    testing::ExpectImage(block.Used(), SampleImageA0(total));
  }
}

TEST(CallInfoDevSpecific, OneByteShortWithdrawsThePartAndAsksForTheWhole) {
  CallInfoBlock block(1020);
  EXPECT_EQ(WriteCallInfoDevSpecific(block.Info(), 0xA0000, SampleCall()), LINEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(block.Info()->dwNeededSize, 1021u);
  EXPECT_EQ(block.Info()->dwUsedSize, 324u);
  EXPECT_EQ(block.Info()->dwDevSpecificSize, 0u);
  EXPECT_EQ(block.Info()->dwDevSpecificOffset, 0u);
  block.Used(false);
}

// The lowest and the highest tier against their hand images: exact and
// larger buffers get the image, one byte short the standard part and the size.
TEST(CallInfoDevSpecific, Versions60AndB0MatchTheirHandImagesExactLargerAndOneShort) {
  const struct {
    uint32_t version;
    Bytes (*image)(uint32_t);
    uint32_t complete;
  } rows[] = {{0x60000, &SampleImage60, 392}, {0xB0000, &SampleImageB0, 1025}};
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "version 0x" << std::hex << row.version);
    for (uint32_t total : {row.complete, row.complete + 64}) {
      CallInfoBlock block(total);
      EXPECT_EQ(WriteCallInfoDevSpecific(block.Info(), row.version, SampleCall()), 0);
      testing::ExpectImage(block.Used(), row.image(total));
    }
    CallInfoBlock shorter(row.complete - 1);
    EXPECT_EQ(WriteCallInfoDevSpecific(shorter.Info(), row.version, SampleCall()), LINEERR_STRUCTURETOOSMALL);
    EXPECT_EQ(shorter.Info()->dwNeededSize, row.complete);
    EXPECT_EQ(shorter.Info()->dwUsedSize, 324u);
    EXPECT_EQ(shorter.Info()->dwDevSpecificSize, 0u);
    const Bytes used = shorter.Used(false);
    for (size_t at = 324; at < row.complete - 1; ++at) {
      ASSERT_TRUE(shorter.At(0)[at] == 0 || shorter.At(0)[at] == 0xEE) << "withdrawn bytes are wiped, at " << at;
    }
  }
}


// Each row: the version, the fixed part, the whole part and a few words of it, by hand.
struct TierRow {
  uint32_t version;
  uint32_t fixedSize;
  uint32_t partSize;
  uint32_t firstNameOffset;  // where the caller's name went
  uint32_t lastDescriptorAt;  // a descriptor of the last tier, and its item offset
  uint32_t lastItemOffset;
};

TEST(CallInfoDevSpecific, EveryTierBoundaryHasItsFixedPartAndElements) {
  const TierRow rows[] = {
      {0x0005FFFF, 0, 0, 0, 0, 0},
      {0x00060000, 60, 68, 384, 0, 0},
      {0x40060000, 60, 68, 384, 0, 0},  // the flag bits do not count
      {0x0006FFFF, 60, 68, 384, 0, 0},
      {0x00070000, 124, 331, 448, 432, 575},  // extended information element
      {0x0007FFFF, 124, 331, 448, 432, 575},
      {0x00080000, 180, 428, 504, 480, 719},  // call attribute list, 28-byte element
      {0x00080001, 196, 517, 520, 504, 768},  // calling party numbers
      {0x0008FFFF, 196, 517, 520, 504, 768},
      {0x00090000, 216, 588, 540, 520, 861},  // IPv6
      {0x000A0000, 260, 697, 584, 560, 970},  // hunt pilots
      {0x000B0000, 260, 701, 584, 560, 974},  // call attribute element of 36 bytes
  };
  for (const TierRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << "version 0x" << std::hex << row.version);
    EXPECT_EQ(DevSpecificFixedSize(row.version), row.fixedSize);
    CallInfoBlock block(2000);
    ASSERT_EQ(WriteCallInfoDevSpecific(block.Info(), row.version, SampleCall()), 0);
    EXPECT_EQ(block.Info()->dwDevSpecificSize, row.partSize);
    EXPECT_EQ(block.Info()->dwDevSpecificOffset, row.partSize == 0 ? 0u : 324u);
    EXPECT_EQ(block.Info()->dwUsedSize, 324 + row.partSize);
    EXPECT_EQ(block.Info()->dwNeededSize, 324 + row.partSize);
    if (row.partSize != 0) {
      EXPECT_EQ(block.Word(324), row.firstNameOffset);
    }
    if (row.lastDescriptorAt != 0) {
      EXPECT_EQ(block.Word(row.lastDescriptorAt), row.lastItemOffset);
    }
    block.Used();
  }
}

// Every size from the standard part up: never a byte past dwTotalSize, and
// one retry with the dwNeededSize given always completes the structure.
TEST(CallInfoDevSpecific, EveryBufferSizeGetsTheCompleteSizeOrTheCompletePart) {
  for (uint32_t version : {0x60000u, 0x70000u, 0x80000u, 0x80001u, 0x90000u, 0xA0000u, 0xB0000u}) {
    CallInfoBlock roomy(4000);
    ASSERT_EQ(WriteCallInfoDevSpecific(roomy.Info(), version, SampleCall()), 0);
    const uint32_t complete = roomy.Info()->dwNeededSize;
    for (uint32_t total = 324; total <= complete + 4; ++total) {
      SCOPED_TRACE(::testing::Message() << "version 0x" << std::hex << version << std::dec << ", total " << total);
      CallInfoBlock block(total);
      const LONG result = WriteCallInfoDevSpecific(block.Info(), version, SampleCall());
      block.Used(result == 0);
      if (total >= complete) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(block.Info()->dwUsedSize, complete);
      } else {
        EXPECT_EQ(block.Info()->dwNeededSize, complete);
        EXPECT_LE(block.Info()->dwUsedSize, total);
      }
    }
  }
}

TEST(CallInfoDevSpecific, FixedPartThatDoesNotFitLeavesNoPart) {
  CallInfoBlock block(324 + 59);
  EXPECT_EQ(WriteCallInfoDevSpecific(block.Info(), 0x60000, SampleCall()), LINEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(block.Info()->dwDevSpecificSize, 0u);
  EXPECT_EQ(block.Info()->dwUsedSize, 324u);
  EXPECT_EQ(block.Info()->dwNeededSize, 324u + 60 + 8);
  block.Used();
}

// At 7.x an element whose fixed part does not fit is left out silently:
// the structure is still usable and dwNeededSize says what is missing.
TEST(CallInfoDevSpecific, Version7ElementsThatDoNotFitAreSkippedWithResultZero) {
  const uint32_t total = 324 + 124 + 8 + 3;  // fixed part and the name; not the DSCP element
  CallInfoBlock block(total);
  EXPECT_EQ(WriteCallInfoDevSpecific(block.Info(), 0x70000, SampleCall()), 0);
  EXPECT_EQ(block.Info()->dwDevSpecificSize, 132u);
  for (uint32_t at = 384; at < 448; at += 4) EXPECT_EQ(block.Word(at), 0u) << "descriptor word at " << at;
  EXPECT_EQ(block.Info()->dwNeededSize, 324u + 331);
  block.Used();
  // From 8.0 on, the same shortage ends in the call attribute writer: no part at all.
  CallInfoBlock block8(324 + 180 + 8 + 3);
  EXPECT_EQ(WriteCallInfoDevSpecific(block8.Info(), 0x80000, SampleCall()), LINEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(block8.Info()->dwDevSpecificSize, 0u);
  EXPECT_EQ(block8.Info()->dwNeededSize, 324u + 428);
}

TEST(CallInfoDevSpecific, EmptyNamesKeepTheirLocales) {
  CallInfoDevSpecificSource s;
  for (int i = 0; i < kPartyCount; ++i) s.names[i].locale = 0x400 + i;
  CallInfoBlock block(400);
  ASSERT_EQ(WriteCallInfoDevSpecific(block.Info(), 0x60000, s), 0);
  EXPECT_EQ(block.Info()->dwDevSpecificSize, 60u);
  for (int i = 0; i < kPartyCount; ++i) {
    EXPECT_EQ(block.Word(324 + 12 * i), 0u);
    EXPECT_EQ(block.Word(328 + 12 * i), 0u);
    EXPECT_EQ(block.Word(332 + 12 * i), 0x400u + i);
  }
}

// Keys 4 and 2 bytes long for the transmission, reception without keys.
SRTPKeyInfoPair SampleKeys() {
  SRTPKeyInfoPair keys;
  keys.transmission.rtpType = 1;
  keys.transmission.SecureMediaIndicator = 0;
  keys.transmission.algorithmID = 1;
  keys.transmission.IsMKIPresent = 1;
  keys.transmission.KeyDerivationRate = 7;
  keys.transmission.keySize = 4;
  keys.transmission.saltSize = 2;
  const uint8_t key[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  std::memcpy(keys.transmission.key, key, 4);
  keys.transmission.salt[0] = 0xB1;
  keys.transmission.salt[1] = 0xB2;
  keys.reception.rtpType = 2;
  keys.reception.SecureMediaIndicator = 5;
  return keys;
}

TEST(CallInfoDevSpecific, SrtpElementCarriesKeysOrZerosUnderTheMask) {
  const SRTPKeyInfoPair keys = SampleKeys();
  for (uint32_t mask : {0u, 0x1u}) {
    SCOPED_TRACE(mask);
    CallInfoDevSpecificSource s;
    s.srtpStatus = 0;
    s.keys = &keys;
    s.blockMask = mask;
    CallInfoBlock block(1000);
    ASSERT_EQ(WriteCallInfoDevSpecific(block.Info(), 0x70000, s), 0);
    // Fixed part 324..448, DSCP 448..452, SRTP element at 452 (72 + 6 key bytes).
    EXPECT_EQ(block.Word(384), 452u);
    EXPECT_EQ(block.Word(388), 78u);
    EXPECT_EQ(block.Word(396), 72u);
    const uint32_t tx[9] = {1, 0, 524, 4, 528, 2, 1, 1, 7};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(block.Word(452 + 4 * i), tx[i]) << "transmission word " << i;
    const uint32_t rx[9] = {1, 5, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(block.Word(488 + 4 * i), rx[i]) << "reception word " << i;
    const uint8_t expected[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(block.At(524)[i], mask == 0 ? expected[i] : 0) << "key byte " << i;
  }
}

TEST(CallInfoDevSpecific, SrtpWithoutKeysReportsOnlyTheAnnouncedDirections) {
  CallInfoDevSpecificSource s;
  s.srtpStatus = 2;
  s.srtpReceptionSet = true;
  CallInfoBlock block(1000);
  ASSERT_EQ(WriteCallInfoDevSpecific(block.Info(), 0x70000, s), 0);
  EXPECT_EQ(block.Word(388), 72u);
  EXPECT_EQ(block.Word(452), 0u);  // transmission: not announced
  EXPECT_EQ(block.Word(488), 1u);
  EXPECT_EQ(block.Word(492), 2u);
}

TEST(CallInfoDevSpecific, KeySizesFromTheServerAreBoundedToTheRecord) {
  SRTPKeyInfoPair keys = SampleKeys();
  keys.transmission.keySize = 0xFFFF;
  CallInfoDevSpecificSource s;
  s.srtpStatus = 0;
  s.keys = &keys;
  CallInfoBlock block(1000);
  ASSERT_EQ(WriteCallInfoDevSpecific(block.Info(), 0x70000, s), 0);
  EXPECT_EQ(block.Word(388), 72u + 16 + 2);
  EXPECT_EQ(block.Word(452 + 12), 16u);
}

TEST(CallInfoDevSpecific, RecordedAndMonitoredCallListsSupervisorThenRecording) {
  CallInfoDevSpecificSource s;
  s.monitorSupervisor = {1, "10", "PA", "SEP1", 7, 0};
  s.recording = {3, "20", nullptr, "REC", 8, 0};
  s.normal = {0, "99", nullptr, nullptr, 0, 0};
  CallInfoBlock block(2000);
  ASSERT_EQ(WriteCallInfoDevSpecific(block.Info(), 0xA0000, s), 0);
  // Fixed 324..584; DSCP 584, SRTP 588..660, partitions 660..700, extended 700..744,
  // security 744, server id 748, the list at 752: two 32-byte elements, then the texts.
  EXPECT_EQ(block.Word(480), 752u);
  EXPECT_EQ(block.Word(488), 2u);
  EXPECT_EQ(block.Word(492), 32u);
  EXPECT_EQ(block.Word(484), 64u + 3 + 3 + 5 + 3 + 4);
  const uint32_t first[8] = {1, 816, 3, 819, 3, 822, 5, 7};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(block.Word(752 + 4 * i), first[i]) << "supervisor word " << i;
  const uint32_t second[8] = {3, 827, 3, 0, 0, 830, 4, 8};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(block.Word(784 + 4 * i), second[i]) << "recording word " << i;
  EXPECT_STREQ(reinterpret_cast<const char*>(block.At(822)), "SEP1");
}

TEST(CallInfoDevSpecific, LowMaskBitsBlankTheServerIdsAddressesAndIPv6) {
  CallInfoDevSpecificSource s = SampleCall();
  s.blockMask = kBlockServerIds | kBlockCallingIpv4 | kBlockIpv6;
  CallInfoBlock block(2000);
  ASSERT_EQ(WriteCallInfoDevSpecific(block.Info(), 0x90000, s), 0);
  // Fixed 216: names at 540; 7.0 elements end at 540+8+4+72+43+80 = 747; security 747; server id 751.
  EXPECT_EQ(block.Word(464), 751u);
  EXPECT_EQ(block.Word(751), 0u);
  EXPECT_EQ(block.Word(500), 0u);  // calling party IPv4
  for (uint32_t at = 520; at < 536; at += 4) EXPECT_EQ(block.Word(at), 0u);
  EXPECT_EQ(block.Word(536), 3u);  // the addressing mode still written
  // The IPv6 element's 24 bytes are counted though not written.
  EXPECT_EQ(block.Info()->dwNeededSize, block.Info()->dwUsedSize + 24);
}

TEST(CallInfoDevSpecific, SipUrlElementRules) {
  {
    CallInfoBlock block(400);
    uint8_t* cursor = reinterpret_cast<uint8_t*>(block.Info()) + 324;
    DWORD offset = 7, size = 7;
    EXPECT_EQ(AddSIPUrlInfo(block.Info(), &offset, &size, SipUrlView{"u", "h", 1, 2, 0}, &cursor), 0);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(block.Info()->dwNeededSize, 324u);
  }
  {
    CallInfoBlock block(324 + 27);
    uint8_t* cursor = reinterpret_cast<uint8_t*>(block.Info()) + 324;
    DWORD offset = 0, size = 0;
    EXPECT_EQ(AddSIPUrlInfo(block.Info(), &offset, &size, SipUrlView{"u", "h", 1, 2, 3}, &cursor),
              LINEERR_STRUCTURETOOSMALL);
    EXPECT_EQ(block.Info()->dwNeededSize, 324u + 28);
    block.Used();
  }
}

TEST(CallInfoDevSpecific, IPv6TextHasNoLeadingZerosAndNoCompression) {
  const struct {
    uint8_t address[16];
    const char* text;
  } rows[] = {
      {{}, "::"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8:0:0:0:0:0:1"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x0a, 0xbc, 0, 0x0f, 0xff, 0xff, 0x10, 0x00}, "fe80:0:0:0:abc:f:ffff:1000"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "0:0:0:0:0:0:0:1"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  for (const auto& row : rows) {
    char text[40];
    FormatCallInfoIPv6(row.address, text);
    EXPECT_STREQ(text, row.text);
  }
}

}  // namespace
}  // namespace halvo::calls
