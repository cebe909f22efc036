#include <gtest/gtest.h>

#include "provider/cti/wire/messages/CallRecordingMessages.h"
#include "provider/cti/wire/tests/CallWireTestUtil.h"

using namespace call_wire_test;
using wire_test::Text;

TEST(CallRecordingMessages, TableSlotsFollowTheDispatcherLists) {
  ExpectFamilySlots({233, 234, 235, 236, 237, 238, 239, 240, 265, 267, 268, 269, 270, 271, 272, 273, 274, 275});
}

TEST(CallRecordingMessages, RecordingRequests) {
  CallStartRecordingRequest start;
  start.dwSequenceNumber = 2;
  start.lineHandle = {1, 2};
  start.callHandle = {1, 3};
  start.dwTone = 4;
  Encoded s;
  ASSERT_EQ(jyrPutCallStartRecordingRequest(start, s.out), 0u);
  EXPECT_EQ(s.bytes(), wire_test::Words({48, 0, kMagic, kVersion, 233, 32, 24, 0, 2, 1, 2, 1, 3, 4}));

  CallStopRecordingRequest stop;
  stop.callHandle = {1, 3};
  Encoded t;
  ASSERT_EQ(jyrPutCallStopRecordingRequest(stop, t.out), 0u);
  EXPECT_EQ(t.bytes(), wire_test::Words({44, 0, kMagic, kVersion, 235, 32, 20, 0, 0, 0, 0, 1, 3}));

  Captured c;
  const Bytes b = s.bytes();
  jyrTraceWire(nullptr, b.data(), b.size());
  const std::string all = c.All();
  EXPECT_NE(all.find("CallStartRecordingRequest::Trace :dwSequenceNumber = 0x00000002"), std::string::npos);
  EXPECT_NE(all.find("CallHandle.callLegId =0x00000003"), std::string::npos);
  EXPECT_NE(all.find("\n        dwTone =4 "), std::string::npos);
}

TEST(CallRecordingMessages, MonitorUpdateCarriesModeThenToneAndTracesToneFirst) {
  CallMonitorUpdateRequest rec;
  rec.dwMonitorMode = 2;
  rec.dwTone = 1;
  Encoded e;
  ASSERT_EQ(jyrPutCallMonitorUpdateRequest(rec, e.out), 0u);
  const Bytes b = e.bytes();
  ASSERT_EQ(b.size(), 60u);
  EXPECT_EQ(WordAt(b, 52), 2u);
  EXPECT_EQ(WordAt(b, 56), 1u);
  Captured c;
  jyrTraceOut(nullptr, b.data(), b.size());
  const std::string all = c.All();
  EXPECT_NE(all.find("CallMonitorUpdateRequest::jyrTraceOut seq# ="), std::string::npos);
  EXPECT_NE(all.find("\n        dwTone=1\n\t\tdwMonitorMode =2 "), std::string::npos);
}

TEST(CallRecordingMessages, BridgeRequestStringsFollowEachOtherUnaligned) {
  JYR_VarDataTable table(5);
  CallStartSendMediaToBIBRequest rec;
  rec.cgpnToIVR = table.AddString("1001");
  rec.IVRDN = table.AddString("77");
  Encoded e;
  ASSERT_EQ(jyrPutCallStartSendMediaToBIBRequest(rec, e.out, table), 0u);
  Image want(76);
  want.Header(267, 36).Words(52, {68, 5, 73, 3}).Put(68, Text("1001")).Put(73, Text("77"));
  EXPECT_EQ(e.bytes(), want.bytes());
  EXPECT_EQ(rec.header.dwVariableSize, 8u);

  JYR_VarDataTable t2(5);
  CallStartSendMediaToBIBRequest noIvr;
  noIvr.cgpnToIVR = t2.AddString("1001");
  Encoded n;
  ASSERT_EQ(jyrPutCallStartSendMediaToBIBRequest(noIvr, n.out, t2), 0u);
  EXPECT_EQ(WordAt(n.bytes(), 60), 0u);
  EXPECT_EQ(WordAt(n.bytes(), 64), 0u);

  Captured c;
  const Bytes b = e.bytes();
  jyrTraceOut(nullptr, b.data(), b.size());
  EXPECT_NE(c.All().find("\n        cgpnToIVR = 1001\n        IVRDN =77"), std::string::npos);

  CallStopSendMediaToBIBRequest stop;
  Encoded s;
  ASSERT_EQ(jyrPutCallStopSendMediaToBIBRequest(stop, s.out), 0u);
  EXPECT_EQ(s.bytes(), wire_test::Words({44, 0, kMagic, kVersion, 269, 32, 20, 0, 0, 0, 0, 0, 0}));
}

TEST(CallRecordingMessages, EventsWithoutDecoderAreDumpedAsReceived) {
  Image ended(64);
  ended.Header(238, 32).Words(32, {1, 2, 1, 3, 0xA, 0xB, 0xC, 0xD});
  EXPECT_EQ(Parsed(ended.bytes()).result, JYR_RESULT_NO_DECODER);
  Image rec(56);
  rec.Header(240, 24).Words(32, {1, 2, 1, 3, 5, 6});
  Captured c;
  jyrTraceIn(nullptr, ended.data(), ended.size());
  jyrTraceWire(nullptr, rec.data(), rec.size());
  const std::string all = c.All();
  EXPECT_NE(all.find("CallMonitoringEndedEvent::jyrTraceIn"), std::string::npos);
  EXPECT_NE(all.find("\n        dwMonitorMode = 0x0000000A\n        dwCause = 0x0000000B"
                     "\n        dwClearType = 0x0000000C\n        ToneDir = 0x0000000D"),
            std::string::npos);
  EXPECT_NE(all.find("\n        dwCause = 5\n        dwClearType = 6"), std::string::npos);
}

TEST(CallRecordingMessages, DecodedResponsesAndEvents) {
  for (uint32_t pdu : {268u, 270u, 274u}) {
    SCOPED_TRACE(pdu);
    Image m(40);
    m.Header(pdu, 8).Words(32, {9, 0x8CCC0003});
    Parsed p(m.bytes());
    ASSERT_EQ(p.result, 0u);
    EXPECT_EQ(p.Words(32, 2), (std::vector<uint32_t>{9, 0x8CCC0003}));
  }
  Image ended(56);
  ended.Header(272, 24).Words(32, {1, 2, 1, 3, 0xFFFFFFFF, 0x12345678});
  Parsed e(ended.bytes());
  ASSERT_EQ(e.result, 0u);
  EXPECT_EQ(e.Word(48), 0xFFFFFFFFu);
  EXPECT_EQ(e.Word(52), 0u);  // not read by the decoder

  Image updated(56);
  updated.Header(275, 24).Words(32, {1, 2, 1, 3, 2, 1});
  Parsed u(updated.bytes());
  ASSERT_EQ(u.result, 0u);
  EXPECT_EQ(u.Words(48, 2), (std::vector<uint32_t>{2, 1}));

  Image started(48);
  started.Header(271, 16).Words(32, {1, 2, 1, 3});
  EXPECT_EQ(Parsed(started.bytes()).result, 0u);
}

TEST(CallRecordingMessages, MonitorTerminatedEvent) {
  Image m(80 + 3 + 2 + 5);
  m.Header(265, 48).Words(32, {1, 2, 0x44, 0x55, 80, 3, 83, 2, 1, 0x66, 85, 5});
  m.Put(80, Text("A1")).Put(83, Text("P")).Put(85, Text("SUPV"));
  Parsed p(m.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(40, 10), (std::vector<uint32_t>{0x44, 0x55, 80, 3, 83, 2, 1, 0x66, 85, 5}));
  Captured c;
  jyrTraceIn(nullptr, p.parsed.data(), p.length);
  const std::string all = c.All();
  EXPECT_NE(all.find("AgentCallHandle.callLegId =0x00000066"), std::string::npos);
  EXPECT_NE(all.find("\n        dwCause = 0x00000055\n        dwTransactionID = 0x00000044"), std::string::npos);
  EXPECT_NE(all.find("\n       Agents Info:\n\t\tNumber  = A1\n\t\tPartition\t= P"), std::string::npos);
  EXPECT_NE(all.find("\n       Supervisor Info:\n\t\tOrigSuprevisorDeviceName\t= SUPV"), std::string::npos);
}
