#include <gtest/gtest.h>

#include <cstring>

#include "provider/cti/wire/messages/LineCallMessages.h"
#include "provider/cti/wire/tests/CallWireTestUtil.h"

using namespace call_wire_test;
using wire_test::Text;

TEST(LineCallMessages, TableSlotsFollowTheDispatcherLists) {
  ExpectFamilySlots({43, 44, 102, 103, 121, 122, 123, 143, 144, 224, 225, 226, 227, 228, 229, 231, 232, 255, 257,
                     258});
}

TEST(LineCallMessages, InitiateRequestWithOnlyADestination) {
  JYR_VarDataTable table(LineCallInitiateRequest::VARDATA_CAPACITY);
  LineCallInitiateRequest rec;
  rec.lineHandle = {1, 2};
  rec.globalCallHandle = {1, 0x77};
  rec.DestAddress = table.AddString("5551234");
  Encoded e;
  ASSERT_EQ(jyrPutLineCallInitiateRequest(rec, e.out, table), 0u);
  Image want(100);
  want.Header(43, 60);
  want.Words(36, {1, 2, 1, 0x77, 0, 0, 92, 8, 0, 0, 0, 0, 0, 1});
  want.Put(92, Text("5551234"));
  EXPECT_EQ(e.bytes(), want.bytes());
  EXPECT_EQ(rec.header.dwVariableSize, 8u);
}

TEST(LineCallMessages, InitiateRequestSendsUserDataAsItIs) {
  const BYTE userData[] = {1, 2, 3};
  JYR_VarDataTable table(LineCallInitiateRequest::VARDATA_CAPACITY);
  LineCallInitiateRequest rec;
  rec.CallingAddress = table.AddString("100");
  rec.DestAddress = table.AddString("200");
  rec.UserData = table.AddData(userData, 3);
  rec.MediaDeviceName = table.AddString("CTI1");
  rec.dwMediaResourceId = 9;
  rec.FeaturePriority = 2;
  Encoded e;
  ASSERT_EQ(jyrPutLineCallInitiateRequest(rec, e.out, table), 0u);
  const Bytes b = e.bytes();
  ASSERT_EQ(b.size(), 92u + 4 + 4 + 3 + 5);
  EXPECT_EQ(WordAt(b, 52), 92u);
  EXPECT_EQ(WordAt(b, 60), 96u);
  EXPECT_EQ(WordAt(b, 68), 100u);
  EXPECT_EQ(WordAt(b, 72), 3u);
  EXPECT_EQ(Bytes(b.begin() + 100, b.begin() + 103), (Bytes{1, 2, 3}));
  EXPECT_EQ(WordAt(b, 76), 103u);
  EXPECT_EQ(WordAt(b, 80), 5u);
  EXPECT_EQ(WordAt(b, 84), 9u);
  EXPECT_EQ(WordAt(b, 88), 2u);

  Captured c;
  jyrTraceWire(nullptr, b.data(), b.size());
  const std::string all = c.All();
  EXPECT_NE(all.find("UserData:size = 3"), std::string::npos);
  EXPECT_NE(all.find("0x01 0x02 0x03"), std::string::npos);
}

TEST(LineCallMessages, SetForwardRequestLaysOutElementsThenDestinations) {
  JYR_VarDataTable none(LineSetForwardRequest::VARDATA_CAPACITY);
  LineSetForwardRequest empty;
  Encoded e0;
  ASSERT_EQ(jyrPutLineSetForwardRequest(empty, e0.out, none), 0u);
  EXPECT_EQ(e0.bytes().size(), 60u);
  EXPECT_EQ(WordAt(e0.bytes(), 28), 0u);
  EXPECT_EQ((std::vector<uint32_t>{WordAt(e0.bytes(), 44), WordAt(e0.bytes(), 48), WordAt(e0.bytes(), 52),
                                   WordAt(e0.bytes(), 56)}),
            ArrayWords(0, 0, 0, 0));

  JYR_VarDataTable table(LineSetForwardRequest::VARDATA_CAPACITY);
  ForwardInfo entries[2];
  entries[0].FwdType = 1;
  entries[0].FwdDestn = table.AddString("100");
  entries[1].FwdType = 0;
  entries[1].FwdDestn = table.AddString("");
  LineSetForwardRequest rec;
  rec.lineHandle = {1, 5};
  rec.ForwardInfo = table.AddData(entries, 2);
  Encoded e;
  ASSERT_EQ(jyrPutLineSetForwardRequest(rec, e.out, table), 0u);
  Image want(89);
  want.Header(121, 28);
  want.Words(36, {1, 5, 60, 29, 2, 12});
  want.Words(60, {1, 84, 4, 0, 88, 1});
  want.Put(84, Text("100")).Put(88, Text(""));
  EXPECT_EQ(e.bytes(), want.bytes());
}

TEST(LineCallMessages, MessageWaitingGroupWithoutFlagCarriesNoCounts) {
  JYR_VarDataTable table(LineSetMessageWaitingRequest::VARDATA_CAPACITY);
  LineSetMessageWaitingRequest rec;
  rec.LineName = table.AddString("100");
  rec.dwLampMode = 2;
  rec.voiceCountInfo[0] = {1, 5, 6};
  rec.voiceCountInfo[1] = {0, 7, 8};
  rec.faxCountInfo[1] = {0xFF, 1, 2};
  Encoded e;
  ASSERT_EQ(jyrPutLineSetMessageWaitingRequest(rec, e.out, table), 0u);
  Image want(108);
  want.Header(102, 72);
  want.Words(44, {104, 4, 2, 0xFFFFFFFF, 5, 6, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF, 1, 2});
  want.Put(104, Text("100"));
  EXPECT_EQ(e.bytes(), want.bytes());

  Captured c;
  const Bytes b = e.bytes();
  jyrTraceOut(nullptr, b.data(), b.size());
  const std::string all = c.All();
  EXPECT_NE(all.find("LineSetMessageWaitingRequest::jyrTraceOut seq# ="), std::string::npos);
  EXPECT_NE(all.find("voiceCountInfo =4294967295/5/6/0/0/0"), std::string::npos);
}

TEST(LineCallMessages, TalkbackRequestIsACallScopedBase) {
  LineCallTalkbackRequest rec;
  rec.dwSequenceNumber = 3;
  rec.lineHandle = {1, 2};
  rec.callHandle = {1, 0x99};
  Encoded e;
  ASSERT_EQ(jyrPutLineCallTalkbackRequest(rec, e.out), 0u);
  EXPECT_EQ(e.bytes(), wire_test::Words({44, 0, kMagic, kVersion, 228, 32, 20, 0, 3, 1, 2, 1, 0x99}));
}

TEST(LineCallMessages, IntercomRequestWithEmptyNameSendsNulBytesAndNoUnicode) {
  LineChangeIntercomSpeeddialRequest rec;
  std::strcpy(rec.intercomSpeeddialInfo.intercomSpeeddialDN, "200");
  rec.bOverrideIntercomSpeeddial = 1;
  Encoded e;
  ASSERT_EQ(jyrPutLineChangeIntercomSpeeddialRequest(rec, e.out), 0u);
  Image want(97);
  want.Header(224, 28);
  want.Words(44, {60, 37, 32, 0xFFFFFFFF});
  want.Words(60, {92, 4, 96, 1, 0, 0, 0, 0});
  want.Put(92, Text("200")).Put(96, Text(""));
  EXPECT_EQ(e.bytes(), want.bytes());
}

TEST(LineCallMessages, UnParkPickupAndMonitoringRequests) {
  JYR_VarDataTable table(5);
  LineCallUnParkRequest unpark;
  unpark.newGlobalCallHandle = {2, 3};
  unpark.CallingAddress = table.AddString("10");
  unpark.CallParkDN = table.AddString("77");
  Encoded u;
  ASSERT_EQ(jyrPutLineCallUnParkRequest(unpark, u.out, table), 0u);
  Image wantUnpark(74);
  wantUnpark.Header(143, 36).Words(44, {2, 3, 68, 3, 71, 3}).Put(68, Text("10")).Put(71, Text("77"));
  EXPECT_EQ(u.bytes(), wantUnpark.bytes());

  JYR_VarDataTable t2(5);
  LineCallPickupRequest pickup;
  pickup.dwCallPickupType = 4;
  pickup.PickupDN = t2.AddString("88");
  Encoded p;
  ASSERT_EQ(jyrPutLineCallPickupRequest(pickup, p.out, t2), 0u);
  Image wantPickup(59);
  wantPickup.Header(257, 24).Words(44, {4, 56, 3}).Put(56, Text("88"));
  EXPECT_EQ(p.bytes(), wantPickup.bytes());

  JYR_VarDataTable t3(5);
  LineCallStartMonitoringRequest mon;
  mon.globalCallHandle = {1, 4};
  mon.DestAddress = t3.AddString("5");
  mon.dwCallID = 6;
  mon.dwTone = 7;
  mon.dwMonitorMode = 8;
  Encoded m;
  ASSERT_EQ(jyrPutLineCallStartMonitoringRequest(mon, m.out, t3), 0u);
  Image wantMon(90);
  wantMon.Header(231, 56).Words(44, {1, 4, 0, 0, 88, 2, 0, 0, 6, 7, 8}).Put(88, Text("5"));
  EXPECT_EQ(m.bytes(), wantMon.bytes());

  Captured c;
  const Bytes pb = p.bytes();
  jyrTraceOut(nullptr, pb.data(), pb.size());
  EXPECT_NE(c.All().find("dwCallPickupDN ={"), std::string::npos);
}

TEST(LineCallMessages, ResponsesAndEventsDecode) {
  Image hunt(76);
  hunt.Header(255, 36).Words(32, {1, 2, 1, 9, 3, 68, 4, 72, 2}).Put(68, Text("300")).Put(72, Text("P"));
  Parsed h(hunt.bytes());
  ASSERT_EQ(h.result, 0u);
  EXPECT_EQ(h.Words(40, 7), (std::vector<uint32_t>{1, 9, 3, 68, 4, 72, 2}));
  EXPECT_EQ(h.Text(68, 6), std::string("300\0P\0", 6));

  Image pickup(56);
  pickup.Header(258, 24).Words(32, {4, 0, 1, 2, 5, 6});
  Parsed pk(pickup.bytes());
  ASSERT_EQ(pk.result, 0u);
  EXPECT_EQ(pk.Words(48, 2), (std::vector<uint32_t>{5, 6}));

  Image fwd(72);
  fwd.Header(123, 24).Words(32, {1, 2, 56, 12, 1, 12}).Words(56, {1, 68, 4}).Put(68, Text("400"));
  Parsed f(fwd.bytes());
  ASSERT_EQ(f.result, 0u);
  EXPECT_EQ(f.Words(40, 4), ArrayWords(56, 12, 1, 12));
  EXPECT_EQ(f.Words(56, 3), (std::vector<uint32_t>{1, 68, 4}));

  Captured c;
  jyrTraceIn(nullptr, pk.parsed.data(), pk.length);
  jyrTraceWire(nullptr, fwd.data(), fwd.size());
  const std::string all = c.All();
  EXPECT_NE(all.find("LineCallPickupResponse::jyrTraceIn"), std::string::npos);
  EXPECT_NE(all.find("Gloabl callHandle.vormelId =5"), std::string::npos);
  EXPECT_NE(all.find("FwdDestn =400"), std::string::npos);
}

TEST(LineCallMessages, StartMonitoringResponseHasNoDecoderButIsDumped) {
  Image raw(56);
  raw.Header(232, 24).Words(32, {7, 0, 0, 0, 1, 0x42});
  Parsed p(raw.bytes());
  EXPECT_EQ(p.result, JYR_RESULT_NO_DECODER);
  Captured c;
  jyrTraceWire(nullptr, raw.data(), raw.size());
  EXPECT_NE(c.All().find("CallHandle.callLegId =0x00000042"), std::string::npos);
}
