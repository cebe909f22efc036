/*
 * Checks the device and address status blocks that are written from a snapshot of a line. The
 * snapshot holds the call states, service and lamp state, forwarding targets and selected
 * extension version, and the line kind decides how these are counted and reported. Device status
 * has 88 fixed bytes and may be followed by a device-specific area; address status has 64 and may
 * be followed by forwarding records and their numbers. The two differ when the variable part does
 * not fit: device status fails, while address status succeeds with less.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/tapi/LineErr.h"
#include "provider/lines/caps/LineStatusWriters.h"
#include "provider/lines/caps/tests/ByteImage.h"

namespace halvo::caps {
namespace {

using test::Buffer;
using test::ByteImage;
using test::DwordAt;

// Connected (5), held (10), conference set-up parent (20), idle (1).
LineStatusSource Busy() {
  LineStatusSource line;
  line.inService = true;
  line.lampMode = 2;
  line.deviceType = 7;
  line.callStates = {5, 10, 20, 1};
  return line;
}

// The connected, held and conference set-up calls count once each as active, on hold and on hold
// pending; the idle call counts nowhere. The status flags 7 combine connected, message waiting and
// in service.
TEST(LineDevStatus, OrdinaryFieldsKeepTheRest) {
  auto buffer = Buffer(88);
  auto* status = reinterpret_cast<LINEDEVSTATUS*>(buffer.data());
  ASSERT_EQ(GetLineDevStatus(Busy(), status), 0);
  const void* b = buffer.data();
  EXPECT_EQ(DwordAt(b, 4), 88u);
  EXPECT_EQ(DwordAt(b, 8), 88u);
  EXPECT_EQ(DwordAt(b, 20), 1u);
  EXPECT_EQ(DwordAt(b, 24), 1u);
  EXPECT_EQ(DwordAt(b, 28), 1u);
  EXPECT_EQ(DwordAt(b, 32), 0x8Du);
  EXPECT_EQ(DwordAt(b, 56), 7u);
  EXPECT_EQ(DwordAt(b, 68), 0u);
  EXPECT_EQ(DwordAt(b, 72), 0u);
  EXPECT_EQ(DwordAt(b, 12), 0xA5A5A5A5u);  // dwNumOpens is the telephony service's
}

// Runs several line kinds through one buffer, so later calls also show that old values are
// overwritten.
TEST(LineDevStatus, FormsAndCounts) {
  LineStatusSource line = Busy();
  line.kind = LineKind::Intercom;
  auto buffer = Buffer(88);
  ASSERT_EQ(GetLineDevStatus(line, reinterpret_cast<LINEDEVSTATUS*>(buffer.data())), 0);
  // An intercom line reports the number of its calls as active, here 4 with the idle one included,
  // and nothing on hold.
  EXPECT_EQ(DwordAt(buffer.data(), 20), 4u);
  EXPECT_EQ(DwordAt(buffer.data(), 24), 0u);
  EXPECT_EQ(DwordAt(buffer.data(), 32), 0x9u);

  line = Busy();
  line.inService = false;
  line.lampMode = 1;
  line.deviceType = 73;
  line.mediaTerminationType = 1;
  ASSERT_EQ(GetLineDevStatus(line, reinterpret_cast<LINEDEVSTATUS*>(buffer.data())), 0);
  // Out of service and with lamp mode 1 in place of 2, only the connected flag of the former 7
  // remains.
  EXPECT_EQ(DwordAt(buffer.data(), 56), 1u);
  // The same value that the capabilities table expects for an unregistered route point.
  EXPECT_EQ(DwordAt(buffer.data(), 32), 0x84u);

  line.kind = LineKind::PickupGroup;
  ASSERT_EQ(GetLineDevStatus(line, reinterpret_cast<LINEDEVSTATUS*>(buffer.data())), 0);
  EXPECT_EQ(DwordAt(buffer.data(), 32), 0u);
  EXPECT_EQ(DwordAt(buffer.data(), 76), 0u);
}

TEST(LineDevStatus, DeviceSpecificAreaByVersion) {
  struct Case {
    DWORD version;
    uint32_t area;
  } cases[] = {{0x00050000, 0}, {0x40060000, 4}, {0x00070000, 25}, {0x80080000, 36}, {0x000B0000, 36}};
  // The top flag bits do not affect the size: 0x40060000 counts as version 6 and 0x80080000 as
  // version 8. The area grows from 4 bytes to 25 and then 36, and version 11 adds nothing more.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    LineStatusSource line = Busy();
    line.selectedExtVersion = c.version;
    line.device = {true, 0x11223344, "Kanji", 1, 3};
    // An exact fit and one with 9 spare bytes have to report the same sizes.
    for (uint32_t total : {88 + c.area, 88 + c.area + 9}) {
      auto buffer = Buffer(total);
      ASSERT_EQ(GetLineDevStatus(line, reinterpret_cast<LINEDEVSTATUS*>(buffer.data())), 0);
      const void* b = buffer.data();
      EXPECT_EQ(DwordAt(b, 4), 88 + c.area);
      EXPECT_EQ(DwordAt(b, 8), 88 + c.area);
      EXPECT_EQ(DwordAt(b, 68), c.area);
      EXPECT_EQ(DwordAt(b, 72), c.area ? 88u : 0u);
      if (c.area == 0) continue;
      ByteImage area(c.area);
      area.Dword(0, 0x11223344);
      if (c.area >= 25) area.Raw(4, "Kanji", 5);
      // The script field ends at byte 25, and the two do-not-disturb values start at the next
      // multiple of four, 28.
      if (c.area == 36) area.Dword(28, 1).Dword(32, 3);
      EXPECT_EQ(0, std::memcmp(static_cast<const uint8_t*>(b) + 88, area.bytes().data(), c.area));
      // From version 8 on, the line features also carry 0x2, next to the do-not-disturb values.
      EXPECT_EQ(DwordAt(b, 32), c.area == 36 ? 0x8Fu : 0x8Du);
    }
    // Without an area, one byte less would cut into the fixed part, which is the separate 87-byte
    // case below.
    if (c.area == 0) continue;
    // The area is written whole or not at all. One byte short, the call fails, but the 88 fixed
    // bytes count as used and the needed size is given.
    auto shortBuffer = Buffer(88 + c.area - 1);
    auto* status = reinterpret_cast<LINEDEVSTATUS*>(shortBuffer.data());
    EXPECT_EQ(GetLineDevStatus(line, status), LINEERR_STRUCTURETOOSMALL);
    EXPECT_EQ(status->dwNeededSize, 88 + c.area);
    EXPECT_EQ(status->dwUsedSize, 88u);
    EXPECT_EQ(status->dwDevSpecificSize, 0u);
  }
  auto tiny = Buffer(87);
  auto* status = reinterpret_cast<LINEDEVSTATUS*>(tiny.data());
  EXPECT_EQ(GetLineDevStatus(Busy(), status), LINEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(status->dwNeededSize, 88u);
}

// Adds two forwarding targets of four digits, so two records and two texts of 10 bytes are
// expected.
LineStatusSource Forwarded() {
  LineStatusSource line = Busy();
  line.forwardBusy = "2002";
  line.forwardNoAnswer = "3003";
  return line;
}

TEST(LineAddressStatus, ForwardEntriesImage) {
  // The fixed part of 64 and two records of 24 bytes lead to 112, where the texts begin; two texts
  // of 10 end the block at 132.
  const uint32_t end = 112 + 10 + 10;
  ByteImage image(end);
  image.Dword(0, end).Dword(4, end).Dword(8, end).Dword(12, 1).Dword(16, 1).Dword(20, 1).Dword(24, 1);
  // The forwarding size covers records and texts together: 132 - 64 = 68.
  image.Dword(28, 0x1003).Dword(36, 2).Dword(40, end - 64).Dword(44, 64);
  // The busy record, mode 0x10, comes before the no-answer record, mode 0x100, and their number
  // offsets 112 and 122 count from the start of the structure.
  image.Dword(64, 0x10).Dword(80, 10).Dword(84, 112);
  image.Dword(88, 0x100).Dword(104, 10).Dword(108, 122);
  image.Utf16(112, u"2002").Utf16(122, u"3003");
  for (uint32_t total : {end, end + 20}) {
    auto buffer = Buffer(total);
    ASSERT_EQ(GetAddressStatus(Forwarded(), 0, reinterpret_cast<LINEADDRESSSTATUS*>(buffer.data())), 0);
    ByteImage expected = image;
    // Only the total size depends on the buffer; the rest of the image is the same for both sizes.
    expected.Dword(0, total);
    EXPECT_EQ(0, std::memcmp(buffer.data(), expected.bytes().data(), end));
  }
}

TEST(LineAddressStatus, SizesForwardingThatDoesNotFit) {
  LineStatusSource line = Busy();
  line.forwardAll = "2002";
  auto buffer = Buffer(64);
  auto* status = reinterpret_cast<LINEADDRESSSTATUS*>(buffer.data());
  ASSERT_EQ(GetAddressStatus(line, 0, status), 0);
  // The entry count tells that forwarding exists even though no record could be written.
  EXPECT_EQ(status->dwForwardNumEntries, 1u);
  EXPECT_EQ(status->dwNeededSize, 64u + 24 + 10);
  EXPECT_EQ(status->dwUsedSize, 64u);
  EXPECT_EQ(status->dwForwardSize, 0u);
  EXPECT_EQ(status->dwForwardOffset, 0u);
  EXPECT_EQ(DwordAt(buffer.data(), 64), 0xA5A5A5A5u);

  // 97 bytes hold the record but not its 10-byte number. The record is kept with mode 0x1 and a
  // destination size of 0, and the used size stops at 64 + 24 = 88.
  auto records = Buffer(64 + 24 + 9);
  status = reinterpret_cast<LINEADDRESSSTATUS*>(records.data());
  ASSERT_EQ(GetAddressStatus(line, 0, status), 0);
  EXPECT_EQ(status->dwNeededSize, 64u + 24 + 10);
  EXPECT_EQ(status->dwUsedSize, 88u);
  EXPECT_EQ(DwordAt(records.data(), 64), 0x1u);
  EXPECT_EQ(DwordAt(records.data(), 80), 0u);

  // Below 64 bytes the call fails, yet the needed size still includes both records and texts, 64 +
  // 48 + 20 = 132.
  auto tiny = Buffer(63);
  status = reinterpret_cast<LINEADDRESSSTATUS*>(tiny.data());
  EXPECT_EQ(GetAddressStatus(Forwarded(), 0, status), LINEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(status->dwNeededSize, 64u + 48 + 20);
  EXPECT_EQ(status->dwUsedSize, 0u);
  // The buffer is still the 63-byte one, so the address number is checked before the size.
  EXPECT_EQ(GetAddressStatus(Forwarded(), 1, status), LINEERR_INVALADDRESSID);
}

TEST(LineAddressStatus, ParkAndIntercomForms) {
  // The forwarding targets stay set on purpose: a park line must report no entries despite them.
  LineStatusSource line = Forwarded();
  line.kind = LineKind::ParkDn;
  auto buffer = Buffer(256);
  auto* status = reinterpret_cast<LINEADDRESSSTATUS*>(buffer.data());
  ASSERT_EQ(GetAddressStatus(line, 0, status), 0);
  EXPECT_EQ(status->dwAddressFeatures, 0u);
  EXPECT_EQ(status->dwForwardNumEntries, 0u);
  EXPECT_EQ(status->dwUsedSize, 64u);
  EXPECT_EQ(status->dwNumActiveCalls, 1u);
  line.kind = LineKind::Intercom;
  ASSERT_EQ(GetAddressStatus(line, 0, status), 0);
  EXPECT_EQ(status->dwAddressFeatures, 0x2u);
  // As in the device status, the four calls count as active on an intercom line, the held one
  // among them.
  EXPECT_EQ(status->dwNumActiveCalls, 4u);
  EXPECT_EQ(status->dwNumOnHoldCalls, 0u);
}

}  // namespace
}  // namespace halvo::caps
