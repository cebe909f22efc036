/*
 * Checks the messages of one family in both directions. Requests are encoded and compared with
 * complete hand-written messages. Events and responses are built as raw images, run through Parsed
 * and then read from the parsed copy, where strings and records have been packed again behind the
 * fixed part and their descriptors changed to match. Offsets in an expectation therefore often
 * differ from those in the image above it. Some message numbers have no decoder and are read
 * straight from the received bytes, and two tests compare trace output, one on a parsed copy and
 * one on a raw image.
 */
#include <gtest/gtest.h>

#include <functional>

#include "provider/cti/wire/messages/ProviderFeatureMessages.h"
#include "provider/cti/wire/tests/DeviceWireTestUtil.h"

using namespace device_wire_test;
using wire_test::Concat;
using wire_test::Image;
using wire_test::Text;
using wire_test::Words;

// The same 21 numbers are listed again in the next test, so a new message belongs in both. Numbers
// without a decoder (213, 215, 216) are included.
TEST(ProviderFeatureMessages, TableSlotsMatchTheDispatcherLists) {
  ExpectFamilySlots(
      {115, 133, 151, 152, 153, 154, 159, 160, 212, 213, 214, 215, 216, 250, 256, 259, 260, 261, 262, 263, 264});
}

TEST(ProviderFeatureMessages, HostileMessagesStayInsideTheirBuffers) {
  ExpectHostileMessagesContained(
      {115, 133, 151, 152, 153, 154, 159, 160, 212, 213, 214, 215, 216, 250, 256, 259, 260, 261, 262, 263, 264});
}

TEST(ProviderFeatureMessages, RequestsEncodeAsWrittenByHand) {
  // The first header word is the message size minus 8. In the first case the fixed part is 20
  // bytes and ends at 32 + 20 = 52, "5000" takes 52..56 and the empty partition one NUL at 57, so
  // the message has 58 bytes and the word is 50. A null partition has descriptor {0, 0} and no
  // NUL, which makes the next message one byte shorter.
  const EncodeCase cases[] = {
      {"pickup registration with an empty partition",
       [](JyrWriter& out) {
         JYR_VarDataTable t(ProviderRegisterPickupNotificationRequest::VARDATA_CAPACITY);
         ProviderRegisterPickupNotificationRequest r;
         r.dwSequenceNumber = 1;
         r.CallPickupDN = t.AddString("5000");
         r.CallPickupPartition = t.AddString("");
         return jyrPutProviderRegisterPickupNotificationRequest(r, out, t);
       },
       Concat({Words({50, 0, kMagic, kVersion, 259, 32, 20, 6, 1, 52, 5, 57, 1}), Text("5000"), Text("")})},
      {"pickup unregistration with a null partition",
       [](JyrWriter& out) {
         JYR_VarDataTable t(ProviderUnRegisterPickupNotificationRequest::VARDATA_CAPACITY);
         ProviderUnRegisterPickupNotificationRequest r;
         r.dwSequenceNumber = 2;
         r.CallPickupDN = t.AddString("5000");
         r.CallPickupPartition = t.AddString(nullptr);
         return jyrPutProviderUnRegisterPickupNotificationRequest(r, out, t);
       },
       Concat({Words({49, 0, kMagic, kVersion, 261, 32, 20, 5, 2, 52, 5, 0, 0}), Text("5000")})},
      {"device acquire",
       [](JyrWriter& out) {
         JYR_VarDataTable t(ProviderDeviceAcquireRequest::VARDATA_CAPACITY);
         ProviderDeviceAcquireRequest r;
         r.dwSequenceNumber = 3;
         r.DeviceName = t.AddString("SEP1");
         return jyrPutProviderDeviceAcquireRequest(r, out, t);
       },
       Concat({Words({41, 0, kMagic, kVersion, 212, 32, 12, 5, 3, 44, 5}), Text("SEP1")})},
      {"device deacquire",
       [](JyrWriter& out) {
         JYR_VarDataTable t(ProviderDeviceDeacquireRequest::VARDATA_CAPACITY);
         ProviderDeviceDeacquireRequest r;
         r.dwSequenceNumber = 4;
         r.DeviceName = t.AddString("SEP1");
         return jyrPutProviderDeviceDeacquireRequest(r, out, t);
       },
       Concat({Words({41, 0, kMagic, kVersion, 214, 32, 12, 5, 4, 44, 5}), Text("SEP1")})},
  };
  ExpectEncodings(cases);
}

TEST(ProviderFeatureMessages, FeatureActivatedEventRebasesRecordsAndItsLength) {
  Image img(212);
  img.Header(133, 84);
  // The fixed part ends at 32 + 84 = 116. The words at 72 describe the party record: offset 128,
  // size 84 with its string, fixed size 80. Bytes 124..127 of the image are a gap that no
  // descriptor refers to.
  img.Words(32, {5, 1, 0x1000, 116, 5, 2, 121, 3, 1, 0x2000, 128, 84, 80, 0, 0, 0, 0, 0, 0, 0, 0});
  img.Put(116, Text("SEP1")).Put(121, Bytes({'1', 0, '2'}));
  img.Words(128, {0x10, 1, 0x3000, 0, 0, 0, 0, 0, 0, 208, 4});  // dwCause, handle, type, holding, Partition,
                                                                // Pattern, PartyDN
  img.Put(208, Text("100"));
  const Parsed p(img.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(44, 2), (std::vector<uint32_t>{116, 5}));
  EXPECT_EQ(p.Words(56, 2), (std::vector<uint32_t>{121, 3}));
  EXPECT_EQ(p.At(121, 3), Bytes({'1', 0, '2'}));  // raw bytes: the NUL is kept
  // The data before the record ends at 124, already a multiple of four, so the gap closes and the
  // record moves from 128 to 124. Its size word becomes 80, no longer counting the string behind
  // it.
  EXPECT_EQ(p.Words(72, 3), (std::vector<uint32_t>{124, 80, 80}));
  EXPECT_EQ(p.Words(124, 3), (std::vector<uint32_t>{0x10, 1, 0x3000}));
  // PartyDN is the descriptor 36 bytes into the record. Its string follows the record at 124 + 80
  // = 204.
  EXPECT_EQ(p.Words(124 + 36, 2), (std::vector<uint32_t>{204, 4}));
  EXPECT_EQ(p.Text(204, 4), std::string("100\0", 4));
  EXPECT_EQ(p.Words(84, 6), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0}));
  // The parsed copy is 4 bytes shorter than received; its length word says so.
  EXPECT_EQ(p.Word(28), 92u);
  // The copy ends at 204 + 4 = 208, so the variable part is 208 - 116 = 92 bytes and the length
  // word 200.
  EXPECT_EQ(p.Word(0), 32u + 84u + 92u - 8u);
}

TEST(ProviderFeatureMessages, UserChangedEventCarriesDeviceAndCapabilities) {
  Image img(176);
  img.Header(115, 32).Words(32, {4, 64, 76, 72, 140, 36, 36, 0x8});
  // The device record is 72 bytes from 64 to 135. Its name at 136 takes 4 bytes, hence size 76 in
  // the descriptor, and the capabilities follow at 140, so nothing has to move in the parsed copy.
  img.Words(64, {136, 4, 7});
  img.Put(136, Text("ABC"));
  img.Words(140, {0xFFFFFFFF, 50, 0xFFFFFFFF, 9, 0, 0xFFFFFFFF, 0, 3, 0xFFFFFFFF});
  {
    const Parsed p(img.bytes());
    ASSERT_EQ(p.result, 0u);
    EXPECT_EQ(p.Words(36, 3), (std::vector<uint32_t>{64, 76, 72}));
    EXPECT_EQ(p.Words(64, 2), (std::vector<uint32_t>{136, 4}));
    EXPECT_EQ(p.Words(48, 3), (std::vector<uint32_t>{140, 36, 36}));
    EXPECT_EQ(p.Words(140, 9), (std::vector<uint32_t>{0xFFFFFFFF, 50, 0xFFFFFFFF, 9, 0, 0xFFFFFFFF, 0, 3, 0xFFFFFFFF}));
    EXPECT_EQ(p.Word(60), 8u);
  }
  // A device record outside the variable part is left out; the rest decodes.
  img.Word(36, 200);
  const Parsed p(img.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(36, 3), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(p.Words(48, 3), (std::vector<uint32_t>{64, 36, 36}));
  EXPECT_EQ(p.Word(64 + 4), 50u);
}

TEST(ProviderFeatureMessages, ConfigurationChangedEventElements) {
  // No elements: an empty array.
  {
    const Parsed p(Words({40, 0, kMagic, kVersion, 250, 32, 16, 0, 0, 0, 0, 20}));
    EXPECT_EQ(p.result, 0u);
    // The offset is set to the end of the fixed part, 48, even when there is nothing to copy, and
    // the element size of 20 is kept.
    EXPECT_EQ(p.Words(32, 4), (std::vector<uint32_t>{48, 0, 0, 20}));
    EXPECT_EQ(p.Word(28), 0u);
  }
  // Three elements: 60 bytes of elements, then each name and its mode record.
  Image img(129);
  img.Header(250, 16).Words(32, {48, 60, 3, 20});
  // Each 20-byte element holds a name descriptor (offset, size) and a record descriptor (offset,
  // size, fixed size). On the wire the mode records sit at odd or otherwise unaligned offsets such
  // as 111 and 118.
  img.Words(48, {108, 3, 111, 4, 4}).Words(68, {115, 3, 118, 4, 4}).Words(88, {122, 3, 125, 4, 4});
  img.Put(108, Text("D0")).Word(111, 1).Put(115, Text("D1")).Word(118, 2).Put(122, Text("D2")).Word(125, 0);
  const Parsed p(img.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(32, 4), (std::vector<uint32_t>{48, 60, 3, 20}));
  // Mode records are aligned to four bytes in the copy: the first name ends at 111, so its record
  // goes to 112, and the next name starts at 116.
  EXPECT_EQ(p.Words(48, 5), (std::vector<uint32_t>{108, 3, 112, 4, 4}));
  EXPECT_EQ(p.Words(68, 5), (std::vector<uint32_t>{116, 3, 120, 4, 4}));
  EXPECT_EQ(p.Words(88, 5), (std::vector<uint32_t>{124, 3, 128, 4, 4}));
  EXPECT_EQ(p.Text(116, 3), std::string("D1\0", 3));
  EXPECT_EQ(p.Words(112, 1)[0], 1u);
  EXPECT_EQ(p.Words(120, 1)[0], 2u);
  // Each of the three names is followed by one padding byte, so the variable part grows from 81
  // bytes to 84.
  EXPECT_EQ(p.Word(28), 132u - 48u);

  // Three elements announced, room for two.
  img.Word(40, 4);
  EXPECT_EQ(Parsed(Bytes(img.bytes().begin(), img.bytes().begin() + 88)).result, JYR_RESULT_MALFORMED);
}

TEST(ProviderFeatureMessages, PickupAlertDecodesEachPartyFromItsOwnDescriptor) {
  Image img(265);
  img.Header(264, 160);
  // The fixed part runs from 32 to 192, so the word with index i stands at 32 + 4 * i. Absent
  // parties have zero descriptors between the used ones, which catches a decoder that takes a
  // neighbour's descriptor.
  img.Words(32, {0x77, 192, 3, 0,   0, 1,   0x4000, 195, 4, 0, 0, 199, 3, 202, 4, 2, 2,   0,  0xFFFFFFFF, 0x409,
                 0,    0,   0, 206, 4, 210, 5,      215, 3, 0, 0, 0,   0, 0,   0, 0, 218, 47, 44,         0});
  img.Put(192, Text("G1")).Put(195, Text("100")).Put(199, Text("Al")).Put(202, Bytes({'A', 0, 'l', 0}));
  img.Put(206, Text("200")).Put(210, Text("+200")).Put(215, Text("Bo"));
  img.Words(218, {0, 0, 0, 0, 0, 0, 0, 0, 262, 3, 5}).Put(262, Text("vm"));
  const Parsed p(img.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(36, 2), (std::vector<uint32_t>{192, 3}));
  EXPECT_EQ(p.Words(60, 2), (std::vector<uint32_t>{195, 4}));  // CallingParty
  EXPECT_EQ(p.Words(76, 2), (std::vector<uint32_t>{199, 3}));  // CallingPartyName
  EXPECT_EQ(p.Words(68, 2), (std::vector<uint32_t>{0, 0}));    // UnmodifiedCallingParty
  // The 16-bit name is aligned: "Al" ends at 202, so it moves to 204.
  EXPECT_EQ(p.Words(84, 4), (std::vector<uint32_t>{204, 4, 2, 2}));
  EXPECT_EQ(p.Words(112, 3), (std::vector<uint32_t>{0, 0, 0}));  // absent calling DN record
  EXPECT_EQ(p.Words(124, 2), (std::vector<uint32_t>{208, 4}));   // CalledParty
  // CalledPartyName is copied before UnmodifiedCalledParty although its descriptor stands later,
  // so "Bo" gets 212 and "+200" gets 215. Changing the decoding order would change these offsets.
  EXPECT_EQ(p.Words(140, 2), (std::vector<uint32_t>{212, 3}));   // CalledPartyName
  EXPECT_EQ(p.Words(132, 2), (std::vector<uint32_t>{215, 5}));   // UnmodifiedCalledParty
  EXPECT_EQ(p.Text(208, 12), std::string("200\0Bo\0+200\0", 12));
  // "+200" ends at 220, which is aligned, so the record starts there. Its mailbox string follows
  // at 220 + 44 = 264.
  EXPECT_EQ(p.Words(176, 3), (std::vector<uint32_t>{220, 44, 44}));
  EXPECT_EQ(p.Words(220 + 32, 3), (std::vector<uint32_t>{264, 3, 5}));
  EXPECT_EQ(p.Text(264, 3), std::string("vm\0", 3));
  EXPECT_EQ(p.Words(100, 3), (std::vector<uint32_t>{0, 0xFFFFFFFF, 0x409}));

  // Captured has to exist before the trace call whose output it collects.
  Captured c;
  jyrTraceIn(nullptr, p.parsed.data(), p.View().Length());
  const std::string all = c.All();
  EXPECT_NE(all.find("ProviderCallPickupAlertEvent::jyrTraceIn"), std::string::npos) << all;
  // The trace runs on the parsed copy, so it prints parsed offsets: 0xD4 is 212, 0xD7 is 215 and
  // 0x108 is 264.
  EXPECT_NE(all.find("CalledPartyName ={0x000000D4, 3, Bo"), std::string::npos) << all;
  EXPECT_NE(all.find("UnmodifiedCalledParty ={0x000000D7, 5, +200"), std::string::npos) << all;
  EXPECT_NE(all.find("voiceMailbox={0x00000108, 3, vm"), std::string::npos) << all;
}

TEST(ProviderFeatureMessages, SmallEventsAndResponsesDecode) {
  struct Case {
    DWORD pdu;
    Bytes raw;
    std::vector<uint32_t> expected;  // words from offset 32
  };
  // Number 151 has an empty fixed part and is just the 32-byte header, hence length 24. The others
  // carry two words that must come through unchanged, with a variable size of 0.
  const Case cases[] = {
      {151, Words({24, 0, kMagic, kVersion, 151, 32, 0, 0}), {}},
      {153, Words({32, 0, kMagic, kVersion, 153, 32, 8, 0, 3, 0}), {3, 0}},
      {160, Words({32, 0, kMagic, kVersion, 160, 32, 8, 0, 4, 0x8CCC0011}), {4, 0x8CCC0011}},
      {260, Words({32, 0, kMagic, kVersion, 260, 32, 8, 0, 5, 0}), {5, 0}},
      {262, Words({32, 0, kMagic, kVersion, 262, 32, 8, 0, 6, 0}), {6, 0}},
      {154, Words({32, 0, kMagic, kVersion, 154, 32, 8, 0, 12, 3}), {12, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pdu);
    const Parsed p(c.raw);
    EXPECT_EQ(p.result, 0u);
    EXPECT_EQ(p.Words(32, c.expected.size()), c.expected);
    EXPECT_EQ(p.Word(28), 0u);
  }
  // Line association and registration closed: strings re-based in order.
  Image line(64 + 5 + 4 + 1 + 5);
  line.Header(256, 32).Words(32, {64, 5, 69, 4, 0, 0, 73, 1});
  line.Put(64, Text("SEP1")).Put(69, Text("100")).Put(73, Text(""));
  const Parsed p(line.bytes());
  ASSERT_EQ(p.result, 0u);
  // These strings are already packed in field order from 64, the end of the fixed part, so the
  // offsets stay the same. The null string at 48 stays {0, 0}, while the empty one keeps its
  // single NUL at 73.
  EXPECT_EQ(p.Words(32, 8), (std::vector<uint32_t>{64, 5, 69, 4, 0, 0, 73, 1}));
  Image closed(52 + 3);
  closed.Header(263, 20).Words(32, {2, 52, 3, 0, 0}).Put(52, Text("G1"));
  const Parsed q(closed.bytes());
  ASSERT_EQ(q.result, 0u);
  EXPECT_EQ(q.Words(32, 5), (std::vector<uint32_t>{2, 52, 3, 0, 0}));
}

TEST(ProviderFeatureMessages, MessagesReadAsReceivedStayInsideTheMessage) {
  Image img(44 + 5);
  img.Header(216, 12).Words(32, {44, 5, 9}).Put(44, Text("SEP1"));
  EXPECT_EQ(Parsed(img.bytes()).result, JYR_RESULT_NO_DECODER);
  // With no decoder there is no parsed copy, so the static readers work on the received bytes and
  // have to check every range against the length of the view.
  const JyrMessageView raw(img.data(), img.size());
  EXPECT_EQ(ProviderDeviceDeacquiredEvent::DeviceName(raw), "SEP1");
  EXPECT_EQ(ProviderDeviceDeacquiredEvent::Reason(raw), 9u);
  // The name runs past the end of a cut message: nothing of it is read.
  const JyrMessageView cut(img.data(), 46);
  EXPECT_EQ(ProviderDeviceDeacquiredEvent::DeviceName(cut), "");
  EXPECT_EQ(ProviderDeviceDeacquiredEvent::Reason(cut), 9u);
  // The reason word takes 40..43 and no longer fits in 42 bytes, so it reads as 0.
  EXPECT_EQ(ProviderDeviceDeacquiredEvent::Reason(JyrMessageView(img.data(), 42)), 0u);
  for (DWORD pdu : {213u, 215u})
    EXPECT_EQ(Parsed(Words({28, 0, kMagic, kVersion, pdu, 32, 4, 0, 7})).result, JYR_RESULT_NO_DECODER);
}

TEST(ProviderFeatureMessages, FeatureActivatedWireDumpNamesTheRecordFields) {
  Image img(212);
  img.Header(133, 84);
  img.Words(32, {5, 1, 0x1000, 116, 5, 4, 121, 3, 1, 0x2000, 128, 84, 80, 0, 0, 0, 0, 0, 0, 0, 0});
  img.Put(116, Text("SEP1")).Put(121, Bytes({'1', 0, '2'}));
  img.Words(128, {0x10, 1, 0x3000, 0, 0, 0, 0, 0, 0, 208, 4}).Put(208, Text("100"));
  Captured c;
  // The dump reads the raw image, so offsets are those of the wire, printed in decimal: 116 for
  // the device name. The record's fields are found through its descriptor, offset 128.
  jyrTraceWire(nullptr, img.data(), img.size());
  const std::string all = c.All();
  EXPECT_NE(all.find("ProviderFeatureActivatedEvent::Trace"), std::string::npos) << all;
  EXPECT_NE(all.find("\n        dwCallState = CtiDialtoneState = 4"), std::string::npos) << all;
  EXPECT_NE(all.find("CallingPartyInfo.PartyDN =100"), std::string::npos) << all;
  EXPECT_NE(all.find("CallingPartyInfo.CtiCallHandle.callLegId =0x00003000"), std::string::npos) << all;
  EXPECT_NE(all.find("dwDeviceNameOffset =116"), std::string::npos) << all;
}
