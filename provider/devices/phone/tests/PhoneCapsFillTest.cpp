#include <gtest/gtest.h>

#include "platform/tapi/PhoneErr.h"
#include "platform/tapi/PhoneStructs.h"
#include "provider/devices/phone/PhoneCapsFill.h"
#include "provider/devices/phone/tests/PhoneTestBytes.h"

namespace {

using halvo::devices::FillPhoneCaps;
using halvo::devices::PhoneCapsSource;
using halvo::phone_test::Buffer;
using halvo::phone_test::Hex;

PhoneCapsSource APhone() {
  PhoneCapsSource s;
  s.permanentPhoneId = 0x11223344;
  s.phoneStates = 0xC0060;
  s.hookSwitchDevs = 1;
  s.handsetHookSwitchModes = 0x19;
  s.monitoredHandsetHookSwitchModes = 9;
  s.displayNumRows = 1;
  s.displayNumColumns = 20;
  s.numRingModes = 3;
  s.phoneFeatures = 0x810604;
  s.phoneInfo = "T";
  s.phoneName = "N";
  s.providerInfo = "P";
  s.locale = 5;
  s.activeIpAddrMode = 0;
  s.ipv4Address = 0x0100007F;  // 127.0.0.1 in network order
  s.applicationPolicy = 3;
  s.userPolicy = 5;
  return s;
}

// The fixed part of PHONECAPS for APhone with its three texts at 180, 184
// and 188, field by field in the public layout; the size words and the
// device-specific descriptor come from the caller.
std::string FixedPart(const char* sizes, const char* devSpecific) {
  return std::string(sizes) +        // dwTotalSize dwNeededSize dwUsedSize
         "04 00 00 00 BC 00 00 00"   // provider info: 4 bytes at 188
         "04 00 00 00 B4 00 00 00"   // phone info: 4 bytes at 180
         "44 33 22 11"               // dwPermanentPhoneID
         "04 00 00 00 B8 00 00 00"   // phone name: 4 bytes at 184
         "01 00 00 00"               // dwStringFormat ASCII
         "60 00 0C 00"               // dwPhoneStates
         "01 00 00 00 19 00 00 00"   // dwHookSwitchDevs, dwHandsetHookSwitchModes
         "00 00 00 00 00 00 00 00"   // speaker and headset modes
         "00 00 00 00 00 00 00 00"   // volume and gain flags
         "01 00 00 00 14 00 00 00"   // display rows, columns
         "03 00 00 00"               // dwNumRingModes
         "00 00 00 00"               // dwNumButtonLamps
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // button modes..lamp modes
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // set data, get data
         + devSpecific +             // dwDevSpecificSize, dwDevSpecificOffset
         "00 00 00 00 00 00 00 00"   // device classes
         "04 06 81 00"               // dwPhoneFeatures
         "00 00 00 00 00 00 00 00 00 00 00 00"  // settable hook-switch modes
         "09 00 00 00 00 00 00 00 00 00 00 00";  // monitored hook-switch modes
}

constexpr const char* kTextBytes = "54 00 00 00 4E 00 00 00 50 00 00 00";  // "T" "N" "P" in UTF-16
constexpr const char* kExt91Words =
    "05 00 00 00 01 00 00 00 00 00 00 00 7F 00 00 01"  // locale, not a route point, IPv4 mode, address
    "E0 00 00 00 03 00 00 00 03 00 00 00 05 00 00 00"  // text at 224 of 3 bytes, policies
    "3A 3A 00";                                        // "::"

TEST(PhoneCapsFill, ExactlyFittingStructureMatchesTheHandTypedImage) {
  Buffer buffer(227);
  EXPECT_EQ(FillPhoneCaps(buffer.As<PHONECAPS>(), 0x00090001, APhone()), 0);
  const auto expected =
      Hex(FixedPart("E3 00 00 00 E3 00 00 00 E3 00 00 00", "23 00 00 00 C0 00 00 00") + kTextBytes +
          kExt91Words);
  ASSERT_EQ(expected.size(), 227u);
  EXPECT_EQ(buffer.Head(227), expected);
  EXPECT_TRUE(buffer.GuardIntact());
}

TEST(PhoneCapsFill, LargerStructureKeepsItsTotalAndWritesNothingBeyondTheUsedPart) {
  Buffer buffer(300, 0);
  // The bytes past the used part stay as the application left them.
  EXPECT_EQ(FillPhoneCaps(buffer.As<PHONECAPS>(), 0xC0090001, APhone()), 0);  // flag bits change nothing
  const auto expected =
      Hex(FixedPart("2C 01 00 00 E3 00 00 00 E3 00 00 00", "23 00 00 00 C0 00 00 00") + kTextBytes +
          kExt91Words);
  EXPECT_EQ(buffer.Head(227), expected);
  for (size_t i = 227; i < 300; ++i) EXPECT_EQ(buffer.bytes[i], 0xAA) << i;
}

TEST(PhoneCapsFill, TooSmallStructuresTellTheExactSizeNeeded) {
  struct Case {
    uint32_t total;
    LONG result;
    uint32_t used;
    bool texts;
  };
  const Case cases[] = {
      {180, PHONEERR_STRUCTURETOOSMALL, 180, false},  // only the fixed part
      {191, PHONEERR_STRUCTURETOOSMALL, 188, false},  // two texts, the third does not fit
      {192, PHONEERR_STRUCTURETOOSMALL, 192, true},   // texts, no device-specific part
      {226, PHONEERR_STRUCTURETOOSMALL, 192, true},   // the words fit, the address text does not
  };
  for (const Case& c : cases) {
    Buffer buffer(c.total);
    auto* caps = buffer.As<PHONECAPS>();
    EXPECT_EQ(FillPhoneCaps(caps, 0x00090001, APhone()), c.result) << c.total;
    EXPECT_EQ(caps->dwNeededSize, 227u) << c.total;
    EXPECT_EQ(caps->dwUsedSize, c.used) << c.total;
    EXPECT_EQ(caps->dwDevSpecificSize, 0u) << c.total;
    EXPECT_EQ(caps->dwDevSpecificOffset, 0u) << c.total;
    EXPECT_EQ(caps->dwProviderInfoSize, c.texts ? 4u : 0u) << c.total;
    EXPECT_TRUE(buffer.GuardIntact()) << c.total;
  }
  // Retrying with what it was told succeeds.
  Buffer retry(227);
  EXPECT_EQ(FillPhoneCaps(retry.As<PHONECAPS>(), 0x00090001, APhone()), 0);
}

TEST(PhoneCapsFill, BelowTheFixedPartOnlyTheSizeWordsAreWritten) {
  Buffer buffer(179);
  auto* caps = buffer.As<PHONECAPS>();
  EXPECT_EQ(FillPhoneCaps(caps, 0x00090001, APhone()), PHONEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(buffer.Head(12), Hex("B3 00 00 00 B4 00 00 00 00 00 00 00"));
  for (size_t i = 12; i < buffer.bytes.size(); ++i) ASSERT_EQ(buffer.bytes[i], 0xAA) << i;
  EXPECT_EQ(FillPhoneCaps(nullptr, 0, APhone()), PHONEERR_OPERATIONFAILED);
}

TEST(PhoneCapsFill, DeviceSpecificPartGrowsWithTheExtensionVersion) {
  struct Case {
    DWORD version;
    bool routePoint;
    const char* part;  // the device-specific bytes at 192
  };
  const Case cases[] = {
      {0x0005FFFF, false, ""},
      {0x00060000, false, "05 00 00 00"},
      {0x00080000, true, "05 00 00 00 00 00 00 00"},
      {0x00090000, false, "05 00 00 00 01 00 00 00"},
      {0x40090000, false, "05 00 00 00 01 00 00 00"},
  };
  for (const Case& c : cases) {
    PhoneCapsSource source = APhone();
    source.routePoint = c.routePoint;
    Buffer buffer(400);
    auto* caps = buffer.As<PHONECAPS>();
    EXPECT_EQ(FillPhoneCaps(caps, c.version, source), 0) << std::hex << c.version;
    const auto part = Hex(c.part);
    EXPECT_EQ(caps->dwDevSpecificSize, part.size()) << std::hex << c.version;
    EXPECT_EQ(caps->dwDevSpecificOffset, part.empty() ? 0u : 192u) << std::hex << c.version;
    EXPECT_EQ(caps->dwUsedSize, 192 + part.size());
    EXPECT_EQ(caps->dwNeededSize, 192 + part.size());
    EXPECT_EQ(std::vector<uint8_t>(buffer.bytes.begin() + 192, buffer.bytes.begin() + 192 + part.size()), part);
  }
}

TEST(PhoneCapsFill, DataOnlyFormPacksTheValuesWithoutDescriptors) {
  PhoneCapsSource source = APhone();
  source.blockDynamicPhoneCapsData = 1;
  Buffer buffer(227);
  auto* caps = buffer.As<PHONECAPS>();
  EXPECT_EQ(FillPhoneCaps(caps, 0x00090001, source), 0);
  EXPECT_EQ(caps->dwDevSpecificOffset, 192u);
  EXPECT_EQ(caps->dwDevSpecificSize, 27u);  // eight bytes shorter than the standard form
  EXPECT_EQ(caps->dwUsedSize, 219u);
  EXPECT_EQ(caps->dwNeededSize, 227u);
  EXPECT_EQ(std::vector<uint8_t>(buffer.bytes.begin() + 192, buffer.bytes.begin() + 219),
            Hex("05 00 00 00 01 00 00 00 00 00 00 00 7F 00 00 01 3A 3A 00 03 00 00 00 05 00 00 00"));
  EXPECT_TRUE(buffer.GuardIntact());
}

TEST(PhoneCapsFill, DataOnlyChosenWithoutItsBitLeavesNoDeviceSpecificPart) {
  PhoneCapsSource source = APhone();
  source.blockDynamicPhoneCapsData = 2;
  Buffer buffer(227);
  auto* caps = buffer.As<PHONECAPS>();
  EXPECT_EQ(FillPhoneCaps(caps, 0x00090001, source), 0);
  EXPECT_EQ(caps->dwDevSpecificSize, 0u);
  EXPECT_EQ(caps->dwDevSpecificOffset, 0u);
  EXPECT_EQ(caps->dwUsedSize, 192u);
}

TEST(PhoneCapsFill, DataOnlyFormInATooSmallStructureAddsNothing) {
  PhoneCapsSource source = APhone();
  source.blockDynamicPhoneCapsData = 1;
  Buffer buffer(200);
  auto* caps = buffer.As<PHONECAPS>();
  EXPECT_EQ(FillPhoneCaps(caps, 0x00090001, source), PHONEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(caps->dwDevSpecificSize, 0u);
  EXPECT_EQ(caps->dwUsedSize, 192u);
  EXPECT_EQ(caps->dwNeededSize, 227u);
  EXPECT_TRUE(buffer.GuardIntact());
}

}  // namespace
