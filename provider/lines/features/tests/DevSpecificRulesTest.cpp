// The admission of device-specific records: every type against the line
// kinds, the versions just below and at its minimum, and record sizes one
// byte short, exact and one byte long; then what records must hold.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "provider/lines/features/DevSpecificRules.h"

namespace {

using namespace halvo::features;

// Zero is the admission result for a record that passes every check. LONG matches the type Admit
// returns, so EXPECT_EQ compares like with like.
constexpr LONG OK = 0;
constexpr LONG UNAVAIL = LINEERR_OPERATIONUNAVAIL;
constexpr LONG FAILED = LINEERR_OPERATIONFAILED;

// Builds a zeroed record whose first four bytes hold the type in host byte order. The copy is
// capped at the record's size, so a size below four gets a truncated type word instead of a write
// past the end.
std::vector<uint8_t> Record(DWORD type, size_t size) {
  std::vector<uint8_t> r(size, 0);
  std::memcpy(r.data(), &type, std::min<size_t>(4, size));
  return r;
}

// Runs one admission with everything but kind, version and bytes at values that pass: line in
// service, address 0. A test that changes one argument therefore sees the effect of that argument
// alone.
LONG Admit(LineKind kind, DWORD version, const std::vector<uint8_t>& record, bool inService = true,
           DWORD addressId = 0) {
  DevSpecificRequest q;
  q.kind = kind;
  q.extVersion = version;
  // An empty vector becomes a null pointer with size 0. Otherwise the request borrows the vector's
  // bytes, which outlive the call.
  q.params = record.empty() ? nullptr : record.data();
  q.size = DWORD(record.size());
  q.inService = inService;
  q.addressId = addressId;
  return DevSpecificAdmission(q);
}

struct Row {
  DWORD type;
  // The one accepted size: the sweep expects a record one byte shorter or longer to be refused.
  DWORD size;
  DWORD minVersion;  // 0: none beyond a negotiated one
  bool rtp;          // needs user control of RTP (bit 31)
  // Park has no column because the sweep expects it to be refused for every row.
  bool ordinary, intercom, pickup;
};

// The types and the facts each must honour, written out by hand.
constexpr Row kRows[] = {
    {1, 16, 0, false, true, false, false},       {2, 40, 0, false, true, false, false},
    {4, 16, 0x20001, false, true, true, true},   {7, 40, 0x20003, false, true, false, false},
    {8, 64, 0x40000, false, true, false, false}, {9, 272, 0x40000, true, true, true, true},
    {10, 16, 0x40000, false, true, true, true},  {11, 72, 0x40000, false, true, false, false},
    {12, 96, 0x50000, false, true, false, false}, {13, 96, 0x50000, false, true, false, false},
    {15, 24, 0x70000, false, true, true, true},  {16, 24, 0x70000, false, true, true, true},
    {19, 24, 0x80000, false, true, false, false}, {20, 16, 0x80000, false, true, false, false},
    {21, 8, 0x80000, false, true, false, false}, {22, 112, 0x80000, false, false, true, false},
    {24, 40, 0x80001, false, true, false, false}, {25, 32, 0x90000, false, true, true, true},
    {26, 32, 0x90000, true, true, true, true},   {27, 40, 0, false, true, false, false},
    {28, 16, 0x90000, false, true, false, false}, {29, 64, 0, false, true, false, false},
    {30, 88, 0, false, true, false, false},      {31, 128, 0xA0000, false, true, false, false},
    {32, 8, 0xA0000, false, false, false, true}, {33, 64, 0xA0000, false, true, false, false},
    {34, 16, 0xB0000, false, true, false, false}, {35, 112, 0xB0000, false, true, false, false},
    {36, 8, 0xB0000, false, true, false, false}, {37, 16, 0xB0000, false, true, false, false},
    {38, 16, 0xB0000, false, true, false, false}, {0xFFFFFF00, 24, 0, false, true, true, true},
};

// Type 11 needs a count of 1 to 14 to be admitted at all.
std::vector<uint8_t> ValidRecord(DWORD type, size_t size) {
  std::vector<uint8_t> r = Record(type, size);
  // Offset 8 is the low byte of the count, so a one there makes the count 1. The size guard keeps
  // the whole four-byte count inside the record.
  if (type == 11 && size >= 12) r[8] = 1;
  return r;
}

TEST(DevSpecificRules, EveryTypeByKindVersionAndSize) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(testing::Message() << "type " << row.type);
    const DWORD flags = row.rtp ? kExtFlagUserRtpControl : 0;
    // A row without a minimum is tried at 0x20000. Type 26 needs both parts, so it runs at 0x90000
    // with bit 31 set, 0x80090000.
    const DWORD at = (row.minVersion ? row.minVersion : 0x20000) | flags;
    const struct {
      LineKind kind;
      bool allowed;
    } kinds[] = {{LineKind::Ordinary, row.ordinary},
                 {LineKind::Intercom, row.intercom},
                 {LineKind::Pickup, row.pickup},
                 {LineKind::Park, false}};
    for (const auto& k : kinds) {
      SCOPED_TRACE(testing::Message() << "kind " << int(k.kind));
      const LONG sized = k.allowed ? OK : UNAVAIL;
      EXPECT_EQ(Admit(k.kind, at, ValidRecord(row.type, row.size)), sized);
      // A wrong size on a kind that may not use the type still gives UNAVAIL: the refusal by kind
      // takes precedence over the one by size.
      EXPECT_EQ(Admit(k.kind, at, ValidRecord(row.type, row.size - 1)), k.allowed ? FAILED : UNAVAIL);
      EXPECT_EQ(Admit(k.kind, at, ValidRecord(row.type, row.size + 1)), k.allowed ? FAILED : UNAVAIL);
      // Rows with minimum 0 are skipped, since subtracting one would wrap. Type 4, with minimum
      // 0x20001, is tried at 0x20000 and must be refused on every kind, even with the right size.
      if (row.minVersion > 0x20000) {
        EXPECT_EQ(Admit(k.kind, (row.minVersion - 1) | flags, ValidRecord(row.type, row.size)), UNAVAIL);
      }
      // The version number is high enough here but bit 31 is clear, so the missing flag alone must
      // cause the refusal.
      if (row.rtp) {
        EXPECT_EQ(Admit(k.kind, row.minVersion ? row.minVersion : 0x20000, ValidRecord(row.type, row.size)), UNAVAIL);
      }
    }
  }
}

TEST(DevSpecificRules, RefusalsBeforeTheTypeIsRead) {
  // Type 4 at 16 bytes is admitted on an ordinary line from 0x20001, so the first three refusals
  // below come from the one argument that differs: the kind, the address or the version.
  const std::vector<uint8_t> good = Record(4, 16);
  EXPECT_EQ(Admit(LineKind::Park, 0x80000, good), UNAVAIL);
  EXPECT_EQ(Admit(LineKind::Ordinary, 0x80000, good, true, 1), LINEERR_INVALADDRESSID);
  EXPECT_EQ(Admit(LineKind::Ordinary, 0, good), UNAVAIL);
  EXPECT_EQ(Admit(LineKind::Ordinary, 0x80000, {}), FAILED);
  // Fewer bytes than the type itself: nothing is read.
  EXPECT_EQ(Admit(LineKind::Ordinary, 0x80000, {4, 0, 0}), FAILED);
}

TEST(DevSpecificRules, InvalidAndRefusedTypes) {
  // These values have no row in the table: 5 is a gap, 39 follows the last small type, and
  // 0xFFFFFF01 follows the one high type. The version is the highest minimum in the table, so the
  // answer is FAILED for an invalid type, not UNAVAIL for an old version.
  for (DWORD type : {0u, 5u, 39u, 40u, 0xFFFFFF01u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Admit(LineKind::Ordinary, 0xB0000, Record(type, 64)), FAILED) << type;
  }
  // Type 6 is told apart from the unknown types above: it answers UNAVAIL where they answer
  // FAILED.
  EXPECT_EQ(Admit(LineKind::Ordinary, 0xB0000, Record(6, 8)), UNAVAIL);
  // Types that read only their type word take any size of at least that.
  EXPECT_EQ(Admit(LineKind::Ordinary, 0x70000, Record(18, 4)), OK);
  EXPECT_EQ(Admit(LineKind::Intercom, 0x80000, Record(23, 4)), OK);
  // Same record and version as the line before, so only the line kind turns the answer from OK to
  // UNAVAIL.
  EXPECT_EQ(Admit(LineKind::Ordinary, 0x80000, Record(23, 4)), UNAVAIL);
}

TEST(DevSpecificRules, MessageWaitingNeedsTheLineInService) {
  // Type and size are those of the table rows, which pass at this version while the line is in
  // service. Only the service state can refuse them, and it has its own error code.
  EXPECT_EQ(Admit(LineKind::Ordinary, 0x20000, Record(1, 16), false), LINEERR_RESOURCEUNAVAIL);
  EXPECT_EQ(Admit(LineKind::Ordinary, 0x20000, Record(30, 88), false), LINEERR_RESOURCEUNAVAIL);
}

TEST(DevSpecificRules, UserRtpRecordHasAShortFormOnOlderVersions) {
  // The short form is 60 bytes and the long one 280, and each version takes exactly one of them.
  // 0xC0010000 takes the long form although its lower part is 0x10000, as a comparison of the
  // whole word with 0x80020000 would give. Without bit 31 neither form is available.
  const struct {
    DWORD version;
    DWORD size;
    LONG result;
  } cases[] = {
      {0x80010000, 60, OK},      {0x80010000, 280, FAILED}, {0x80020000, 280, OK}, {0x80020000, 60, FAILED},
      {0xC0020000, 280, OK},     {0xC0010000, 280, OK},     {0x00020000, 60, UNAVAIL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Admit(LineKind::Ordinary, c.version, Record(3, c.size)), c.result) << std::hex << c.version << " "
                                                                                << std::dec << c.size;
  }
  // The long form's capability count stays within its 18 slots.
  std::vector<uint8_t> r = Record(3, 280);
  // The count sits at offset 60, right where the short form ends. Setting its low byte is enough
  // for values this small.
  r[60] = 18;
  EXPECT_EQ(Admit(LineKind::Ordinary, 0x80020000, r), OK);
  r[60] = 19;
  EXPECT_EQ(Admit(LineKind::Ordinary, 0x80020000, r), FAILED);
  std::vector<uint8_t> port = Record(9, 272);
  // Type 9 keeps its count at offset 52 with the same limit. Size and version match its table row,
  // so 19 is the only reason to refuse.
  port[52] = 19;
  EXPECT_EQ(Admit(LineKind::Ordinary, 0x80040000, port), FAILED);
}

TEST(DevSpecificRules, ThirdPartyMonitorComparesTheWholeWord) {
  // 0x80050000 passes and 0x80040000 does not, yet 0xC0040000 passes because it is larger as an
  // unsigned word. 0x00050000 fails: its lower part is high enough, but the word as a whole is
  // small.
  EXPECT_EQ(Admit(LineKind::Ordinary, 0x80050000, Record(14, 8)), OK);
  EXPECT_EQ(Admit(LineKind::Ordinary, 0x80040000, Record(14, 8)), UNAVAIL);
  EXPECT_EQ(Admit(LineKind::Ordinary, 0xC0040000, Record(14, 8)), OK);
  EXPECT_EQ(Admit(LineKind::Ordinary, 0x00050000, Record(14, 8)), UNAVAIL);
}

// Writes count, element size and offset at bytes 8, 12 and 16. The size must be at least 20, or
// the last copy would run past the vector.
std::vector<uint8_t> SrtpRecord(DWORD count, DWORD elementSize, DWORD offset, size_t size) {
  std::vector<uint8_t> r = Record(17, size);
  std::memcpy(&r[8], &count, 4);
  std::memcpy(&r[12], &elementSize, 4);
  std::memcpy(&r[16], &offset, 4);
  return r;
}

TEST(DevSpecificRules, SrtpIdListMustLieInsideTheRecord) {
  // Offset plus count times element size must equal the record size: 24 + 2 * 4 = 32 passes, while
  // 31 and 36 fail. An element size of 8 fails even though 24 + 16 = 40 adds up, and so does
  // offset 16, whose list would lie inside the record. In 32 bits 0x40000002 * 4 wraps to 8, which
  // would look like the valid 32-byte case.
  const struct {
    DWORD count, elementSize, offset;
    size_t size;
    LONG result;
  } cases[] = {
      {0, 4, 24, 24, OK},           {2, 4, 24, 32, OK},           {2, 4, 24, 31, FAILED},
      {2, 4, 24, 36, FAILED},       {2, 8, 24, 40, FAILED},       {2, 4, 16, 32, FAILED},
      {2, 4, 28, 32, FAILED},       {0x40000000, 4, 24, 32, FAILED}, {0xFFFFFFFF, 4, 24, 32, FAILED},
      {1, 4, 24, 20, FAILED},
      // Counts whose list length wraps 32 bits to the record's own size.
      {0x40000000, 4, 24, 24, FAILED}, {0x40000002, 4, 24, 32, FAILED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Admit(LineKind::Ordinary, 0x70000, SrtpRecord(c.count, c.elementSize, c.offset, c.size)), c.result)
        << c.count << " " << c.elementSize << " " << c.offset << " " << c.size;
  }
}

TEST(DevSpecificRules, TextFieldsMustEndInsideTheirWidth) {
  std::vector<uint8_t> r = Record(7, 40);
  // Fills bytes 8 to 31 and leaves byte 32 zero, so 24 characters and their terminator just fit
  // the 25-byte field.
  std::memset(&r[8], '5', 24);
  EXPECT_EQ(Admit(LineKind::Ordinary, 0x20003, r), OK);
  r[32] = '5';  // 25 characters: no terminator in the field
  EXPECT_EQ(Admit(LineKind::Ordinary, 0x20003, r), FAILED);
  std::vector<uint8_t> fac = Record(12, 96);
  // Digits fill bytes 57 to 73 while byte 74 stays zero. The refusal shows that a zero behind the
  // field does not count as its terminator.
  std::memset(&fac[57], '1', 17);
  EXPECT_EQ(Admit(LineKind::Ordinary, 0x50000, fac), FAILED);
}

TEST(DevSpecificRules, JoinCountWithinItsSlots) {
  // Both limits and the values just outside them, in a record of the right size for type 11.
  for (DWORD count : {0u, 1u, 14u, 15u}) {
    std::vector<uint8_t> r = Record(11, 72);
    std::memcpy(&r[8], &count, 4);
    EXPECT_EQ(Admit(LineKind::Ordinary, 0x40000, r), count >= 1 && count <= 14 ? OK : FAILED) << count;
  }
}

TEST(DevSpecificRules, StatusFlagsAreCheckedAsAWhole) {
  // One flag that the version does not offer refuses the whole set: 0x1, 0x2 and 0x10 together
  // fail at 0x70000 and pass at 0x80000. Flag 0x4 starts at 0x60001, and bit 31 in the version
  // does not hinder 0x10.
  const struct {
    DWORD flags, version;
    LONG result;
  } cases[] = {
      {0x1 | 0x2 | 0x10, 0x70000, UNAVAIL}, {0x1 | 0x2 | 0x10, 0x80000, OK}, {0x4, 0x60000, UNAVAIL},
      {0x4, 0x60001, OK},                   {0x20, 0x7FFFF, UNAVAIL},        {0x8 | 0x80 | 0x100 | 0x400, 0x20001, OK},
      {0x10, 0x80080000, OK},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusMessageFlagsAdmission(c.flags, c.version), c.result) << c.flags;
}

TEST(DevSpecificRules, LampModes) {
  // Modes 16 and 32 map to 5 and 4, against the numeric order. Values outside the five mapped
  // modes, including 0, fall back to 1, the same result as mode 2.
  const DWORD cases[][2] = {{2, 1}, {4, 2}, {8, 3}, {16, 5}, {32, 4}, {1, 1}, {64, 1}, {0, 1}};
  for (const auto& c : cases) EXPECT_EQ(LampModeToCti(c[0]), c[1]) << c[0];
}

TEST(DevSpecificRules, BoundedReads) {
  const uint8_t bytes[] = {1, 2, 3, 4, 'a', 'b', 0, 'c'};
  const RecordView v(bytes, sizeof bytes);
  EXPECT_EQ(v.Dword(0), 0x04030201u);
  EXPECT_EQ(v.Dword(5), 0u);  // runs past the end
  // Adding four to this offset wraps round to 2, so a bounds check written as a plain sum would
  // let the read through.
  EXPECT_EQ(v.Dword(SIZE_MAX - 1), 0u);
  std::string text;
  EXPECT_TRUE(v.Text(4, 3, 2, &text));
  EXPECT_EQ(text, "ab");
  EXPECT_FALSE(v.Text(4, 3, 1, &text));  // longer than allowed
  EXPECT_FALSE(v.Text(7, 1, 1, &text));  // no terminator
  EXPECT_FALSE(v.Text(7, 2, 1, &text));  // past the end
  const uint8_t wide[] = {'x', 0, 'y', 0, 'z', 0};
  // Unlike Text, Text16 accepts a run without a terminator and stops at the given number of
  // characters.
  EXPECT_EQ(RecordView(wide, sizeof wide).Text16(0, 2), u"xy");
  // Five bytes hold two whole UTF-16 units and half of a third. The half is dropped, and the limit
  // of 25 does not carry the read past the view.
  EXPECT_EQ(RecordView(wide, 5).Text16(0, 25), u"xy");
}

}  // namespace
