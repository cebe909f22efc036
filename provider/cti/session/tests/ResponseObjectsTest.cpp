// Response objects of the provider, enumeration, device, line and call
// scopes, built through the receive thread's routing from messages laid out
// by hand.
#include <gtest/gtest.h>

#include "provider/cti/session/responses/CallResponses.h"
#include "provider/cti/session/responses/DeviceResponses.h"
#include "provider/cti/session/responses/EnumerationResponses.h"
#include "provider/cti/session/responses/LineResponses.h"
#include "provider/cti/session/responses/ProviderResponses.h"
#include "provider/cti/session/routing/MessageObjectReaders.h"
#include "provider/cti/session/tests/ObjectTestUtil.h"

using namespace obj_test;

namespace {

// Every response number the routing knows: ApiID, sequence number, routing
// and the base result rule, from a message whose items are all absent.
TEST(ResponseObjects, EveryRoutedResponseNumberBuildsItsObject) {
  const DWORD numbers[] = {14,  17,  19,  21,  23,  25,  27,  29,  38,  40,  42,  44,  46,  51,  53,  59,  61,  63,
                           65,  67,  69,  71,  73,  75,  77,  79,  81,  83,  95,  97,  99,  101, 103, 122, 131, 135,
                           142, 144, 146, 148, 150, 153, 160, 165, 173, 175, 181, 184, 187, 190, 195, 199, 202, 211,
                           213, 215, 218, 225, 229, 232, 234, 236, 243, 253, 258, 260, 262, 268, 270, 274, 278};
  for (DWORD n : numbers) {
    SCOPED_TRACE(n);
    const CtiMessageObjectEntry* e = FindMessageObjectEntry(n);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->route, CtiRoute::Response);
    Msg m(n, 400);
    m.W(32, 77).W(36, 0x8CCC0005);
    auto o = Build(m.Finish());
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetApiID(), int32_t(n));
    EXPECT_EQ(o->GetSequenceNumber(), 77u);
    bool resultInBase = n == 243 || n == 278;
    EXPECT_EQ(o->GetResult(), resultInBase ? int32_t(0x8CCC0005) : 0);
    if (auto* r = dynamic_cast<CTapiResponse*>(o.get())) {
      EXPECT_EQ(r->GetTspiRequestId(), -1);
      EXPECT_EQ(r->Head().messageNumber, n);
      EXPECT_EQ(r->Head().sequenceNumber, 77u);
    }
  }
}

TEST(ResponseObjects, HeadResultIsTheMessagesOnlyWhereTheClassSaysSo) {
  struct Case {
    DWORD number;
    bool headHasResult;
  };
  const Case cases[] = {{260, true}, {262, true}, {225, true}, {232, true}, {258, true}, {229, true}, {234, true},
                        {236, true}, {253, true}, {268, true}, {270, true}, {274, true}, {243, true}, {278, true},
                        {38, false}, {42, false}, {51, false}, {81, false}, {213, false}, {17, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    Msg m(c.number, 400);
    m.W(36, 5);
    auto o = Build(m.Finish());
    auto* r = dynamic_cast<CTapiResponse*>(o.get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Head().result, c.headHasResult ? 5u : 0u);
  }
}

// A DeviceInfo_t record (72 bytes) with its texts, at `at` of the message.
void FillDevice(Msg& m, size_t at, const std::string& name, const std::string& typeName, DWORD dnd, DWORD rollover,
                DWORD visiting) {
  m.Str(at + 0, name, false).W(at + 8, 7).W(at + 12, 1).W(at + 16, 1234).W(at + 20, 99);
  m.W(at + 28, 0xFFFFFFFF).Str(at + 40, typeName, false).W(at + 48, dnd).W(at + 52, rollover).W(at + 56, 1);
  m.W(at + 60, 2).W(at + 64, 0x10).W(at + 68, visiting);
}

TEST(EnumerationResponses, DeviceBatchUsesTheListConversion) {
  Msg m(95, 76);
  m.W(32, 9);
  size_t first = m.Array(40, 72, 2);
  size_t flags = m.Array(60, 4, 2);
  m.W(56, 0xFFFFFFFF).W(flags, 0xAA).W(flags + 4, 0xBB);
  FillDevice(m, first, std::string(20, 'D'), std::string(120, 'T'), 2, 5, 1);
  FillDevice(m, first + 72, "SEP2", "Phone", 7, 2, 0);
  auto o = Build(m.Finish());
  auto* r = As<CTapiResponseGetDeviceInfoFetch>(o);
  ASSERT_NE(r, nullptr);
  const DeviceInfoFetchResult& b = r->m_Body;
  EXPECT_EQ(b.count, 2);
  EXPECT_EQ(b.more, 1u);
  ASSERT_EQ(b.devices.size(), 2u);
  EXPECT_EQ(std::string(b.devices[0].DeviceName), std::string(15, 'D'));
  EXPECT_EQ(std::string(b.devices[0].DeviceTypeName), std::string(100, 'T'));
  EXPECT_EQ(b.devices[0].dwDNDOption, 1u);  // whatever the message holds
  EXPECT_EQ(b.devices[0].dwOutboundCallRollOverMode, 0u);
  EXPECT_EQ(b.devices[0].bIsVisitingDevice, 1);
  EXPECT_EQ(b.devices[0].bAllowsRegistration, 0);  // not taken by the list form
  EXPECT_EQ(b.devices[0].bDeviceRestricted, 1);
  EXPECT_EQ(b.devices[0].dwControlFlags, 0xAAu);
  EXPECT_EQ(b.devices[0].dwDeviceId, 1234u);
  EXPECT_EQ(b.devices[0].dwUnnamed20, 99u);
  EXPECT_EQ(std::string(b.devices[1].DeviceName), "SEP2");
  EXPECT_EQ(b.devices[1].dwOutboundCallRollOverMode, 2u);
  EXPECT_EQ(b.devices[1].dwControlFlags, 0xBBu);
}

TEST(EnumerationResponses, SingleDeviceUsesItsOwnTests) {
  for (DWORD dnd : {2u, 7u}) {
    Msg m(131, 56);
    size_t at = m.Struct(40, 72);
    FillDevice(m, at, std::string(20, 'S'), "Type", dnd, 1, 1);
    m.Str(at + 32, "Alt").W(52, 0x55);
    auto o = Build(m.Finish());
    auto* r = As<CTapiResponseSingleDeviceInfoFetch>(o);
    ASSERT_NE(r, nullptr);
    const DeviceInfoRecord& d = r->m_Body.device;
    EXPECT_EQ(std::string(d.DeviceName), std::string(15, 'S'));
    EXPECT_EQ(d.dwDNDOption, dnd == 2 ? 2u : 0u);
    EXPECT_EQ(d.bIsVisitingDevice, 0);  // 1 is not 0xFFFFFFFF
    EXPECT_EQ(d.bAllowsRegistration, 1);
    EXPECT_EQ(std::string(d.AltScript), "Alt");
    EXPECT_EQ(d.dwControlFlags, 0x55u);
    EXPECT_NE(r->GetMessageBody(), nullptr);
  }
  // Without the record the device is empty.
  Msg m(131, 56);
  m.W(52, 3);
  auto o = Build(m.Finish());
  auto* r = As<CTapiResponseSingleDeviceInfoFetch>(o);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->m_Body.device.DeviceName[0], 0);
  EXPECT_EQ(r->m_Body.device.dwControlFlags, 3u);
}

Msg LineBatch(size_t lines, DWORD more) {
  Msg m(99, 60);
  size_t at = m.Array(40, 132, lines);
  for (size_t i = 0; i < lines; ++i) m.W(at + 132 * i + 16, DWORD(1000 + i));
  m.W(56, more);
  return m;
}

TEST(EnumerationResponses, LineBatchKeepsEveryRecordInOrder) {
  Msg m = LineBatch(2, 0xFFFFFFFF);
  size_t at = 60;
  m.Str(at + 0, "1001").Str(at + 8, std::string(120, 'N')).U16(at + 32, U(u"Name")).Str(at + 48, "Part");
  m.W(at + 56, 0xFFFFFFFF).W(at + 24, 42);
  size_t ic = m.Struct(at + 68, 32);
  m.Str(ic + 0, "2002").Str(ic + 8, "Intercom").U16(ic + 16, std::u16string(150, u'x'));
  m.Str(at + 116, "PG1").Str(at + 124, "PGP");
  auto o = Build(m.Finish());
  auto* r = As<CTapiResponseGetLineInfoFetch>(o);
  ASSERT_NE(r, nullptr);
  const LineInfoFetchResult& b = r->m_Body;
  EXPECT_EQ(b.count, 2u);
  EXPECT_EQ(b.more, 1u);
  ASSERT_EQ(b.lines.size(), 2u);
  const LineInfo_t& l = b.lines[0];
  EXPECT_EQ(std::string(l.DN), "1001");
  EXPECT_EQ(std::string(l.DisplayName), std::string(99, 'N'));
  EXPECT_EQ(std::u16string(l.unicodeDisplayName), U(u"Name"));
  EXPECT_EQ(std::string(l.Partition), "Part");
  EXPECT_EQ(l.bDNRestricted, 1);
  EXPECT_EQ(l.dwUnnamed24, 42u);
  EXPECT_EQ(l.dwPermanentLineID, 1000u);
  EXPECT_EQ(std::string(l.intercom.IntercomDN), "2002");
  EXPECT_EQ(std::string(l.intercom.IntercomName), "Intercom");
  EXPECT_EQ(std::u16string(l.intercom.IntercomunicodeName).size(), 99u);
  EXPECT_EQ(std::string(l.CallPickupGroupNumber), "PG1");
  EXPECT_EQ(std::string(l.CallPickupGroupPartition), "PGP");
  EXPECT_EQ(b.lines[1].dwPermanentLineID, 1001u);
}

// A 16-bit text item into a buffer of four characters: the count the
// descriptor gives, clipped to the characters inside the message, cut to
// three and a NUL when it does not fit, ended early by a NUL, and empty when
// the item is absent or not of 16-bit elements.
TEST(EnumerationResponses, SixteenBitTextsAreReadWithinTheMessageAndTheBuffer) {
  struct Case {
    const char* name;
    DWORD offset, count, elementSize;
    std::u16string expected;
    bool fits;
  };
  // The item's characters stand at 16.. of a 26-byte message: "abcd" then "e".
  const Case cases[] = {
      {"fits", 16, 3, 2, u"abc", true},
      {"fills the buffer", 16, 4, 2, u"abc", true},
      {"one too many", 16, 5, 2, u"abc", false},
      {"clipped to the message, still too long", 16, 40, 2, u"abc", false},
      {"clipped to the message, then fits", 20, 40, 2, u"cde", true},
      {"ended by a NUL", 18, 3, 2, u"b", true},
      {"absent", 0, 3, 2, u"", true},
      {"four-byte elements", 16, 3, 4, u"", true},
      {"offset outside", 400, 3, 2, u"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> bytes(26, 0);
    jyrStore32(bytes.data(), c.offset);
    jyrStore32(bytes.data() + 8, c.count);
    jyrStore32(bytes.data() + 12, c.elementSize);
    const std::u16string text = u"abcd";
    for (size_t i = 0; i < text.size(); ++i) jyrStore16(bytes.data() + 16 + 2 * i, text[i]);
    jyrStore16(bytes.data() + 24, u'e');
    if (std::string(c.name) == "ended by a NUL") jyrStore16(bytes.data() + 20, 0);
    char16_t out[4];
    std::fill(std::begin(out), std::end(out), u'?');
    EXPECT_EQ(ctiobj::Unicode(out, JyrMessageView(bytes.data(), bytes.size()), 0), c.fits);
    EXPECT_EQ(std::u16string(out), c.expected);
    EXPECT_EQ(out[3], u'\0');
  }
}

TEST(EnumerationResponses, LineBatchLargerThanAskedLosesNothing) {
  auto o = Build(LineBatch(150, 0).Finish());
  auto* r = As<CTapiResponseGetLineInfoFetch>(o);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->m_Body.count, 150u);
  ASSERT_EQ(r->m_Body.lines.size(), 150u);
  EXPECT_EQ(r->m_Body.lines[149].dwPermanentLineID, 1149u);
  EXPECT_EQ(r->m_Body.more, 0u);
}

TEST(EnumerationResponses, CountsThatDoNotMatchTheMessageAreBounded) {
  // A negative element count gives no lines: the batch is malformed and no
  // object is built from it (the receiver fails the request instead).
  Msg neg = LineBatch(1, 0);
  neg.W(48, 0xFFFFFFFF);
  DWORD decoded = 0;
  auto o = Build(neg.Finish(), &decoded);
  EXPECT_EQ(decoded, JYR_RESULT_MALFORMED);
  EXPECT_EQ(o, nullptr);
  // A park list announcing 1000 elements of which 2 are present: 2 kept (read as received).
  Msg m(148, 60);
  size_t at = m.Array(40, 20, 2);
  m.W(48, 1000).Str(at, std::string(30, 'P'), false).W(at + 8, 5).Str(at + 12, "PP");
  m.Str(at + 20, "7000").W(56, 0xFFFFFFFF);
  auto p = Build(m.Finish());
  auto* r = As<CTapiResponseGetMonitorDNFetch>(p);
  ASSERT_NE(r, nullptr);
  // Only the 20-byte elements that lie inside the message are read.
  const int32_t inside = int32_t((m.Size() - at) / 20);
  EXPECT_EQ(r->m_Body.count, inside);
  ASSERT_EQ(r->m_Body.parkNumbers.size(), size_t(inside));
  EXPECT_EQ(std::string(r->m_Body.parkNumbers[0].ParkDN), std::string(24, 'P'));
  EXPECT_EQ(r->m_Body.parkNumbers[0].dwPermanentLineID, 5u);
  EXPECT_EQ(std::string(r->m_Body.parkNumbers[0].ParkDnPartition), "PP");
  EXPECT_EQ(std::string(r->m_Body.parkNumbers[1].ParkDN), "7000");
  EXPECT_EQ(r->m_Body.more, 1);
  // An empty device batch.
  Msg d(95, 76);
  auto e = Build(d.Finish());
  ASSERT_NE(As<CTapiResponseGetDeviceInfoFetch>(e), nullptr);
  EXPECT_EQ(As<CTapiResponseGetDeviceInfoFetch>(e)->m_Body.count, 0);
}

TEST(EnumerationResponses, OpenResponsesKeepTheirHandles) {
  for (DWORD n : {14u, 25u, 146u}) {
    Msg m(n, 44);
    m.W(40, 0x1234);
    auto o = Build(m.Finish());
    ASSERT_NE(o, nullptr);
    DWORD handle = n == 25 ? As<CTapiResponseDeviceGetLineInfo>(o)->m_Body.dwLineEnumerationHandle
                   : n == 14 ? As<CTapiResponseProviderGetDeviceInfo>(o)->m_Body.dwEnumerationHandle
                             : As<CTapiResponseProviderGetMonitorDNInfo>(o)->m_Body.dwEnumerationHandle;
    EXPECT_EQ(handle, 0x1234u);
  }
}

TEST(DeviceResponses, DeviceDataIsABoundedText) {
  struct Case {
    std::string data;
    size_t kept;
  };
  const Case cases[] = {{std::string(2500, 'a'), 1999}, {std::string(10, 'b') + '\0' + "tail", 10}};
  for (const Case& c : cases) {
    Msg m(135, 56);
    m.H(40, 3, 4).Blob(48, Bytes(c.data.begin(), c.data.end()));
    auto o = Build(m.Finish());
    auto* r = As<CTapiResponseDeviceDataPassthrough>(o);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::strlen(r->m_Body.DeviceData), c.kept);
    EXPECT_EQ(r->m_Body.deviceHandle, (CtiDeviceHandle{3, 4}));
  }
}

TEST(DeviceResponses, RoutingReplacesTheMessagesHandle) {
  Msg m(23, 48);
  m.H(40, 1, 2);
  auto o = Build(m.Finish());
  auto* r = As<CTapiResponseDeviceClose>(o);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->m_Body.deviceHandle, (CtiDeviceHandle{1, 2}));
  r->SetHandle(CtiDeviceHandle{5, 6}.ToQword());
  EXPECT_EQ(r->m_Body.deviceHandle, (CtiDeviceHandle{5, 6}));
}

TEST(LineResponses, LineInformation) {
  Msg m(46, 164);
  m.Str(48, "SEP1").Str(56, "1001").W(64, 1).W(68, 2).W(104, 0xFFFFFFFF).W(160, 3).Str(152, "P1");
  size_t calls = m.Array(88, 8, 250);
  for (DWORD i = 0; i < 250; ++i) m.H(calls + 8 * i, 1, 100 + i);
  size_t fwd = m.Array(136, 12, 4);
  m.W(fwd, 1).Str(fwd + 4, "111").W(fwd + 12, 0).Str(fwd + 16, "000");
  m.W(fwd + 24, 9).Str(fwd + 28, "999").W(fwd + 36, 4).Str(fwd + 40, "444");
  auto o = Build(m.Finish());
  auto* r = As<CTapiResponseLineGetInfo>(o);
  ASSERT_NE(r, nullptr);
  const LineGetInfoResult& b = r->m_Body;
  EXPECT_EQ(std::string(b.DeviceName), "SEP1");
  EXPECT_EQ(std::string(b.LineDir), "1001");
  EXPECT_EQ(b.dwNumActiveCalls, 1u);
  EXPECT_EQ(b.dwMaxActiveCalls, 2u);
  EXPECT_EQ(b.bCanTransfer, 0xFFFFFFFFu);
  EXPECT_EQ(b.dwNumParkedCalls, 3u);
  EXPECT_EQ(b.calls[0], (CtiCallHandle{1, 100}));
  EXPECT_EQ(b.calls[199], (CtiCallHandle{1, 299}));  // cut at the 200 slots
  EXPECT_EQ(std::string(b.ForwardAllDestination), "000");
  EXPECT_EQ(std::string(b.ForwardNoAnswerDestination), "444");
  EXPECT_EQ(b.ForwardBusyDestination[0], 0);
  EXPECT_EQ(std::string(b.Partition), "P1");
}

TEST(LineResponses, HandlesFromTheMessageOrFromTheRouting) {
  Msg open(38, 52);
  open.H(40, 7, 8);
  auto o = Build(open.Finish());
  EXPECT_EQ(As<CTapiResponseLineOpen>(o)->m_Body.lineHandle, (CtiLineHandle{7, 8}));
  Msg close(42, 48);
  close.H(40, 7, 8);
  auto c = Build(close.Finish());
  EXPECT_EQ(As<CTapiResponseLineClose>(c)->m_Body.lineHandle, (CtiLineHandle{0, 0}));
  Msg pickup(258, 56);
  pickup.W(36, 0x8CCC0001).H(40, 7, 8).H(48, 2, 3);
  auto p = Build(pickup.Finish());
  auto* pr = As<CTapiResponseLinePickupCall>(p);
  ASSERT_NE(pr, nullptr);
  EXPECT_EQ(pr->m_Body.result, 0x8CCC0001u);
  EXPECT_EQ(pr->GetResult(), 0);
  EXPECT_EQ(pr->m_Body.globalCallHandle, (CtiGlobalCallHandle{2, 3}));
  Msg init(44, 56);
  init.H(48, 4, 5);
  auto i = Build(init.Finish());
  EXPECT_EQ(As<CTapiResponseCallInitiate>(i)->m_Body.callHandle, (CtiCallHandle{4, 5}));
}

TEST(CallResponses, ConsultationAndPark) {
  Msg m(83, 64);
  m.H(40, 1, 77).Str(48, "2002").Str(56, "Part");
  auto o = Build(m.Finish());
  auto* r = As<CTapiResponseSetupTransfer>(o);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->m_Body.consultCallHandle, (CtiCallHandle{1, 77}));
  EXPECT_EQ(std::string(r->m_Body.ConsultCallDN), "2002");
  r->SetHandle(CtiLineHandle{3, 4}.ToQword());
  r->SetCallerValue(CtiCallHandle{1, 5}.ToQword());
  EXPECT_EQ(r->m_Body.lineHandle, (CtiLineHandle{3, 4}));
  EXPECT_EQ(r->m_Body.callerValue, (CtiCallHandle{1, 5}).ToQword());

  Msg park(142, 56);
  park.Str(40, std::string(60, '9')).Str(48, "PP");
  auto p = Build(park.Finish());
  auto* pr = As<CTapiResponsePark>(p);
  ASSERT_NE(pr, nullptr);
  EXPECT_EQ(std::string(pr->m_Body.CallParkDN), std::string(48, '9'));
  EXPECT_EQ(std::string(pr->m_Body.CallParkDNPartition), "PP");
}

TEST(CallResponses, CallInformationReadAsReceived) {
  Msg m(73, 340);
  m.Str(40, "SEP1").Str(72, "1001").W(104, 3);
  m.Blob(116, Bytes(1500, 0x5A));
  const DWORD flags[8] = {0, 0, 0, 0, 0, 0xFFFFFFFF, 0, 0};
  for (int i = 0; i < 8; ++i) m.W(180 + 4 * i, flags[i]);
  m.U16(212, std::u16string(150, u'c'));
  size_t party = m.Struct(292, 44);
  size_t url = m.Struct(party + 0, 28);
  m.Str(url + 0, "alice").Str(url + 8, "host").W(url + 16, 5060).W(url + 20, 2).W(url + 24, 1);
  auto o = Build(m.Finish());
  auto* r = As<CTapiResponseCallGetInfo>(o);
  ASSERT_NE(r, nullptr);
  const CallGetInfoResult& b = r->m_Body;
  EXPECT_EQ(std::string(b.DeviceName), "SEP1");
  EXPECT_EQ(std::string(b.CallingParty), "1001");
  EXPECT_EQ(b.dwReason, 3u);
  EXPECT_EQ(b.dwUserDataSize, 1024u);
  EXPECT_EQ(b.UserData[1023], 0x5A);
  EXPECT_EQ(b.bOriginalCalledPartyPi, 0u);
  EXPECT_EQ(b.bOriginalCalledPartyNamePi, 0xFFFFFFFFu);
  EXPECT_EQ(std::u16string(b.unicodeCallingPartyName).size(), 99u);
  EXPECT_EQ(std::string(b.callingPartyDNInfo.first.user), "alice");
  EXPECT_EQ(b.callingPartyDNInfo.first.port, 5060u);
  EXPECT_EQ(b.callingPartyDNInfo.second.transportType, 1u);  // absent half
  EXPECT_EQ(b.originalCalledPartyDNInfo.first.transportType, 1u);
  EXPECT_EQ(b.originalCalledPartyDNInfo.second.transportType, 1u);
}

}  // namespace
