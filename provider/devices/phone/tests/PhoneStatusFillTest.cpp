#include <gtest/gtest.h>

#include "platform/tapi/PhoneErr.h"
#include "platform/tapi/PhoneStructs.h"
#include "provider/devices/phone/PhoneStatusFill.h"
#include "provider/devices/phone/tests/PhoneTestBytes.h"

namespace {

using halvo::devices::FillPhoneStatus;
using halvo::devices::PhoneStatusSource;
using halvo::phone_test::Buffer;
using halvo::phone_test::Hex;

PhoneStatusSource AStatus(DWORD extVersion) {
  PhoneStatusSource s;
  s.ownerName = "/x.so";
  s.extVersion = extVersion;
  s.encoding = 3;
  s.deviceData = "AB";
  s.inService = true;
  s.ctiRingMode = 2;
  return s;
}

// PHONESTATUS field by field in the public layout; sizes and device data
// header come from the caller.
std::string FixedPart(const char* sizes, const char* owner, const char* devSpecific) {
  return std::string(sizes) +                   // dwTotalSize dwNeededSize dwUsedSize
         "01 00 00 00"                          // dwStatusFlags CONNECTED
         "00 00 00 00 00 00 00 00"              // owners, monitors
         "01 00 00 00 00 80 00 00"              // ring mode, ring volume
         "10 00 00 00 00 00 00 00 00 00 00 00"  // handset: hook switch unknown, volume, gain
         "10 00 00 00 00 00 00 00 00 00 00 00"  // speaker
         "10 00 00 00 00 00 00 00 00 00 00 00"  // headset
         "00 00 00 00 00 00 00 00"              // display
         "00 00 00 00 00 00 00 00"              // lamp modes
         + owner +                              // dwOwnerNameSize, dwOwnerNameOffset
         devSpecific +                        // dwDevSpecificSize, dwDevSpecificOffset
         "04 06 81 00";                         // dwPhoneFeatures
}

constexpr const char* kOwner = "06 00 00 00 68 00 00 00";  // 6 bytes at 104
constexpr const char* kNone = "00 00 00 00 00 00 00 00";

TEST(PhoneStatusFill, ExactlyFittingStructureMatchesTheHandTypedImage) {
  Buffer buffer(129);
  EXPECT_EQ(FillPhoneStatus(buffer.As<PHONESTATUS>(), AStatus(0x00060000)), 0);
  const auto expected = Hex(FixedPart("81 00 00 00 81 00 00 00 81 00 00 00", kOwner, "13 00 00 00 6E 00 00 00") +
                            "2F 78 2E 73 6F 00"                    // "/x.so"
                            "07 00 00 00 7A 00 00 00 03 00 00 00"  // data size, at 122, encoding
                            "41 42 00 00 00 00 00");               // "AB", terminator, four zeros
  ASSERT_EQ(expected.size(), 129u);
  EXPECT_EQ(buffer.Head(129), expected);
  EXPECT_TRUE(buffer.GuardIntact());
}

TEST(PhoneStatusFill, OlderExtensionVersionsGetTheTwoWordHeader) {
  Buffer buffer(121);
  EXPECT_EQ(FillPhoneStatus(buffer.As<PHONESTATUS>(), AStatus(0x00020000)), 0);
  const auto expected = Hex(FixedPart("79 00 00 00 79 00 00 00 79 00 00 00", kOwner, "0B 00 00 00 6E 00 00 00") +
                            "2F 78 2E 73 6F 00"
                            "03 00 00 00 76 00 00 00"
                            "41 42 00");
  EXPECT_EQ(buffer.Head(121), expected);
  EXPECT_TRUE(buffer.GuardIntact());
}

TEST(PhoneStatusFill, TooSmallStructures) {
  // One byte short: the fixed part is filled, nothing variable.
  Buffer shortBy1(128);
  auto* status = shortBy1.As<PHONESTATUS>();
  EXPECT_EQ(FillPhoneStatus(status, AStatus(0x00060000)), PHONEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(shortBy1.Head(104),
            Hex(FixedPart("80 00 00 00 81 00 00 00 68 00 00 00", kNone, kNone)));
  EXPECT_TRUE(shortBy1.GuardIntact());

  // Below the fixed part only the size words are written.
  Buffer tiny(103);
  EXPECT_EQ(FillPhoneStatus(tiny.As<PHONESTATUS>(), AStatus(0x00060000)), PHONEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(tiny.Head(12), Hex("67 00 00 00 81 00 00 00 00 00 00 00"));
  for (size_t i = 12; i < tiny.bytes.size(); ++i) ASSERT_EQ(tiny.bytes[i], 0xAA) << i;
}

TEST(PhoneStatusFill, SuspendedDeviceAndNoFeaturesBeforeVersionTwo) {
  PhoneStatusSource source = AStatus(0x00010000);
  source.inService = false;
  Buffer buffer(200);
  auto* status = buffer.As<PHONESTATUS>();
  EXPECT_EQ(FillPhoneStatus(status, source), 0);
  EXPECT_EQ(status->dwStatusFlags, 2u);
  EXPECT_EQ(status->dwPhoneFeatures, 0u);
  EXPECT_EQ(status->dwUsedSize, status->dwNeededSize);
}

}  // namespace
