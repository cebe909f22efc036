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
  version = 7;
  EXPECT_EQ(line->NegotiateExtVersion(0x000C0000, 0x000C0000, &version), LINEERR_INCOMPATIBLEEXTVERSION);
  EXPECT_EQ(version, 7u);
  EXPECT_EQ(line->SelectExtVersion(0x00090000), 0);
  EXPECT_EQ(line->GetExtVersion(), 0x00090000u);
  ASSERT_EQ(line->NegotiateExtVersion(0x000B0000, 0x00030000, &version), 0);
  EXPECT_EQ(version, 0x00090000u);
}

TEST_F(LineCapsMembersTest, StatusOfAnIdleLine) {
  line->SelectExtVersion(0x00060000);
  auto buffer = Buffer(92);
  ASSERT_EQ(line->GetLineDevStatus(reinterpret_cast<LINEDEVSTATUS*>(buffer.data())), 0);
  EXPECT_EQ(DwordAt(buffer.data(), 20), 0u);
  EXPECT_EQ(DwordAt(buffer.data(), 68), 4u);
  auto address = Buffer(64);
  ASSERT_EQ(line->GetAddressStatus(0, reinterpret_cast<LINEADDRESSSTATUS*>(address.data())), 0);
  EXPECT_EQ(DwordAt(address.data(), 12), 1u);
  DWORD id = 9;
  EXPECT_EQ(line->GetAddressID(&id, 1, u"4001", 10), 0);
  EXPECT_EQ(id, 0u);
}

}  // namespace
