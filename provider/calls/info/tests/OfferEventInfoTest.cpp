// What the new-call and existing-call events bring into a call's
// information beyond the parties: the hunt data with its pilots, whose side
// the calling party is on, and, for a call that existed before the line
// opened, the called hunt member and the security status.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "provider/calls/CTspCallInfo.h"
#include "provider/cti/session/events/NewCallEventObjects.h"

namespace {

// This line (1000) calls the hunt pilot 8001, whose member 1001 answers.
template <class Event>
std::unique_ptr<Event> CallToAHuntPilot(CTspCallInfo& info) {
  info.SetLineIdentity("1000", "Desk", u"", "PT");
  info.SetCtiCallingParty("1000");
  info.SetCtiCallingPartyPartition("PT");
  info.SetCtiCalledParty("8001");
  info.SetCtiCalledPartyPartition("PT-Hunt");
  auto event = std::make_unique<Event>();
  std::strcpy(event->CallingParty, "1000");
  std::strcpy(event->CallingPartyName, "Desk");
  std::strcpy(event->parties.dnInfo[0].partyString, "PT");
  std::strcpy(event->CalledParty, "8001");
  std::strcpy(event->hunt.cdpnHuntMemberDN, "1001");
  std::strcpy(event->hunt.cdpnHuntMemberPartition, "PT1");
  event->hunt.cdpnPatternUsage = 4;
  return event;
}

TEST(OfferEventInfo, AnExistingCallKeepsItsHuntDataSecurityStatusAndSide) {
  CTspCallInfo info;
  auto event = CallToAHuntPilot<CtiExistingCallEventData>(info);
  event->dwOverallCallSecurityStatus = 3;
  info.Update(*event);
  EXPECT_EQ(info.GetCtiCalledPartyPatternUsage(), 4u);
  EXPECT_STREQ(info.GetCtiCalledPartyHuntPilotDN(), "8001");
  EXPECT_STREQ(info.GetCtiCalledPartyHuntPilotPartition(), "PT-Hunt");
  EXPECT_STREQ(info.GetCtiCalledPartyHuntMemberDN(), "1001");
  EXPECT_STREQ(info.GetCtiCalledPartyHuntMemberPartition(), "PT1");
  EXPECT_EQ(info.GetCtiCallSecurityStatus(), 3u);
  EXPECT_EQ(info.GetCallingPartySide(), 1u) << "the line itself is the caller";
}

TEST(OfferEventInfo, ANewCallTakesItsHuntDataButKeepsItsSecurityStatus) {
  CTspCallInfo info;
  auto event = CallToAHuntPilot<CtiNewCallEventData>(info);
  std::strcpy(event->CallingPartyName, "Someone else");
  info.Update(*event);
  EXPECT_STREQ(info.GetCtiCalledPartyHuntPilotDN(), "8001");
  EXPECT_EQ(info.GetCtiCallSecurityStatus(), 1u);
  EXPECT_EQ(info.GetCallingPartySide(), 2u) << "another name: not the line";
}

}  // namespace
