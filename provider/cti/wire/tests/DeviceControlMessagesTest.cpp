/*
 * Pins the byte layout of device control messages in three directions: requests built by the
 * jyrPut functions, received images that are parsed or read in place, and the text dumps of both.
 * The messages share a frame of eight 32-bit words: word 0 is the byte count after the first 8
 * bytes, word 4 the message type, word 5 the header size 32, word 6 the size of the fixed part and
 * word 7 that of the variable part. Offsets held in the fixed part count from the start of the
 * message. The expected values are plain numbers, so a field that moves or changes size shows up
 * here.
 */
#include <gtest/gtest.h>

#include <functional>

#include "provider/cti/wire/messages/DeviceControlMessages.h"
#include "provider/cti/wire/tests/DeviceWireTestUtil.h"

using namespace device_wire_test;
using wire_test::Concat;
using wire_test::Image;
using wire_test::Text;
using wire_test::Words;

namespace {
// The address bytes in the order the wire carries them; the IPv6 case below expects them unchanged
// as the last 16 bytes of the message.
const BYTE kV6[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
}

// This test and the next use the same list of message types. A type added to one list has to be
// added to the other too, or it gets only one of the two checks.
TEST(DeviceControlMessages, TableSlotsMatchTheDispatcherLists) {
  ExpectFamilySlots(
      {26, 27, 28, 29, 134, 135, 136, 164, 165, 210, 211, 217, 218, 219, 220, 242, 243, 244, 246, 277, 278});
}

TEST(DeviceControlMessages, HostileMessagesStayInsideTheirBuffers) {
  ExpectHostileMessagesContained(
      {26, 27, 28, 29, 134, 135, 136, 164, 165, 210, 211, 217, 218, 219, 220, 242, 243, 244, 246, 277, 278});
}

TEST(DeviceControlMessages, RequestsEncodeAsWrittenByHand) {
  // These objects are static so that the lambdas below can name them without a capture.
  static const char16_t kHi[] = u"Hi";
  static Bytes data100(100);
  // Each byte equals its index, so a dropped or swapped byte changes the comparison.
  for (size_t i = 0; i < data100.size(); ++i) data100[i] = BYTE(i);
  static CtiIPv6Address v6;
  std::copy(kV6, kV6 + 16, v6.address);
  v6.port = 0x6000;
  // The expected numbers can be checked by adding up. The first case has 18 words, 72 bytes, then
  // "Hi" with its NUL (3 bytes) and the 16-bit text (6 bytes): 81 bytes in all. Word 0 is
  // therefore 81 - 8 = 73, and word 7 is 3 + 6 = 9.
  const EncodeCase cases[] = {
      {"display string in both forms",
       [](JyrWriter& out) {
         JYR_VarDataTable t(DeviceDisplayStringRequest::VARDATA_CAPACITY);
         DeviceDisplayStringRequest r;
         r.dwSequenceNumber = 1;
         r.device = {1, 2};
         r.DisplayString = t.AddString("Hi");
         // The count is in elements and includes the terminator: three char16_t give {75, 6, 3,
         // 2}, that is offset, bytes, count and element size. Offset 75 follows the 8-bit string
         // at 72 directly; requests are packed without alignment padding.
         r.unicodeDisplayString = t.AddData(kHi, 3);
         return jyrPutDeviceDisplayStringRequest(r, out, t);
       },
       Concat({Words({73, 0, kMagic, kVersion, 26, 32, 40, 9, 1, 1, 2, 72, 3, 0, 75, 6, 3, 2}), Text("Hi"),
               Bytes({'H', 0, 'i', 0, 0, 0})})},
      {"display string with an empty 16-bit text",
       [](JyrWriter& out) {
         JYR_VarDataTable t(DeviceDisplayStringRequest::VARDATA_CAPACITY);
         DeviceDisplayStringRequest r;
         r.dwSequenceNumber = 1;
         r.device = {1, 2};
         r.DisplayString = t.AddString("");
         // Zero elements encode as an item of four zeros with nothing in the variable part. The
         // empty 8-bit string beside it differs: its NUL is still sent, giving {72, 1}.
         r.unicodeDisplayString = t.AddData(u"", 0);
         return jyrPutDeviceDisplayStringRequest(r, out, t);
       },
       Concat({Words({65, 0, kMagic, kVersion, 26, 32, 40, 1, 1, 1, 2, 72, 1, 0, 0, 0, 0, 0}), Bytes({0})})},
      {"lamp mode",
       [](JyrWriter& out) {
         DeviceSetLampModeRequest r;
         r.dwSequenceNumber = 5;
         r.device = {1, 2};
         r.dwLamp = 3;
         r.dwInstance = 1;
         r.dwMode = 2;
         return jyrPutDeviceSetLampModeRequest(r, out);
       },
       Words({48, 0, kMagic, kVersion, 28, 32, 24, 0, 5, 1, 2, 3, 1, 2})},
      {"pass-through with 100 bytes",
       [](JyrWriter& out) {
         JYR_VarDataTable t(DeviceDataPassThroughRequest::VARDATA_CAPACITY);
         DeviceDataPassThroughRequest r;
         r.dwSequenceNumber = 6;
         r.device = {1, 2};
         // The data starts where the fixed part ends, at 32 + 24 = 56, and the length word becomes
         // 56 + 100 - 8 = 148.
         r.DeviceData = t.AddData(data100.data(), 100);
         r.dwMediaResourceId = 9;
         return jyrPutDeviceDataPassThroughRequest(r, out, t);
       },
       Concat({Words({148, 0, kMagic, kVersion, 134, 32, 24, 100, 6, 1, 2, 56, 100, 9}), data100})},
      {"pass-through without data",
       [](JyrWriter& out) {
         JYR_VarDataTable t(DeviceDataPassThroughRequest::VARDATA_CAPACITY);
         DeviceDataPassThroughRequest r;
         r.dwSequenceNumber = 6;
         r.device = {1, 2};
         // DeviceData is left unset here, which encodes as offset 0 and size 0; the resource id
         // keeps its place after the pair.
         r.dwMediaResourceId = 9;
         return jyrPutDeviceDataPassThroughRequest(r, out, t);
       },
       Words({48, 0, kMagic, kVersion, 134, 32, 24, 0, 6, 1, 2, 0, 0, 9})},
      {"RTP for a call, IPv4 only",
       [](JyrWriter& out) {
         JYR_VarDataTable t(DeviceSetRTPForCallRequest::VARDATA_CAPACITY);
         DeviceSetRTPForCallRequest r;
         r.dwSequenceNumber = 7;
         r.device = {1, 2};
         r.CallHandle = {3, 4};
         // One 64-bit value holds the port in its upper half and the IPv4 address in its lower
         // half. It goes out low word first, so the address precedes the port on the wire.
         r.rtpDestination = uint64_t(0x4E20) << 32 | 0x0A000001;
         return jyrPutDeviceSetRTPForCallRequest(r, out, t);
       },
       Words({64, 0, kMagic, kVersion, 164, 32, 40, 0, 7, 1, 2, 3, 4, 0x0A000001, 0x4E20, 0, 0, 0})},
      {"RTP for a call with IPv6",
       [](JyrWriter& out) {
         JYR_VarDataTable t(DeviceSetRTPForCallRequest::VARDATA_CAPACITY);
         DeviceSetRTPForCallRequest r;
         r.dwSequenceNumber = 7;
         r.device = {1, 2};
         r.CallHandle = {3, 4};
         r.rtpDestination = uint64_t(0x4E20) << 32 | 0x0A000001;
         // The item {72, 28, 12} points to a 12-byte record at 72 whose own first word, 84, points
         // on to the 16 address bytes. Both offsets count from the message start, and 28 covers
         // the record and the address together.
         r.rtpDestinationIPv6 = t.AddData(&v6, 1);
         return jyrPutDeviceSetRTPForCallRequest(r, out, t);
       },
       Concat({Words({92, 0, kMagic, kVersion, 164, 32, 40, 28, 7, 1, 2, 3, 4, 0x0A000001, 0x4E20, 72, 28, 12}),
               Words({84, 16, 0x6000}), Bytes(kV6, kV6 + 16)})},
      {"snapshot",
       [](JyrWriter& out) {
         DeviceGetSnapshotRequest r;
         r.dwSequenceNumber = 8;
         r.device = {1, 2};
         return jyrPutDeviceGetSnapshotRequest(r, out);
       },
       Words({36, 0, kMagic, kVersion, 217, 32, 12, 0, 8, 1, 2})},
      {"do-not-disturb on",
       [](JyrWriter& out) {
         DeviceDNDSetRequest r;
         r.dwSequenceNumber = 9;
         r.device = {1, 2};
         // A flag that is not zero goes out as 0xFFFFFFFF, not as the value stored in the request.
         r.bDNDStatus = 1;
         return jyrPutDeviceDNDSetRequest(r, out);
       },
       Words({40, 0, kMagic, kVersion, 242, 32, 16, 0, 9, 1, 2, 0xFFFFFFFF})},
      {"do-not-disturb off",
       [](JyrWriter& out) {
         DeviceDNDSetRequest r;
         r.dwSequenceNumber = 9;
         r.device = {1, 2};
         r.bDNDStatus = 0;
         return jyrPutDeviceDNDSetRequest(r, out);
       },
       Words({40, 0, kMagic, kVersion, 242, 32, 16, 0, 9, 1, 2, 0})},
      {"early-offer support on",
       [](JyrWriter& out) {
         DeviceSetGetPortSupportRequest r;
         r.dwSequenceNumber = 10;
         r.device = {1, 2};
         // Any set bits count as true: 0xFF is widened to 0xFFFFFFFF just as 1 is in the
         // do-not-disturb case.
         r.bGetPortEnabled = 0xFF;
         return jyrPutDeviceSetGetPortSupportRequest(r, out);
       },
       Words({40, 0, kMagic, kVersion, 277, 32, 16, 0, 10, 1, 2, 0xFFFFFFFF})},
  };
  ExpectEncodings(cases);
}

TEST(DeviceControlMessages, PassThroughDataBeyondTheBufferIsRefused) {
  // The fixed part ends at byte 56, so the first size fills the buffer exactly and is accepted,
  // while the second is one byte too long. The expected result is computed from the size, which
  // keeps the test valid if the buffer constant changes.
  for (size_t size : {JYR_MESSAGE_BUFFER_SIZE - 56, JYR_MESSAGE_BUFFER_SIZE - 55, size_t(17000)}) {
    SCOPED_TRACE(size);
    const Bytes data(size, 0x5A);
    JYR_VarDataTable t(DeviceDataPassThroughRequest::VARDATA_CAPACITY);
    DeviceDataPassThroughRequest r;
    r.DeviceData = t.AddData(data.data(), static_cast<DWORD>(size));
    Encoded e;
    const DWORD result = jyrPutDeviceDataPassThroughRequest(r, e.out, t);
    EXPECT_EQ(result, size + 56 <= JYR_MESSAGE_BUFFER_SIZE ? 0u : JYR_RESULT_MESSAGE_TOO_LARGE);
  }
}

TEST(DeviceControlMessages, ResponsesAndEventsDecode) {
  // These types share one shape of four words with no variable part, so one image serves them all
  // and must come back unchanged.
  for (DWORD pdu : {27u, 29u, 165u, 243u, 278u}) {
    SCOPED_TRACE(pdu);
    const Parsed p(Words({40, 0, kMagic, kVersion, pdu, 32, 16, 0, 0x21, 0, 1, 2}));
    EXPECT_EQ(p.result, 0u);
    EXPECT_EQ(p.Words(32, 4), (std::vector<uint32_t>{0x21, 0, 1, 2}));
    EXPECT_EQ(p.Word(28), 0u);
  }
  // Pass-through data is copied as it is, NULs included.
  {
    // 61 bytes are 32 for the header, 24 for the fixed part and 5 for the data at offset 56.
    Image img(61);
    img.Header(135, 24).Words(32, {0x22, 0, 1, 2, 56, 5}).Put(56, Bytes({'a', 0, 'b', 0, 'c'}));
    const Parsed p(img.bytes());
    ASSERT_EQ(p.result, 0u);
    EXPECT_EQ(p.Words(48, 2), (std::vector<uint32_t>{56, 5}));
    EXPECT_EQ(p.At(56, 5), Bytes({'a', 0, 'b', 0, 'c'}));
  }
  {
    Image img(55);
    // Text with false leaves out the NUL, so the newline lands directly behind "AB" and the data
    // is exactly three bytes.
    img.Header(136, 20).Words(32, {1, 2, 52, 3, 0x0B}).Put(52, Text("AB", false)).Put(54, Bytes({'\n'}));
    const Parsed p(img.bytes());
    ASSERT_EQ(p.result, 0u);
    EXPECT_EQ(p.Words(32, 5), (std::vector<uint32_t>{1, 2, 52, 3, 0x0B}));
    EXPECT_EQ(p.At(52, 3), Bytes({'A', 'B', '\n'}));
    // Data that runs past the message end.
    img.Word(44, 4);
    // Offset 44 holds the data size. With 4 the data would end at 52 + 4 = 56, one byte past the
    // 55-byte image.
    EXPECT_EQ(Parsed(img.bytes()).result, JYR_RESULT_MALFORMED);
  }
  const Parsed dnd(Words({36, 0, kMagic, kVersion, 244, 32, 12, 0, 1, 2, 0xFFFFFFFF}));
  EXPECT_EQ(dnd.result, 0u);
  EXPECT_EQ(dnd.Word(40), 0xFFFFFFFFu);
  const Parsed option(Words({36, 0, kMagic, kVersion, 246, 32, 12, 0, 1, 2, 2}));
  EXPECT_EQ(option.result, 0u);
  EXPECT_EQ(option.Word(40), 2u);
}

TEST(DeviceControlMessages, SnapshotIsReadAsReceived) {
  Image img(80);
  // The item at offset 40 reads {56, 24, 2, 12}: offset, bytes, count and element size. The
  // seventh word, 0, lands at 56 and is overwritten by the first record word, so the second Words
  // call has to come last.
  img.Header(219, 24).Words(32, {1, 2, 56, 24, 2, 12, 0}).Words(56, {1, 0x100, 0, 1, 0x101, 2});
  // The parser has no decoder for this type; callers read the raw message through
  // jyrReadDeviceSnapshotEvent instead.
  EXPECT_EQ(Parsed(img.bytes()).result, JYR_RESULT_NO_DECODER);
  std::vector<CallSnapshotInfoView> calls;
  EXPECT_TRUE(jyrReadDeviceSnapshotEvent(JyrMessageView(img.data(), img.size()), &calls));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].callHandle, (CtiCallHandle{1, 0x101}));
  EXPECT_EQ(calls[1].securityStatusType, 2u);
  // An empty snapshot.
  img.Words(40, {0, 0, 0, 12});
  // The list still holds two calls from the read above. The empty result shows that the function
  // clears it before filling it.
  EXPECT_TRUE(jyrReadDeviceSnapshotEvent(JyrMessageView(img.data(), img.size()), &calls));
  EXPECT_TRUE(calls.empty());
  // More calls announced than the message holds.
  img.Words(40, {56, 24, 1000000, 12});
  EXPECT_FALSE(jyrReadDeviceSnapshotEvent(JyrMessageView(img.data(), img.size()), &calls));
  // A false result does not mean an empty list: the two records that fit in the 24 bytes are still
  // delivered.
  EXPECT_EQ(calls.size(), 2u);
  // Elements smaller than the record.
  img.Words(40, {56, 24, 2, 8});
  // Each record needs 12 bytes. With an element size of 8 no record is read, and the two calls
  // from the previous read are gone as well.
  EXPECT_FALSE(jyrReadDeviceSnapshotEvent(JyrMessageView(img.data(), img.size()), &calls));
  EXPECT_TRUE(calls.empty());

  for (DWORD pdu : {211u, 218u, 220u})
    EXPECT_EQ(Parsed(Words({40, 0, kMagic, kVersion, pdu, 32, 16, 0, 1, 0, 1, 2})).result, JYR_RESULT_NO_DECODER);
  const Bytes state = Words({44, 0, kMagic, kVersion, 211, 32, 20, 0, 1, 0, 1, 2, 5});
  EXPECT_EQ(DeviceGetDeviceStateResponse::DeviceState(JyrMessageView(state.data(), state.size())), 5u);
  // The state is the word at offset 48 and ends at 52. A view of 50 bytes cuts through it, and the
  // accessor then returns 0 instead of reading on.
  EXPECT_EQ(DeviceGetDeviceStateResponse::DeviceState(JyrMessageView(state.data(), 50)), 0u);
}

TEST(DeviceControlMessages, DumpsOfDataAndSnapshots) {
  {
    Image img(55);
    img.Header(136, 20).Words(32, {1, 2, 52, 3, 0x0B}).Put(52, Bytes({'A', 'B', '\n'}));
    Captured c;
    jyrTraceWire(nullptr, img.data(), img.size());
    const std::string all = c.All();
    EXPECT_NE(all.find("DeviceDataPassThroughEvent::Trace 65 [A]"), std::string::npos) << all;
    EXPECT_NE(all.find("DeviceDataPassThroughEvent::Trace 66 [B]"), std::string::npos) << all;
    EXPECT_EQ(all.find("10 ["), std::string::npos) << all;  // the last byte is not printed
    // Ids may be printed in decimal: the 0x0B in the image appears as 11.
    EXPECT_NE(all.find("dwMediaResourceId =11"), std::string::npos) << all;
  }
  {
    Image img(80);
    img.Header(219, 24).Words(32, {1, 2, 56, 24, 2, 12, 0}).Words(56, {1, 0x100, 0, 1, 0x101, 2});
    Captured c;
    jyrTraceWire(nullptr, img.data(), img.size());
    const std::string all = c.All();
    EXPECT_NE(all.find("dwArrayElementFixedSize =12"), std::string::npos) << all;
    EXPECT_NE(all.find("CallSnapshotInfo[1]"), std::string::npos) << all;
    // The second record is looked up by its hexadecimal id, which proves that the dump steps by
    // the element size to the last call.
    EXPECT_NE(all.find("callLegId =0x00000101"), std::string::npos) << all;
  }
  {
    Encoded e;
    DeviceDNDSetRequest r;
    r.dwSequenceNumber = 9;
    r.device = {1, 2};
    // The dump works on the encoded bytes, so the 1 stored here is expected below as 0xFFFFFFFF.
    r.bDNDStatus = 1;
    jyrPutDeviceDNDSetRequest(r, e.out);
    const Bytes msg = e.bytes();
    Captured c;
    jyrTraceOut(nullptr, msg.data(), msg.size());
    const std::string all = c.All();
    EXPECT_NE(all.find("DeviceDNDSetRequest::jyrTraceOut seq# =0x00000009"), std::string::npos) << all;
    EXPECT_NE(all.find("dwSequenceNumber  =9"), std::string::npos) << all;
    EXPECT_NE(all.find("bDNDStatus =0xFFFFFFFF"), std::string::npos) << all;
  }
}
