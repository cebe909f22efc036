// The device-specific area of LINEDEVCAPS against images typed by hand from
// the published layout: every version boundary, both encodings, the sizes a
// retry needs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/tapi/LineErr.h"
#include "provider/lines/caps/DevCapsExtWriter.h"
#include "provider/lines/caps/LineCapsWriters.h"
#include "provider/lines/caps/tests/ByteImage.h"

namespace halvo::caps {
namespace {

using test::Buffer;
using test::ByteImage;
using test::DwordAt;

// Offsets stored in the structure count from its first byte, not from the area, so those expected
// below include these 252 bytes.
constexpr uint32_t kStart = 252;  // the area follows the fixed part here

// A line with every value of the layout set.
DevCapsExtSource Rich() {
  // Numbers and texts mostly differ from one another, so that a swapped field shows in the images.
  // speedDialCurr stays empty, which lets the tests see one speed-dial record present and one
  // absent.
  DevCapsExtSource line;
  line.partition = "P1";
  line.lineRecordValueA = 7;
  line.lineRecordValueB = 9;
  line.speedDialOverridden = true;
  line.speedDialDb = {"2001", "Bob", u"Bob"};
  line.maxCalls = 4;
  line.busyTrigger = 2;
  line.lineText = "L";
  line.lineTextUnicode = u"L";
  line.voiceMailPilotDn = "8000";
  line.lineRecordTextC = "C";
  line.lineRecordTextD = "D";
  line.hasDevice = true;
  line.device.valid = true;
  line.device.locale = 1;
  line.device.dndOption = 1;
  line.device.deviceIpAddrMode = 2;
  line.device.activeIpAddrMode = 1;
  line.device.ipV4Addr = 0x0100007F;
  line.device.ipV6Addr[15] = 1;  // ::1
  line.device.appPolicy = 5;
  line.device.userPolicy = 6;
  return line;
}

// A structure whose fixed part (and nothing else) is already filled.
std::vector<uint32_t> Started(size_t total) {
  // The total must be at least kStart, because the zeroed fixed part is written whatever the size.
  auto buffer = Buffer(total);
  std::memset(reinterpret_cast<uint8_t*>(buffer.data()) + 4, 0, kStart - 4);
  // dwNeededSize and dwUsedSize both stand at the end of the fixed part. The writer appends at the
  // used size and raises both, so they must be set before it runs.
  buffer[1] = buffer[2] = kStart;
  return buffer;
}
LINEDEVCAPS* Caps(std::vector<uint32_t>& buffer) { return reinterpret_cast<LINEDEVCAPS*>(buffer.data()); }

TEST(DevCapsExt, FixedSizeAtEveryVersionBoundary) {
  // The top two bits of a version do not count: 0x40060000 gives 8 like 0x00060000, and 0x80020000
  // gives 0. The low word matters only within 9, where 0x00090000 gives 68 and 0x00090001 gives
  // 128.
  struct Case {
    DWORD version, fixed;
  } const cases[] = {
      {0x00000000, 0},   {0x0002FFFF, 0},   {0x00030000, 4},   {0x0005FFFF, 4},   {0x00060000, 8},
      {0x40060000, 8},   {0x0006FFFF, 8},   {0x00070000, 16},  {0x0007FFFF, 16},  {0x00080000, 64},
      {0x0008FFFF, 64},  {0x00090000, 68},  {0x80090000, 68},  {0x00090001, 128}, {0x0009FFFF, 128},
      {0x000A0000, 144}, {0x000B0000, 144}, {0xC00B0000, 144}, {0x3FFFFFFF, 144}, {0x80020000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version);
    EXPECT_EQ(DevCapsExtFixedSize(c.version), c.fixed);
    // A line without texts, records or device: the area is its fixed portion.
    DevCapsExtSource bare;
    // 200 bytes hold the largest fixed portion, 144, and leave marker bytes behind it for the
    // check below.
    auto buffer = Started(kStart + 200);
    LINEDEVCAPS* caps = Caps(buffer);
    ASSERT_EQ(FillInLINEDEVCAPS_Ext(bare, c.version, caps), 0);
    EXPECT_EQ(caps->dwDevSpecificSize, c.fixed);
    // An absent area has offset 0 and not the position where it would have begun.
    EXPECT_EQ(caps->dwDevSpecificOffset, c.fixed == 0 ? 0u : kStart);
    EXPECT_EQ(caps->dwUsedSize, kStart + c.fixed);
    EXPECT_EQ(caps->dwNeededSize, kStart + c.fixed);
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
    // The first byte behind the area still carries the buffer's marker, so nothing was written
    // beyond the reported size.
    EXPECT_EQ(bytes[kStart + c.fixed], 0xA5);
    // The DWORD at 104 exists only in the layouts of 128 and 144 bytes.
    if (c.fixed >= 128) {
      EXPECT_EQ(DwordAt(bytes, kStart + 104), 3u);  // no device registered
    }
  }
}

TEST(DevCapsExt, RegularImageAtTierA0) {
  // Variable portion from 252 + 144 = 396, typed field by field.
  ByteImage image(459 + 8);
  // Each text has a pair of offset and size in the fixed portion, the size including the
  // terminator: "P1" takes 3 bytes at 396, so the next item starts at 399. Nothing is padded, so
  // later items may stand at odd offsets.
  image.Dword(kStart + 0, 0).Dword(kStart + 4, 1);
  image.Dword(kStart + 8, 396).Dword(kStart + 12, 3).Ansi(396, "P1");
  image.Dword(kStart + 16, 0).Dword(kStart + 20, 1).Dword(kStart + 24, 7).Dword(kStart + 28, 1);
  // The speed-dial record is 24 bytes of offsets and sizes followed by its three texts: 24 + 5 + 4
  // + 8 = 41, from 399 to 440. The 16 bytes at 48 belong to the empty current speed dial and stay
  // zero.
  image.Dword(kStart + 32, 399).Dword(kStart + 36, 41).Dword(kStart + 40, 1).Dword(kStart + 44, 24);
  image.Dword(399, 423).Dword(403, 5).Dword(407, 428).Dword(411, 4).Dword(415, 432).Dword(419, 8);
  image.Ansi(423, "2001").Ansi(428, "Bob").Utf16(432, u"Bob");
  image.Dword(kStart + 64, 2).Dword(kStart + 68, 4).Dword(kStart + 72, 2).Dword(kStart + 76, 9);
  image.Dword(kStart + 80, 440).Dword(kStart + 84, 2).Ansi(440, "L");
  image.Dword(kStart + 88, 442).Dword(kStart + 92, 4).Utf16(442, u"L");
  image.Dword(kStart + 96, 446).Dword(kStart + 100, 5).Ansi(446, "8000");
  image.Dword(kStart + 104, 1).Dword(kStart + 108, 0x0100007F);
  image.Dword(kStart + 112, 451).Dword(kStart + 116, 4).Ansi(451, "::1");
  image.Dword(kStart + 120, 5).Dword(kStart + 124, 6);
  image.Dword(kStart + 128, 455).Dword(kStart + 132, 2).Ansi(455, "C");
  image.Dword(kStart + 136, 457).Dword(kStart + 140, 2).Ansi(457, "D");

  // Eight bytes more than needed are offered, so the last loop can tell bytes within the caller's
  // size that were left alone.
  auto buffer = Started(459 + 8);
  LINEDEVCAPS* caps = Caps(buffer);
  ASSERT_EQ(FillInLINEDEVCAPS_Ext(Rich(), 0x000A0000, caps), 0);
  EXPECT_EQ(caps->dwDevSpecificOffset, kStart);
  EXPECT_EQ(caps->dwDevSpecificSize, 459u - kStart);
  EXPECT_EQ(caps->dwUsedSize, 459u);
  EXPECT_EQ(caps->dwNeededSize, 459u);
  EXPECT_EQ(caps->dwLineFeatures, 0x2u);  // the device has a do-not-disturb option
  const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
  EXPECT_EQ(0, std::memcmp(bytes + kStart, image.bytes().data() + kStart, 459 - kStart));
  for (size_t i = 459; i < 459 + 8; ++i) ASSERT_EQ(bytes[i], 0xA5) << i;
}

TEST(DevCapsExt, DataOnlyImageAtTierA0) {
  // The speed-dial record as it stands in the regular layout, then its texts.
  ByteImage image(119);
  // This form drops the offset and size pairs and puts each value directly behind the one before.
  // That saves 88 bytes: the regular area takes 459 - 252 = 207, this one 119.
  image.Dword(0, 0).Dword(4, 1).Ansi(8, "P1");
  image.Dword(11, 0).Dword(15, 1).Dword(19, 7).Dword(23, 1);
  // The record keeps the offsets 423, 428 and 432 of the regular layout, although its texts begin
  // at byte 51 of this area. A reader has to walk this form by the sizes.
  image.Dword(27, 423).Dword(31, 5).Dword(35, 428).Dword(39, 4).Dword(43, 432).Dword(47, 8);
  image.Ansi(51, "2001").Ansi(56, "Bob").Utf16(60, u"Bob");
  image.Dword(68, 2).Dword(72, 4).Dword(76, 2).Dword(80, 9);
  image.Ansi(84, "L").Utf16(86, u"L").Ansi(90, "8000");
  image.Dword(95, 1).Dword(99, 0x0100007F).Ansi(103, "::1").Dword(107, 5).Dword(111, 6);
  image.Ansi(115, "C").Ansi(117, "D");

  DevCapsExtSource line = Rich();
  line.blockDynamicDevCapsData = kDevCapsDataOnly;
  // The total fits exactly, so a size check that is off by one would refuse it.
  auto buffer = Started(kStart + 119);
  LINEDEVCAPS* caps = Caps(buffer);
  ASSERT_EQ(FillInLINEDEVCAPS_Ext(line, 0x000A0000, caps), 0);
  EXPECT_EQ(caps->dwDevSpecificOffset, kStart);
  EXPECT_EQ(caps->dwDevSpecificSize, 119u);
  EXPECT_EQ(caps->dwUsedSize, kStart + 119);
  EXPECT_EQ(caps->dwNeededSize, kStart + 119);
  EXPECT_EQ(0, std::memcmp(reinterpret_cast<const uint8_t*>(buffer.data()) + kStart, image.bytes().data(), 119));
}

TEST(DevCapsExt, DataOnlySettingsAndEmptyTexts) {
  // Bit 0 selects the data-only form, so 3 acts like 1, while 2 has other bits only and leaves no
  // area at any version. The version still decides which fields appear: 9.0 adds one DWORD to 8.0.
  struct Case {
    const char* name;
    DWORD block, version, size;
  } const cases[] = {
      {"block without bit 0 removes the area", 2, 0x000B0000, 0},
      {"6.0: type flags and locale", 1, 0x00060000, 8},
      {"3.0: type flags", 3, 0x00030000, 4},
      {"below 3.0: nothing", 1, 0x00020000, 0},
      // 8 + "P1" + 4 DWORDs + record with texts "2001", "Bob", u"Bob"
      {"8.0", 1, 0x00080000, 8 + 3 + 16 + 24 + 5 + 4 + 8},
      {"9.0", 1, 0x00090000, 8 + 3 + 16 + 24 + 5 + 4 + 8 + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DevCapsExtSource line = Rich();
    line.blockDynamicDevCapsData = c.block;
    auto buffer = Started(kStart + 200);
    LINEDEVCAPS* caps = Caps(buffer);
    ASSERT_EQ(FillInLINEDEVCAPS_Ext(line, c.version, caps), 0);
    EXPECT_EQ(caps->dwDevSpecificSize, c.size);
    EXPECT_EQ(caps->dwNeededSize, kStart + c.size);
  }
  // A record's empty name and Unicode name still take their terminators.
  DevCapsExtSource line;
  line.blockDynamicDevCapsData = 1;
  line.speedDialCurr.dn = "5";
  auto buffer = Started(kStart + 200);
  LINEDEVCAPS* caps = Caps(buffer);
  ASSERT_EQ(FillInLINEDEVCAPS_Ext(line, 0x00080000, caps), 0);
  EXPECT_EQ(caps->dwDevSpecificSize, 4u + 4 + 16 + 24 + 2 + 1 + 2);
}

TEST(DevCapsExt, IntercomAndDeviceForms) {
  {
    // An intercom line: policies 0, both descriptors zero with empty DNs.
    DevCapsExtSource line = Rich();
    line.typeFlags = 0x2;
    line.intercom = true;
    // The current speed dial is already empty in Rich(), so clearing this one empties both
    // descriptors, the 32 bytes from 32 to 63.
    line.speedDialDb = {};
    auto buffer = Started(1024);
    ASSERT_EQ(FillInLINEDEVCAPS_Ext(line, 0x000A0000, Caps(buffer)), 0);
    const auto* area = reinterpret_cast<const uint8_t*>(buffer.data()) + kStart;
    EXPECT_EQ(DwordAt(area, 0), 0x2u);
    for (size_t at = 32; at < 64; at += 4) EXPECT_EQ(DwordAt(area, at), 0u) << at;
    // Rich() sets the policies to 5 and 6, so the zeros here come from the intercom flag and not
    // from missing input.
    EXPECT_EQ(DwordAt(area, 120), 0u);
    EXPECT_EQ(DwordAt(area, 124), 0u);
    // The other device values stay, here the active address mode.
    EXPECT_EQ(DwordAt(area, 104), 1u);
  }
  {
    // A device gone: zeros, no IPv6 text, no texts C and D, no DND feature.
    DevCapsExtSource line = Rich();
    line.device.valid = false;
    auto buffer = Started(1024);
    LINEDEVCAPS* caps = Caps(buffer);
    ASSERT_EQ(FillInLINEDEVCAPS_Ext(line, 0x000A0000, caps), 0);
    const auto* area = reinterpret_cast<const uint8_t*>(buffer.data()) + kStart;
    // The offsets that depend on the device. The DWORD at 104 is 0 here, whereas a line with no
    // device at all reports 3, so the two cases stay distinguishable.
    for (size_t at : {4, 20, 64, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140}) {
      EXPECT_EQ(DwordAt(area, at), 0u) << at;
    }
    EXPECT_EQ(caps->dwLineFeatures, 0u);
    // What is left behind the fixed portion is the partition (3), the speed-dial record (41), both
    // line texts (2 and 4) and the pilot number (5).
    EXPECT_EQ(caps->dwDevSpecificSize, 144u + 3 + 41 + 2 + 4 + 5);
  }
  {
    // A park line has no device: mode 3, no address, no texts C and D.
    DevCapsExtSource line;
    line.typeFlags = 0x1;
    // Set on purpose: without a device the text must not appear, and the area stays at its 144
    // fixed bytes.
    line.lineRecordTextC = "C";
    auto buffer = Started(1024);
    LINEDEVCAPS* caps = Caps(buffer);
    ASSERT_EQ(FillInLINEDEVCAPS_Ext(line, 0x000B0000, caps), 0);
    const auto* area = reinterpret_cast<const uint8_t*>(buffer.data()) + kStart;
    EXPECT_EQ(DwordAt(area, 0), 0x1u);
    EXPECT_EQ(DwordAt(area, 104), 3u);
    EXPECT_EQ(caps->dwDevSpecificSize, 144u);
  }
}

TEST(DevCapsExt, TextsBoundedToTheirFields) {
  DevCapsExtSource line = Rich();
  line.partition = std::string(100, 'p');
  line.lineText = std::string(150, 't');
  line.lineTextUnicode = std::u16string(150, u't');
  // The literal is split because "\034" would be read as one octal escape. The length 5 carries
  // the NUL and the digits behind it into the string, and only "12" with its terminator is
  // written, 3 bytes.
  line.voiceMailPilotDn = std::string("12\0" "34", 5);  // ends at its NUL
  line.speedDialDb = {std::string(60, 'd'), std::string(120, 'n'), std::u16string(120, u'n')};
  auto buffer = Started(2048);
  ASSERT_EQ(FillInLINEDEVCAPS_Ext(line, 0x000A0000, Caps(buffer)), 0);
  const auto* area = reinterpret_cast<const uint8_t*>(buffer.data()) + kStart;
  // Sizes include the terminator, so 64 means that 63 of the 100 characters were kept.
  EXPECT_EQ(DwordAt(area, 12), 64u);
  // The record's DN keeps 48 characters and its name 100, but its Unicode name only 99: with the
  // terminator that is 100 units, or 200 bytes.
  EXPECT_EQ(DwordAt(area, 36), 24u + 49 + 101 + 200);
  EXPECT_EQ(DwordAt(area, 84), 100u);
  EXPECT_EQ(DwordAt(area, 92), 200u);
  EXPECT_EQ(DwordAt(area, 100), 3u);
}

// The whole of LINEDEVCAPS: one byte short, exact and larger, and a retry
// with dwNeededSize that always succeeds, at every boundary and both encodings.
TEST(DevCapsExt, RetryConvergesOnTheExactNeededSize) {
  LineCapsSource line;
  line.dn = "1001";
  line.deviceName = "SEP0001";
  line.deviceType = 7;
  line.productVersion = "1";
  line.ext = Rich();
  // An empty name between two filled fields brings a lone terminator into the sizes being checked.
  line.ext.speedDialCurr = {"3003", "", u"Ann"};
  for (DWORD block : {0u, 1u}) {
    line.ext.blockDynamicDevCapsData = block;
    // One prepared object serves all versions of the loop; only the encoding needs a new one.
    const PreparedDevCaps prepared = PrepareDevCaps(line);
    for (DWORD version : {0x00020000u, 0x00030000u, 0x00060000u, 0x00070000u, 0x00080000u, 0x00090000u,
                          0x00090001u, 0x000A0000u, 0x800B0000u}) {
      SCOPED_TRACE(testing::Message() << "block " << block << " version " << std::hex << version);
      const PreparedDevCaps& p = prepared;
      // Twelve bytes hold just the three size DWORDs. The call fails but still reports
      // dwNeededSize, which is how a caller learns the size to retry with.
      auto probe = Buffer(12);
      ASSERT_EQ(GetDevCaps(p, version, reinterpret_cast<LINEDEVCAPS*>(probe.data())), LINEERR_STRUCTURETOOSMALL);
      const DWORD needed = probe[1];
      DWORD texts = 0;
      for (const PreparedDevCaps::Text& text : p.texts) texts += static_cast<DWORD>(text.bytes.size());
      // The device-specific area comes last, behind the fixed part and the ordinary texts, so its
      // size is what remains of the needed size.
      const DWORD area = needed - 252 - texts;
      EXPECT_EQ(area == 0, version < 0x30000);
      // The first total cuts an ordinary text short, the second only the area; the others fit
      // exactly and with a byte to spare.
      for (DWORD total : {needed - area - 1, needed - 1, needed, needed + 1}) {
        // Without an area the first two totals are both needed - 1, and no area is there to fall
        // short; only the sizes that fit are checked.
        if (area == 0 && total < needed) continue;
        auto buffer = Buffer(total);
        auto* caps = reinterpret_cast<LINEDEVCAPS*>(buffer.data());
        const LONG result = GetDevCaps(p, version, caps);
        EXPECT_EQ(caps->dwNeededSize, needed) << total;
        if (total < needed - area) {
          EXPECT_EQ(result, 0) << total;  // a text short: the usual partial answer
          EXPECT_EQ(caps->dwDevSpecificSize, 0u);
        } else if (total < needed) {
          // The area is written whole or not at all. One missing byte gives an error, and the used
          // size ends where the area would have begun, with the parts before it kept.
          EXPECT_EQ(result, LINEERR_STRUCTURETOOSMALL) << total;
          EXPECT_EQ(caps->dwDevSpecificSize, 0u);
          EXPECT_EQ(caps->dwDevSpecificOffset, 0u);
          EXPECT_EQ(caps->dwUsedSize, needed - area);
        } else {
          EXPECT_EQ(result, 0) << total;
          EXPECT_EQ(caps->dwUsedSize, needed);
          EXPECT_EQ(caps->dwDevSpecificSize, area);
          EXPECT_EQ(caps->dwDevSpecificOffset, area == 0 ? 0 : needed - area);
        }
        // The buffer is allocated at least four bytes larger than total, so this byte can be read
        // and shows a write past the caller's size.
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(buffer.data())[total], 0xA5) << total;
      }
    }
  }
}

TEST(DevCapsExt, DataOnlyBlockBeyondOneKilobyte) {
  DevCapsExtSource line = Rich();
  line.blockDynamicDevCapsData = 1;
  line.partition = std::string(63, 'p');
  line.lineText = std::string(99, 't');
  line.lineTextUnicode = std::u16string(99, u't');
  line.voiceMailPilotDn = std::string(48, 'v');
  line.lineRecordTextC = std::string(48, 'c');
  line.lineRecordTextD = std::string(63, 'd');
  // Every text here is as long as its field allows, so each record takes 24 + 49 + 101 + 200 = 374
  // bytes and the two together 748 of the area.
  line.speedDialDb = line.speedDialCurr = {std::string(48, 'd'), std::string(100, 'n'), std::u16string(99, u'n')};
  line.device.ipV6Addr[0] = 0xFE;  // fe80::...:1 prints longer
  auto buffer = Started(4096);
  LINEDEVCAPS* caps = Caps(buffer);
  ASSERT_EQ(FillInLINEDEVCAPS_Ext(line, 0x000A0000, caps), 0);
  EXPECT_GT(caps->dwDevSpecificSize, 1024u);
  EXPECT_EQ(caps->dwNeededSize, caps->dwUsedSize);
  const DWORD size = caps->dwDevSpecificSize;
  // One byte less than the area needs. The full size is still reported and the area's first byte
  // keeps its marker, so the size is checked before the first write even for a block this large.
  auto small = Started(kStart + size - 1);
  EXPECT_EQ(FillInLINEDEVCAPS_Ext(line, 0x000A0000, Caps(small)), LINEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(Caps(small)->dwNeededSize, kStart + size);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(small.data())[kStart], 0xA5);
}

}  // namespace
}  // namespace halvo::caps
