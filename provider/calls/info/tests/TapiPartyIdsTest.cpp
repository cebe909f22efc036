// The TAPI party ids: what each derivation stores, the flags, and the change
// bits it reports.
#include "provider/calls/info/TapiPartyIds.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"

namespace halvo::calls {
namespace {

// Gives the unmodified and the shown number the same text; a test that needs them to differ
// overwrites number afterwards. The presentation fields keep their defaults, which leave number
// and name visible.
CtiPartyView Party(std::string_view number, std::string_view name) {
  CtiPartyView p;
  p.unmodified = number;
  p.number = number;
  p.name = name;
  return p;
}

TEST(TapiText, StoresAtMostTheFieldLessOneAndReportsChanges) {
  char field[5] = {'x', 'x', 'x', 'x', 'x'};  // unterminated before the first store
  EXPECT_TRUE(StoreText(field, "123456789"));
  EXPECT_EQ(TextOf(field), "1234");
  EXPECT_EQ(field[4], '\0');
  EXPECT_FALSE(StoreText(field, "1234"));
  EXPECT_FALSE(StoreText(field, "12345"));  // the same once cut
  // The view is five characters long, but the text ends at its embedded null. field[3] held '4'
  // before, so the zero found there shows that neither the old tail nor the 'c' behind the null
  // survives.
  EXPECT_TRUE(StoreText(field, std::string_view("ab\0cd", 5)));
  EXPECT_EQ(TextOf(field), "ab");
  EXPECT_EQ(field[3], '\0');
}

TEST(TapiText, ALongCalledNumberIsCutToItsField) {
  TapiPartyIds ids;
  LINECALLINFO info{};
  const std::string longNumber(300, '7');
  // The 300 digits are longer than the field, so both the id and the modified number must end up
  // one short of kTapiNumberSize, leaving room for the terminator.
  EXPECT_EQ(ids.SetCalledId(info, Party(longNumber, ""), longNumber), LINECALLINFOSTATE_CALLEDID);
  EXPECT_EQ(TextOf(ids.calledId), std::string(kTapiNumberSize - 1, '7'));
  EXPECT_EQ(TextOf(ids.modifiedCalledParty).size(), kTapiNumberSize - 1);
}

TEST(CallerId, BlockedEmptiesTheTextsWithoutAChangeBit) {
  TapiPartyIds ids;
  LINECALLINFO info{};
  EXPECT_EQ(ids.SetCallerId(info, Party("1000", "Alice"), false), LINECALLINFOSTATE_CALLERID);
  EXPECT_EQ(info.dwCallerIDFlags, LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME);
  CtiPartyView hidden = Party("1000", "Alice");
  hidden.pi = 0;
  hidden.namePi = 0;
  // The stored texts go from "1000" and "Alice" to empty, yet no bit is returned; the blocked
  // flag, which replaces the address and name flags, is what tells of it.
  EXPECT_EQ(ids.SetCallerId(info, hidden, false), 0u);
  EXPECT_EQ(TextOf(ids.callerId), "");
  EXPECT_EQ(TextOf(ids.callerIdName), "");
  EXPECT_EQ(info.dwCallerIDFlags, LINECALLPARTYID_BLOCKED);
}

TEST(CallerId, FlagsForEachPresentation) {
  struct Case {
    DWORD pi, namePi;
    std::string_view number, name;
    DWORD flags;
  };
  // A pi of 0 hides the number and a namePi of 0 the name. Blocked needs both hidden; with one
  // hidden, the flag of the other stands alone. Two visible but empty texts give unknown instead.
  const Case cases[] = {
      {1, 1, "", "", LINECALLPARTYID_UNKNOWN},
      {1, 1, "5", "", LINECALLPARTYID_ADDRESS},
      {1, 1, "", "N", LINECALLPARTYID_NAME},
      {0, 1, "5", "N", LINECALLPARTYID_NAME},
      {1, 0, "5", "N", LINECALLPARTYID_ADDRESS},
      {0, 0, "5", "N", LINECALLPARTYID_BLOCKED},
  };
  for (const Case& c : cases) {
    // Fresh ids and info for each case keep flags and texts of the row before out of the result.
    TapiPartyIds ids;
    LINECALLINFO info{};
    CtiPartyView p = Party(c.number, c.name);
    p.pi = c.pi;
    p.namePi = c.namePi;
    ids.SetCallerId(info, p, false);
    EXPECT_EQ(info.dwCallerIDFlags, c.flags) << c.pi << c.namePi << c.number << c.name;
  }
}

TEST(CallerId, ExternalPartyShowsTheTransformedNumberAndKeepsTheOldId) {
  TapiPartyIds ids;
  LINECALLINFO info{};
  ids.SetCallerId(info, Party("2000", ""), false);
  CtiPartyView external = Party("2000", "");
  external.number = "+4930123";
  // callerId reads "2000" before and after this call, so the reported change comes from
  // externalCallerId, which takes the transformed number.
  EXPECT_EQ(ids.SetCallerId(info, external, true), LINECALLINFOSTATE_CALLERID);
  EXPECT_EQ(TextOf(ids.externalCallerId), "+4930123");
  EXPECT_EQ(TextOf(ids.callerId), "2000");
}

TEST(CallerId, AHuntMemberStandsForThePilot) {
  TapiPartyIds ids;
  LINECALLINFO info{};
  CtiPartyView p = Party("8000", "");
  // With this pattern usage and a member number present, "1001" becomes the caller id in place of
  // the party's own "8000", and the pilot is kept in a field of its own.
  p.patternUsage = 4;
  p.huntMemberDN = "1001";
  p.huntPilotDN = "8000";
  ids.SetCallerId(info, p, false);
  EXPECT_EQ(TextOf(ids.callerId), "1001");
  EXPECT_EQ(TextOf(ids.callingHuntPilotDN), "8000");
}

TEST(ConnectedId, ParkNumberNamesLoseTheirBracketsOnly) {
  TapiPartyIds ids;
  LINECALLINFO info{};
  // All four brackets go, while the space between them stays: "(55) a(b)" becomes "55 ab". The
  // second name has no "Park Number:" in it and keeps its brackets.
  EXPECT_EQ(ids.SetConnectedId(info, Party("55", "Park Number:(55) a(b)"), false), LINECALLINFOSTATE_CONNECTEDID);
  EXPECT_EQ(TextOf(ids.connectedIdName), "Park Number:55 ab");
  ids.SetConnectedId(info, Party("55", "Bob (desk)"), false);
  EXPECT_EQ(TextOf(ids.connectedIdName), "Bob (desk)");
}

TEST(ConnectedId, RestrictedHidesTheIdButKeepsTheInternalCopy) {
  TapiPartyIds ids;
  LINECALLINFO info{};
  CtiPartyView p = Party("3000", "Carol");
  p.pi = 0;
  p.namePi = 0;
  EXPECT_EQ(ids.SetConnectedId(info, p, false), 0u);  // hiding is told by the flags
  EXPECT_EQ(TextOf(ids.connectedId), "");
  EXPECT_EQ(TextOf(ids.internalConnectedId), "3000");
  EXPECT_EQ(TextOf(ids.internalConnectedIdName), "Carol");
  EXPECT_EQ(info.dwConnectedIDFlags, LINECALLPARTYID_BLOCKED);
}

TEST(ConnectedId, LeavingTheFarEndClearsOnceWithOneBit) {
  TapiPartyIds ids;
  LINECALLINFO info{};
  ids.SetConnectedId(info, Party("3000", "Carol"), false);
  // Id and name are both emptied, but they share one bit. The second clear finds nothing left to
  // change and returns 0.
  EXPECT_EQ(ids.ClearConnectedId(info), LINECALLINFOSTATE_CONNECTEDID);
  EXPECT_EQ(info.dwConnectedIDFlags, LINECALLPARTYID_UNKNOWN);
  EXPECT_EQ(ids.ClearConnectedId(info), 0u);
}

TEST(ConnectedId, ChoiceOfTheFarEnd) {
  struct Case {
    DWORD state;
    bool parent;
    std::string_view calling, callingName, called, calledName;
    ConnectedSide side;
    std::string_view trace;
  };
  // The line is "1000" named "Line". A conference parent in state 21 compares numbers only. In
  // state 8, a side matching both number and name is the line, so the other side is chosen, even
  // in the fourth row where both numbers are "1000". When neither side matches on both, the
  // calling number alone decides: "2000" gives Calling, "1000" gives Called. State 21 without a
  // parent ends in that same fallback.
  const Case cases[] = {
      {21, true, "2000", "", "1000", "", ConnectedSide::Calling, "SetTapiConnectedID - 1"},
      {21, true, "1000", "", "2000", "", ConnectedSide::Called, "SetTapiConnectedID - 2"},
      {8, false, "2000", "B", "1000", "Line", ConnectedSide::Calling, "SetTapiConnectedID - 3-1"},
      {8, false, "1000", "Line", "1000", "X", ConnectedSide::Called, "SetTapiConnectedID - 3-2"},
      {8, false, "2000", "B", "1000", "X", ConnectedSide::Calling, "SetTapiConnectedID - 5"},
      {8, false, "1000", "A", "2000", "B", ConnectedSide::Called, "SetTapiConnectedID - 6"},
      {21, false, "2000", "", "1000", "", ConnectedSide::Calling, "SetTapiConnectedID - 5"},
  };
  for (const Case& c : cases) {
    ConnectedContext context;
    context.ctiCallState = c.state;
    context.validConferenceParent = c.parent;
    context.lineDN = "1000";
    context.lineName = "Line";
    context.callingForCompare = c.calling;
    context.callingName = c.callingName;
    context.calledForCompare = c.called;
    context.calledName = c.calledName;
    const ConnectedChoice choice = ChooseConnectedParty(context);
    EXPECT_EQ(choice.side, c.side) << c.trace;
    // The trace tells apart branches that agree on the side: 1, 3-1 and 5 all choose Calling.
    EXPECT_EQ(std::string_view(choice.trace), c.trace);
  }
}

TEST(Redirection, PresentationAppliesToRedirectionNotRedirecting) {
  TapiPartyIds ids;
  LINECALLINFO info{};
  CtiPartyView called = Party("4000", "Dan");
  called.pi = 0;
  // Only the number is hidden, so the name "Dan" is still stored, which accounts for the change
  // bit and for the name flag standing alone.
  EXPECT_EQ(ids.SetRedirectionId(info, called), LINECALLINFOSTATE_REDIRECTIONID);
  EXPECT_EQ(TextOf(ids.redirectionId), "");
  EXPECT_EQ(info.dwRedirectionIDFlags, LINECALLPARTYID_NAME);
  CtiPartyView last = Party("5000", "Eve");
  last.pi = 0;
  // The same pi of 0 has no effect here: "5000" is stored and the address flag is set.
  EXPECT_EQ(ids.SetRedirectingId(info, last), LINECALLINFOSTATE_REDIRECTINGID);
  EXPECT_EQ(TextOf(ids.redirectingId), "5000");
  EXPECT_EQ(info.dwRedirectingIDFlags, LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME);
}

}  // namespace
}  // namespace halvo::calls
