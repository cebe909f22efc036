/*
 * Checks how device events are decoded and dumped. The decoder does not just copy an image: it
 * lays the variable part out anew, with 8-bit strings first, then 16-bit names and records on
 * aligned offsets, and rewrites the offsets and the size in word 7 to match. The tests therefore
 * compare parsed offsets that can differ from those in the image. Device state events have no
 * decoder and are covered through their dumps. The softkey tests share one image and change single
 * fields of it.
 */
#include <gtest/gtest.h>

#include "provider/cti/wire/messages/DeviceEvents.h"
#include "provider/cti/wire/tests/DeviceWireTestUtil.h"

using namespace device_wire_test;
using wire_test::Concat;
using wire_test::Image;
using wire_test::Text;
using wire_test::Words;

namespace {
// A softkey event whose party strings are all absent, with the calling
// party's 16-bit name and the called party's DN record present.
Image SoftkeyWithoutStrings() {
  // The fixed part ends at 32 + 296 = 328. Behind it come the 4-byte name at 328, the 44-byte DN
  // record at 332 and the record's string at 376, which ends at 379.
  Image img(379);
  img.Header(132, 296).Words(32, {1, 2, 0x12, 1, 0x500, 1, 0x600, 0xEE});
  img.Words(160, {0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0});
  img.Words(192, {328, 4, 2, 2}).Words(256, {0x409, 0, 0, 0});
  // The triple is offset, total size and size of the record alone: 47 is 44 plus the 3 bytes of
  // "vm" with its NUL.
  img.Words(284, {332, 47, 44});
  // The last three words of the record start 32 bytes into it. The first two are the offset and
  // size of its string, again counted from the message start.
  img.Put(328, Bytes({'A', 0, 'l', 0})).Words(332 + 32, {376, 3, 4}).Put(376, Text("vm"));
  return img;
}
}  // namespace

// The list is repeated in the next test; keep the two equal so that each type gets both checks.
TEST(DeviceEvents, TableSlotsMatchTheDispatcherLists) {
  ExpectFamilySlots({31, 32, 33, 34, 35, 36, 111, 112, 132, 206, 207, 208, 209, 230});
}

TEST(DeviceEvents, HostileMessagesStayInsideTheirBuffers) {
  ExpectHostileMessagesContained({31, 32, 33, 34, 35, 36, 111, 112, 132, 206, 207, 208, 209, 230});
}

TEST(DeviceEvents, SoftkeyEventWithAbsentPartyStrings) {
  const Parsed p(SoftkeyWithoutStrings().bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(32, 8), (std::vector<uint32_t>{1, 2, 0x12, 1, 0x500, 1, 0x600, 0xEE}));
  // Offsets 64 to 160 hold the offset and size pairs of the party strings. Absent ones have to
  // stay {0, 0} and not point at the end of the fixed part.
  EXPECT_EQ(p.Words(64, 24), std::vector<uint32_t>(24, 0));
  EXPECT_EQ(p.Words(160, 8), (std::vector<uint32_t>{0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0}));
  EXPECT_EQ(p.Words(192, 4), (std::vector<uint32_t>{328, 4, 2, 2}));
  EXPECT_EQ(p.At(328, 4), Bytes({'A', 0, 'l', 0}));
  EXPECT_EQ(p.Words(256, 4), (std::vector<uint32_t>{0x409, 0, 0, 0}));
  EXPECT_EQ(p.Words(272, 3), (std::vector<uint32_t>{0, 0, 0}));
  // The record keeps its place, but its total size changes from 47 to 44: after decoding, the
  // string no longer counts as part of the record.
  EXPECT_EQ(p.Words(284, 3), (std::vector<uint32_t>{332, 44, 44}));
  EXPECT_EQ(p.Words(332 + 32, 3), (std::vector<uint32_t>{376, 3, 4}));
  EXPECT_EQ(p.Text(376, 3), std::string("vm\0", 3));
  EXPECT_EQ(p.Words(296, 6), std::vector<uint32_t>(6, 0));
  // The variable part is 4 bytes of name, 44 of record and 3 of string: 51 bytes, the same as in
  // the image.
  EXPECT_EQ(p.Word(28), 379u - 328u);
}

TEST(DeviceEvents, SoftkeyEventStringsComeBeforeNamesAndRecords) {
  Image img = SoftkeyWithoutStrings();
  // Calling party "100" and last redirecting name "Bo" appended after the record.
  img.Words(64, {379, 4}).Words(120, {383, 3}).Put(379, Text("100")).Put(383, Text("Bo"));
  // The strings were appended behind the old end at 379, so the header is written again to cover
  // the grown image.
  img.Header(132, 296);
  const Parsed p(img.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(64, 2), (std::vector<uint32_t>{328, 4}));
  EXPECT_EQ(p.Words(120, 2), (std::vector<uint32_t>{332, 3}));
  EXPECT_EQ(p.Text(328, 7), std::string("100\0Bo\0", 7));
  // The strings fill 328 to 335. The 16-bit name then starts at the aligned offset 336 and the
  // record follows at 340, although both stood before the strings in the image.
  EXPECT_EQ(p.Words(192, 4), (std::vector<uint32_t>{336, 4, 2, 2}));
  EXPECT_EQ(p.Words(284, 3), (std::vector<uint32_t>{340, 44, 44}));
  // A party record pointing into the fixed part is left out.
  img.Words(284, {100, 44, 44});
  const Parsed q(img.bytes());
  // Offset 100 lies below 328, where the variable part begins. The event is still accepted; just
  // this record is dropped.
  ASSERT_EQ(q.result, 0u);
  EXPECT_EQ(q.Words(284, 3), (std::vector<uint32_t>{0, 0, 0}));
}

TEST(DeviceEvents, DisplayAndServiceEvents) {
  {
    Image img(70);
    img.Header(32, 32).Words(32, {1, 2, 64, 6, 0, 0, 0, 0}).Put(64, Text("Hello"));
    const Parsed p(img.bytes());
    ASSERT_EQ(p.result, 0u);
    EXPECT_EQ(p.Words(40, 2), (std::vector<uint32_t>{64, 6}));
    EXPECT_EQ(p.Text(64, 6), std::string("Hello\0", 6));
    EXPECT_EQ(p.Word(48 + 8), 0u);  // an empty 16-bit text: elementCount 0
    EXPECT_EQ(p.Word(48 + 4), 0u);
  }
  {
    Image img(77);
    img.Header(32, 32)
        .Words(32, {1, 2, 64, 3, 67, 10, 5, 2})
        .Put(64, Text("Hi"))
        .Put(67, Bytes({'H', 0, 'i', 0, 0, 0, 0, 0, 0, 0}));
    const Parsed p(img.bytes());
    ASSERT_EQ(p.result, 0u);
    // In the image the 16-bit text starts at the odd offset 67, right behind "Hi". Decoding moves
    // it to 68 and keeps the size of 10 bytes and the count of 5, trailing zeros included.
    EXPECT_EQ(p.Words(48, 4), (std::vector<uint32_t>{68, 10, 5, 2}));
    EXPECT_EQ(p.At(68, 4), Bytes({'H', 0, 'i', 0}));
  }
  {
    Image img(68);
    img.Header(112, 32).Words(32, {1, 2, 0x409, 3, 64, 4, 0xFFFFFFFF, 2}).Put(64, Text("JPN"));
    const Parsed p(img.bytes());
    ASSERT_EQ(p.result, 0u);
    EXPECT_EQ(p.Word(44), DeviceInServiceEvent::ENCODING_UNICODE);
    EXPECT_EQ(p.Words(48, 4), (std::vector<uint32_t>{64, 4, 0xFFFFFFFF, 2}));
    Captured c;
    // The length comes from the parsed message itself, not from the size of the buffer that holds
    // it.
    jyrTraceIn(nullptr, p.parsed.data(), p.View().Length());
    const std::string all = c.All();
    EXPECT_NE(all.find("DeviceInServiceEvent::jyrTraceIn"), std::string::npos) << all;
    EXPECT_NE(all.find("dwAltScript ={0x00000040, 4, JPN"), std::string::npos) << all;
  }
}

TEST(DeviceEvents, SmallEventsRoundTrip) {
  struct Case {
    DWORD pdu, fixedSize;
    std::vector<uint32_t> words;
  };
  // The fixed size is four times the number of words in each row, so a new row has to keep the two
  // in step.
  const Case cases[] = {
      {31, 12, {1, 2, 3}},       {33, 16, {1, 2, 7, 1}}, {34, 12, {1, 2, 0x23}},
      {35, 20, {1, 2, 4, 1, 5}}, {36, 12, {1, 2, 2}},    {111, 12, {1, 2, 0x8CCC00AA}},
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
    EXPECT_EQ(p.Words(32, c.words.size()), c.words);
    // The same event cut before its last field.
    EXPECT_EQ(Parsed(Bytes(img.bytes().begin(), img.bytes().end() - 4)).result, JYR_RESULT_MALFORMED);
  }
}

TEST(DeviceEvents, DeviceStateEventsAreReadAsReceived) {
  // These types have no decoder, and the parser reports that as its result even though the message
  // is well formed.
  for (DWORD pdu : {206u, 207u, 208u, 209u}) {
    const Bytes raw = Words({32, 0, kMagic, kVersion, pdu, 32, 8, 0, 1, 2});
    EXPECT_EQ(Parsed(raw).result, JYR_RESULT_NO_DECODER) << pdu;
  }
  {
    const Bytes raw = Words({32, 0, kMagic, kVersion, 206, 32, 8, 0, 1, 2});
    Captured c;
    // The dump reads the raw bytes, so it works for a type that cannot be parsed.
    jyrTraceWire(nullptr, raw.data(), raw.size());
    EXPECT_NE(c.All().find("DeviceStateIdleEvent::Trace"), std::string::npos);
    EXPECT_NE(c.All().find("CtiDeviceHandle.deviceId =0x00000002"), std::string::npos) << c.All();
  }
  const Bytes whisper = Words({40, 0, kMagic, kVersion, 230, 32, 16, 0, 1, 2, 3, 4});
  EXPECT_EQ(Parsed(whisper).result, JYR_RESULT_NO_DECODER);
  Captured c;
  jyrTraceIn(nullptr, whisper.data(), whisper.size());
  const std::string all = c.All();
  EXPECT_NE(all.find("DeviceStateWhisperEvent::jyrTraceIn"), std::string::npos) << all;
  // The four words are two handles, {1, 2} for the line and {3, 4} for the call; the dump shows
  // the second word of each as its id.
  EXPECT_NE(all.find("CtiLineHandle.lineId =0x00000002"), std::string::npos) << all;
  EXPECT_NE(all.find("CtiCallHandle.callLegId =0x00000004"), std::string::npos) << all;
}

TEST(DeviceEvents, SoftkeyWireDumpStopsAtThePresentationFlags) {
  Image img = SoftkeyWithoutStrings();
  Captured c;
  jyrTraceWire(nullptr, img.data(), img.size());
  const std::string all = c.All();
  EXPECT_NE(all.find("DeviceSoftkeyPressedEvent::Trace"), std::string::npos) << all;
  EXPECT_NE(all.find("dwSoftkeyID =18"), std::string::npos) << all;
  EXPECT_NE(all.find("bLastRedirectingPartyNamePi =0x00000000"), std::string::npos) << all;
  // The image does contain this name and the DN record, so the missing labels show that the dump
  // ends before them, not that the data is absent.
  EXPECT_EQ(all.find("unicodeCallingPartyName"), std::string::npos) << all;
  EXPECT_EQ(all.find("calledPartyDNInfo"), std::string::npos) << all;
}
