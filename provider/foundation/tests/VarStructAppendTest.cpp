/*
 * Checks the routines that append variable-length items behind the fixed part of a TAPI structure,
 * and those that copy such data into a flat block. The tests pass a Buffer's header and write
 * position to an appender, then compare the return code, the offset and size pair, dwNeededSize
 * and the raw bytes. A successful append moves the position on, so the calls within one test build
 * on each other, while dwNeededSize goes on counting when an item does not fit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "provider/foundation/VarStructAppend.h"

namespace {

// Differs from zero, so a stray terminator or zero fill past the end shows up too.
constexpr uint8_t kCanary = 0xEE;

// A caller-allocated structure: a VARSTRING fixed part and room behind it,
// followed by canary bytes that must never change.
struct Buffer {
  // Buffer(100) holds 132 bytes: 0 to 99 are the zeroed structure and 100 to 131 stay canaries.
  explicit Buffer(DWORD totalSize) : bytes(totalSize + 32, kCanary) {
    std::memset(bytes.data(), 0, totalSize);
    Header()->dwTotalSize = totalSize;
    // An appender adds its item to the count it finds, so the count has to start at the fixed
    // part's 24 bytes.
    Header()->dwNeededSize = sizeof(VARSTRING);
    // Points into bytes, so the vector must not be resized, and a copied Buffer would still point
    // into the first one.
    position = bytes.data() + sizeof(VARSTRING);
  }
  VARSTRING* Header() { return reinterpret_cast<VARSTRING*>(bytes.data()); }
  bool CanaryIntact() {
    for (size_t i = Header()->dwTotalSize; i < bytes.size(); ++i)
      if (bytes[i] != kCanary) return false;
    return true;
  }
  std::vector<uint8_t> At(size_t offset, size_t size) {
    return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + size);
  }
  std::vector<uint8_t> bytes;
  uint8_t* position;
};

}  // namespace

TEST(VarStructAppend, TooSmallCountsOnAndWritesNothing) {
  Buffer b(100);
  // Two characters and a terminator take 3 bytes: 98 + 3 = 101, one more than the structure has.
  b.Header()->dwNeededSize = 98;
  uint8_t* before = b.position;
  // Start values other than zero show that the refused call cleared both outputs.
  DWORD offset = 77, size = 77;
  EXPECT_EQ(lds_AddVariableLenAsciiString(b.Header(), &offset, &size, "ab", &b.position), LINEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(b.Header()->dwNeededSize, 101u);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(b.position, before);
  EXPECT_TRUE(b.CanaryIntact());
}

TEST(VarStructAppend, WideDataIsStoredAsUtf16WithTerminator) {
  Buffer b(100);
  DWORD offset = 0, size = 0;
  EXPECT_EQ(lds_AddVariableLenData(b.Header(), &offset, &size, "ab", 0, true, &b.position), 0);
  EXPECT_EQ(b.Header()->dwNeededSize, 24u + 6u);
  EXPECT_EQ(offset, 24u);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(b.At(24, 6), (std::vector<uint8_t>{'a', 0, 'b', 0, 0, 0}));
  EXPECT_EQ(b.position, b.bytes.data() + 30);
  EXPECT_EQ(b.Header()->dwUsedSize, 0u) << "appenders never touch dwUsedSize";

  // UTF-8 "é" (2 bytes) is one UTF-16 unit; the item keeps the size rule.
  EXPECT_EQ(lds_AddVariableLenData(b.Header(), &offset, &size, "\xC3\xA9", 0, true, &b.position), 0);
  // The size follows the bytes given, not the units stored: 2 x 2 + 2 = 6, though the converted
  // text and its terminator fill only 4.
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(b.At(offset, 6), (std::vector<uint8_t>{0xE9, 0, 0, 0, 0, 0}));
  // Binary data with a given length, not wide: bytes as they are plus one zero.
  const char binary[] = {1, 0, 2};
  EXPECT_EQ(lds_AddVariableLenData(b.Header(), &offset, &size, binary, 3, false, &b.position), 0);
  EXPECT_EQ(b.At(offset, size), (std::vector<uint8_t>{1, 0, 2, 0}));
  EXPECT_TRUE(b.CanaryIntact());
}

TEST(VarStructAppend, EmptyOrMissingItemsAddNothing) {
  Buffer b(100);
  DWORD offset = 5, size = 5;
  EXPECT_EQ(lds_AddVariableLenAsciiString(b.Header(), &offset, &size, "", &b.position), 0);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(lds_AddVariableLenWCString(b.Header(), &offset, &size, u"", &b.position), 0);
  // Null text, null data with a length and a null structure all count as nothing to add, not as
  // errors.
  EXPECT_EQ(lds_AddVariableLenWCString(b.Header(), &offset, &size, nullptr, &b.position), 0);
  EXPECT_EQ(lds_AddVariableLenData(b.Header(), &offset, &size, nullptr, 4, false, &b.position), 0);
  EXPECT_EQ(lds_AddVariableLenData(nullptr, &offset, &size, "x", 1, false, &b.position), 0);
  EXPECT_EQ(b.Header()->dwNeededSize, 24u);
  EXPECT_EQ(b.position, b.bytes.data() + 24);
}

TEST(VarStructAppend, RunOfAppendsReportsWholeSizeAndRetrySucceeds) {
  // Three items: "hello" (6), UTF-8 "w\xC3\xB6rld" as UTF-16 (6 bytes of text:
  // 6 x 2 + 2 = 14), and u"xyz" (8). The whole structure is 24 + 28 = 52.
  auto appendAll = [](Buffer& b, std::vector<LONG>& results) {
    VARSTRING* s = b.Header();
    DWORD o1, s1, o2, s2, o3, s3;
    bool tooSmall = false;
    // The argument is evaluated before this body runs, so each choice of nullptr below depends on
    // the earlier steps only.
    auto step = [&](LONG rc) {
      results.push_back(rc);
      tooSmall = tooSmall || rc == LINEERR_STRUCTURETOOSMALL;
    };
    // After one item has not fit, the later ones get a null position: they are counted but not
    // stored, so no shorter item lands behind a missing one.
    step(lds_AddVariableLenAsciiString(s, &o1, &s1, "hello", tooSmall ? nullptr : &b.position));
    step(lds_AddVariableLenData(s, &o2, &s2, "w\xC3\xB6rld", 0, true, tooSmall ? nullptr : &b.position));
    step(lds_AddVariableLenWCString(s, &o3, &s3, u"xyz", tooSmall ? nullptr : &b.position));
    s->dwUsedSize = static_cast<DWORD>(b.position - b.bytes.data());
    return std::vector<DWORD>{o1, s1, o2, s2, o3, s3};
  };

  // 24 + 6 = 30 fits into 40, 30 + 14 = 44 does not, and the third item brings the count to 52.
  Buffer small(40);
  std::vector<LONG> results;
  appendAll(small, results);
  EXPECT_EQ(results, (std::vector<LONG>{0, LINEERR_STRUCTURETOOSMALL, LINEERR_STRUCTURETOOSMALL}));
  EXPECT_EQ(small.Header()->dwNeededSize, 52u);
  EXPECT_TRUE(small.CanaryIntact());

  Buffer exact(52);
  results.clear();
  auto pairs = appendAll(exact, results);
  EXPECT_EQ(results, (std::vector<LONG>{0, 0, 0}));
  EXPECT_EQ(exact.Header()->dwNeededSize, 52u);
  EXPECT_EQ(exact.Header()->dwUsedSize, 52u);
  EXPECT_EQ(pairs, (std::vector<DWORD>{24, 6, 30, 14, 44, 8}));
  const std::vector<uint8_t> expected = {'h', 'e', 'l', 'l', 'o', 0,                              //
                                         'w', 0, 0xF6, 0, 'r', 0, 'l', 0, 'd', 0, 0, 0, 0, 0,  //
                                         'x', 0, 'y', 0, 'z', 0, 0, 0};
  EXPECT_EQ(exact.At(24, 28), expected);
  EXPECT_TRUE(exact.CanaryIntact());
}

TEST(VarStructAppend, NeverWritesPastTotalSizeWhenTheCountLagsThePosition) {
  // dwNeededSize says there is room, but the write position is near the end.
  Buffer b(100);
  b.position = b.bytes.data() + 95;
  DWORD offset = 0, size = 0;
  // By the count, 24 + 11 = 35 would fit into 100; from byte 95 the item would end at 106.
  EXPECT_EQ(lds_AddVariableLenAsciiString(b.Header(), &offset, &size, "0123456789", &b.position),
            LINEERR_STRUCTURETOOSMALL);
  EXPECT_TRUE(b.CanaryIntact());
  EXPECT_EQ(b.position, b.bytes.data() + 95);
  EXPECT_EQ(offset, 0u);
  EXPECT_GE(b.Header()->dwNeededSize, 106u) << "a retry with dwNeededSize must have room";
  // A position before the room behind the header is refused too.
  b.Header()->dwNeededSize = 24;
  // Byte 4 lies in the fixed part, where 6 bytes of text would overwrite dwNeededSize and
  // dwUsedSize.
  uint8_t* inside = b.bytes.data() + 4;
  EXPECT_EQ(lds_AddVariableLenWCString(b.Header(), &offset, &size, u"ab", &inside), LINEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(b.At(0, 4), (std::vector<uint8_t>{100, 0, 0, 0}));
}

TEST(VarStructAppend, DataOnlyCopies) {
  Buffer b(64);
  DWORD o = 0, s = 0;
  ASSERT_EQ(lds_AddVariableLenAsciiString(b.Header(), &o, &s, "abc", &b.position), 0);
  uint8_t block[32];
  std::memset(block, 0x55, sizeof block);
  // An index into block, unlike the pointer in Buffer. The copies are given no block size, so the
  // caller must provide the room.
  DWORD position = 0;
  const DWORD word = 0x04030201;
  lds_AppendDWordDataOnly(block, &position, &word);
  EXPECT_EQ(position, 4u);
  lds_AppendVarFieldDataOnly(b.Header(), block, &position, &o, &s, false);
  EXPECT_EQ(position, 8u);
  const DWORD zero = 0;
  lds_AppendVarFieldDataOnly(b.Header(), block, &position, &zero, &zero, true);  // empty: two zero bytes
  lds_AppendVarFieldDataOnly(b.Header(), block, &position, &zero, &s, false);    // one zero byte
  // The offset alone is inside the 64 bytes, but 62 + 4 = 66 is not.
  const DWORD outside = 62;
  lds_AppendVarFieldDataOnly(b.Header(), block, &position, &outside, &s, false);  // past dwTotalSize: empty
  EXPECT_EQ(position, 12u);
  const std::vector<uint8_t> expected = {1, 2, 3, 4, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0x55};
  EXPECT_EQ(std::vector<uint8_t>(block, block + 13), expected);
  // Without a structure not even a terminator is added.
  lds_AppendVarFieldDataOnly(nullptr, block, &position, &o, &s, false);
  EXPECT_EQ(position, 12u);
}
