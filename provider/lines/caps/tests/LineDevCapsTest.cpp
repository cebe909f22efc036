/*
 * Checks the LINEDEVCAPS block from GetDevCaps, together with the class list and the address
 * lookup that belong to the same line description. Expected layouts are worked out by hand from
 * the 252-byte fixed part and the UTF-16 text sizes, so an error in the writer's own arithmetic
 * cannot hide in the expectation. The tests cover a full byte image, growing buffer sizes, a table
 * of line and device kinds, and the different text order of park lines. Most of them start from
 * the line that Phone returns and alter a few fields.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/tapi/LineErr.h"
#include "provider/lines/caps/LineCapsWriters.h"
#include "provider/lines/caps/tests/ByteImage.h"

namespace halvo::caps {
namespace {

using test::Buffer;
using test::ByteImage;
using test::DwordAt;

// UTF-16 sizes with the terminator, counted by hand.
constexpr char16_t kProviderInfo[] = u"HalvoTSP  2.TSP: Halvo IP PBX Service Provider Ver. 14.1.0";
// Made up of the device name and directory number set in Phone, so the three have to change
// together.
constexpr char16_t kLineName[] = u"Halvo Line: [SEP0001] (1001)";
constexpr char16_t kSwitch[] = u"15.0(1)";
// Two bytes per character and two for the terminator: 58 * 2 + 2 = 118.
constexpr uint32_t kProviderInfoSize = 58 * 2 + 2;
constexpr uint32_t kLineNameSize = 28 * 2 + 2;
constexpr uint32_t kSwitchSize = 7 * 2 + 2;
// 21 characters cover both class names with their zeros, and the last two bytes close the list,
// giving 44.
constexpr uint32_t kPhoneClassesSize = 21 * 2 + 2;

// An ordinary phone in open mode 2, which the table below treats as third party. The instance
// suffix and product version end up in the provider text, and the server version becomes the
// switch text.
LineCapsSource Phone() {
  LineCapsSource line;
  line.dn = "1001";
  line.deviceName = "SEP0001";
  line.permanentLineId = 0x1234;
  line.tapiDeviceId = 3;
  line.deviceType = 7;
  line.openMode = 2;
  line.maxCalls = 4;
  line.instanceSuffix = "2";
  line.productVersion = "14.1.0";
  line.serverVersion = "15.0(1)";
  return line;
}

TEST(LineDevCaps, OrdinaryPhoneImage) {
  // Guards the hand-counted lengths: a changed literal fails here rather than as an obscure
  // difference in the image.
  ASSERT_EQ(sizeof(kProviderInfo) / 2 - 1, 58u);
  ASSERT_EQ(sizeof(kLineName) / 2 - 1, 28u);
  // The texts follow one another without gaps: classes at 252 + 118 = 370, name at 414, switch
  // text at 472, end at 488.
  const uint32_t classes = 252 + kProviderInfoSize;
  const uint32_t name = classes + kPhoneClassesSize;
  const uint32_t sw = name + kLineNameSize;
  const uint32_t end = sw + kSwitchSize;
  // Sixteen spare bytes, used at the end of the test to show where writing stops.
  const size_t total = end + 16;
  ByteImage image(total);
  image.Dword(0, static_cast<uint32_t>(total)).Dword(4, end).Dword(8, end);
  image.Dword(12, kProviderInfoSize).Dword(16, 252).Dword(20, kSwitchSize).Dword(24, sw);
  image.Dword(28, 0x1234).Dword(32, kLineNameSize).Dword(36, name);
  image.Dword(40, 1).Dword(44, 1).Dword(48, 1).Dword(52, 3).Dword(60, 0x4);
  image.Dword(64, 0x8).Dword(72, 0x2).Dword(84, 0x2);
  image.Dword(116, 1).Dword(120, 0x4).Dword(124, 1).Dword(128, 0x20EF2);
  image.Dword(236, 0x8D).Dword(244, kPhoneClassesSize).Dword(248, classes);
  image.Utf16(252, kProviderInfo);
  image.Utf16(classes, std::u16string_view(u"tapi/line\0tapi/phone\0", 21));
  image.Utf16(name, kLineName);
  image.Utf16(sw, kSwitch);

  auto buffer = Buffer(total);
  ASSERT_EQ(GetDevCaps(Phone(), 0, reinterpret_cast<LINEDEVCAPS*>(buffer.data())), 0);
  EXPECT_EQ(0, std::memcmp(buffer.data(), image.bytes().data(), end));
  // Only what the structure holds is written: the caller's bytes behind it stay.
  const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
  for (size_t i = end; i < total; ++i) ASSERT_EQ(bytes[i], 0xA5) << i;
}

TEST(LineDevCaps, SizesConvergeInOneRetry) {
  // 252 + 118 + 44 + 58 + 16 = 488. A caller that retries with this size gets the complete block.
  const uint32_t needed = 252 + kProviderInfoSize + kPhoneClassesSize + kLineNameSize + kSwitchSize;
  {
    auto buffer = Buffer(200);
    auto* caps = reinterpret_cast<LINEDEVCAPS*>(buffer.data());
    EXPECT_EQ(GetDevCaps(Phone(), 0, caps), LINEERR_STRUCTURETOOSMALL);
    EXPECT_EQ(caps->dwNeededSize, needed);
    EXPECT_EQ(caps->dwUsedSize, 0u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
    // Unlike the address capabilities, a block that is too small is cleared behind its three size
    // fields.
    for (size_t i = 12; i < 200; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(bytes[200], 0xA5);  // nothing beyond dwTotalSize
  }
  {
    // One byte short of the fixed part, the largest size that is still refused.
    auto buffer = Buffer(251);
    EXPECT_EQ(GetDevCaps(Phone(), 0, reinterpret_cast<LINEDEVCAPS*>(buffer.data())), LINEERR_STRUCTURETOOSMALL);
  }
  {
    // With 487 bytes only the last text, the switch text, is dropped. Its size and offset become 0
    // and the used size falls to 472, while the call itself succeeds.
    auto buffer = Buffer(needed - 1);
    auto* caps = reinterpret_cast<LINEDEVCAPS*>(buffer.data());
    EXPECT_EQ(GetDevCaps(Phone(), 0, caps), 0);
    EXPECT_EQ(caps->dwNeededSize, needed);
    EXPECT_EQ(caps->dwUsedSize, needed - kSwitchSize);
    EXPECT_EQ(caps->dwSwitchInfoSize, 0u);
    EXPECT_EQ(caps->dwSwitchInfoOffset, 0u);
    // Index 487 is the first byte behind the 487 the caller offered.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(buffer.data())[needed - 1], 0xA5);
  }
  for (uint32_t size : {needed, needed + 100}) {
    auto buffer = Buffer(size);
    auto* caps = reinterpret_cast<LINEDEVCAPS*>(buffer.data());
    EXPECT_EQ(GetDevCaps(Phone(), 0, caps), 0);
    EXPECT_EQ(caps->dwNeededSize, needed);
    EXPECT_EQ(caps->dwUsedSize, needed);
    EXPECT_EQ(caps->dwTotalSize, size);
  }
  {
    // The three size fields need 12 bytes. With 8, even the needed size has to stay unwritten.
    auto buffer = Buffer(8);
    EXPECT_EQ(GetDevCaps(Phone(), 0, reinterpret_cast<LINEDEVCAPS*>(buffer.data())), LINEERR_STRUCTURETOOSMALL);
    EXPECT_EQ(DwordAt(buffer.data(), 4), 0xA5A5A5A5u);  // too small to hold even the sizes
  }
  EXPECT_EQ(GetDevCaps(Phone(), 0, nullptr), LINEERR_OPERATIONFAILED);
}

// One row of the table: the line kind, device type, open mode and registration go in, and the
// remaining fields are expected values. The class length is in characters, without the final
// terminator.
struct FieldCase {
  const char* name;
  LineKind kind;
  DWORD deviceType, openMode;
  bool registered;
  // media modes, dev cap flags, max active calls, answer mode, ring modes, line states, line features
  DWORD media, capFlags, maxActive, answer, ring, states, features;
  DWORD classChars;
};

TEST(LineDevCaps, FixedFieldsByLineAndDevice) {
  // Open mode 1 adds automated voice, 0x8, to the media modes of a phone, 0xC against 0x4, but a
  // CTI port has both in either mode. The close-drop flag 0x20 follows the open mode on CTI ports
  // and is set on route points regardless. An unregistered route point keeps only its forwarding
  // features, 0x84. For park and pickup lines the kind outweighs the device: type 72 in first
  // party mode still gets no flag and only the 10-character class list.
  const FieldCase cases[] = {
      {"phone in first party", LineKind::Ordinary, 7, 1, false, 0xC, 0, 1, 4, 1, 0x20EF2, 0x8D, 21},
      {"device type 12", LineKind::Ordinary, 12, 2, false, 0x4, 0, 1, 1, 1, 0x20EF2, 0x8D, 21},
      {"device type 30027", LineKind::Ordinary, 30027, 2, false, 0x4, 0, 1, 1, 1, 0x20EF2, 0x8D, 21},
      {"CTI port first party", LineKind::Ordinary, 72, 1, false, 0xC, 0x20, 1, 4, 1, 0x20EF2, 0x8D, 48},
      {"CTI port third party", LineKind::Ordinary, 72, 2, false, 0xC, 0, 1, 4, 1, 0x20EF2, 0x8D, 48},
      {"route point unregistered", LineKind::Ordinary, 73, 2, false, 0x4, 0x20, 0, 0, 1, 0x6F2, 0x84, 21},
      {"route point registered", LineKind::Ordinary, 73, 2, true, 0xC, 0x20, 4, 4, 1, 0x20EF2, 0x8D, 21},
      {"intercom phone", LineKind::Intercom, 7, 2, false, 0x4, 0, 1, 1, 0, 0x20EC0, 0x9, 21},
      {"intercom route point unregistered", LineKind::Intercom, 73, 2, false, 0x4, 0x20, 0, 0, 0, 0x20EC0, 0, 21},
      {"park DN", LineKind::ParkDn, 7, 1, false, 0x4, 0, 4, 0, 0, 0x20EC0, 0, 10},
      {"pickup group", LineKind::PickupGroup, 72, 1, false, 0x4, 0, 4, 0, 0, 0x20EC0, 0, 10},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    LineCapsSource line = Phone();
    line.kind = c.kind;
    line.deviceType = c.deviceType;
    line.openMode = c.openMode;
    line.mediaRegisteredPerCall = c.registered;
    auto buffer = Buffer(2048);
    ASSERT_EQ(GetDevCaps(line, 0, reinterpret_cast<LINEDEVCAPS*>(buffer.data())), 0);
    const void* b = buffer.data();
    EXPECT_EQ(DwordAt(b, 60), c.media);
    EXPECT_EQ(DwordAt(b, 112), c.capFlags);
    EXPECT_EQ(DwordAt(b, 116), c.maxActive);
    EXPECT_EQ(DwordAt(b, 120), c.answer);
    EXPECT_EQ(DwordAt(b, 124), c.ring);
    EXPECT_EQ(DwordAt(b, 128), c.states);
    EXPECT_EQ(DwordAt(b, 236), c.features);
    EXPECT_EQ(DwordAt(b, 244), c.classChars * 2 + 2);
    EXPECT_EQ(DwordAt(b, 28), 0x1234u);
  }
}

TEST(LineDevCaps, ParkLineTextsInTheirOrder) {
  LineCapsSource line = Phone();
  line.kind = LineKind::ParkDn;
  auto buffer = Buffer(1024);
  ASSERT_EQ(GetDevCaps(line, 0, reinterpret_cast<LINEDEVCAPS*>(buffer.data())), 0);
  const void* b = buffer.data();
  // Park lines place the switch text directly after the provider text, then the name, then the
  // classes: 370, 386 and 456.
  const uint32_t sw = 252 + kProviderInfoSize;
  const uint32_t name = sw + kSwitchSize;
  // The fixed name CtiParkDevice replaces SEP0001, although the line description still holds the
  // latter.
  constexpr char16_t kParkName[] = u"Halvo Line: [CtiParkDevice] (1001)";
  const uint32_t nameSize = sizeof(kParkName);
  EXPECT_EQ(DwordAt(b, 24), sw);
  EXPECT_EQ(DwordAt(b, 36), name);
  EXPECT_EQ(DwordAt(b, 32), nameSize);
  EXPECT_EQ(DwordAt(b, 248), name + nameSize);
  EXPECT_EQ(0, std::memcmp(static_cast<const uint8_t*>(b) + name, kParkName, nameSize));
  // The written zero and the literal's own zero together form the double terminator, 22 bytes in
  // all.
  const char16_t classes[] = u"tapi/line\0";
  EXPECT_EQ(0, std::memcmp(static_cast<const uint8_t*>(b) + name + nameSize, classes, sizeof(classes)));
}

TEST(LineDevCaps, CtiPortClassesByMediaPath) {
  LineCapsSource line = Phone();
  line.deviceType = 72;
  // The explicit lengths keep the embedded zeros in the expected strings. The halvowave names are
  // four times two characters...
  EXPECT_EQ(DeviceClassList(line), std::string("tapi/line\0tapi/phone\0halvowave/in\0halvowave/out\0", 48));
  line.rtpMediaPath = false;
  EXPECT_EQ(DeviceClassList(line), std::string("tapi/line\0tapi/phone\0wave/in\0wave/out\0", 38));
}

TEST(LineAddressId, ExactDirectoryNumberOnly) {
  const LineCapsSource line = Phone();
  DWORD id = 7;
  // The size is in bytes and includes the terminator: 4 * 2 + 2 = 10.
  EXPECT_EQ(GetAddressID(line, &id, u"1001", 10), 0);
  EXPECT_EQ(id, 0u);
  LineCapsSource named = line;
  named.dn = "Lobby";
  // The comparison is case-sensitive, so "lobby" does not find "Lobby".
  EXPECT_EQ(GetAddressID(named, &id, u"lobby", 12), LINEERR_INVALADDRESS);
  EXPECT_EQ(GetAddressID(named, &id, u"Lobby", 12), 0);
  // The size bounds the read: a text without terminator inside it is cut there.
  EXPECT_EQ(GetAddressID(line, &id, u"10010", 8), 0);
  EXPECT_EQ(GetAddressID(line, &id, nullptr, 0), LINEERR_INVALADDRESS);
}

}  // namespace
}  // namespace halvo::caps
