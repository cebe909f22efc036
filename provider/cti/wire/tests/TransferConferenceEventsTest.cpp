/*
 * Decodes hand-built transfer and conference messages, compares words of the parsed copy with
 * numbers worked out by hand, and searches the dumps for names and values. Where a message has
 * variable data, strings and call handles follow the fixed part, and descriptors give their offset
 * and size, for arrays also the count and element size. The decoder packs that data anew, so an
 * offset in the parsed copy can differ from the received one.
 */
#include <gtest/gtest.h>

#include "provider/cti/wire/messages/TransferConferenceEvents.h"
#include "provider/cti/wire/tests/CallWireTestUtil.h"

using namespace call_wire_test;
using wire_test::Text;

TEST(TransferConferenceEvents, TableSlotsFollowTheDispatcherLists) {
  ExpectFamilySlots({166, 167, 168, 169, 170, 171, 176, 177, 196, 197});
}

TEST(TransferConferenceEvents, TransferEndedIdleLegs) {
  Image m(84);
  // The fixed part ends at 68, where two call handles of 8 bytes follow. The second word of a
  // handle is its callLegId, so the final 6 is the leg the wire dump names ConsultCallHandle.
  m.Header(167, 36).Words(32, {1, 2, 77, 0xFFFFFFFF, 0, 68, 16, 2, 8}).Words(68, {1, 5, 1, 6});
  Parsed p(m.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(40, 3), (std::vector<uint32_t>{77, 0xFFFFFFFF, 0}));
  EXPECT_EQ(p.Words(52, 4), ArrayWords(68, 16, 2, 8));
  EXPECT_EQ(p.Words(68, 4), (std::vector<uint32_t>{1, 5, 1, 6}));

  Captured c;
  jyrTraceWire(nullptr, m.data(), m.size());
  EXPECT_NE(c.All().find("ConsultCallHandle.callLegId =0x00000006"), std::string::npos);
}

TEST(TransferConferenceEvents, ConferenceStartedWithoutSecondaryCalls) {
  Image m(239);
  m.Header(169, 204).Words(32, {1, 2, 9, 236, 3}).Put(236, Text("C1"));
  Parsed p(m.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(44, 2), (std::vector<uint32_t>{236, 3}));
  // The empty array still gets an offset: the string ends at 239 and the next multiple of 4 is
  // 240.
  EXPECT_EQ(p.Words(68, 4), ArrayWords(240, 0, 0, 8));
  Captured c;
  jyrTraceWire(nullptr, m.data(), m.size());
  const std::string all = c.All();
  EXPECT_NE(all.find("LineCallConferenceStartedEvent::Trace"), std::string::npos);
  EXPECT_NE(all.find("ControllerNumber =C1"), std::string::npos);
  EXPECT_EQ(all.find("SecondaryGlobalCallHandle["), std::string::npos);
}

TEST(TransferConferenceEvents, ConferenceStartedListsSecondaryCalls) {
  Image m(252);
  m.Header(169, 204).Words(32, {1, 2, 9, 0, 0, 0, 0, 1, 100, 236, 16, 2, 8}).Words(236, {1, 200, 1, 201});
  Parsed p(m.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(68, 4), ArrayWords(236, 16, 2, 8));
  Captured c;
  jyrTraceWire(nullptr, m.data(), m.size());
  const std::string all = c.All();
  EXPECT_NE(all.find("SecondaryGlobalCallHandle[1].callLegId =0x000000C9"), std::string::npos);
  // The started event's wire form: remote-in-use before the global handles.
  EXPECT_LT(all.find("bRemoteInUse"), all.find("PrimaryGlobalCallHandle"));
}

TEST(TransferConferenceEvents, BargeDNInformationInsideTheFixedPartIsNotFollowed) {
  Image m(112);
  // The fixed part runs to 112, so offset 60 points back into it. The 44 bytes from there end at
  // 104, so a check against the message length alone would let them through; the decoder clears
  // the descriptor and reports no error.
  m.Header(176, 80).Words(100, {60, 44, 44});
  Parsed p(m.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(100, 3), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(p.Word(28), 0u);
}

TEST(TransferConferenceEvents, TransferStartedItems) {
  Image m(160 + 3 + 3 + 44 + 4);
  m.Header(166, 128);
  m.Words(32, {1, 2, 5, 160, 3, 163, 3});
  m.Words(108, {166, 44, 44});
  m.Words(128, {1, 0x31, 1, 0x32});
  m.Put(160, Text("C1")).Put(163, Text("Al"));
  // The party record starts at 166 and is 44 bytes long, which puts its own string at 210. In the
  // parsed copy the record moves to 168 and that string to 212, so the descriptor inside the
  // record has to be rewritten too.
  m.Words(166 + JyrLayout::PartyDNInfo_t::voiceMailbox, {210, 4});
  m.Put(210, Text("vm1"));
  Parsed p(m.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(44, 4), (std::vector<uint32_t>{160, 3, 163, 3}));
  EXPECT_EQ(p.Words(108, 3), (std::vector<uint32_t>{168, 44, 44}));  // aligned behind the two strings
  EXPECT_EQ(p.Words(168 + JyrLayout::PartyDNInfo_t::voiceMailbox, 2), (std::vector<uint32_t>{212, 4}));
  EXPECT_EQ(p.Words(128, 4), (std::vector<uint32_t>{1, 0x31, 1, 0x32}));
  Captured c;
  jyrTraceIn(nullptr, p.parsed.data(), p.length);
  const std::string all = c.All();
  EXPECT_NE(all.find("LineCallTransferStartedEvent::jyrTraceIn"), std::string::npos);
  EXPECT_NE(all.find("controllerPartyDNInfo"), std::string::npos);
  EXPECT_NE(all.find("SecondaryCallHandle.callLegId =0x00000032"), std::string::npos);
}

TEST(TransferConferenceEvents, ConferenceEndedDumps) {
  Image m(228);
  m.Header(170, 180).Words(32, {1, 2, 4, 0xFFFFFFFF, 0, 212, 16, 2, 8}).Words(212, {1, 7, 1, 8});
  Parsed p(m.bytes());
  ASSERT_EQ(p.result, 0u);
  EXPECT_EQ(p.Words(52, 4), ArrayWords(212, 16, 2, 8));
  Captured c;
  jyrTraceIn(nullptr, p.parsed.data(), p.length);
  jyrTraceWire(nullptr, m.data(), m.size());
  const auto lines = c.capture.Lines();
  // Both dumps are in this one text: the title with ::jyrTrace belongs to the parsed form, the one
  // with ::Trace to the wire form.
  const std::string all = c.All();
  EXPECT_NE(all.find("LineCallConferenceEndedEvent::jyrTrace"), std::string::npos);
  EXPECT_NE(all.find("IdleCallArrayOffset"), std::string::npos);
  EXPECT_NE(all.find("IdleCallHandle.callLegId =0x00000008"), std::string::npos);
  EXPECT_NE(all.find("LineCallConferenceEndedEvent::Trace"), std::string::npos);
  EXPECT_NE(all.find("ConsultCallHandle.callLegId =0x00000008"), std::string::npos);
  bool done = false;
  for (const std::string& line : lines) done = done || line.find("trace is done") != std::string::npos;
  EXPECT_TRUE(done);
}

TEST(TransferConferenceEvents, ScalarEventsRoundTrip) {
  for (uint32_t pdu : {168u, 171u, 177u, 197u}) {
    SCOPED_TRACE(pdu);
    Image m(52);
    m.Header(pdu, 20).Words(32, {1, 2, 3, 4, 5});
    Parsed p(m.bytes());
    ASSERT_EQ(p.result, 0u);
    EXPECT_EQ(p.Words(32, 5), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(p.Word(28), 0u);
    // A new capture for each number keeps one message's dump from satisfying the check of the
    // next.
    Captured c;
    jyrTraceWire(nullptr, m.data(), m.size());
    EXPECT_NE(c.All().find("dwTransactionId =3"), std::string::npos);
  }
}
