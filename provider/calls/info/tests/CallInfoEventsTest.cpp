// What the call state, global handle, select, privacy, pickup alert and park
// events bring into a call's information; whose side the calling party is
// on; the hunt data; and the displayable called party.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "provider/calls/CTspCallInfo.h"
#include "provider/calls/info/tests/CallInfoRecordSamples.h"
#include "provider/cti/session/events/NewCallEventObjects.h"
#include "provider/cti/session/events/ProviderEventObjects.h"

namespace {

using halvo::calls::CallInfoUpdateContext;
using halvo::calls::TextOf;

CallInfoUpdateContext ContextAtB0(DWORD state) {
  CallInfoUpdateContext c;
  c.ctiCallState = state;
  c.lineDN = "1000";
  c.extVersion = 0xB0000;
  c.notify = true;
  return c;
}

// An incoming call from 2000 (Bob) to this line's 1000, first called there.
void IncomingCallFirstCalledHere(CTspCallInfo& info) {
  // The shared sample comes first and the original called party is added on top of it, so a later
  // event that overwrote that party would show against the known value 1000.
  halvo::calls::testing::IncomingCall(info);
  info.SetCtiOriginalCalledParty("1000");
  info.SetCtiUnmodifiedOriginalCalledParty("1000");
}

// The UTF-16 text of a LINECALLINFO field as ASCII.
std::string Field(const std::vector<uint8_t>& b, DWORD size, DWORD offset) {
  std::string out;
  // The size counts bytes and includes the two-byte terminator, so the loop stops before it: a
  // size of 10 gives i = 0, 2, 4 and 6, four characters. A size of 0 gives an empty string. Only
  // the low byte of each unit is taken, which is right for ASCII alone.
  for (DWORD i = 0; i + 2 < size; i += 2) out.push_back(static_cast<char>(b[offset + i]));
  return out;
}

// Returns the whole buffer and not just the structure, because the texts lie behind the fixed
// fields and are found by offsets counted from the buffer's start.
std::vector<uint8_t> ReadLineCallInfo(const CTspCallInfo& info, bool display = false) {
  std::vector<uint8_t> b(4096, 0);
  auto* lci = reinterpret_cast<LINECALLINFO*>(b.data());
  // A TAPI variable-length structure tells the callee its room through dwTotalSize, so this must
  // be set before the call.
  lci->dwTotalSize = 4096;
  info.GetLineCallInfo(lci, 3, LINEMEDIAMODE_INTERACTIVEVOICE, 0xB0000, display);
  return b;
}
// The reference points into the vector's storage, so the vector has to be a named local that
// outlives it and is not resized meanwhile.
const LINECALLINFO& LciOf(const std::vector<uint8_t>& b) { return *reinterpret_cast<const LINECALLINFO*>(b.data()); }

// Each row differs from the line's own number, name, Unicode name and partition in at most a few
// places. Side 1 means the line itself is the caller and 2 means somebody else is, so a single
// differing value is enough to turn 1 into 2.
TEST(CallingPartySide, TheLineIsTheCallerOnlyWhenAllFourAgree) {
  const struct {
    const char* name;
    const char* number;
    const char* callerName;
    const char* partition;
    const char16_t* unicode;
    // Usage 4 lets the member number and partition take the place of the calling ones in the
    // comparison. In the row where the member stands in, 8000 in PT-Hunt is judged as 1000 in PT
    // and matches the line; the same member under usage 0 is not considered.
    DWORD usage;
    const char* member;
    const char* memberPartition;
    DWORD side;
  } rows[] = {
      {"all four equal", "1000", "Front", "PT", u"Front", 0, "", "", 1},
      {"Unicode name differs", "1000", "Front", "PT", u"Fr\u00f6nt", 0, "", "", 2},
      {"name differs", "1000", "Back", "PT", u"Front", 0, "", "", 2},
      {"partition differs", "1000", "Front", "PT2", u"Front", 0, "", "", 2},
      {"number differs", "1001", "Front", "PT", u"Front", 0, "", "", 2},
      {"hunt member stands in", "8000", "Front", "PT-Hunt", u"Front", 4, "1000", "PT", 1},
      {"member without hunt usage", "8000", "Front", "PT-Hunt", u"Front", 0, "1000", "PT", 2},
      {"hunt usage without member", "8000", "Front", "PT", u"Front", 4, "", "", 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CTspCallInfo info;
    info.SetLineIdentity("1000", "Front", u"Front", "PT");
    info.SetCallingPartySide(row.number, row.callerName, row.partition, row.unicode, row.usage, row.member,
                             row.memberPartition);
    EXPECT_EQ(info.GetCallingPartySide(), row.side);
  }
}

TEST(HuntListData, APartyUnderHuntUsageIsItsOwnPilot) {
  CTspCallInfo info;
  info.SetCtiCallingParty("8000");
  info.SetCtiCallingPartyPartition("PT-Hunt");
  info.SetCtiCalledParty("8001");
  info.SetCtiCalledPartyPartition("PT-Other");
  // The first three arguments describe the calling party and the last three the called party.
  // Usage 4 makes 8000 the calling pilot, while usage 0 leaves the called pilot empty even though
  // its member 1001 is still recorded.
  info.SetCtiHuntListData(4, "1000", "PT", 0, "1001", "PT1");
  EXPECT_EQ(info.GetCtiCallingPartyPatternUsage(), 4u);
  EXPECT_STREQ(info.GetCtiCallingPartyHuntPilotDN(), "8000");
  EXPECT_STREQ(info.GetCtiCallingPartyHuntMemberDN(), "1000");
  EXPECT_STREQ(info.GetCtiCalledPartyHuntPilotDN(), "");
  EXPECT_STREQ(info.GetCtiCalledPartyHuntPilotPartition(), "");
  EXPECT_STREQ(info.GetCtiCalledPartyHuntMemberDN(), "1001");
  EXPECT_STREQ(info.GetCtiCalledPartyHuntMemberPartition(), "PT1");
  // A member DN longer than its field is cut and terminated.
  const std::string longMember(80, '7');
  // The usage is now 4 on the called side too, so 8001 and PT-Other become its pilot. The empty
  // called member also replaces 1001 from the first call, and its partition is dropped with it.
  info.SetCtiHuntListData(4, longMember.c_str(), "", 4, "", "PT-ignored");
  EXPECT_EQ(std::string(info.GetCtiCallingPartyHuntMemberDN()), std::string(kPartyNumberSize - 1, '7'));
  EXPECT_STREQ(info.GetCtiCalledPartyHuntPilotDN(), "8001");
  EXPECT_STREQ(info.GetCtiCalledPartyHuntPilotPartition(), "PT-Other");
  EXPECT_STREQ(info.GetCtiCalledPartyHuntMemberPartition(), "") << "no member, no member partition";
}

TEST(CallStateEventInfo, APlainCallTakesThePartiesAConferenceParentKeepsThem) {
  // The flag is the second argument of Update: true stands for a conference parent, which keeps
  // its parties, and false for a plain call, which takes those of the event.
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    CTspCallInfo info;
    info.SetLineIdentity("1000", "", u"", "");
    IncomingCallFirstCalledHere(info);
    // This first update brings the 2000 call into the TAPI record, so the one after the event
    // reports only what the event changed.
    info.UpdateLineCallInfo(ContextAtB0(8));
    auto event = std::make_unique<CtiCallStateEventData>();
    std::strcpy(event->CallingParty, "3000");
    // Index 0 of the event's party arrays is the calling party and index 1 the called party.
    std::strcpy(event->parties.unmodified[0], "3000");
    std::strcpy(event->CallingPartyName, "Cy");
    std::strcpy(event->CalledParty, "1000");
    std::strcpy(event->parties.unmodified[1], "1000");
    event->parties.presentation[0] = event->parties.presentation[1] = 1;
    event->parties.dnInfo[0].dwNumberType = 2;
    event->dwOverallCallSecurityStatus = 3;
    std::strcpy(event->globalizedCallingPartyNumber, "+493000");
    event->dwCallReason = 1;
    info.Update(*event, keep);
    const auto changes = info.UpdateLineCallInfo(ContextAtB0(8));
    EXPECT_EQ(TextOf(info.GetTapiParties().callerId), keep ? "2000" : "3000");
    // The caller ID bit follows the visible text: it is raised when 2000 becomes 3000 and stays
    // off when the parent keeps 2000.
    EXPECT_EQ((changes.callInfoStates & LINECALLINFOSTATE_CALLERID) != 0, !keep);
    // The security status goes with the parties: the event's 3 is taken for the plain call, while
    // the parent still reads 1.
    EXPECT_EQ(info.GetCtiCallSecurityStatus(), keep ? 1u : 3u);
    EXPECT_EQ(info.GetCtiCallingPartyNumberType(), 2u) << "number types in every case";
    EXPECT_EQ(info.GetCallingPartySide(), 2u);
  }
}

// The event is identical in both rounds except for the called party's name. The name Conference
// marks a bridge and keeps the calling party at 2000; with Desk the event's 4000 replaces it.
TEST(GlobalHandleEventInfo, AConferenceBridgeAsCalledPartyLeavesThePartiesAlone) {
  for (const char* calledName : {"Conference", "Desk"}) {
    SCOPED_TRACE(calledName);
    CTspCallInfo info;
    IncomingCallFirstCalledHere(info);
    auto event = std::make_unique<CtiGlobalCallHandleChangedData>();
    std::strcpy(event->callingParty, "4000");
    std::strcpy(event->parties.unmodified[0], "4000");
    std::strcpy(event->calledPartyName, calledName);
    std::strcpy(event->UniqueCallRefID, "REF-1");
    event->parties.dnInfo[1].dwNumberType = 5;
    event->dwCallReason = 1;
    info.Update(*event);
    const bool bridge = std::strcmp(calledName, "Conference") == 0;
    EXPECT_STREQ(info.GetCtiCallingParty(), bridge ? "2000" : "4000");
    // The unique call reference and the number types are taken in both rounds, since they do not
    // depend on whether the parties are.
    EXPECT_STREQ(info.GetCtiUniqueCallRefID(), "REF-1");
    EXPECT_EQ(info.GetCtiCalledPartyNumberType(), 5u);
  }
}

TEST(SelectAndPrivacyEventInfo, TheCallingAndCalledPartiesOnly) {
  CTspCallInfo info;
  IncomingCallFirstCalledHere(info);
  // The privacy and select events are two instances of one template, here with 49 and 100, and
  // both go through Update.
  auto privacy = std::make_unique<CtiPrivacyLikeData<49>>();
  std::strcpy(privacy->CallingParty, "5000");
  std::strcpy(privacy->UnmodifiedCallingParty, "5000");
  std::strcpy(privacy->CallingPartyName, "Eve");
  std::strcpy(privacy->CalledParty, "1000");
  std::strcpy(privacy->UnmodifiedCalledParty, "1000");
  privacy->UnicodeCallingPartyLocale = 1036;
  // The partition travels in the partyString of the party's DN info, not in a field of its own.
  std::strcpy(privacy->callingPartyDNInfo.partyString, "PT-5");
  info.Update(*privacy);
  EXPECT_STREQ(info.GetCtiCallingParty(), "5000");
  EXPECT_STREQ(info.GetCtiUnmodifiedCallingParty(), "5000");
  EXPECT_STREQ(info.GetCtiCallingPartyPartition(), "PT-5");
  EXPECT_STREQ(info.GetCtiOriginalCalledParty(), "1000") << "the original called party stays";
  auto select = std::make_unique<CtiPrivacyLikeData<100>>();
  // The name has 70 characters, so it shows that the larger instance's name arrives whole and is
  // not cut at 49.
  std::strcpy(select->CalledPartyName, "A called name longer than forty-nine characters, as a select event has");
  info.Update(*select);
  EXPECT_STREQ(info.GetCtiCalledPartyName(),
               "A called name longer than forty-nine characters, as a select event has");
  EXPECT_STREQ(info.GetCtiUnmodifiedOriginalCalledParty(), "1000");
}

TEST(PickupAlertInfo, OriginAndReasonOneAndTheTwoParties) {
  CTspCallInfo info;
  info.SetLineIdentity("1000", "", u"", "");
  CtiCallPickupAlertData alert;
  alert.GlobalCallHandle = CtiGlobalCallHandle{1, 9};
  std::strcpy(alert.calling.Party, "6000");
  std::strcpy(alert.calling.UnmodifiedParty, "6000");
  std::strcpy(alert.calling.PartyName, "Fay");
  // The number and the name each have their own presentation flag. Both are set to 1 because both
  // texts are expected in the TAPI record below.
  alert.calling.bPartyPi = alert.calling.bPartyNamePi = 1;
  std::strcpy(alert.called.Party, "1001");
  std::strcpy(alert.called.UnmodifiedParty, "1001");
  info.Update(alert);
  EXPECT_EQ(info.GetCtiCallOrigin(), 1u);
  EXPECT_EQ(info.GetCtiCallReason(), 1u);
  // Origin and reason can be read on the CTI side straight after the event, but the TAPI parties
  // are filled only by this update.
  info.UpdateLineCallInfo(ContextAtB0(4));
  EXPECT_EQ(TextOf(info.GetTapiParties().callerId), "6000");
  EXPECT_EQ(TextOf(info.GetTapiParties().callerIdName), "Fay");
  EXPECT_EQ(TextOf(info.GetTapiParties().calledId), "1001");
  EXPECT_EQ(info.GetCallingPartySide(), 2u);
  // The origin already known stays.
  info.Update(alert);
  // A second object starts with origin 3 before the alert arrives. The alert supplies origin 1
  // only where none is known, so 3 must survive.
  CTspCallInfo known;
  known.SetCtiCallOrigin(3);
  known.Update(alert);
  EXPECT_EQ(known.GetCtiCallOrigin(), 3u);
}

TEST(ParkStatusInfo, TheParkReachesTheApplicationThroughThePartyFields) {
  CTspCallInfo info;
  // The park has no fields of its own in LINECALLINFO, so its values borrow those of the parties.
  // The number 7001 becomes the caller ID and 2000 the called ID, the two partitions fill the name
  // fields, 42 becomes the redirecting name as text, and the closing 2 ends up in the bearer mode.
  info.UpdateParkStatus(CtiGlobalCallHandle{1, 7}, 42, "7001", "PT-Park", "2000", "PT-Parked", 2);
  CallInfoUpdateContext c = ContextAtB0(4);
  // The reason PARKED is expected below with this switch of the context turned on.
  c.parkedReasonEnabled = true;
  info.UpdateLineCallInfo(c);
  const std::vector<uint8_t> b = ReadLineCallInfo(info);
  const LINECALLINFO& lci = LciOf(b);
  EXPECT_EQ(Field(b, lci.dwCallerIDSize, lci.dwCallerIDOffset), "7001");
  EXPECT_EQ(Field(b, lci.dwCallerIDNameSize, lci.dwCallerIDNameOffset), "PT-Parked");
  EXPECT_EQ(Field(b, lci.dwCalledIDSize, lci.dwCalledIDOffset), "2000");
  EXPECT_EQ(Field(b, lci.dwCalledIDNameSize, lci.dwCalledIDNameOffset), "PT-Park");
  EXPECT_EQ(Field(b, lci.dwRedirectingIDNameSize, lci.dwRedirectingIDNameOffset), "42");
  EXPECT_EQ(lci.dwBearerMode, 2u);
  EXPECT_EQ(lci.dwReason, LINECALLREASON_PARKED);
  // The call ID packs both halves of the global handle: the first is shifted left by 22 bits and
  // the second fills the low bits, so {1, 7} gives 4194304 + 7 = 4194311.
  EXPECT_EQ(lci.dwCallID, (1u << 22) | 7u);
}

// The displayable address joins number, name, Unicode name and partition with colons. A line that
// asks always gets the three colons in these rows, but the parts between them are filled only for
// a connected call with a called party.
TEST(DisplayableAddress, TheConnectedCallsCalledPartyWhenTheLineAsks) {
  const struct {
    const char* name;
    DWORD state;
    bool lineAsks;
    bool known;
    const char* expected;  // null: no displayable address
  } rows[] = {
      {"connected, line asks", 8, true, true, "1000:Front Desk:Fr\xc3\xb6nt:PT-In"},
      {"connected, line does not ask", 8, false, true, nullptr},
      {"ringing, line asks", 4, true, true, ":::"},
      {"connected, no called party", 8, true, false, ":::"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CTspCallInfo info;
    IncomingCallFirstCalledHere(info);
    if (row.known) {
      info.SetCtiCalledPartyName("Front Desk");
      info.SetCtiCalledPartyNameUnicode(u"Fr\u00f6nt");
      info.SetCtiCalledPartyPartition("PT-In");
    } else {
      info.SetCtiUnmodifiedCalledParty("");
    }
    CallInfoUpdateContext c = ContextAtB0(row.state);
    // The line's wish is needed twice: here, when the text is built and its change reported, and
    // again as the display argument when the record is read.
    c.calledPartyDisplay = row.lineAsks;
    const DWORD states = info.UpdateLineCallInfo(c).callInfoStates;
    // An address of bare colons holds nothing to show, so it raises no display bit although it is
    // still written to the record.
    EXPECT_EQ((states & LINECALLINFOSTATE_DISPLAY) != 0, row.expected != nullptr && row.expected[0] != ':');
    const std::vector<uint8_t> b = ReadLineCallInfo(info, row.lineAsks);
    const LINECALLINFO& lci = LciOf(b);
    if (row.expected == nullptr) {
      EXPECT_EQ(lci.dwDisplayableAddressSize, 0u);
      continue;
    }
    // The text as UTF-16: the Unicode name's ö is one unit.
    std::u16string expected;
    for (const char* p = row.expected; *p != 0; ++p) {
      // The lead byte 0xC3 covers U+00C0 to U+00FF in UTF-8. For ö the next byte is 0xB6; its low
      // six bits are 0x36, and with 0xC0 they give 0xF6. The extra step of p skips that second
      // byte.
      if (static_cast<unsigned char>(*p) == 0xc3) {
        expected.push_back(char16_t(0xC0 | (static_cast<unsigned char>(p[1]) & 0x3F)));
        ++p;
      } else {
        expected.push_back(char16_t(*p));
      }
    }
    // The size is in bytes and includes the terminator: ":::" takes (3 + 1) * 2 = 8, and the full
    // text of 27 units takes 56. This is an ASSERT because the copy below relies on that length.
    ASSERT_EQ(lci.dwDisplayableAddressSize, (expected.size() + 1) * 2);
    std::u16string got(expected.size(), u'\0');
    std::memcpy(got.data(), b.data() + lci.dwDisplayableAddressOffset, got.size() * 2);
    EXPECT_EQ(got, expected);
  }
}

TEST(PartyInfoEventInfo, AChangedPartyKeepsThePartitionItCameWith) {
  CTspCallInfo info;
  IncomingCallFirstCalledHere(info);
  info.SetCtiCalledPartyPartition("PT-Desk");
  auto event = std::make_unique<CtiPartyInfoChangedData>();
  event->bCallingPartyChanged = 1;
  std::strcpy(event->parties.dnInfo[0].partyString, "PT-Caller");
  // Slot 1 is filled although only the calling party is flagged as changed, to show that the flag
  // decides and not the presence of a value.
  std::strcpy(event->parties.dnInfo[1].partyString, "PT-Ignored");
  info.Update(*event);
  EXPECT_STREQ(info.GetCtiCallingPartyPartition(), "PT-Caller");
  EXPECT_STREQ(info.GetCtiCalledPartyPartition(), "PT-Desk") << "the called party did not change";
}

}  // namespace
