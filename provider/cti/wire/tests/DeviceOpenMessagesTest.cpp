/*
 * Checks the messages that open, register, filter and close a device, from encoded requests
 * through parsed responses and events to their dumps. Two building blocks recur: an event filter
 * of 31 words and a device record of 72 bytes followed by its name. Requests pack their variable
 * items without padding, while parsed events are laid out anew on aligned offsets. Damage is not
 * handled uniformly: a device record that does not fit is left out and the message accepted, but a
 * login id that does not fit makes the whole message malformed.
 */
#include <gtest/gtest.h>

#include <functional>

#include "provider/cti/wire/messages/DeviceOpenMessages.h"
#include "provider/cti/wire/tests/DeviceWireTestUtil.h"

using namespace device_wire_test;
using wire_test::Concat;
using wire_test::Image;
using wire_test::Text;
using wire_test::Words;

namespace {
// 31 filter words; the listed elements true.
Bytes FilterWords(std::initializer_list<int> on) {
  // The result is always 31 * 4 = 124 bytes, the filter size that the requests below announce.
  Bytes out;
  for (int i = 0; i < 31; ++i) {
    bool set = false;
    for (int o : on) set = set || o == i;
    const Bytes w = Words({set ? 0xFFFFFFFFu : 0u});
    out.insert(out.end(), w.begin(), w.end());
  }
  return out;
}

Bytes DeviceRecord(uint32_t nameOff, uint32_t nameSize, uint32_t deviceId) {
  // The 18 words make 72 bytes. The name offset counts from the start of the message, not of the
  // record, so callers have to pass the final position of the name.
  return Words({nameOff, nameSize, 7, 0xFFFFFFFF, deviceId, 0, 2, 0, 0, 0, 0, 0, 1, 2, 0, 1, 0x10, 0});
}

const BYTE kV6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
}  // namespace

// Keep this list equal to the one in the next test, so that each type gets both checks.
TEST(DeviceOpenMessages, TableSlotsMatchTheDispatcherLists) {
  ExpectFamilySlots({15, 16, 17, 18, 19, 20, 21, 22, 23, 30, 129});
}

TEST(DeviceOpenMessages, HostileMessagesStayInsideTheirBuffers) {
  ExpectHostileMessagesContained({15, 16, 17, 18, 19, 20, 21, 22, 23, 30, 129});
}

TEST(DeviceOpenMessages, MediaTerminationMapping) {
  // The index is the input value. 0 to 4 map to themselves, 5 becomes 6 and 6 becomes 7, and
  // anything above maps to 0.
  const DWORD expected[] = {0, 1, 2, 3, 4, 6, 7, 0, 0};
  for (DWORD kind = 0; kind < 9; ++kind) EXPECT_EQ(jyrMapMediaTermination(kind), expected[kind]) << kind;
  EXPECT_EQ(jyrMapMediaTermination(0xFFFFFFFF), 0u);
}

TEST(DeviceOpenMessages, RequestsEncodeAsWrittenByHand) {
  const CtiMediaCapabilityStructure caps[2] = {{4, 20, 64000}, {18, 2, 8000}};
  const DWORD algorithms[2] = {1, 2};
  CtiIPv6Address v6;
  std::copy(kV6, kV6 + 16, v6.address);
  v6.port = 0x5000;
  // The upper half is the port and the lower half the address; the low word goes out first.
  constexpr uint64_t rtp = uint64_t(0x4E20) << 32 | 0x0100007F;
  const EncodeCase cases[] = {
      {"open with a null filter source",
       [](JyrWriter& out) {
         JYR_VarDataTable t(DeviceOpenRequest::VARDATA_CAPACITY);
         DeviceOpenRequest r;
         r.dwSequenceNumber = 1;
         r.DeviceName = t.AddString("SEP1");
         // The filter is not set in this request, yet all 31 words are sent as zeros. They start
         // at 65, directly behind the 5 bytes of "SEP1", and make the variable part 5 + 124 = 129
         // bytes.
         r.dwSoftkeysApplicationID = 0x33;
         return jyrPutDeviceOpenRequest(r, out, t);
       },
       Concat({Words({181, 0, kMagic, kVersion, 16, 32, 28, 129, 1, 60, 5, 65, 124, 31, 0x33}), Text("SEP1"),
               FilterWords({})})},
      {"open with two filter elements",
       [](JyrWriter& out) {
         JYR_VarDataTable t(DeviceOpenRequest::VARDATA_CAPACITY);
         DeviceOpenRequest r;
         r.dwSequenceNumber = 1;
         r.DeviceName = t.AddString("SEP1");
         r.EventFilter[1] = 1;
         // 0x80 counts as true just like the 1 above; both go out as 0xFFFFFFFF.
         r.EventFilter[30] = 0x80;
         return jyrPutDeviceOpenRequest(r, out, t);
       },
       Concat({Words({181, 0, kMagic, kVersion, 16, 32, 28, 129, 1, 60, 5, 65, 124, 31, 0}), Text("SEP1"),
               FilterWords({1, 30})})},
      {"register, IPv4 form without codecs or algorithms",
       [](JyrWriter& out) {
         JYR_VarDataTable t(DeviceRegisterDeviceRequest::VARDATA_CAPACITY);
         DeviceRegisterDeviceRequest r;
         r.dwSequenceNumber = 2;
         r.DeviceName = t.AddString("P1");
         r.rtpDestination = rtp;
         // The mapped value is sent, so 5 appears as 6 in the expected words.
         r.dwMediaTermination = jyrMapMediaTermination(5);
         r.dwFailureCloseDelay = 10;
         return jyrPutDeviceRegisterDeviceRequest(r, out, t);
       },
       Concat({Words({243, 0, kMagic, kVersion, 18, 32, 92, 127, 2, 124, 3, 0x0100007F, 0x4E20, 0, 0, 0,
                      0,   0, 127,    124,      31, 6,  10, 0,   0, 0,   0, 0,          0,      0, 0}),
               Text("P1"), FilterWords({})})},
      {"register, IPv6 form with codecs and algorithms",
       [&](JyrWriter& out) {
         // This lambda captures by reference because the codecs, algorithms and address are locals
         // of the test; they stay alive until ExpectEncodings has run the cases.
         JYR_VarDataTable t(DeviceRegisterDeviceRequest::VARDATA_CAPACITY);
         DeviceRegisterDeviceRequest r;
         r.dwSequenceNumber = 3;
         r.DeviceName = t.AddString("P1");
         r.rtpDestination = rtp;
         r.MediaCaps = t.AddData(caps, 2);
         r.EventFilter[0] = 1;
         r.dwMediaTermination = jyrMapMediaTermination(6);
         r.algorithmIDs = t.AddData(algorithms, 2);
         // The variable part starts at 124 and runs name, codecs at 127, filter at 151, algorithms
         // at 275 and address record at 283. The filter goes between codecs and algorithms
         // although it is not added to the table. The record takes 12 bytes, so its address stands
         // at 295 and the message ends at 311, giving a length word of 303.
         r.rtpDestinationIPv6 = t.AddData(&v6, 1);
         r.dwIPv6AddressMode = 2;
         return jyrPutDeviceRegisterDeviceRequest(r, out, t);
       },
       Concat({Words({303, 0,  kMagic, kVersion, 18, 32, 92, 187, 3, 124, 3, 0x0100007F, 0x4E20, 0,  127, 24,
                      2,   12, 151,    124,      31, 7,  0,  275, 8, 2,   4, 283,        28,     12, 2}),
               Text("P1"), Words({4, 20, 64000, 18, 2, 8000}), FilterWords({0}), Words({1, 2}),
               Words({295, 16, 0x5000}), Bytes(kV6, kV6 + 16)})},
      {"event filter change",
       [](JyrWriter& out) {
         DeviceChangeEventFilterRequest r;
         r.dwSequenceNumber = 4;
         r.device = {1, 0x22};
         // The filter is the whole variable part here: it starts at 32 + 24 = 56, and the call
         // needs no table for it.
         r.EventFilter[3] = 1;
         return jyrPutDeviceChangeEventFilterRequest(r, out);
       },
       Concat({Words({172, 0, kMagic, kVersion, 20, 32, 24, 124, 4, 1, 0x22, 56, 124, 31}), FilterWords({3})})},
      {"close",
       [](JyrWriter& out) {
         DeviceCloseRequest r;
         r.dwSequenceNumber = 7;
         r.device = {1, 0x22};
         return jyrPutDeviceCloseRequest(r, out);
       },
       Words({36, 0, kMagic, kVersion, 22, 32, 12, 0, 7, 1, 0x22})},
  };
  ExpectEncodings(cases);
}

TEST(DeviceOpenMessages, OpenAndRegisterResponsesCarryHandleAndRecord) {
  for (DWORD pdu : {17u, 19u}) {
    SCOPED_TRACE(pdu);
    // The record starts at 60 and its total size is 72 + 5 = 77, which puts the name at 132 and
    // the message end at 137.
    const Bytes raw = Concat(
        {HeaderWords(137, pdu, 28), Words({3, 0, 1, 0x55, 60, 77, 72}), DeviceRecord(132, 5, 0x55), Text("SEP5")});
    const Parsed p(raw);
    ASSERT_EQ(p.result, 0u);
    EXPECT_EQ(p.Words(32, 7), (std::vector<uint32_t>{3, 0, 1, 0x55, 60, 77, 72}));
    EXPECT_EQ(p.Words(60, 2), (std::vector<uint32_t>{132, 5}));
    EXPECT_EQ(p.Text(132, 5), std::string("SEP5\0", 5));

    // A record that does not lie inside the variable part is not followed.
    const Bytes outside = Concat(
        {HeaderWords(137, pdu, 28), Words({3, 0, 1, 0x55, 60, 200, 72}), DeviceRecord(132, 5, 0x55), Text("SEP5")});
    const Parsed q(outside);
    // A record of 200 bytes at 60 would run to 260 in a 137-byte message. The response still
    // succeeds and keeps its handle, but the offset, size and record size are zeroed, so readers
    // have to expect an open device without a record.
    EXPECT_EQ(q.result, 0u);
    EXPECT_EQ(q.Words(48, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(q.Words(40, 2), (std::vector<uint32_t>{1, 0x55}));
  }
}

TEST(DeviceOpenMessages, BareResponsesAndClosedEvent) {
  for (DWORD pdu : {21u, 23u}) {
    const Parsed p(Words({40, 0, kMagic, kVersion, pdu, 32, 16, 0, 9, 0x8CCC0002, 1, 0x22}));
    EXPECT_EQ(p.result, 0u) << pdu;
    EXPECT_EQ(p.Words(32, 4), (std::vector<uint32_t>{9, 0x8CCC0002, 1, 0x22})) << pdu;
  }
  // The reason is the word at offset 40, the last of the 12 fixed bytes.
  const Parsed closed(Words({36, 0, kMagic, kVersion, 30, 32, 12, 0, 1, 0x22, 4}));
  EXPECT_EQ(closed.result, 0u);
  EXPECT_EQ(closed.Words(32, 3), (std::vector<uint32_t>{1, 0x22, 4}));
  // The event's reason lies beyond a message cut short.
  EXPECT_EQ(Parsed(Words({32, 0, kMagic, kVersion, 30, 32, 8, 0, 1, 0x22})).result, JYR_RESULT_MALFORMED);
}

TEST(DeviceOpenMessages, RegisteredEventRebasesRecordLoginAndAddress) {
  // The fixed part ends at 112. The record takes 112 to 184, its name ends at 189, the login id at
  // 193 and the address at 209.
  Image img(209);
  img.Header(15, 80).Words(32,
                           {112, 77, 72, 1, 189, 4, 2, 2, 0xFFFFFFFF, 0, 2, 3, 4, 0x0A00000B, 193, 16, 1, 5, 6, 0x80});
  img.Put(112, DeviceRecord(184, 5, 0x66)).Put(184, Text("SEP5")).Put(189, Bytes({'a', 0, 'b', 0}));
  img.Put(193, Bytes(kV6, kV6 + 16));
  const Parsed p(img.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(32, 3), (std::vector<uint32_t>{112, 77, 72}));
  // The login id moves from 189 to 192, because its 16-bit text needs an aligned offset. It ends
  // at 196, which is where the address goes next instead of 193.
  EXPECT_EQ(p.Words(48, 4), (std::vector<uint32_t>{192, 4, 2, 2}));
  EXPECT_EQ(p.Words(88, 2), (std::vector<uint32_t>{196, 16}));
  EXPECT_EQ(p.At(196, 16), Bytes(kV6, kV6 + 16));
  EXPECT_EQ(p.Words(64, 6), (std::vector<uint32_t>{0xFFFFFFFF, 0, 2, 3, 4, 0x0A00000B}));
  EXPECT_EQ(p.Words(96, 4), (std::vector<uint32_t>{1, 5, 6, 0x80}));
  // Record and name take 77 bytes, padding 3, login id 4 and address 16: 100 in all, against 97 in
  // the image.
  EXPECT_EQ(p.Word(28), 212u - 112u);

  // No IPv6 address: the item is empty.
  img.Words(88, {0, 0});
  const Parsed q(img.bytes());
  ASSERT_EQ(q.result, 0u);
  EXPECT_EQ(q.Word(92), 0u);

  // A login id longer than the message.
  img.Words(48, {189, 4, 4000, 2});
  // Unlike a device record that does not fit, an oversized login id is not dropped: the event as a
  // whole is refused.
  EXPECT_EQ(Parsed(img.bytes()).result, JYR_RESULT_MALFORMED);
}

TEST(DeviceOpenMessages, UnRegisteredEventWithoutRecord) {
  Image img(76);
  // The three leading zeros say that there is no device record, so the login id is the first
  // variable item, at 32 + 40 = 72.
  img.Header(129, 40).Words(32, {0, 0, 0, 72, 4, 2, 2, 0, 7, 0x10}).Put(72, Bytes({'x', 0, 'y', 0}));
  const Parsed p(img.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(32, 3), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(p.Words(44, 4), (std::vector<uint32_t>{72, 4, 2, 2}));
  EXPECT_EQ(p.Words(60, 3), (std::vector<uint32_t>{0, 7, 0x10}));

  Captured c;
  jyrTraceIn(nullptr, p.parsed.data(), p.View().Length());
  const std::string all = c.All();
  EXPECT_NE(all.find("DeviceUnRegisteredEvent::jyrTrace"), std::string::npos) << all;
  EXPECT_NE(all.find("dwLoginUserIdOffset =72"), std::string::npos) << all;
  // The dump prints the offset as 0x48, which is the 72 above, and shows the 16-bit text as plain
  // characters.
  EXPECT_NE(all.find("unicodeLoginUserID ={{0x00000048, 4, 2, 2, xy}"), std::string::npos) << all;
}

TEST(DeviceOpenMessages, RegisterRequestDumpShowsFilterCodecsAndAddress) {
  const CtiMediaCapabilityStructure caps[1] = {{4, 20, 64000}};
  CtiIPv6Address v6;
  std::copy(kV6, kV6 + 16, v6.address);
  v6.port = 0x5000;
  JYR_VarDataTable t(DeviceRegisterDeviceRequest::VARDATA_CAPACITY);
  DeviceRegisterDeviceRequest r;
  r.DeviceName = t.AddString("P1");
  r.MediaCaps = t.AddData(caps, 1);
  // One filter element is set, so the label checked below ties element 1 to its printed name.
  r.EventFilter[1] = 1;
  r.rtpDestinationIPv6 = t.AddData(&v6, 1);
  Encoded e;
  ASSERT_EQ(jyrPutDeviceRegisterDeviceRequest(r, e.out, t), 0u);
  const Bytes msg = e.bytes();
  Captured c;
  // The dump is given the encoded bytes, so the test also fails if encoder and dump disagree about
  // the layout.
  jyrTraceWire(nullptr, msg.data(), msg.size());
  const std::string all = c.All();
  EXPECT_NE(all.find("DeviceRegisterDeviceRequest::Trace"), std::string::npos) << all;
  EXPECT_NE(all.find("DeviceName =P1"), std::string::npos) << all;
  EXPECT_NE(all.find("bKeyPressed =0xFFFFFFFF"), std::string::npos) << all;
  EXPECT_NE(all.find("MediaCaps[0]"), std::string::npos) << all;
  EXPECT_NE(all.find("dwBitRate =64000"), std::string::npos) << all;
  // To print the address the dump follows two offsets, from the request to the address record and
  // from there to the 16 bytes.
  EXPECT_NE(all.find("rtpDestinationIPv6.ipv6Addr =20 01 0D B8 "), std::string::npos) << all;
}
