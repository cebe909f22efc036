// The data-only form against byte images worked out by hand: the selected
// values packed without descriptors, absent texts as one zero byte (two for
// a Unicode name), in place of the device-specific part.
#include <gtest/gtest.h>

#include <string>

#include "platform/tapi/LineErr.h"
#include "provider/calls/info/CallInfoDataOnly.h"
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

// The normal form, then the data-only form, as the LINECALLINFO filling runs them.
struct DataOnlyRun {
  LONG result = 0;
  // The device-specific bytes alone, from offset 324 on; empty when no part was left.
  Bytes part;
  DWORD neededBefore = 0;
};

// The order is fixed: the data-only writer works on the structure that the normal form has just
// filled. The size checks common to all runs are made here, so the tests compare only the result
// and the part.
DataOnlyRun FillBothForms(CallInfoBlock& block, DWORD version, const CallInfoDevSpecificSource& s) {
  DataOnlyRun run;
  EXPECT_EQ(WriteCallInfoDevSpecific(block.Info(), version, s), 0);
  run.neededBefore = block.Info()->dwNeededSize;
  run.result = WriteCallInfoDataOnly(block.Info(), version, s.blockMask);
  const Bytes used = block.Used(false);
  EXPECT_EQ(block.Info()->dwNeededSize, run.neededBefore) << "dwNeededSize stays as the normal form left it";
  // The standard part is 324 bytes and the data-only part follows it directly, so the used size
  // has to shrink with the part.
  EXPECT_EQ(block.Info()->dwUsedSize, 324 + block.Info()->dwDevSpecificSize);
  if (block.Info()->dwDevSpecificSize != 0) {
    EXPECT_EQ(block.Info()->dwDevSpecificOffset, 324u);
    run.part.assign(used.begin() + 324, used.end());
  }
  return run;
}

struct DataOnlyRow {
  const char* name;
  DWORD version;
  DWORD mask;
  LONG result;
  Bytes part;
};

Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes b;
  // Writing at b.size() appends, so the words end up packed one after another.
  for (uint32_t w : words) Put(b, b.size(), w);
  return b;
}
// The bytes are taken by value and returned extended, which lets calls be nested; an empty text
// adds just its zero byte.
Bytes Texts(Bytes b, std::initializer_list<const char*> texts) {
  for (const char* t : texts) PutText(b, b.size(), t);
  return b;
}

TEST(CallInfoDataOnly, SelectedItemsOfTheSampleCall) {
  Bytes names = Words({1033, 1, 1, 1, 1});
  PutWide(names, names.size(), "Ann");
  // Four absent names of two zero bytes each. With 20 bytes of locales and 8 for "Ann" the image
  // has 36 bytes.
  names.resize(names.size() + 8, 0);
  // The mask both selects and blocks. 0x2200 is DSCP (0x200) plus security status (0x2000), and at
  // 0x7FFFF only the DSCP word 46 comes out. 0x40208 asks for DSCP and IPv6 but blocks IPv6 with
  // 0x8: the word 46 stays and the result is an error.
  const DataOnlyRow rows[] = {
      {"Unicode names at 6.0", 0x60000, 0x100, 0, names},
      {"DSCP, SRTP, call reason at 7.0", 0x70000, 0x1600, 0, Words({46, 0, 0, 0, 0, 2})},
      {"partitions", 0x70000, 0x800, 0, Texts({}, {"P1", "", "", "", ""})},
      {"security status needs 8.0", 0x7FFFF, 0x2200, 0, Words({46})},
      {"security, intercom side, IPv4 at 8.0", 0x80000, 0x1A000, 0, Words({2, 1, 0x0100007F})},
      {"calling party numbers: redirection before redirecting", 0x80001, 0x20000, 0,
       Texts(Words({1, 2, 3, 4, 5}), {"9", "", "", "", "", "+1"})},
      {"IPv6 texts and mode", 0x90000, 0x40000, 0,
       [] {
         Bytes b = Texts({}, {"::", "2001:db8:0:0:0:0:0:1", "::"});
         // The addressing mode follows the three texts directly, without padding, so it may be
         // unaligned.
         Put(b, b.size(), 3);
         return b;
       }()},
      {"unique reference", 0xA0000, 0x80000, 0, Texts({}, {"U"})},
      {"hunt pilots with the global ids", 0xA0000, 0x200000, 0,
       [] {
         // The bit mask word leads, then the six pilot texts, then the two global id words. The
         // next row adds 0x2 to the mask and loses just those two words.
         Bytes b = Texts(Words({0x10}), {"77", "", "", "", "", ""});
         Put(b, b.size(), 0x55);
         Put(b, b.size(), 2);
         return b;
       }()},
      {"hunt pilots without the global ids", 0xA0000, 0x200002, 0, Texts(Words({0x10}), {"77", "", "", "", "", ""})},
      {"call attribute of the normal slot at B.0", 0xB0000, 0x4000, 0,
       [] {
         Bytes b = Texts(Words({0}), {"1000", "", ""});
         // Both words are zero here, yet they must be present: the tone direction makes the B.0
         // element one word longer than that of A.0.
         Put(b, b.size(), 0);  // dwTransactionID
         Put(b, b.size(), 0);  // dwToneDirection
         return b;
       }()},
      {"IPv6 blocked: the item fails, others stay", 0x90000, 0x40208, LINEERR_STRUCTURETOOSMALL, Words({46})},
      {"a failed item is reported even when a later one succeeds", 0xA0000, 0xC0008, LINEERR_STRUCTURETOOSMALL,
       Texts({}, {"U"})},
      {"bit 0x100000 selects nothing", 0xA0000, 0x100000, 0, {}},
  };
  for (const DataOnlyRow& row : rows) {
    SCOPED_TRACE(row.name);
    CallInfoDevSpecificSource s = SampleCall();
    s.blockMask = row.mask;
    // The sample call needs at most 1,025 bytes, so no row fails for lack of room; the errors
    // expected above come from the masks.
    CallInfoBlock block(2000);
    const DataOnlyRun run = FillBothForms(block, row.version, s);
    EXPECT_EQ(run.result, row.result);
    testing::ExpectImage(run.part, row.part);
  }
}

TEST(CallInfoDataOnly, TwoCallAttributeElementsWithoutTransactionIds) {
  CallInfoDevSpecificSource s;
  s.monitorSupervisor = {1, "10", "PA", "SEP1", 7, 0};
  s.recording = {3, "20", nullptr, "REC", 8, 0};
  // Blocking the server ids drops the transaction ids 7 and 8 from the elements, instead of
  // writing them as zero.
  s.blockMask = 0x4000 | kBlockServerIds;
  CallInfoBlock block(2000);
  const DataOnlyRun run = FillBothForms(block, 0xA0000, s);
  EXPECT_EQ(run.result, 0);
  Bytes expected = Texts(Words({1}), {"10", "PA", "SEP1"});
  Put(expected, expected.size(), 3);
  // The recording has a null partition, which becomes one zero byte between "20" and "REC". The
  // two elements take 15 + 12 = 27 bytes.
  expected = Texts(expected, {"20", "", "REC"});
  testing::ExpectImage(run.part, expected);
}

TEST(CallInfoDataOnly, NormalFormThatDidNotFitLeavesNothing) {
  CallInfoDevSpecificSource s = SampleCall();
  s.blockMask = 0x100;
  CallInfoBlock block(324 + 60 + 4);  // the fixed part fits, the caller's name does not
  EXPECT_EQ(WriteCallInfoDevSpecific(block.Info(), 0x60000, s), LINEERR_STRUCTURETOOSMALL);
  // With the normal part withdrawn there is nothing to repack, so the second call reports the same
  // error and must not create a part of its own.
  EXPECT_EQ(WriteCallInfoDataOnly(block.Info(), 0x60000, s.blockMask), LINEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(block.Info()->dwDevSpecificOffset, 0u);
  EXPECT_EQ(block.Info()->dwDevSpecificSize, 0u);
  EXPECT_EQ(block.Info()->dwUsedSize, 324u);
  // 60 bytes of fixed part and 8 for "Ann": the size for a retry survives both calls.
  EXPECT_EQ(block.Info()->dwNeededSize, 324u + 68);
}

// Five names of 99 characters (1,020 bytes with the locales) and the DSCP
// word fill the 1,024-byte block exactly; the partitions would pass it.
TEST(CallInfoDataOnly, BlockLimitLeavesOutWholeItemsAndSaysSo) {
  const std::u16string longName(99, u'N');
  // With its terminator each partition takes 64 bytes, so all five need 320 where none are left
  // after the DSCP word.
  const std::string longPartition(63, 'p');
  CallInfoDevSpecificSource s;
  for (int i = 0; i < kPartyCount; ++i) {
    s.names[i].name = longName.c_str();
    s.partitions[i] = longPartition.c_str();
  }
  s.dscp = 9;
  s.blockMask = 0x100 | 0x200 | 0x800;
  // Large enough for the complete normal form, so the error can only come from the block limit.
  CallInfoBlock block(4000);
  const DataOnlyRun run = FillBothForms(block, 0x70000, s);
  EXPECT_EQ(run.result, LINEERR_STRUCTURETOOSMALL);
  // An ASSERT, because the next line indexes byte 1020. That byte is the low one of the DSCP word,
  // right after 5 * (4 + 200) bytes of names.
  ASSERT_EQ(run.part.size(), kDataOnlyBlockSize);
  EXPECT_EQ(run.part[1020], 9);
}

}  // namespace
}  // namespace halvo::calls
