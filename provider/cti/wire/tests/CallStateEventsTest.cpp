#include <gtest/gtest.h>

#include "provider/cti/wire/messages/CallStateEvents.h"
#include "provider/cti/wire/tests/CallWireTestUtil.h"

using namespace call_wire_test;
using wire_test::Text;

namespace {
using CS = JyrLayout::CallStateChangedEvent;
using CC = JyrLayout::CallConferenceStateChangedEvent;
using P = JyrLayout::ParticipantInfo_t;
}  // namespace

TEST(CallStateEvents, TableSlotsFollowTheDispatcherLists) {
  ExpectFamilySlots({84, 85, 86, 87, 88, 89, 106, 107, 108, 178, 200, 223, 241, 245, 249, 251});
}

TEST(CallStateEvents, StateChangedWithEverythingAbsent) {
  Parsed p(EmptyMessage(85, 432));
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Word(28), 0u);
  EXPECT_EQ(p.Words(CS::FwdDestAddress, 2), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(p.Words(CS::calledPartyDeviceName, 2), (std::vector<uint32_t>{0, 0}));
  for (size_t u : {CS::unicodeCallingPartyName, CS::unicodeCalledPartyName, CS::unicodeOriginalCalledPartyName,
                   CS::unicodeLastRedirectingPartyName})
    EXPECT_EQ(p.Words(u, 4), ArrayWords(464, 0, 0, 0));
  EXPECT_EQ(p.Words(CS::IPv6Address, 2), (std::vector<uint32_t>{464, 0}));
  for (size_t dn : {CS::callingPartyDNInfo, CS::calledPartyDNInfo, CS::originalCalledPartyDNInfo,
                    CS::lastRedirectingPartyDNInfo, CS::fwdDestPartyDNInfo})
    EXPECT_EQ(p.Words(dn, 3), (std::vector<uint32_t>{0, 0, 0}));
}

TEST(CallStateEvents, StateChangedRebasesFiveDNRecordsOnFourByteBoundaries) {
  Image m(686);
  m.Header(85, 432);
  m.Words(CS::CallingParty, {464, 2}).Put(464, Text("1"));
  const size_t dns[] = {CS::callingPartyDNInfo, CS::calledPartyDNInfo, CS::originalCalledPartyDNInfo,
                        CS::lastRedirectingPartyDNInfo, CS::fwdDestPartyDNInfo};
  for (int i = 0; i < 5; ++i) {
    const uint32_t record = 466 + 44 * i;
    m.Words(dns[i], {record, 44, 44});
    m.Word(record + JyrLayout::PartyDNInfo_t::dwNumberType, 10 + i);
  }
  Parsed p(m.bytes());
  ASSERT_EQ(p.result, 0u);
  const uint32_t want[] = {468, 512, 556, 600, 644};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p.Words(dns[i], 3), (std::vector<uint32_t>{want[i], 44, 44}));
    EXPECT_EQ(p.Word(want[i] + JyrLayout::PartyDNInfo_t::dwNumberType), uint32_t(10 + i));
  }
  EXPECT_EQ(p.Words(CS::IPv6Address, 2), (std::vector<uint32_t>{688, 0}));
  EXPECT_EQ(p.Word(28), 688u - 464u);
}

TEST(CallStateEvents, StateOutsideTheNamedOnesTracesAsInvalidAndPassesUnchanged) {
  Image m(464);
  m.Header(85, 432).Words(32, {1, 2, 1, 3}).Word(CS::dwState, 16);
  Parsed p(m.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Word(CS::dwState), 16u);
  Captured c;
  jyrTraceIn(nullptr, p.parsed.data(), p.length);
  const std::string all = c.All();
  EXPECT_NE(all.find("CallStateChangedEvent::jyrTraceIn"), std::string::npos);
  EXPECT_NE(all.find("\n        dwState = Invalid CtiCallState"), std::string::npos);
  EXPECT_NE(all.find("fwdDestPartyDNInfo"), std::string::npos);
}

TEST(CallStateEvents, ConferenceWithThreeOtherParticipants) {
  Image m(180 + 312 + 9);
  m.Header(107, 148);
  m.Words(32, {1, 2, 1, 3, 77, 1, 0x50, 1});
  m.Words(CC::OtherParticipantsInfo, {180, 312, 3, 104});
  for (uint32_t i = 0; i < 3; ++i) {
    m.Words(180 + 104 * i + P::ParticipantNumber, {492 + 3 * i, 3});
    m.Put(492 + 3 * i, Text("X" + std::to_string(i)));
  }
  Parsed p(m.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(CC::OtherParticipantsInfo, 4), ArrayWords(180, 312, 3, 104));
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t number = p.Word(180 + 104 * i + P::ParticipantNumber);
    EXPECT_GE(number, 492u);
    EXPECT_EQ(p.Text(number, 3), "X" + std::to_string(i) + std::string(1, '\0'));
  }
  for (size_t absent : {CC::ChangedParticipantInfo, CC::ControllerParticipantInfo, CC::RequestorParticipantInfo})
    EXPECT_EQ(p.Words(absent, 3), (std::vector<uint32_t>{0, 0, 0}));
}

TEST(CallStateEvents, ConferenceParticipantsAndIdleHandles) {
  // Changed participant at 180 with a DN information record, a requestor
  // whose descriptor points outside the message, idle handles sent 16 apart
  // (they are read one behind the other).
  Image m(180 + 104 + 44 + 16 + 3);
  m.Header(107, 148);
  m.Words(CC::ChangedParticipantInfo, {180, 104, 104});
  m.Words(180 + P::ParticipantDNInfo, {284, 44, 44});
  m.Word(180 + P::dwCallState, 8);
  m.Words(180 + P::ParticipantCallHandle, {1, 0x61});
  m.Word(284 + JyrLayout::PartyDNInfo_t::dwNumberType, 3);
  m.Words(CC::IdleCallHandles, {328, 16, 2, 16});
  m.Words(328, {1, 0x71, 1, 0x72});
  m.Words(CC::RequestorParticipantInfo, {5000, 104, 104});
  m.Words(CC::ControllerDeviceName, {344, 3}).Put(344, Text("CD"));
  Parsed p(m.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(CC::ChangedParticipantInfo, 3), (std::vector<uint32_t>{180, 104, 104}));
  EXPECT_EQ(p.Words(180 + P::ParticipantDNInfo, 3), (std::vector<uint32_t>{284, 44, 44}));
  EXPECT_EQ(p.Word(284 + JyrLayout::PartyDNInfo_t::dwNumberType), 3u);
  EXPECT_EQ(p.Words(CC::RequestorParticipantInfo, 3), (std::vector<uint32_t>{0, 0, 0}));
  const uint32_t idle = p.Word(CC::IdleCallHandles);
  EXPECT_EQ(p.Words(CC::IdleCallHandles, 4), ArrayWords(idle, 16, 2, 8));
  EXPECT_EQ(idle % 4, 0u);
  EXPECT_EQ(p.Words(idle, 4), (std::vector<uint32_t>{1, 0x71, 1, 0x72}));

  Captured c;
  jyrTraceIn(nullptr, p.parsed.data(), p.length);
  jyrTraceWire(nullptr, m.data(), m.size());
  const std::string all = c.All();
  EXPECT_NE(all.find("CallConferenceStateChangedEvent::jyrTraceIn"), std::string::npos);
  EXPECT_NE(all.find("ChangedParticipantInfo:"), std::string::npos);
  EXPECT_NE(all.find("dwNumberType =3"), std::string::npos);
  EXPECT_NE(all.find("    dwCallState = CtiConnectedState = 8"), std::string::npos);
  EXPECT_NE(all.find("Participant CallHandle.callLegId =0x00000061"), std::string::npos);
  EXPECT_NE(all.find("ConsultCallHandle.callLegId =0x00000072"), std::string::npos);
  EXPECT_NE(all.find("CallConferenceStateChangedEvent::Trace"), std::string::npos);
  EXPECT_NE(all.find("dwChangedParticipantInfoElementFixedSize =104"), std::string::npos);
  EXPECT_NE(all.find("ChangedParticipantInfo->dwCallState = CtiConnectedState = 8"), std::string::npos);
  EXPECT_NE(all.find("ChangedPariticipantDNInfo = {0x0000011C, 44, 44}"), std::string::npos);
}

TEST(CallStateEvents, SelectEventIsThePrivacyLayoutShiftedBehindItsStatus) {
  auto build = [](uint32_t pdu, uint32_t fixedEnd, uint32_t d) {
    Image m(fixedEnd + 6);
    m.Header(pdu, fixedEnd - 32);
    m.Words(48, {fixedEnd, 3});
    m.Words(92 + d, {fixedEnd + 3, 3});
    m.Word(108 + d, 0xFFFFFFFF);
    if (d) m.Word(92, 5);
    m.Put(fixedEnd, Text("AB")).Put(fixedEnd + 3, Text("CD"));
    return m.bytes();
  };
  Parsed privacy(build(178, 196, 0));
  Parsed select(build(200, 200, 4));
  ASSERT_EQ(privacy.result, 0u);
  ASSERT_EQ(select.result, 0u);
  EXPECT_EQ(privacy.Text(privacy.Word(JyrLayout::CallPrivacyChangedEvent::UnmodifiedCallingParty), 3),
            std::string("CD\0", 3));
  EXPECT_EQ(select.Text(select.Word(JyrLayout::CallSelectChangedEvent::UnmodifiedCallingParty), 3),
            std::string("CD\0", 3));
  EXPECT_EQ(JyrLayout::CallSelectChangedEvent::UnmodifiedCallingParty, 96u);
  EXPECT_EQ(JyrLayout::CallSelectChangedEvent::trailingPartyString,
            JyrLayout::CallPrivacyChangedEvent::trailingPartyString + 4);
  EXPECT_EQ(select.Word(JyrLayout::CallSelectChangedEvent::dwCallSelectStatus), 5u);
  EXPECT_EQ(select.Word(JyrLayout::CallSelectChangedEvent::bCallingPartyPi), 0xFFFFFFFFu);
  EXPECT_EQ(privacy.Word(JyrLayout::CallPrivacyChangedEvent::bCallingPartyPi), 0xFFFFFFFFu);
}

TEST(CallStateEvents, AttributeEventDropsTheUnreadWord) {
  Image m(92);
  m.Header(241, 60).Words(48, {3, 4, 0, 0, 0, 0, 0, 0, 0xDEADBEEF, 7, 8});
  Parsed p(m.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(48, 2), (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(p.Word(80), 0u);
  EXPECT_EQ(p.Words(84, 2), (std::vector<uint32_t>{7, 8}));
}

TEST(CallStateEvents, PartyInfoDeviceNamesLandBeforeTheHuntMembers) {
  Image m(416);
  m.Header(108, 380);
  m.Words(JyrLayout::CallPartyInfoChangedEvent::callingPartyDeviceName, {412, 2});
  m.Words(JyrLayout::CallPartyInfoChangedEvent::cgpnHuntMemberDN, {414, 2});
  m.Put(412, Text("D")).Put(414, Text("H"));
  Parsed p(m.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Word(JyrLayout::CallPartyInfoChangedEvent::callingPartyDeviceName), 412u);
  EXPECT_EQ(p.Word(JyrLayout::CallPartyInfoChangedEvent::cgpnHuntMemberDN), 414u);
  EXPECT_EQ(p.Text(414, 2), std::string("H\0", 2));
}

TEST(CallStateEvents, SmallEventsRoundTripAndDumpExactly) {
  struct Case {
    uint32_t pdu, fixedSize;
  } cases[] = {{84, 20}, {86, 20}, {87, 16}, {89, 32}, {106, 24}, {223, 16}, {245, 20}, {249, 20}, {251, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pdu);
    Image m(32 + c.fixedSize);
    m.Header(c.pdu, c.fixedSize);
    for (size_t pos = 32; pos < 32 + c.fixedSize; pos += 4) m.Word(pos, uint32_t(pos));
    Parsed p(m.bytes());
    ASSERT_EQ(p.result, 0u);
    for (size_t pos = 32; pos < 32 + c.fixedSize; pos += 4) EXPECT_EQ(p.Word(pos), pos);
    EXPECT_EQ(p.Word(28), 0u);
  }
  Captured c;
  Image closed(52);
  closed.Header(84, 20).Words(32, {1, 2, 1, 3, 5});
  jyrTraceWire(nullptr, closed.data(), closed.size());
  const auto lines = c.capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "   CallClosedEvent::Trace "
            "\n        dummyHeader.dwLen =44\n        dummyHeader.dwType =0\n        dwMagicCookie =0xFFFFDDDD"
            "\n        dwProtocolVersion =0x000C0000\n        dwPDUNumber =84\n        dwHeaderSize =32"
            "\n        dwFixedSize =20\n        dwVariableSize =0"
            "\n        CtiLineHandle.vormelId =1\n        CtiLineHandle.lineId =0x00000002"
            "\n        CtiCallHandle.vormelId =1\n        CtiCallHandle.callLegId =0x00000003");
  EXPECT_NE(lines[1].find("\n        dwReason =5"), std::string::npos);
}

TEST(CallStateEvents, GlobalHandleChangedDumps) {
  using G = JyrLayout::CallGlobalCallHandleChangedEvent;
  Image m(343);
  m.Header(88, 308).Words(G::newGlobalCallHandle, {1, 0x99}).Words(G::UniqueCallRefID, {340, 3});
  m.Put(340, Text("U9"));
  Parsed p(m.bytes());
  ASSERT_EQ(p.result, 0u);
  {
    Captured c;
    jyrTraceIn(nullptr, p.parsed.data(), p.length);
    EXPECT_NE(c.All().find("\n  UniqueCallRefID=U9"), std::string::npos);
  }
  Captured c;
  jyrTraceWire(nullptr, m.data(), m.size());
  const std::string wire = c.All();
  EXPECT_NE(wire.find("bLastRedirectingPartyNamePi"), std::string::npos);
  EXPECT_EQ(wire.find("unicodeCallingPartyName"), std::string::npos);
}
