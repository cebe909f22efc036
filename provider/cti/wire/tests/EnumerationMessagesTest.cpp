#include <gtest/gtest.h>

#include <functional>

#include "provider/cti/wire/messages/EnumerationMessages.h"
#include "provider/cti/wire/tests/DeviceWireTestUtil.h"

using namespace device_wire_test;
using wire_test::Concat;
using wire_test::Image;
using wire_test::Text;
using wire_test::Words;

namespace {
// A DeviceInfo_t record (72 bytes) with the given string descriptors.
Bytes DeviceRecord(uint32_t nameOff, uint32_t nameSize, uint32_t deviceId, uint32_t altOff, uint32_t altSize,
                   uint32_t typeOff, uint32_t typeSize) {
  return Words({nameOff, nameSize, 7, 0xFFFFFFFF, deviceId, 0x55, 2, 0, altOff, altSize, typeOff, typeSize, 1, 2, 0, 1,
                0x10, 0});
}
}  // namespace

TEST(EnumerationMessages, TableSlotsMatchTheDispatcherLists) {
  ExpectFamilySlots({13, 14, 24, 25, 94, 95, 96, 97, 98, 99, 100, 101, 130, 131, 145, 146, 147, 148, 149, 150});
}

TEST(EnumerationMessages, HostileMessagesStayInsideTheirBuffers) {
  ExpectHostileMessagesContained(
      {13, 14, 24, 25, 94, 95, 96, 97, 98, 99, 100, 101, 130, 131, 145, 146, 147, 148, 149, 150});
}

TEST(EnumerationMessages, RequestsEncodeAsWrittenByHand) {
  const EncodeCase cases[] = {
      {"ProviderGetDeviceInfoRequest",
       [](JyrWriter& out) {
         ProviderGetDeviceInfoRequest r;
         r.dwSequenceNumber = 1;
         r.dwDeviceGroup = 3;
         return jyrPutProviderGetDeviceInfoRequest(r, out);
       },
       Words({32, 0, kMagic, kVersion, 13, 32, 8, 0, 1, 3})},
      {"GetDeviceInfoFetchRequest",
       [](JyrWriter& out) {
         GetDeviceInfoFetchRequest r;
         r.dwSequenceNumber = 0x20;
         r.dwEnumerationHandle = 7;
         return jyrPutGetDeviceInfoFetchRequest(r, out);
       },
       Words({36, 0, kMagic, kVersion, 94, 32, 12, 0, 0x20, 7, 100})},
      {"GetDeviceInfoCloseRequest",
       [](JyrWriter& out) {
         GetDeviceInfoCloseRequest r;
         r.dwSequenceNumber = 2;
         r.dwEnumerationHandle = 7;
         return jyrPutGetDeviceInfoCloseRequest(r, out);
       },
       Words({32, 0, kMagic, kVersion, 96, 32, 8, 0, 2, 7})},
      {"DeviceGetLineInfoRequest",
       [](JyrWriter& out) {
         JYR_VarDataTable t(DeviceGetLineInfoRequest::VARDATA_CAPACITY);
         DeviceGetLineInfoRequest r;
         r.dwSequenceNumber = 3;
         r.DeviceName = t.AddString("SEP1");
         return jyrPutDeviceGetLineInfoRequest(r, out, t);
       },
       Concat({Words({41, 0, kMagic, kVersion, 24, 32, 12, 5, 3, 44, 5}), Text("SEP1")})},
      {"GetLineInfoFetchRequest",
       [](JyrWriter& out) {
         GetLineInfoFetchRequest r;
         r.dwSequenceNumber = 4;
         r.dwEnumerationHandle = 0x99;
         return jyrPutGetLineInfoFetchRequest(r, out);
       },
       Words({36, 0, kMagic, kVersion, 98, 32, 12, 0, 4, 0x99, 100})},
      {"GetLineInfoCloseRequest",
       [](JyrWriter& out) {
         GetLineInfoCloseRequest r;
         r.dwSequenceNumber = 5;
         r.dwEnumerationHandle = 0x99;
         return jyrPutGetLineInfoCloseRequest(r, out);
       },
       Words({32, 0, kMagic, kVersion, 100, 32, 8, 0, 5, 0x99})},
      {"ProviderGetMonitorDNInfoRequest",
       [](JyrWriter& out) {
         ProviderGetMonitorDNInfoRequest r;
         r.dwSequenceNumber = 6;
         return jyrPutProviderGetMonitorDNInfoRequest(r, out);
       },
       Words({32, 0, kMagic, kVersion, 145, 32, 8, 0, 6, 0})},
      {"GetMonitorDNFetchRequest",
       [](JyrWriter& out) {
         GetMonitorDNFetchRequest r;
         r.dwSequenceNumber = 7;
         r.dwEnumerationHandle = 0x42;
         return jyrPutGetMonitorDNFetchRequest(r, out);
       },
       Words({36, 0, kMagic, kVersion, 147, 32, 12, 0, 7, 0x42, 100})},
      {"GetMonitorDNCloseRequest",
       [](JyrWriter& out) {
         GetMonitorDNCloseRequest r;
         r.dwSequenceNumber = 8;
         r.dwEnumerationHandle = 0x42;
         return jyrPutGetMonitorDNCloseRequest(r, out);
       },
       Words({32, 0, kMagic, kVersion, 149, 32, 8, 0, 8, 0x42})},
      {"GetSingleDeviceInfoRequest",
       [](JyrWriter& out) {
         JYR_VarDataTable t(GetSingleDeviceInfoRequest::VARDATA_CAPACITY);
         GetSingleDeviceInfoRequest r;
         r.dwSequenceNumber = 9;
         r.DeviceName = t.AddString("CTIPort12");
         return jyrPutGetSingleDeviceInfoRequest(r, out, t);
       },
       Concat({Words({46, 0, kMagic, kVersion, 130, 32, 12, 10, 9, 44, 10}), Text("CTIPort12")})},
      {"GetSingleDeviceInfoRequest without a name",
       [](JyrWriter& out) {
         JYR_VarDataTable t(GetSingleDeviceInfoRequest::VARDATA_CAPACITY);
         GetSingleDeviceInfoRequest r;
         r.dwSequenceNumber = 9;
         r.DeviceName = t.AddString(nullptr);
         return jyrPutGetSingleDeviceInfoRequest(r, out, t);
       },
       Words({36, 0, kMagic, kVersion, 130, 32, 12, 0, 9, 0, 0})},
  };
  ExpectEncodings(cases);
}

TEST(EnumerationMessages, DeviceNameAtTheBufferLimitIsRefused) {
  const std::string name(JYR_MESSAGE_BUFFER_SIZE, 'x');
  JYR_VarDataTable t(DeviceGetLineInfoRequest::VARDATA_CAPACITY);
  DeviceGetLineInfoRequest r;
  r.DeviceName = t.AddString(name.c_str());
  Encoded e;
  EXPECT_EQ(jyrPutDeviceGetLineInfoRequest(r, e.out, t), JYR_RESULT_MESSAGE_TOO_LARGE);
}

TEST(EnumerationMessages, HandleResponsesCopyTheirWord) {
  for (DWORD pdu : {14u, 25u, 146u}) {
    SCOPED_TRACE(pdu);
    const Parsed p(Words({36, 0, kMagic, kVersion, pdu, 32, 12, 0, 0x31, 0, 0xABCD}));
    EXPECT_EQ(p.result, 0u);
    EXPECT_EQ(p.Words(32, 3), (std::vector<uint32_t>{0x31, 0, 0xABCD}));
    EXPECT_EQ(p.Word(28), 0u);
  }
  for (DWORD pdu : {97u, 101u, 150u}) {
    SCOPED_TRACE(pdu);
    const Parsed p(Words({32, 0, kMagic, kVersion, pdu, 32, 8, 0, 0x32, 0x8CCC0005}));
    EXPECT_EQ(p.result, 0u);
    EXPECT_EQ(p.Words(32, 2), (std::vector<uint32_t>{0x32, 0x8CCC0005}));
  }
  // A handle response shorter than its fixed part is malformed.
  const Parsed shortOne(Words({32, 0, kMagic, kVersion, 14, 32, 8, 0, 0x31, 0}));
  EXPECT_EQ(shortOne.result, JYR_RESULT_MALFORMED);
}

TEST(EnumerationMessages, DeviceFetchResponseRebasesRecordsStringsAndFlags) {
  const Bytes raw = Concat({HeaderWords(246, 95, 44), Words({9, 0, 76, 144, 2, 72, 0xFFFFFFFF, 238, 8, 2, 4}),
                            DeviceRecord(220, 7, 0x11, 0, 0, 227, 3), DeviceRecord(230, 5, 0x12, 235, 3, 0, 0),
                            Text("SEP001"), Text("T1"), Text("CTI2"), Text("ab"), Words({0xA, 0xB})});
  ASSERT_EQ(raw.size(), 246u);
  const Parsed p(raw);
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(40, 4), (std::vector<uint32_t>{76, 144, 2, 72}));
  EXPECT_EQ(p.Word(56), 0xFFFFFFFFu);
  // Record 0: name, absent alternate script, type name; record 1: name, script.
  EXPECT_EQ(p.Words(76, 2), (std::vector<uint32_t>{220, 7}));
  EXPECT_EQ(p.Words(76 + 32, 4), (std::vector<uint32_t>{0, 0, 227, 3}));
  EXPECT_EQ(p.Words(148, 2), (std::vector<uint32_t>{230, 5}));
  EXPECT_EQ(p.Words(148 + 32, 4), (std::vector<uint32_t>{235, 3, 0, 0}));
  EXPECT_EQ(p.Text(220, 7), std::string("SEP001\0", 7));
  EXPECT_EQ(p.Text(235, 3), std::string("ab\0", 3));
  EXPECT_EQ(p.Word(76 + 16), 0x11u);
  // The flags array is aligned to 4 behind the strings.
  EXPECT_EQ(p.Words(60, 4), (std::vector<uint32_t>{240, 8, 2, 4}));
  EXPECT_EQ(p.Words(240, 2), (std::vector<uint32_t>{0xA, 0xB}));
  EXPECT_EQ(p.Word(28), 248u - 76u);
  const JyrMessageView view = p.View();
  EXPECT_EQ(GetDeviceInfoFetchResponse::ControlFlagsOf(view, 1), 0xBu);
  EXPECT_EQ(GetDeviceInfoFetchResponse::ControlFlagsOf(view, 2), 0u);
}

TEST(EnumerationMessages, DeviceFetchResponseEdgeCounts) {
  // No records and bMore false: a valid last batch.
  {
    const Parsed p(Concat({HeaderWords(76, 95, 44), Words({9, 0, 0, 0, 0, 72, 0, 0, 0, 0, 4})}));
    EXPECT_EQ(p.result, 0u);
    EXPECT_EQ(p.Words(40, 4), (std::vector<uint32_t>{76, 0, 0, 72}));
    EXPECT_EQ(p.Word(56), 0u);
    EXPECT_EQ(p.Word(28), 0u);
  }
  // Fewer control flags than devices: the missing ones read as 0.
  {
    const Bytes raw = Concat({HeaderWords(76 + 72 + 4, 95, 44), Words({9, 0, 76, 72, 1, 72, 0, 148, 4, 1, 4}),
                              DeviceRecord(0, 0, 0x11, 0, 0, 0, 0), Words({0x77})});
    const Parsed p(raw);
    ASSERT_EQ(p.result, 0u);
    EXPECT_EQ(GetDeviceInfoFetchResponse::ControlFlagsOf(p.View(), 0), 0x77u);
    EXPECT_EQ(GetDeviceInfoFetchResponse::ControlFlagsOf(p.View(), 1), 0u);
  }
  struct Bad {
    const char* name;
    uint32_t count, elementSize;
  };
  for (const Bad& b : {Bad{"count past the message end", 1000, 72}, Bad{"element size below the record", 2, 60},
                       Bad{"element size 0", 2, 0}, Bad{"count that would wrap", 0xFFFFFFFF, 72}}) {
    SCOPED_TRACE(b.name);
    const Bytes raw =
        Concat({HeaderWords(76 + 144, 95, 44), Words({9, 0, 76, 144, b.count, b.elementSize, 0, 0, 0, 0, 4}),
                DeviceRecord(0, 0, 1, 0, 0, 0, 0), DeviceRecord(0, 0, 2, 0, 0, 0, 0)});
    EXPECT_EQ(Parsed(raw).result, JYR_RESULT_MALFORMED);
    DumpEveryForm(raw);  // the dumpers stay inside the message too
  }
  // A string of a record that runs past the message end.
  const Bytes raw = Concat({HeaderWords(76 + 72, 95, 44), Words({9, 0, 76, 72, 1, 72, 0, 0, 0, 0, 4}),
                            DeviceRecord(140, 50, 1, 0, 0, 0, 0)});
  EXPECT_EQ(Parsed(raw).result, JYR_RESULT_MALFORMED);
}

TEST(EnumerationMessages, LineFetchResponseCopiesTheLineRecords) {
  Image img(60 + 132 + 9);
  img.Header(99, 28).Words(32, {0x44, 0, 60, 132, 1, 132, 0xFFFFFFFF});
  img.Words(60, {192, 4, 196, 5, 0x77, 4});  // DN, DisplayName, dwPermanentLineID, dwMaxNumCalls
  img.Put(192, Text("100")).Put(196, Text("Anna"));
  const Parsed p(img.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(40, 4), (std::vector<uint32_t>{60, 132, 1, 132}));
  EXPECT_EQ(p.Word(56), 0xFFFFFFFFu);
  EXPECT_EQ(p.Words(60, 6), (std::vector<uint32_t>{192, 4, 196, 5, 0x77, 4}));
  EXPECT_EQ(p.Text(192, 9), std::string("100\0Anna\0", 9));

  // Two records announced, one present.
  img.Word(48, 2);
  EXPECT_EQ(Parsed(img.bytes()).result, JYR_RESULT_MALFORMED);
}

TEST(EnumerationMessages, SingleDeviceResponseIsRangeChecked) {
  // Present: the record is copied (aligned) with its name.
  {
    const Bytes raw = Concat({HeaderWords(133, 131, 24), Words({5, 0, 56, 77, 72, 3}),
                              DeviceRecord(128, 5, 0x99, 0, 0, 0, 0), Text("SEP9")});
    const Parsed p(raw);
    ASSERT_EQ(p.result, 0u);
    EXPECT_EQ(p.Words(40, 4), (std::vector<uint32_t>{56, 77, 72, 3}));
    EXPECT_EQ(p.Words(56, 2), (std::vector<uint32_t>{128, 5}));
    EXPECT_EQ(p.Text(128, 5), std::string("SEP9\0", 5));
    EXPECT_EQ(p.Word(56 + 16), 0x99u);
  }
  // Absent {0, 0, 0}: no record.
  {
    const Parsed p(Concat({HeaderWords(56, 131, 24), Words({5, 0, 0, 0, 0, 3})}));
    EXPECT_EQ(p.result, 0u);
    EXPECT_EQ(p.Words(40, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(p.Word(28), 0u);
  }
  // Pointing into the fixed part: not copied, the descriptor is cleared.
  {
    const Bytes raw =
        Concat({HeaderWords(128, 131, 24), Words({5, 0, 40, 72, 72, 3}), DeviceRecord(0, 0, 0x99, 0, 0, 0, 0)});
    const Parsed p(raw);
    EXPECT_EQ(p.result, 0u);
    EXPECT_EQ(p.Words(40, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(p.Word(52), 3u);
  }
}

TEST(EnumerationMessages, MonitorDnFetchResponseIsReadAsReceived) {
  Image img(113);
  img.Header(148, 28).Words(32, {0x50, 0, 60, 40, 2, 20, 0xFFFFFFFF});
  img.Words(60, {100, 5, 0x21, 105, 3}).Words(80, {108, 5, 0x22, 0, 0});
  img.Put(100, Text("7001")).Put(105, Text("P1")).Put(108, Text("7002"));
  // No decoder: only the header of the parsed copy is defined.
  EXPECT_EQ(Parsed(img.bytes()).result, JYR_RESULT_NO_DECODER);

  bool more = false;
  std::vector<ParkDNInfoView> records;
  const JyrMessageView raw(img.data(), img.size());
  EXPECT_TRUE(jyrReadGetMonitorDNFetchResponse(raw, &more, &records));
  EXPECT_TRUE(more);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].ParkDN, "7001");
  EXPECT_EQ(records[0].dwPermanentLineID, 0x21u);
  EXPECT_EQ(records[0].dwParkDnPartition, "P1");
  EXPECT_EQ(records[1].ParkDN, "7002");
  EXPECT_EQ(records[1].dwParkDnPartition, "");

  // bMore = 1 ends the enumeration: only 0xFFFFFFFF continues it.
  img.Word(56, 1);
  jyrReadGetMonitorDNFetchResponse(JyrMessageView(img.data(), img.size()), &more, &records);
  EXPECT_FALSE(more);
  // More records announced than the message holds: those inside are read.
  img.Word(48, 5);
  EXPECT_FALSE(jyrReadGetMonitorDNFetchResponse(JyrMessageView(img.data(), img.size()), &more, &records));
  EXPECT_EQ(records.size(), 2u);
  // Elements smaller than the record: none is read.
  img.Word(48, 2).Word(52, 16);
  EXPECT_FALSE(jyrReadGetMonitorDNFetchResponse(JyrMessageView(img.data(), img.size()), &more, &records));
  EXPECT_TRUE(records.empty());
  // A message cut before bMore.
  EXPECT_FALSE(jyrReadGetMonitorDNFetchResponse(JyrMessageView(img.data(), 50), &more, &records));
  EXPECT_FALSE(more);
}

TEST(EnumerationMessages, DumpsPrintTheRecords) {
  {
    Captured c;
    Image img(113);
    img.Header(148, 28).Words(32, {0x50, 0, 60, 40, 2, 20, 0xFFFFFFFF});
    img.Words(60, {100, 5, 0x21, 105, 3}).Words(80, {108, 5, 0x22, 0, 0});
    img.Put(100, Text("7001")).Put(105, Text("P1")).Put(108, Text("7002"));
    jyrTraceWire(nullptr, img.data(), img.size());
    const std::string all = c.All();
    EXPECT_NE(all.find("GetMonitorDNFetchResponse::Trace :dwSequenceNumber = 0x00000050"), std::string::npos) << all;
    EXPECT_NE(all.find("ParkDNInfo[1]"), std::string::npos) << all;
    EXPECT_NE(all.find("ParkDN =7002"), std::string::npos) << all;
    EXPECT_NE(all.find("dwParkDnPartition =P1"), std::string::npos) << all;
  }
  Captured c2;
  Encoded e;
  GetDeviceInfoFetchRequest r;
  r.dwSequenceNumber = 0x20;
  r.dwEnumerationHandle = 7;
  jyrPutGetDeviceInfoFetchRequest(r, e.out);
  const Bytes fetch = e.bytes();
  jyrTraceWire(nullptr, fetch.data(), fetch.size());
  const auto lines = c2.capture.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "   GetDeviceInfoFetchRequest::Trace :dwSequenceNumber = 0x00000020"
            "\n        dummyHeader.dwLen =36\n        dummyHeader.dwType =0\n        dwMagicCookie =0xFFFFDDDD"
            "\n        dwProtocolVersion =0x000C0000\n        dwPDUNumber =94\n        dwHeaderSize =32"
            "\n        dwFixedSize =12\n        dwVariableSize =0");
  EXPECT_EQ(lines[1],
            "   GetDeviceInfoFetchRequest::Trace \n        dwEnumerationHandle =0x00000007\n        dwCount =100");
}

TEST(EnumerationMessages, ParsedDeviceBatchIsDumpedRecordByRecord) {
  const Bytes raw = Concat({HeaderWords(246, 95, 44), Words({9, 0, 76, 144, 2, 72, 0xFFFFFFFF, 238, 8, 2, 4}),
                            DeviceRecord(220, 7, 0x11, 0, 0, 227, 3), DeviceRecord(230, 5, 0x12, 235, 3, 0, 0),
                            Text("SEP001"), Text("T1"), Text("CTI2"), Text("ab"), Words({0xA, 0xB})});
  const Parsed p(raw);
  Captured c;
  jyrTraceIn(nullptr, p.parsed.data(), p.View().Length());
  const std::string all = c.All();
  EXPECT_NE(all.find("GetDeviceInfoFetchResponse::jyrTrace seq# =0x00000009 result =0x00000000"), std::string::npos)
      << all;
  EXPECT_NE(all.find("DeviceInfo[0]"), std::string::npos) << all;
  EXPECT_NE(all.find("DeviceInfo[1]"), std::string::npos) << all;
  EXPECT_NE(all.find("CTI2"), std::string::npos) << all;
  EXPECT_NE(all.find("ControlFlags[1] =0x0000000B"), std::string::npos) << all;
}
