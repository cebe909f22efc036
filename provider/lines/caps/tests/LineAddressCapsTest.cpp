/*
 * Checks the LINEADDRESSCAPS block that GetAddressCaps writes for a line description. One test
 * compares a whole block byte for byte, one reads selected fields for different line kinds, device
 * types and extension versions, and one walks the buffer sizes around the limits. The numbers
 * passed to Dword and DwordAt are byte offsets in the structure. The fixed part takes 228 bytes
 * and is followed by the directory number and then the device class list, both in UTF-16.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/tapi/LineErr.h"
#include "provider/lines/caps/LineCapsWriters.h"
#include "provider/lines/caps/tests/ByteImage.h"

namespace halvo::caps {
namespace {

using test::Buffer;
using test::ByteImage;
using test::DwordAt;

// The base line of these tests. The table changes kind, device type and registration on a copy, so
// a change here shifts the expected values of many rows.
LineCapsSource AddressCapsPhone() {
  LineCapsSource line;
  line.dn = "1001";
  line.deviceName = "SEP0001";
  line.tapiDeviceId = 3;
  line.deviceType = 7;
  line.openMode = 2;
  line.maxCalls = 4;
  return line;
}

// Four characters of "1001" at two bytes, plus a two-byte terminator, give 10.
constexpr uint32_t kDnSize = 4 * 2 + 2;
// The 21 characters already include the zero after each class name; the extra two bytes end the
// list, which gives 44.
constexpr uint32_t kClassesSize = 21 * 2 + 2;

TEST(LineAddressCaps, OrdinaryPhoneImage) {
  // 228 + 10 + 44 = 282, with the number at 228 and the class list at 238.
  const uint32_t end = 228 + kDnSize + kClassesSize;
  ByteImage image(end);
  image.Dword(0, end).Dword(4, end).Dword(8, end).Dword(12, 3).Dword(16, kDnSize).Dword(20, 228);
  image.Dword(36, 0x40).Dword(40, 0x080F8350).Dword(44, 0x2D).Dword(48, 0x2C).Dword(52, 0x2D);
  image.Dword(56, 0x2D).Dword(60, 0x2C).Dword(64, 0xFF3F).Dword(68, 0x20).Dword(80, 0x83F5);
  image.Dword(84, 1).Dword(88, 4).Dword(92, 1).Dword(96, 16).Dword(104, 0x00035020);
  image.Dword(108, 0x0B03DFEF).Dword(120, 3).Dword(124, 2).Dword(128, 1).Dword(132, 1);
  image.Dword(176, 0x1083).Dword(196, kClassesSize).Dword(200, 228 + kDnSize);
  image.Dword(208, 0xC0).Dword(212, 0xFFFFFFFF).Dword(216, 3).Dword(220, 1);
  // The class list needs its explicit length of 21, because a view built from the bare literal
  // would stop at the first embedded zero, after "tapi/line".
  image.Utf16(228, u"1001").Utf16(228 + kDnSize, std::u16string_view(u"tapi/line\0tapi/phone\0", 21));
  auto buffer = Buffer(end);
  ASSERT_EQ(GetAddressCaps(AddressCapsPhone(), 0, 0x00030000, reinterpret_cast<LINEADDRESSCAPS*>(buffer.data())), 0);
  EXPECT_EQ(0, std::memcmp(buffer.data(), image.bytes().data(), end));
}

struct AddressCapsCase {
  const char* name;
  LineKind kind;
  DWORD deviceType;
  bool registered;
  DWORD extVersion;
  // disconnect modes, addr cap flags, call features, call states, address features, max active, max on hold
  DWORD disconnect, capFlags, callFeatures, callStates, addressFeatures, maxActive, maxOnHold, maxForward;
};

TEST(LineAddressCaps, FieldsByLineAndDevice) {
  // The configured maximum is 4 calls throughout, yet an ordinary phone reports 1 active and 4 on
  // hold, while a registered route point reports 4 active. The FACCMC row gains 0x100000 in the
  // disconnect modes, 0x1083F5 against 0x83F5; the intercom and park rows do not gain it even at
  // 0x000A0000. Device type 12 loses the answer bit 0x4 from its call features.
  const AddressCapsCase cases[] = {
      {"FACCMC from 5.0 with flag bits", LineKind::Ordinary, 7, false, 0x80050000, 0x1083F5, 0x35020, 0x0B03DFEF,
       0xFF3F, 0x1083, 1, 4, 1},
      {"device type 12 has no answer", LineKind::Ordinary, 12, false, 0, 0x83F5, 0x35020, 0x0B03DFEB, 0xFF3F, 0x1083,
       1, 4, 1},
      {"CTI port accepts to alert", LineKind::Ordinary, 72, false, 0, 0x83F5, 0x135020, 0x0B03DFEF, 0xFF3F, 0x1083,
       1, 4, 1},
      {"route point unregistered", LineKind::Ordinary, 73, false, 0, 0x83F5, 0x02120000, 0x00020081, 0xC007, 0x1001,
       0, 0, 1},
      {"route point registered", LineKind::Ordinary, 73, true, 0, 0x83F5, 0x02130020, 0x08025FCD, 0xC73F, 0x1003, 4,
       4, 1},
      {"intercom phone", LineKind::Intercom, 7, false, 0x000A0000, 0x83A5, 0x10020, 0xC1, 0xCB3F, 0x2, 1, 0, 0},
      {"intercom route point registered", LineKind::Intercom, 73, true, 0, 0x83A5, 0x02130020, 0xC5, 0xC33F, 0x2, 1,
       1, 0},
      {"park DN", LineKind::ParkDn, 7, false, 0x000A0000, 0x3F5, 0x18000000, 0, 0xCD07, 0, 4, 4, 0},
  };
  for (const AddressCapsCase& c : cases) {
    SCOPED_TRACE(c.name);
    LineCapsSource line = AddressCapsPhone();
    line.kind = c.kind;
    line.deviceType = c.deviceType;
    line.mediaRegisteredPerCall = c.registered;
    auto buffer = Buffer(1024);
    ASSERT_EQ(GetAddressCaps(line, 0, c.extVersion, reinterpret_cast<LINEADDRESSCAPS*>(buffer.data())), 0);
    const void* b = buffer.data();
    EXPECT_EQ(DwordAt(b, 80), c.disconnect);
    EXPECT_EQ(DwordAt(b, 104), c.capFlags);
    EXPECT_EQ(DwordAt(b, 108), c.callFeatures);
    EXPECT_EQ(DwordAt(b, 64), c.callStates);
    EXPECT_EQ(DwordAt(b, 176), c.addressFeatures);
    EXPECT_EQ(DwordAt(b, 84), c.maxActive);
    EXPECT_EQ(DwordAt(b, 88), c.maxOnHold);
    EXPECT_EQ(DwordAt(b, 132), c.maxForward);
  }
}

TEST(LineAddressCaps, SizesAndAddressId) {
  const uint32_t needed = 228 + kDnSize + kClassesSize;
  // One byte less than the fixed part is an error, but the needed size is still reported so that
  // the caller can retry.
  auto small = Buffer(227);
  auto* caps = reinterpret_cast<LINEADDRESSCAPS*>(small.data());
  EXPECT_EQ(GetAddressCaps(AddressCapsPhone(), 0, 0, caps), LINEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(caps->dwNeededSize, needed);
  EXPECT_EQ(caps->dwUsedSize, 0u);
  EXPECT_EQ(DwordAt(small.data(), 12), 0xA5A5A5A5u);  // nothing else written
  for (uint32_t size : {needed, needed + 40}) {
    auto buffer = Buffer(size);
    caps = reinterpret_cast<LINEADDRESSCAPS*>(buffer.data());
    EXPECT_EQ(GetAddressCaps(AddressCapsPhone(), 0, 0, caps), 0);
    EXPECT_EQ(caps->dwUsedSize, needed);
    EXPECT_EQ(caps->dwNeededSize, needed);
  }
  // With 281 bytes the class list no longer fits and is left out whole. The call still succeeds,
  // with 228 + 10 = 238 bytes used, so a caller has to compare needed with used to notice the gap.
  auto buffer = Buffer(needed - 1);
  caps = reinterpret_cast<LINEADDRESSCAPS*>(buffer.data());
  EXPECT_EQ(GetAddressCaps(AddressCapsPhone(), 0, 0, caps), 0);
  EXPECT_EQ(caps->dwNeededSize, needed);
  EXPECT_EQ(caps->dwUsedSize, 228 + kDnSize);
  // A line has a single address, numbered 0.
  EXPECT_EQ(GetAddressCaps(AddressCapsPhone(), 1, 0, caps), LINEERR_INVALADDRESSID);
  EXPECT_EQ(GetAddressCaps(AddressCapsPhone(), 0, 0, nullptr), LINEERR_OPERATIONFAILED);
}

}  // namespace
}  // namespace halvo::caps
