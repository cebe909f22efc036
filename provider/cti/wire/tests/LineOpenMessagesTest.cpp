#include <gtest/gtest.h>

#include <cstring>

#include "provider/cti/wire/messages/LineOpenMessages.h"
#include "provider/cti/wire/tests/CallWireTestUtil.h"

using namespace call_wire_test;
using wire_test::Text;

TEST(LineOpenMessages, TableSlotsFollowTheDispatcherLists) {
  ExpectFamilySlots({37, 38, 39, 40, 41, 42, 45, 46, 47, 113, 114, 201, 202, 203});
}

TEST(LineOpenMessages, LineOpenRequestGoldenBytes) {
  const char device[] = "SEP01";
  const char line[] = "100";
  JYR_VarDataTable table(LineOpenRequest::VARDATA_CAPACITY);
  LineOpenRequest rec;
  rec.dwSequenceNumber = 0;
  rec.DeviceName = table.AddString(device);
  rec.LineName = table.AddString(line);
  rec.EventFilter[7] = 1;  // bNewCallEvent
  rec.LinePartition = table.AddString(nullptr);
  Encoded e;
  ASSERT_EQ(jyrPutLineOpenRequest(rec, e.out, table), 0u);

  Image want(242);
  want.Header(37, 44);
  want.Words(36, {76, 6, 82, 4, 86, 156, 39, 0, 0, 0});
  want.Put(76, Text("SEP01")).Put(82, Text("100"));
  want.Word(86 + 7 * 4, 0xFFFFFFFF);
  EXPECT_EQ(e.bytes(), want.bytes());
  EXPECT_EQ(rec.header.dwVariableSize, 166u);
}

TEST(LineOpenMessages, LineCloseAndGetInfoRequestsAreTheLineBase) {
  LineCloseRequest close;
  close.dwSequenceNumber = 7;
  close.lineHandle = {1, 0x22};
  Encoded e;
  ASSERT_EQ(jyrPutLineCloseRequest(close, e.out), 0u);
  EXPECT_EQ(e.bytes(), wire_test::Words({36, 0, kMagic, kVersion, 41, 32, 12, 0, 7, 1, 0x22}));

  LineGetInfoRequest info;
  info.lineHandle = {3, 4};
  Encoded g;
  ASSERT_EQ(jyrPutLineGetInfoRequest(info, g.out), 0u);
  EXPECT_EQ(g.bytes(), wire_test::Words({36, 0, kMagic, kVersion, 45, 32, 12, 0, 0, 3, 4}));
}

TEST(LineOpenMessages, LineOpenRequestTooLargeForTheBufferIsRefused) {
  const std::string huge(20000, 'x');
  JYR_VarDataTable table(LineOpenRequest::VARDATA_CAPACITY);
  LineOpenRequest rec;
  rec.DeviceName = table.AddString(huge.c_str());
  Encoded e;
  EXPECT_EQ(jyrPutLineOpenRequest(rec, e.out, table), JYR_RESULT_MESSAGE_TOO_LARGE);
}

TEST(LineOpenMessages, LineGetInfoResponseRebasesCallsForwardsAndPartition) {
  Image raw(218);
  raw.Header(46, 132);
  raw.Words(32, {9, 0, 1, 2});
  raw.Words(48, {164, 3, 167, 4});
  raw.Words(64, {1, 2, 0, 0, 0, 0});
  raw.Words(88, {171, 16, 2, 8});
  raw.Word(104, 0xFFFFFFFF);
  raw.Words(132, {5, 187, 24, 2, 12, 215, 3, 4});
  raw.Put(164, Text("D1")).Put(167, Text("100"));
  raw.Words(171, {1, 10, 1, 11});
  raw.Words(187, {1, 211, 4, 0, 0, 0});
  raw.Put(211, Text("200")).Put(215, Text("P1"));

  Parsed p(raw.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(48, 4), (std::vector<uint32_t>{164, 3, 167, 4}));
  EXPECT_EQ(p.Text(164, 3), std::string("D1\0", 3));
  EXPECT_EQ(p.Text(167, 4), std::string("100\0", 4));
  EXPECT_EQ(p.Words(88, 4), ArrayWords(172, 16, 2, 8));
  EXPECT_EQ(p.Words(172, 4), (std::vector<uint32_t>{1, 10, 1, 11}));
  EXPECT_EQ(p.Words(136, 4), ArrayWords(188, 24, 2, 12));
  EXPECT_EQ(p.Words(188, 6), (std::vector<uint32_t>{1, 212, 4, 0, 0, 0}));
  EXPECT_EQ(p.Text(212, 4), std::string("200\0", 4));
  EXPECT_EQ(p.Words(152, 2), (std::vector<uint32_t>{216, 3}));
  EXPECT_EQ(p.Word(160), 4u);
  EXPECT_EQ(p.Word(104), 0xFFFFFFFFu);
  EXPECT_EQ(p.Word(28), 219u - 164u);
}

TEST(LineOpenMessages, LineGetInfoResponseWithoutCallsOrForwardsKeepsEmptyArrays) {
  Image raw(167);
  raw.Header(46, 132);
  raw.Words(152, {164, 3});
  raw.Put(164, Text("P9"));
  Parsed p(raw.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(88, 4), ArrayWords(164, 0, 0, 8));
  EXPECT_EQ(p.Words(136, 4), ArrayWords(164, 0, 0, 12));
  EXPECT_EQ(p.Words(152, 2), (std::vector<uint32_t>{164, 3}));
}

TEST(LineOpenMessages, LineGetInfoResponseWithCallsBeyondTheMessageIsMalformed) {
  Image raw(164);
  raw.Header(46, 132);
  raw.Words(88, {100, 8000, 1000, 8});  // a thousand handles that were never sent
  Parsed p(raw.bytes());
  EXPECT_EQ(p.result, JYR_RESULT_MALFORMED);
}

TEST(LineOpenMessages, LineInServiceEventSpeedDials) {
  Parsed none(EmptyMessage(114, 36));
  ASSERT_EQ(none.result, 0u);
  EXPECT_EQ(none.Word(28), 0u);
  EXPECT_EQ(none.Words(40, 6), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0}));

  Image raw(113);
  raw.Header(114, 36);
  raw.Words(40, {68, 45, 32});
  raw.Word(64, 0xFFFFFFFF);
  raw.Words(68, {100, 4, 104, 5, 109, 4, 2, 2});
  raw.Put(100, Text("123")).Put(104, Text("Desk")).Put(109, {'H', 0, 'i', 0});
  Parsed p(raw.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(40, 3), (std::vector<uint32_t>{68, 45, 32}));
  EXPECT_EQ(p.Words(68, 8), (std::vector<uint32_t>{100, 4, 104, 5, 112, 4, 2, 2}));
  EXPECT_EQ(p.Text(104, 5), std::string("Desk\0", 5));
  EXPECT_EQ(p.Words(52, 3), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(p.Word(28), 116u - 68u);
}

TEST(LineOpenMessages, ScalarMessagesRoundTrip) {
  struct Case {
    uint32_t pdu, fixedSize;
    size_t field;
  } cases[] = {{38, 20, 48}, {47, 12, 40}, {113, 12, 40}, {202, 20, 48}, {203, 12, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pdu);
    Image raw(32 + c.fixedSize);
    raw.Header(c.pdu, c.fixedSize);
    for (size_t pos = 32; pos < c.field; pos += 4) raw.Word(pos, uint32_t(pos));
    raw.Word(c.field, 0xABCD);
    Parsed p(raw.bytes());
    ASSERT_EQ(p.result, 0u);
    for (size_t pos = 32; pos < c.field; pos += 4) EXPECT_EQ(p.Word(pos), pos);
    EXPECT_EQ(p.Word(c.field), 0xABCDu);
    EXPECT_EQ(p.Word(28), 0u);
  }
  Parsed shortOpen(Image(44).Header(38, 20).bytes());  // fixed part cut short
  EXPECT_EQ(shortOpen.result, JYR_RESULT_MALFORMED);
}

TEST(LineOpenMessages, DumpsUseTheirScopesAndFieldNames) {
  Captured c;
  Image req(48);
  req.Header(201, 16).Words(32, {5, 1, 2, 9});
  jyrTraceWire(nullptr, req.data(), req.size());
  Image resp(52);
  resp.Header(38, 20).Words(32, {5, 0, 1, 2, 1});
  Parsed p(resp.bytes());
  jyrTraceIn(nullptr, p.parsed.data(), p.length);
  const std::string all = c.All();
  EXPECT_NE(all.find("LineChangeA;utoAcceptCallStatusRequest::Trace :dwSequenceNumber = 0x00000005"),
            std::string::npos);
  EXPECT_NE(all.find("dwAutoAcceptCallStatus =9"), std::string::npos);
  EXPECT_NE(all.find("LineOpenResponse::jyrTrace seq# =0x00000005 result =0x00000000"), std::string::npos);
  EXPECT_NE(all.find("\n        dwAutoAccept =1"), std::string::npos);
}

TEST(LineOpenMessages, LineOpenRequestWireDumpPrintsTheFilter) {
  const char device[] = "SEP01";
  JYR_VarDataTable table(LineOpenRequest::VARDATA_CAPACITY);
  LineOpenRequest rec;
  rec.DeviceName = table.AddString(device);
  rec.EventFilter[7] = 1;
  Encoded e;
  ASSERT_EQ(jyrPutLineOpenRequest(rec, e.out, table), 0u);
  Captured c;
  const Bytes bytes = e.bytes();
  jyrTraceWire(nullptr, bytes.data(), bytes.size());
  const std::string all = c.All();
  EXPECT_NE(all.find("LineOpenRequest::Trace"), std::string::npos);
  EXPECT_NE(all.find("DeviceName =SEP01"), std::string::npos);
  EXPECT_NE(all.find("LineEventFilter_t.bNewCallEvent"), std::string::npos);
}
