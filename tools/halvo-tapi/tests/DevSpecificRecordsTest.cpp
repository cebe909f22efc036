// Device-specific records built from named fields: sizes, offsets, texts
// bounded by their fields, and the refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "tools/halvo-tapi/DevSpecificRecords.h"

namespace {

using halvo::tapitool::BuildDevSpecificRecord;
using halvo::tapitool::DevSpecificRecord;

// Reads 32 bits in the machine's own byte order, copied so that the offset need not be aligned.
// The caller keeps offset + 4 within the bytes, since nothing here checks it.
uint32_t At(const DevSpecificRecord& r, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, r.bytes.data() + offset, 4);
  return v;
}

TEST(DevSpecificRecords, NamedFieldsLandAtTheirOffsets) {
  DevSpecificRecord r;
  std::string error;
  ASSERT_TRUE(BuildDevSpecificRecord("redirect-fac", {"dest=5000", "fac=1234", "cmc=77"}, &r, &error)) << error;
  // The size is asserted before the reads below, which reach past offset 74 and would otherwise
  // run off a shorter record.
  ASSERT_EQ(r.bytes.size(), 96u);
  EXPECT_EQ(At(r, 0), 12u);
  EXPECT_STREQ(reinterpret_cast<const char*>(r.bytes.data() + 8), "5000");
  EXPECT_STREQ(reinterpret_cast<const char*>(r.bytes.data() + 57), "1234");
  EXPECT_STREQ(reinterpret_cast<const char*>(r.bytes.data() + 74), "77");
  EXPECT_FALSE(r.feature);

  // The same record is filled again: 16 bytes after the 96 above shows that a build replaces the
  // old contents. Tone 33 differs from type number 34, so a mix-up of the two offsets would show,
  // and 0x1 shows that hex is taken.
  ASSERT_TRUE(BuildDevSpecificRecord("play-tone", {"tone=33", "direction=0x1"}, &r, &error)) << error;
  EXPECT_EQ(r.bytes.size(), 16u);
  EXPECT_EQ(At(r, 0), 34u);
  EXPECT_EQ(At(r, 8), 33u);
  EXPECT_EQ(At(r, 12), 1u);

  // A feature request carries its code, 26, in featureCode beside the bytes, and its first field
  // still lands at offset 8.
  ASSERT_TRUE(BuildDevSpecificRecord("do-not-disturb", {"operation=1"}, &r, &error)) << error;
  EXPECT_TRUE(r.feature);
  EXPECT_EQ(r.featureCode, 26u);
  EXPECT_EQ(At(r, 8), 1u);
}

TEST(DevSpecificRecords, SizesAndNumberedTypes) {
  DevSpecificRecord r;
  std::string error;
  // The size field sets the length of the record, even below the 4 bytes of the type number; At
  // must not be used on the 2-byte one.
  ASSERT_TRUE(BuildDevSpecificRecord("msg-waiting", {"lamp=16", "size=15"}, &r, &error)) << error;
  EXPECT_EQ(r.bytes.size(), 15u);
  ASSERT_TRUE(BuildDevSpecificRecord("msg-waiting", {"size=2"}, &r, &error)) << error;
  EXPECT_EQ(r.bytes.size(), 2u);
  // A type given by number is accepted with an explicit size, and refused without one.
  ASSERT_TRUE(BuildDevSpecificRecord("41", {"size=8"}, &r, &error)) << error;
  EXPECT_EQ(At(r, 0), 41u);
  EXPECT_FALSE(BuildDevSpecificRecord("41", {}, &r, &error));
}

TEST(DevSpecificRecords, Refusals) {
  DevSpecificRecord r;
  std::string error;
  const struct {
    const char* type;
    std::vector<std::string> fields;
  } cases[] = {
      {"no-such-type", {}},
      {"redirect-reset", {"dest=" + std::string(25, '1')}},  // 25 characters leave no room for the NUL
      {"redirect-reset", {"nofield=1"}},
      {"redirect-reset", {"dest"}},
      {"play-tone", {"tone=x"}},
      {"play-tone", {"tone=99999999999"}},
      {"play-tone", {"size=5000"}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(BuildDevSpecificRecord(c.type, c.fields, &r, &error)) << c.type;
    EXPECT_FALSE(error.empty());
  }
  // The other side of the limit tested above: 24 characters and the NUL fill the 25 bytes exactly.
  EXPECT_TRUE(BuildDevSpecificRecord("redirect-reset", {"dest=" + std::string(24, '1')}, &r, &error)) << error;
}

}  // namespace
