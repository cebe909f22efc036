/*
 * Checks device media events and responses: how names, byte arrays and connection arrays are moved
 * to new offsets when parsed, what becomes of absent or inconsistent arrays, and which labels the
 * dumps use. Parsed arrays of 32-bit connection ids begin on an aligned offset, whereas the images
 * pack their items tightly. An absent byte array is given the next free offset with size 0, but an
 * absent name stays {0, 0}, and the expectations depend on that difference.
 */
#include <gtest/gtest.h>

#include "provider/cti/wire/messages/DeviceMediaMessages.h"
#include "provider/cti/wire/tests/DeviceWireTestUtil.h"

using namespace device_wire_test;
using wire_test::Concat;
using wire_test::Image;
using wire_test::Text;
using wire_test::Words;

namespace {
Image ExistingResource(uint32_t connectionCount, uint32_t elementSize) {
  // The items are packed behind the fixed part, which ends at 32 + 56 = 88: the name takes 88 to
  // 91, two data bytes end at 93, and three connection words end at 105. The byte size stays 12
  // whatever count and element size the caller passes, so the tests can make them disagree.
  Image img(105);
  img.Header(193, 56).Words(32, {1, 2, 5, 1, 88, 3, 2, 91, 2, 7, 93, 12, connectionCount, elementSize});
  img.Put(88, Text("R1")).Put(91, Bytes({0xAA, 0xBB})).Words(93, {0x100, 0x101, 0x102});
  return img;
}
}  // namespace

// The next test repeats this list; a type belongs in both or it misses one of the checks.
TEST(DeviceMediaMessages, TableSlotsMatchTheDispatcherLists) {
  ExpectFamilySlots({180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 198, 199, 205});
}

TEST(DeviceMediaMessages, HostileMessagesStayInsideTheirBuffers) {
  ExpectHostileMessagesContained(
      {180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194, 195, 198, 199, 205});
}

TEST(DeviceMediaMessages, ExistingResourceEventConnections) {
  const Parsed p(ExistingResource(3, 4).bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(48, 2), (std::vector<uint32_t>{88, 3}));
  EXPECT_EQ(p.Words(60, 2), (std::vector<uint32_t>{91, 2}));
  EXPECT_EQ(p.At(91, 2), Bytes({0xAA, 0xBB}));
  // Connections move from the unaligned offset 93 to 96.
  EXPECT_EQ(p.Words(72, 4), (std::vector<uint32_t>{96, 12, 3, 4}));
  EXPECT_EQ(p.Words(96, 3), (std::vector<uint32_t>{0x100, 0x101, 0x102}));
  // The variable size includes padding: 3 + 2 + 3 bytes of padding + 12 = 20.
  EXPECT_EQ(p.Word(28), 108u - 88u);

  // An element size other than 2 or 4 decodes as an empty array.
  const Parsed q(ExistingResource(3, 8).bytes());
  ASSERT_EQ(q.result, 0u);
  // Size and count become 0, while the offset is still set and the element size from the wire is
  // kept. The message as a whole remains valid.
  EXPECT_EQ(q.Words(72, 4), (std::vector<uint32_t>{96, 0, 0, 8}));
  // More connections than the message holds.
  EXPECT_EQ(Parsed(ExistingResource(4, 4).bytes()).result, JYR_RESULT_MALFORMED);
  // This count times 4 is 0x100000004, which is 4 in 32 bits and would seem to fit. The message
  // has to be refused on the true size.
  EXPECT_EQ(Parsed(ExistingResource(0x40000001, 4).bytes()).result, JYR_RESULT_MALFORMED);
}

TEST(DeviceMediaMessages, AllocatedEventWithEmptyItems) {
  Image img(76);
  img.Header(182, 44).Words(32, {1, 2, 5, 0, 0, 2, 76, 0, 7, 8, 1});
  const Parsed p(img.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(44, 2), (std::vector<uint32_t>{0, 0}));   // absent name stays absent
  EXPECT_EQ(p.Words(56, 2), (std::vector<uint32_t>{76, 0}));  // empty data: {next, 0}
  EXPECT_EQ(p.Words(64, 3), (std::vector<uint32_t>{7, 8, 1}));

  // With a name and application data.
  Image full(84);
  // The name fills 76 to 80, so the data already stands on an aligned offset and keeps it.
  full.Header(182, 44).Words(32, {1, 2, 5, 76, 4, 2, 80, 4, 7, 8, 1}).Put(76, Text("Res")).Put(80, Bytes({1, 0, 2, 0}));
  const Parsed q(full.bytes());
  ASSERT_EQ(q.result, 0u);
  EXPECT_EQ(q.Text(76, 4), std::string("Res\0", 4));
  EXPECT_EQ(q.At(80, 4), Bytes({1, 0, 2, 0}));
}

TEST(DeviceMediaMessages, ResponsesAndSmallEventsRoundTrip) {
  struct Case {
    DWORD pdu, fixedSize;
    std::vector<uint32_t> words;  // from offset 32
  };
  // Each row has a fixed size of four bytes per word, and every image ends with its fixed part.
  const Case cases[] = {
      {184, 16, {1, 0, 1, 2}},
      {190, 16, {2, 0x8CCC0003, 1, 2}},
      {199, 16, {3, 0, 1, 2}},
      {185, 16, {1, 2, 5, 9}},
      {191, 20, {1, 2, 5, 9, 0x44}},
      {192, 20, {1, 2, 5, 9, 0x45}},
      {205, 8, {1, 2}},
      {195, 16, {4, 0, 3, 24}},  // no device handle: type and configured ports
      {181, 28, {5, 0, 1, 2, 6, 0, 0}},
      {187, 24, {6, 0, 1, 2, 0, 0}},
      {188, 36, {1, 2, 5, 3, 0, 0, 7, 8, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pdu);
    Image img(32 + c.fixedSize);
    img.Header(c.pdu, c.fixedSize);
    size_t pos = 32;
    for (uint32_t w : c.words) {
      img.Word(pos, w);
      pos += 4;
    }
    const Parsed p(img.bytes());
    ASSERT_EQ(p.result, 0u);
    std::vector<uint32_t> expected = c.words;
    // Absent byte arrays come back as {next, 0} at the end of the fixed part.
    if (c.pdu == 181) expected[5] = 60;
    // The offset is 32 plus the fixed size, here 32 + 24 = 56; for type 188 it is 32 + 36 = 68.
    if (c.pdu == 187) expected[4] = 56;
    if (c.pdu == 188) expected[4] = 68;
    EXPECT_EQ(p.Words(32, c.words.size()), expected);
    // An offset that is not zero adds nothing by itself: with no data behind it the variable part
    // stays empty.
    EXPECT_EQ(p.Word(28), 0u);
  }
  // Device data of a response.
  Image img(64);
  img.Header(181, 28).Words(32, {5, 0, 1, 2, 6, 60, 4}).Put(60, Bytes({9, 8, 7, 6}));
  const Parsed p(img.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.At(60, 4), Bytes({9, 8, 7, 6}));
}

TEST(DeviceMediaMessages, WireDumpsUseTheFieldLabels) {
  {
    Image img = ExistingResource(3, 4);
    Captured c;
    jyrTraceWire(nullptr, img.data(), img.size());
    const std::string all = c.All();
    EXPECT_NE(all.find("DeviceExistingMediaResourceEvent::Trace"), std::string::npos) << all;
    EXPECT_NE(all.find("CtiDeviceHandle.deviceId =0x00000002"), std::string::npos) << all;
    EXPECT_NE(all.find("dwNumberOfConnections =3"), std::string::npos) << all;
    EXPECT_NE(all.find("dwConnectionCiElementFixedSize =4"), std::string::npos) << all;
    // The last connection sits at 93 + 8 = 101 in the raw image, so the dump has to read words
    // from unaligned offsets.
    EXPECT_NE(all.find("dwConnectionCi =0x00000102"), std::string::npos) << all;
    EXPECT_NE(all.find("MediaResourceName =R1"), std::string::npos) << all;
  }
  {
    // A request the provider never sends, as a peer would write it.
    Image img(83);
    // The fixed part ends at 76. The name takes 76 to 79, followed by two arrays of two bytes each
    // at 79 and 81.
    img.Header(180, 44).Words(32, {1, 1, 2, 4, 76, 3, 2, 79, 2, 81, 2});
    img.Put(76, Text("R2")).Put(79, Bytes({0x11, 0x22})).Put(81, Bytes({0x33, 0x44}));
    Captured c;
    jyrTraceWire(nullptr, img.data(), img.size());
    const std::string all = c.All();
    EXPECT_NE(all.find("DeviceAllocateMediaResourceRequest::Trace :dwSequenceNumber = 0x00000001"), std::string::npos)
        << all;
    EXPECT_NE(all.find("dwMediaResourceType =4"), std::string::npos) << all;
    EXPECT_NE(all.find("UserData:size = 2"), std::string::npos) << all;
    // Both arrays have size 2, so the bytes themselves tell which one is printed as user data.
    EXPECT_NE(all.find("0x33 0x44"), std::string::npos) << all;
  }
}
