#include <gtest/gtest.h>

#include "provider/cti/wire/messages/CallStateEvents.h"
#include "provider/cti/wire/messages/NewCallEvents.h"
#include "provider/cti/wire/tests/CallWireTestUtil.h"

using namespace call_wire_test;
using wire_test::Text;

namespace {
using NC = JyrLayout::NewCallEvent;
using EC = JyrLayout::ExistingCallEvent;
using P = JyrLayout::ParticipantInfo_t;

// A NewCallEvent with a device name, a calling party, the unnamed byte block,
// a Unicode calling name, the calling party's DN information with a voice
// mailbox, an IPv6 address and a unique call reference.
Bytes SampleNewCall() {
  Image m(561);
  m.Header(48, 448);
  m.Words(32, {1, 2});
  m.Words(NC::DeviceName, {480, 5});
  m.Words(NC::CallHandle, {1, 0x10, 1, 0x20});
  m.Words(NC::CallingParty, {485, 4});
  m.Word(NC::dwState, 8);
  m.Words(NC::unnamedBytes100, {489, 2});
  m.Words(NC::unicodeCallingPartyName, {491, 4, 2, 2});
  m.Words(NC::callingPartyDNInfo, {495, 44, 44});
  m.Words(NC::IPv6Address, {542, 16});
  m.Word(NC::dwIPv6AddressingMode, 2);
  m.Words(NC::UniqueCallRefID, {558, 3});
  m.Put(480, Text("SEP1")).Put(485, Text("100")).Put(489, {0xAA, 0xBB}).Put(491, {'A', 0, 'l', 0});
  m.Words(495 + JyrLayout::PartyDNInfo_t::voiceMailbox, {539, 3});
  m.Put(539, Text("vm"));
  Bytes v6;
  for (int i = 0; i < 16; ++i) v6.push_back(BYTE(i));
  m.Put(542, v6).Put(558, Text("U1"));
  return m.bytes();
}

// An ExistingCallEvent with three other participants sent elementSize apart,
// each with its number as the only item; the other fields absent.
Bytes ExistingWithParticipants(uint32_t elementSize) {
  const uint32_t strings = 576 + 2 * elementSize + 104;
  Image m(strings + 9);
  m.Header(49, 544);
  m.Words(EC::OtherParticipants, {576, 3 * elementSize, 3, elementSize});
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t record = 576 + i * elementSize;
    m.Words(record + P::ParticipantNumber, {strings + 3 * i, 3});
    m.Word(record + P::dwCallState, 8 + i);
    m.Put(strings + 3 * i, Text("P" + std::to_string(i)));
  }
  return m.bytes();
}
}  // namespace

TEST(NewCallEvents, TableSlotsFollowTheDispatcherLists) { ExpectFamilySlots({48, 49, 204}); }

TEST(NewCallEvents, AllAbsentNewCallDecodesToTheFixedPartAlone) {
  Parsed p(EmptyMessage(48, 448));
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Word(28), 0u);
  EXPECT_EQ(p.Words(NC::DeviceName, 2), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(p.Words(NC::unnamedBytes100, 2), (std::vector<uint32_t>{480, 0}));
  EXPECT_EQ(p.Words(NC::unicodeLastRedirectingPartyName, 4), ArrayWords(480, 0, 0, 0));
  for (size_t dn : {NC::callingPartyDNInfo, NC::calledPartyDNInfo, NC::originalCalledPartyDNInfo,
                    NC::lastRedirectingPartyDNInfo})
    EXPECT_EQ(p.Words(dn, 3), (std::vector<uint32_t>{0, 0, 0}));
}

TEST(NewCallEvents, NewCallItemsLandInDecodingOrder) {
  Parsed p(SampleNewCall());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(NC::DeviceName, 2), (std::vector<uint32_t>{480, 5}));
  EXPECT_EQ(p.Words(NC::CallingParty, 2), (std::vector<uint32_t>{485, 4}));
  EXPECT_EQ(p.Words(NC::unnamedBytes100, 2), (std::vector<uint32_t>{489, 2}));
  EXPECT_EQ(p.Words(NC::unicodeCallingPartyName, 4), ArrayWords(492, 4, 2, 2));
  EXPECT_EQ(p.Words(NC::unicodeCalledPartyName, 4), ArrayWords(496, 0, 0, 0));
  EXPECT_EQ(p.Words(NC::callingPartyDNInfo, 3), (std::vector<uint32_t>{496, 44, 44}));
  EXPECT_EQ(p.Words(496 + JyrLayout::PartyDNInfo_t::voiceMailbox, 2), (std::vector<uint32_t>{540, 3}));
  EXPECT_EQ(p.Text(540, 3), std::string("vm\0", 3));
  EXPECT_EQ(p.Words(NC::IPv6Address, 2), (std::vector<uint32_t>{543, 16}));
  EXPECT_EQ(p.Word(543), 0x03020100u);
  EXPECT_EQ(p.Words(NC::UniqueCallRefID, 2), (std::vector<uint32_t>{559, 3}));
  EXPECT_EQ(p.Word(28), 562u - 480u);
  EXPECT_EQ(p.Words(NC::CallHandle, 4), (std::vector<uint32_t>{1, 0x10, 1, 0x20}));
}

TEST(NewCallEvents, ExistingCallParticipantsAre104BytesApartWhateverTheSenderUsed) {
  for (uint32_t elementSize : {96u, 104u, 112u}) {
    SCOPED_TRACE(elementSize);
    Parsed p(ExistingWithParticipants(elementSize));
    ASSERT_EQ(p.result, 0u);
    EXPECT_EQ(p.Words(EC::OtherParticipants, 4), ArrayWords(576, 312, 3, 104));
    for (uint32_t i = 0; i < 3; ++i) {
      const size_t record = 576 + 104 * i;
      const uint32_t number = p.Word(record + P::ParticipantNumber);
      EXPECT_GE(number, 576u + 312u);  // the items follow the element block
      EXPECT_EQ(p.Text(number, 3), std::string("P") + char('0' + i) + '\0');
      EXPECT_EQ(p.Word(record + P::dwCallState), 8 + i);
    }
  }
  Parsed p(ExistingWithParticipants(112));
  EXPECT_EQ(p.Word(576 + P::ParticipantNumber), 888u);
  EXPECT_EQ(p.Words(576 + P::unicodeParticipantName, 4), ArrayWords(892, 0, 0, 0));
  EXPECT_EQ(p.Word(576 + 104 + P::ParticipantNumber), 892u);
  EXPECT_EQ(p.Word(576 + 208 + P::ParticipantNumber), 896u);
  EXPECT_EQ(p.Word(28), 900u - 576u);
}

TEST(NewCallEvents, AbsentOrMisplacedControllerIsNotFollowed) {
  Parsed absent(EmptyMessage(49, 544));
  ASSERT_EQ(absent.result, 0u);
  EXPECT_EQ(absent.Words(EC::ControllerParticipant, 3), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(absent.Word(28), 0u);

  Image inFixed(576);
  inFixed.Header(49, 544).Words(EC::ControllerParticipant, {100, 104, 104});
  Parsed f(inFixed.bytes());
  ASSERT_EQ(f.result, 0u);
  EXPECT_EQ(f.Words(EC::ControllerParticipant, 3), (std::vector<uint32_t>{0, 0, 0}));

  Image present(576 + 104 + 3);
  present.Header(49, 544).Words(EC::ControllerParticipant, {576, 107, 104});
  present.Words(576 + P::ParticipantName, {680, 3}).Put(680, Text("CC"));
  Parsed c(present.bytes());
  ASSERT_EQ(c.result, 0u);
  EXPECT_EQ(c.Words(EC::ControllerParticipant, 3), (std::vector<uint32_t>{576, 104, 104}));
  EXPECT_EQ(c.Text(c.Word(576 + P::ParticipantName), 3), std::string("CC\0", 3));
}

TEST(NewCallEvents, ParticipantsOutsideTheMessageMakeItMalformed) {
  Image m(600);
  m.Header(49, 544).Words(EC::OtherParticipants, {576, 104 * 50, 50, 104});
  EXPECT_EQ(Parsed(m.bytes()).result, JYR_RESULT_MALFORMED);
  Image huge(600);
  huge.Header(49, 544).Words(EC::OtherParticipants, {576, 0, 0xFFFFFFFF, 0});
  EXPECT_EQ(Parsed(huge.bytes()).result, JYR_RESULT_MALFORMED);
}

TEST(NewCallEvents, HuntPartitionAndUniqueReferenceStayApart) {
  Image m(580);
  m.Header(49, 544);
  m.Words(EC::UniqueCallRefID, {576, 2}).Words(EC::cdpnHuntMemberPartition, {578, 2});
  m.Put(576, Text("U")).Put(578, Text("Q"));
  Parsed p(m.bytes());
  ASSERT_EQ(p.result, 0u);
  const uint32_t unique = p.Word(EC::UniqueCallRefID);
  const uint32_t partition = p.Word(EC::cdpnHuntMemberPartition);
  EXPECT_NE(unique, partition);
  EXPECT_EQ(p.Text(unique, 2), std::string("U\0", 2));
  EXPECT_EQ(p.Text(partition, 2), std::string("Q\0", 2));
}

TEST(NewCallEvents, IPv6AndRolloverLinesGoOutAtTheDetailedLevelOnly) {
  Parsed p(SampleNewCall());
  ASSERT_EQ(p.result, 0u);
  {
    Captured special(0x200 | 0x20000);
    jyrTraceIn(nullptr, p.parsed.data(), p.length);
    const std::string all = special.All();
    EXPECT_NE(all.find("NewCallEvent::jyrTraceIn"), std::string::npos);
    EXPECT_NE(all.find("CtiConnectedState"), std::string::npos);
    EXPECT_NE(all.find("DeviceName ={"), std::string::npos);
    EXPECT_EQ(all.find("IPv6 Address="), std::string::npos);
    EXPECT_EQ(all.find("bIsRolloverCall"), std::string::npos);
  }
  Captured detailed;
  jyrTraceIn(nullptr, p.parsed.data(), p.length);
  const std::string all = detailed.All();
  EXPECT_NE(all.find("IPv6 Addressing Mode = 0x00000002\n        IPv6 Address=00 01 02 03 04 05 06 07 08 09 0A 0B 0C "
                     "0D 0E 0F "),
            std::string::npos);
  EXPECT_NE(all.find("bIsRolloverCall"), std::string::npos);
}

TEST(NewCallEvents, ExistingCallDumpPrintsParticipants) {
  Parsed p(ExistingWithParticipants(104));
  ASSERT_EQ(p.result, 0u);
  Captured c;
  jyrTraceIn(nullptr, p.parsed.data(), p.length);
  const std::string all = c.All();
  EXPECT_NE(all.find("OtherParticipants : {0x00000240, 312, 3, 104}"), std::string::npos);
  EXPECT_NE(all.find("ParticipantInfo[2]:"), std::string::npos);
  EXPECT_NE(all.find("ControllerParticipant : {0x00000000, 0, 0}"), std::string::npos);
  EXPECT_NE(all.find("dwCallState = CtiProceedingState"), std::string::npos);
}
