/*
 * Checks the byte-level encoders and decoders that whole messages are built from. An encoder
 * writes a descriptor (offset and size, for arrays also count and element size) at a fixed
 * position, puts the data at the writer's next offset and moves that offset on. A decoder reads a
 * descriptor already copied into the parsed buffer, copies the data behind what is there and
 * overwrites the descriptor with the new offset. Expected values are literal words and bytes, so a
 * layout change has to be worked through by hand. Both halves end with items that do not fit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/cti/wire/tests/WireTestUtil.h"

using namespace wire_test;

namespace {
// A writer over a zeroed buffer whose next offset starts behind a fixed part.
struct Out {
  // The writer is told only capacity, so the 16 bytes of 0xAB behind it reveal a write past the
  // end. buffer must stay declared before out, because members are initialised in that order and
  // out takes a pointer into buffer.
  explicit Out(size_t next = 64, size_t capacity = JYR_MESSAGE_BUFFER_SIZE) : buffer(capacity + 16, 0xAB), out(buffer.data(), capacity) {
    std::memset(buffer.data(), 0, capacity);
    out.SetNext(next);
  }
  Bytes At(size_t offset, size_t size) const { return Bytes(buffer.begin() + offset, buffer.begin() + offset + size); }
  Bytes buffer;
  JyrWriter out;
};
}  // namespace

TEST(JyrPrimitives, StringsArePackedWithoutAlignment) {
  Out o(48);
  // The return value is the position behind the 8-byte descriptor, 32 + 8 = 40. "42" takes 48..50
  // with its NUL, so "x" starts at the odd offset 51.
  EXPECT_EQ(jyrPutString(o.out, 32, "42", 3), 40u);
  jyrPutString(o.out, 40, "x", 2);
  EXPECT_EQ(o.At(32, 16), Words({48, 3, 51, 2}));
  EXPECT_EQ(o.At(48, 5), Bytes({'4', '2', 0, 'x', 0}));
  EXPECT_EQ(o.out.Next(), 53u);
}

TEST(JyrPrimitives, VarDataTableGivesIndexesAndEmptyAndNullStrings) {
  JYR_VarDataTable table(5);
  // Counts include the NUL, so an empty string has count 1, while a null pointer gets index 0 and
  // count 0. With capacity 5, the empty string and four "a" fill the table and the next add is
  // refused.
  const JYR_VarRef empty = table.AddString("");
  const JYR_VarRef none = table.AddString(nullptr);
  EXPECT_EQ(empty.dwIndex, 1u);
  EXPECT_EQ(empty.dwCount, 1u);
  EXPECT_EQ(none.dwIndex, 0u);
  EXPECT_EQ(none.dwCount, 0u);
  for (int i = 0; i < 4; ++i) table.AddString("a");
  EXPECT_EQ(table.AddString("full").dwIndex, JYR_VARDATA_FULL);
  EXPECT_EQ(table.Resolve(JYR_VARDATA_FULL), nullptr);
  EXPECT_EQ(table.Resolve(0), nullptr);

  Out o(44);
  jyrPutStringVar(o.out, 32, empty, table);
  jyrPutStringVar(o.out, 40, none, table);
  // A refused string goes out as absent: both words are zero although the reference says count 5.
  // Only the empty string's NUL takes room, moving next from 44 to 45.
  jyrPutStringVar(o.out, 48, {JYR_VARDATA_FULL, 5}, table);
  EXPECT_EQ(o.At(32, 24), Words({44, 1, 0, 0, 0, 0}));
  EXPECT_EQ(o.out.Next(), 45u);
}

TEST(JyrPrimitives, ScalarsBooleansAndHandles) {
  Out o;
  // Only the low byte decides, so 0x100 counts as false; true is written with all 32 bits set.
  jyrPutBOOL(o.out, 0, 0x100);
  jyrPutBOOL(o.out, 4, 1);
  jyrPutBOOL(o.out, 8, 0xFF);
  jyrPutHandle(o.out, 12, 1, 2);
  jyrPutHandle(o.out, 20, uint64_t(0x0000000400000003));
  jyrPutWORD(o.out, 28, 0xBEEF);
  EXPECT_EQ(o.At(0, 12), Words({0, 0xFFFFFFFF, 0xFFFFFFFF}));
  EXPECT_EQ(o.At(12, 8), Bytes({1, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(o.At(20, 8), Words({3, 4}));
  EXPECT_EQ(o.At(28, 2), Bytes({0xEF, 0xBE}));
  o.out.SetNext(32);
  jyrAppendQWORD(o.out, 0x1122334455667788ull);
  EXPECT_EQ(o.At(32, 8), Words({0x55667788, 0x11223344}));
}

TEST(JyrPrimitives, ArraysCarryCountAndElementSize) {
  Out o(100);
  const WORD words[] = {0x41, 0x42, 0};
  const DWORD dwords[] = {7, 8};
  const uint64_t qwords[] = {0x100000002ull};
  const DWORD triples[] = {1, 2, 3, 4, 5, 6};
  jyrPutWordArray(o.out, 0, words, 3);      // 100..105
  jyrPutDWORDArray(o.out, 16, dwords, 2);   // 106..113
  jyrPutQWORDArray(o.out, 32, qwords, 1);   // 114..121
  jyrPutArray12(o.out, 48, triples, 2);     // 122..145
  jyrPutWordArray(o.out, 64, nullptr, 4);
  jyrPutDWORDArray(o.out, 80, dwords, 0);
  // Encoders do not align: the 6 bytes of WORDs leave next at 106 and the DWORDs start there. A
  // null pointer and a zero count both give four zero words, element size included.
  EXPECT_EQ(o.At(0, 96), Words({100, 6, 3, 2, 106, 8, 2, 4, 114, 8, 1, 8, 122, 24, 2, 12, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(o.At(100, 6), Bytes({0x41, 0, 0x42, 0, 0, 0}));
  EXPECT_EQ(o.At(106, 40), Concat({Words({7, 8, 2, 1}), Words({1, 2, 3, 4, 5, 6})}));
  EXPECT_EQ(o.out.Next(), 146u);
}

TEST(JyrPrimitives, BoolArrayAlwaysWritesAllElements) {
  Out o(64);
  BYTE source[10] = {1, 0, 2, 0, 0, 0, 0, 0, 0, 0xFF};
  jyrPutBoolArray(o.out, 0, 39, source, 10);
  EXPECT_EQ(o.At(0, 12), Words({64, 156, 39}));
  EXPECT_EQ(WordAt(o.buffer, 64), 0xFFFFFFFFu);
  EXPECT_EQ(WordAt(o.buffer, 68), 0u);
  EXPECT_EQ(WordAt(o.buffer, 72), 0xFFFFFFFFu);
  EXPECT_EQ(WordAt(o.buffer, 64 + 36), 0xFFFFFFFFu);
  for (size_t i = 10; i < 39; ++i) EXPECT_EQ(WordAt(o.buffer, 64 + 4 * i), 0u) << i;

  Out n(64);
  // The 0x55 fill proves that the zeros are written and not just left over from the cleared
  // buffer.
  std::memset(n.buffer.data() + 64, 0x55, 156);
  jyrPutBoolArray(n.out, 0, 39, nullptr, 0);
  EXPECT_EQ(n.At(0, 12), Words({64, 156, 39}));
  for (size_t i = 0; i < 39; ++i) EXPECT_EQ(WordAt(n.buffer, 64 + 4 * i), 0u) << i;
  EXPECT_EQ(n.out.Next(), 64u + 156u);
}

TEST(JyrPrimitives, IPv6AddressRecord) {
  Out o(72);
  CtiIPv6Address a;
  for (int i = 0; i < 16; ++i) a.address[i] = BYTE(0xF0 + i);
  a.port = 5004;
  jyrPutIPv6Address(o.out, 0, &a);
  jyrPutIPv6Address(o.out, 12, nullptr);
  // Size 28 is the 12-byte record plus the 16 address bytes behind it, at 72 + 12 = 84. A null
  // address leaves three zero words and takes no room.
  EXPECT_EQ(o.At(0, 24), Words({72, 28, 12, 0, 0, 0}));
  EXPECT_EQ(o.At(72, 12), Words({84, 16, 5004}));
  EXPECT_EQ(o.At(84, 16), Bytes(a.address, a.address + 16));
  EXPECT_EQ(o.out.Next(), 100u);
}

TEST(JyrPrimitives, ItemWritersAdvanceTheirCursor) {
  Out o(64);
  JYR_VarDataTable table(5);
  const WORD name[] = {'h', 'i'};
  const JYR_VarRef s = table.AddString("dn");
  const JYR_VarRef w = table.AddData(name, 2);
  // The cursor is where the next descriptor goes, apart from the writer's next offset for data. It
  // moves 8 bytes for a string and 16 for an array.
  size_t cursor = 8;
  jyrPutStringItem(o.out, s, &cursor, table);
  EXPECT_EQ(cursor, 16u);
  jyrPutWordArrayItem(o.out, w, &cursor, table);
  EXPECT_EQ(cursor, 32u);
  EXPECT_EQ(o.At(8, 24), Words({64, 3, 67, 4, 2, 2}));
}

TEST(JyrPrimitives, EncodersNeverWritePastTheirBuffer) {
  Out o(40, 64);
  std::vector<BYTE> big(100, 'z');
  jyrPutByteArray(o.out, 32, big.data(), 100);
  EXPECT_TRUE(o.out.Overflowed());
  EXPECT_EQ(o.At(32, 8), Words({0, 0}));
  static const DWORD one = 1;  // never read: the count is refused first
  Out w(40, 64);
  jyrPutDWORDArray(w.out, 0, &one, 0x40000001u);  // 4 x count wraps 32 bits
  EXPECT_TRUE(w.out.Overflowed());
  Out b(40, 64);
  jyrPutBoolArray(b.out, 0, 0x40000000u, nullptr, 0);
  EXPECT_TRUE(b.out.Overflowed());
  for (size_t i = 64; i < 80; ++i) {
    EXPECT_EQ(o.buffer[i], 0xAB);
    EXPECT_EQ(w.buffer[i], 0xAB);
    EXPECT_EQ(b.buffer[i], 0xAB);
  }
}

// ---- decoders ------------------------------------------------------------------
namespace {
// Decodes items of a hand-made message whose fixed part ends at fixedEnd.
struct In : FixedPartDecoder {
  In(const Image& raw, size_t fixedEnd, size_t capacity = 4096) : FixedPartDecoder(raw, fixedEnd, capacity) {}
};
}  // namespace

TEST(JyrPrimitives, StringDecodeCutsAtNulAndPads) {
  Image raw(60);
  raw.Words(32, {48, 5, 0, 0}).Put(48, Bytes({'a', 'b', 0, 'x', 0})).Header(0, 16);
  In d(raw, 48);
  jyrGetString(d.in, 32);
  jyrGetString(d.in, 40);  // absent
  EXPECT_FALSE(d.in.Malformed());
  // The size word stays 5 although the text is cut to "ab", so next still moves on by 5.
  EXPECT_EQ(d.At(32, 16), Words({48, 5, 0, 0}));
  EXPECT_EQ(d.At(48, 5), Bytes({'a', 'b', 0, 0, 0}));
  EXPECT_EQ(d.in.Next(), 53u);
}

TEST(JyrPrimitives, ArrayDecodeAlignsAndRejectsOtherElementSizes) {
  Image raw(80);
  raw.Words(32, {64, 4, 2, 2, 68, 16, 2, 8}).Put(64, Bytes({'h', 0, 'i', 0})).Header(0, 32);
  In d(raw, 64);
  d.in.SetNext(65);
  jyrGetArray(d.in, 32);
  // This array has 8-byte elements, which jyrGetArray does not take. It is emptied, not reported:
  // offset is the current next (72), size and count are 0, and the element size is kept.
  jyrGetArray(d.in, 48);
  EXPECT_FALSE(d.in.Malformed());
  EXPECT_EQ(d.At(32, 32), Words({68, 4, 2, 2, 72, 0, 0, 8}));
  EXPECT_EQ(d.At(68, 4), Bytes({'h', 0, 'i', 0}));
}

TEST(JyrPrimitives, ByteArrayAtOffsetZeroCopiesTheHeaderStart) {
  Image raw(40);
  raw.Words(32, {0, 4}).Header(0, 8);
  In d(raw, 40);
  // Offset 0 does not mean absent as long as the size is non-zero; the four bytes come from the
  // very start of the message.
  jyrGetByteArray(d.in, 32);
  EXPECT_EQ(d.At(32, 8), Words({40, 4}));
  EXPECT_EQ(d.At(40, 4), Words({32}));  // dwLen of a 40-byte message
}

TEST(JyrPrimitives, IsInVariablePartBoundaries) {
  JYR_Header h(0, 16);
  h.dwVariableSize = 20;  // variable part 48..68
  EXPECT_TRUE(jyrIsInVariablePart(60, 8, h));   // ends exactly at the end
  EXPECT_TRUE(jyrIsInVariablePart(48, 20, h));
  EXPECT_FALSE(jyrIsInVariablePart(60, 9, h));
  EXPECT_FALSE(jyrIsInVariablePart(44, 4, h));  // starts inside the fixed part
  // In 32 bits 0xFFFFFFF0 + 0x20 would wrap to 0x10, an end that looks smaller than 68.
  EXPECT_FALSE(jyrIsInVariablePart(0xFFFFFFF0, 0x20, h));
  h.dwFixedSize = 0xFFFFFFF0;  // sums must not wrap
  EXPECT_FALSE(jyrIsInVariablePart(60, 8, h));
}

TEST(JyrPrimitives, NormalizeCtiModeValue) {
  EXPECT_EQ(NormalizeCtiModeValue(1), 1u);
  EXPECT_EQ(NormalizeCtiModeValue(2), 2u);
  EXPECT_EQ(NormalizeCtiModeValue(0), 0u);
  EXPECT_EQ(NormalizeCtiModeValue(3), 0u);
  EXPECT_EQ(NormalizeCtiModeValue(0xFFFFFFFF), 0u);
}

TEST(JyrPrimitives, DecodersRefuseItemsOutsideEitherBuffer) {
  struct Case {
    const char* what;
    std::initializer_list<uint32_t> descriptor;  // at 32
    void (*decode)(JyrParser&, size_t);
    size_t capacity;
  } cases[] = {
      {"string offset past the end", {100, 4}, &jyrGetString, 4096},
      {"string running past the end", {60, 5}, &jyrGetString, 4096},
      {"bytes with a huge size", {48, 0xFFFFFFFF}, &jyrGetByteArray, 4096},
      {"array whose count wraps", {48, 8, 0x80000001, 4}, &jyrGetArray, 4096},
      {"parsed copy too small", {48, 16}, &jyrGetByteArray, 60},
  };
  // In the 64-byte message 60 + 5 ends one byte too far, and 4 x 0x80000001 would wrap to 4. The
  // last item is valid on the wire, 48 + 16 = 64, but does not fit a parsed buffer of 60 bytes.
  for (const Case& c : cases) {
    Image raw(64);
    raw.Words(32, c.descriptor).Header(0, 16);
    In d(raw, 48, c.capacity);
    c.decode(d.in, 32);
    EXPECT_TRUE(d.in.Malformed()) << c.what;
    for (size_t i = c.capacity; i < c.capacity + 16; ++i) ASSERT_EQ(d.parsed[i], 0xCD) << c.what;
  }
}
