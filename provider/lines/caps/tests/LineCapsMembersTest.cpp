/*
 * Exercises the capability, negotiation and status calls through a real CQuenfelTSPLine instead of
 * a hand-filled description. The line is created by a line list attached to a fake provider and a
 * fake device, so the expected bytes show which values come from the line's attributes and which
 * from its device. Capabilities take the extension version as an argument, whereas status uses the
 * one chosen earlier with SelectExtVersion. That makes the order of calls matter in the status
 * tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/tapi/LineErr.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/caps/tests/ByteImage.h"
#include "provider/lines/tests/LineTestFakes.h"

namespace {

using halvo::caps::test::Buffer;
using halvo::caps::test::DwordAt;
using halvo::test::FakeLineDevice;
using halvo::test::FakeLineProvider;

// Builds one CTI port, device type 72, with number 4001 and room for two calls. The provider is
// pointed at the list before Init, and the line exists only after AddLine has returned it.
class LineCapsMembersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider.lineList = &list;
    list.Init(&provider, nullptr);
    device->type = 72;
    device->name = "PORT1";
    LineAttributes a;
    a.dn = "4001";
    a.permLineId = 0x21;
    a.maxNumCalls = 2;
    line = list.AddLine(device, a, false);
    ASSERT_TRUE(line);
  }
  FakeLineProvider provider;
  std::shared_ptr<FakeLineDevice> device = std::make_shared<FakeLineDevice>();
  CQuenfelTSPLineList list;
  // Declared last, so this reference is dropped before the list, the device and the provider are
  // destroyed.
  std::shared_ptr<CQuenfelTSPLine> line;
};

TEST_F(LineCapsMembersTest, DevCapsComeFromTheLineAndItsDevice) {
  auto buffer = Buffer(1024);
  LineProviderTexts texts{"", "1.0", "9.9", true};
  ASSERT_EQ(line->GetDevCaps(0x20000, 0, reinterpret_cast<LINEDEVCAPS*>(buffer.data()), texts), 0);
  const void* b = buffer.data();
  EXPECT_EQ(DwordAt(b, 28), 0x21u);
  EXPECT_EQ(DwordAt(b, 112), 0x20u);             // a CTI port in first party mode drops on close
  EXPECT_EQ(DwordAt(b, 244), 48u * 2 + 2);       // a CTI port's classes
  const char16_t name[] = u"Halvo Line: [PORT1] (4001)";
  // The array size counts the terminator: 26 characters and a zero make 54 bytes, which is how the
  // structure counts its texts.
  EXPECT_EQ(DwordAt(b, 32), sizeof(name));
  EXPECT_EQ(0, std::memcmp(static_cast<const uint8_t*>(b) + DwordAt(b, 36), name, sizeof(name)));
  EXPECT_EQ(line->GetDevCaps(0x20000, 0, nullptr, texts), LINEERR_OPERATIONFAILED);
}

TEST_F(LineCapsMembersTest, NegotiationSetsTheLineFlagsOnlyOnSuccess) {
  DWORD version = 0;
  ASSERT_EQ(line->NegotiateExtVersion(0xC00B0000, 0xC0030000, &version), 0);
  EXPECT_EQ(version, 0xC00B0000u);
  EXPECT_TRUE(line->IsUserRTPControl());
  EXPECT_TRUE(line->IsDelayedDeviceOpen());
  // A marker value that must survive the refused call below, since the output is written only when
  // negotiation succeeds.
  version = 7;
  EXPECT_EQ(line->NegotiateExtVersion(0x000C0000, 0x000C0000, &version), LINEERR_INCOMPATIBLEEXTVERSION);
  EXPECT_EQ(version, 7u);
  // From here on the selected version decides the answer: the range reaches up to 0x000B0000, but
  // 0x00090000 is returned.
  EXPECT_EQ(line->SelectExtVersion(0x00090000), 0);
  EXPECT_EQ(line->GetExtVersion(), 0x00090000u);
  ASSERT_EQ(line->NegotiateExtVersion(0x000B0000, 0x00030000, &version), 0);
  EXPECT_EQ(version, 0x00090000u);
}

TEST_F(LineCapsMembersTest, StatusOfAnIdleLine) {
  // Version 6 adds a 4-byte device-specific area to the 88 fixed bytes, so the 92-byte buffer is
  // an exact fit.
  line->SelectExtVersion(0x00060000);
  auto buffer = Buffer(92);
  ASSERT_EQ(line->GetLineDevStatus(reinterpret_cast<LINEDEVSTATUS*>(buffer.data())), 0);
  EXPECT_EQ(DwordAt(buffer.data(), 20), 0u);
  EXPECT_EQ(DwordAt(buffer.data(), 68), 4u);
  auto address = Buffer(64);
  ASSERT_EQ(line->GetAddressStatus(0, reinterpret_cast<LINEADDRESSSTATUS*>(address.data())), 0);
  // Offset 12 counts the uses of the address, not its calls, and is 1 even on an idle line.
  EXPECT_EQ(DwordAt(address.data(), 12), 1u);
  DWORD id = 9;
  EXPECT_EQ(line->GetAddressID(&id, 1, u"4001", 10), 0);
  EXPECT_EQ(id, 0u);
}

}  // namespace

namespace {

// A device that reports its registration values and do-not-disturb setting.
class RegisteredDevice : public FakeLineDevice {
 public:
  // Most of the numbers differ from one another, so that a value written to the wrong place shows
  // up in the checks.
  bool GetLineCapsValues(LineDeviceCapsValues* values) const override {
    values->locale = 3;
    values->deviceIpAddrMode = 2;
    values->activeIpAddrMode = 1;
    values->ipV4Addr = 0x0100007F;
    values->ipV6Addr[15] = 1;
    values->appPolicy = 5;
    values->userPolicy = 6;
    values->supportedEncoding = 7;
    // Five bytes take the terminator along with the four letters.
    std::memcpy(values->altScript, "Kana", 5);
    return true;
  }
  DWORD GetDNDOption() const override { return 2; }
  DWORD GetDNDStatus() const override { return 1; }
};

TEST(LineCapsMembersDeviceTest, DeviceSpecificAreasComeFromTheLineAndItsDevice) {
  FakeLineProvider provider;
  CQuenfelTSPLineList list;
  provider.lineList = &list;
  list.Init(&provider, nullptr);
  auto device = std::make_shared<RegisteredDevice>();
  LineAttributes a;
  a.dn = "4002";
  a.partition = "P1";
  a.permLineId = 0x22;
  a.lineText = "Desk";
  a.voiceMailPilotDN = "8000";
  // Only the number of the speed dial is filled in; the test expects both speed dial entries of
  // the area to be present on the strength of it.
  std::memcpy(a.intercomSpeeddial.intercomSpeeddialDN, "2001", 5);
  auto line = list.AddLine(device, a, false);
  ASSERT_TRUE(line);

  auto buffer = Buffer(2048);
  auto* caps = reinterpret_cast<LINEDEVCAPS*>(buffer.data());
  ASSERT_EQ(line->GetDevCaps(0x20000, 0x000A0000, caps, LineProviderTexts{"", "1", "2", true}), 0);
  // The device-specific area must be the last thing in the block, reaching exactly to the used
  // size.
  ASSERT_EQ(caps->dwDevSpecificSize, caps->dwUsedSize - caps->dwDevSpecificOffset);
  const auto* area = reinterpret_cast<const uint8_t*>(buffer.data()) + caps->dwDevSpecificOffset;
  EXPECT_EQ(DwordAt(area, 0), 0u);   // an ordinary line
  EXPECT_EQ(DwordAt(area, 4), 3u);   // the device's locale
  // Texts in this area are counted in single bytes with their terminator, so "P1" takes 3, unlike
  // the UTF-16 texts of the standard part.
  EXPECT_EQ(DwordAt(area, 12), 3u);  // "P1"
  EXPECT_EQ(DwordAt(area, 20), 1u);  // the device has a do-not-disturb option
  EXPECT_NE(DwordAt(area, 32), 0u);  // both speed dials carry the record's DN
  EXPECT_NE(DwordAt(area, 48), 0u);
  EXPECT_EQ(DwordAt(area, 64), 2u);
  EXPECT_EQ(DwordAt(area, 84), 5u);  // "Desk"
  EXPECT_EQ(DwordAt(area, 100), 5u); // "8000"
  EXPECT_EQ(DwordAt(area, 104), 1u);
  EXPECT_EQ(DwordAt(area, 116), 4u); // "::1"
  EXPECT_EQ(DwordAt(area, 124), 6u);
  EXPECT_EQ(caps->dwLineFeatures & 0x2, 0x2u);

  // Version 8 is selected before the status call because it brings the 36-byte area with the
  // do-not-disturb values; version 6 would give only 4 bytes.
  line->SelectExtVersion(0x00080000);
  auto status = Buffer(256);
  ASSERT_EQ(line->GetLineDevStatus(reinterpret_cast<LINEDEVSTATUS*>(status.data())), 0);
  const auto* s = reinterpret_cast<const uint8_t*>(status.data());
  ASSERT_EQ(DwordAt(s, 68), 36u);
  const uint8_t* statusArea = s + DwordAt(s, 72);
  // The area begins with the supported encoding, followed by the script name at 4 and the
  // do-not-disturb option and status at 28 and 32.
  EXPECT_EQ(DwordAt(statusArea, 0), 7u);
  EXPECT_EQ(0, std::memcmp(statusArea + 4, "Kana", 5));
  EXPECT_EQ(DwordAt(statusArea, 28), 2u);
  EXPECT_EQ(DwordAt(statusArea, 32), 1u);
}

}  // namespace
