// What the CTI call events carry beyond the parties' numbers and names.
#include <cstdio>
#include <cstring>

#include "provider/calls/CTspCallInfo.h"
#include "provider/cti/session/events/CallEventObjects.h"
#include "provider/cti/session/events/NewCallEventObjects.h"
#include "provider/cti/session/events/EventCopyHelpers.h"
#include "provider/cti/session/events/ProviderEventObjects.h"

namespace {
// Takes the contents of CTI call events into a call's CTI-side information. The Update overloads,
// one per event type, pass shared party data to TakeFullPartyBlock, TakeTwoParties or
// TakeCtiPartyBlock and add what is particular to their event. Hunt list data is derived from the
// calling and called party already stored, so those must be set first. SetCallingPartySide
// compares the caller with the line's stored identity, so SetLineIdentity has to come before the
// events that use it. Park status has no fields of its own here and travels in party fields.
constexpr DWORD kCalling = 1, kCalled = 2, kOthers = 4;
constexpr DWORD kHuntPilotUsage = 4;
constexpr DWORD kParkReason = 10;

// Copies at most N - 1 units and fills the rest with zeros, so the result is terminated and no
// tail of a longer earlier text remains. With N = 4, "abcdef" becomes "abc" and a terminator; a
// null source empties the field.
template <size_t N>
void SetWideText(char16_t (&dst)[N], const char16_t* src) {
  size_t i = 0;
  for (; src != nullptr && i + 1 < N && src[i] != 0; ++i) dst[i] = src[i];
  for (; i < N; ++i) dst[i] = 0;
}

bool Empty(const char* text) { return text == nullptr || text[0] == 0; }

// Texts compared within their fields, a missing text as empty.
bool SameText(const char* a, const char* b, size_t n) {
  return std::strncmp(a != nullptr ? a : "", b != nullptr ? b : "", n) == 0;
}
bool SameWide(const char16_t* a, const char16_t* b, size_t n) {
  static const char16_t kEmpty[1] = {};
  if (a == nullptr) a = kEmpty;
  if (b == nullptr) b = kEmpty;
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}
}  // namespace

// Stores who the line is, for SetCallingPartySide to compare callers with. A side worked out
// earlier is not worked out again when the identity changes. Missing texts are stored as empty.
void CTspCallInfo::SetLineIdentity(const char* dn, const char* name, const char16_t* nameUnicode,
                                   const char* partition) {
  Touch();
  CopyCString(m_LineDN, dn != nullptr ? dn : "");
  CopyCString(m_LineName, name != nullptr ? name : "");
  SetWideText(m_LineNameUnicode, nameUnicode);
  CopyCString(m_LinePartition, partition != nullptr ? partition : "");
}

// Sets the side to 1 when the caller is this line and to 2 otherwise. Number, name, partition and
// Unicode name must all match, so another appearance of the same number under a different name
// counts as 2.
void CTspCallInfo::SetCallingPartySide(const char* number, const char* name, const char* partition,
                                       const char16_t* nameUnicode, DWORD patternUsage, const char* huntMemberDN,
                                       const char* huntMemberPartition) {
  Touch();
  if (patternUsage == kHuntPilotUsage && !Empty(huntMemberDN)) {
    number = huntMemberDN;
    partition = huntMemberPartition;
  }
  const bool self = SameText(number, m_LineDN, sizeof m_LineDN) && SameText(name, m_LineName, sizeof m_LineName) &&
                    SameText(partition, m_LinePartition, sizeof m_LinePartition) &&
                    SameWide(nameUnicode, m_LineNameUnicode, kPartyNameSize);
  m_CallingPartySide = self ? 1 : 2;
}

// Splits hunt calls into pilot and member. The pilot is not a parameter: it is read from the
// calling and called party and their partitions as stored at this moment, so call this after those
// are up to date.
void CTspCallInfo::SetCtiHuntListData(DWORD callingUsage, const char* callingMemberDN,
                                      const char* callingMemberPartition, DWORD calledUsage,
                                      const char* calledMemberDN, const char* calledMemberPartition) {
  Touch();
  const auto text = [](const char* t) { return t != nullptr ? t : ""; };
  m_CtiCallingPartyPatternUsage = callingUsage;
  m_CtiCalledPartyPatternUsage = calledUsage;
  const bool callingPilot = callingUsage == kHuntPilotUsage;
  // With usage 4 and a stored calling party 8000 the pilot becomes 8000. Any other usage clears
  // it, so no pilot of an earlier event lingers.
  CopyCString(m_CtiCallingPartyHuntPilotDN, callingPilot ? CtiCallingParty : "");
  CopyCString(m_CtiCallingPartyHuntPilotPartition, callingPilot ? m_CtiCallingPartyPartition : "");
  CopyCString(m_CtiCallingPartyHuntMemberDN, text(callingMemberDN));
  // A partition without a member number would name nobody, so it is cleared along with the number.
  CopyCString(m_CtiCallingPartyHuntMemberPartition, Empty(callingMemberDN) ? "" : text(callingMemberPartition));
  const bool calledPilot = calledUsage == kHuntPilotUsage;
  CopyCString(m_CtiCalledPartyHuntPilotDN, calledPilot ? CtiCalledParty : "");
  CopyCString(m_CtiCalledPartyHuntPilotPartition, calledPilot ? m_CtiCalledPartyPartition : "");
  CopyCString(m_CtiCalledPartyHuntMemberDN, text(calledMemberDN));
  CopyCString(m_CtiCalledPartyHuntMemberPartition, Empty(calledMemberDN) ? "" : text(calledMemberPartition));
}

// Replaces all four parties. Numbers and names come from names, the rest from the block, whose
// arrays are indexed 0 calling, 1 called, 2 original called and 3 last redirecting.
void CTspCallInfo::TakeFullPartyBlock(const CtiPartyNames& names, const CtiPartyBlock& p) {
  Touch();
  SetCtiCallingParty(names.CallingParty);
  SetCtiCallingPartyName(names.CallingPartyName);
  SetCtiCalledParty(names.CalledParty);
  SetCtiCalledPartyName(names.CalledPartyName);
  SetCtiOriginalCalledParty(names.OriginalCalledParty);
  SetCtiOriginalCalledPartyName(names.OriginalCalledPartyName);
  SetCtiLastRedirectingParty(names.LastRedirectingParty);
  SetCtiLastRedirectingPartyName(names.LastRedirectingPartyName);
  SetCtiUnmodifiedCallingParty(p.unmodified[0]);
  SetCtiUnmodifiedCalledParty(p.unmodified[1]);
  SetCtiUnmodifiedOriginalCalledParty(p.unmodified[2]);
  SetCtiCallingPartyPartition(p.dnInfo[0].partyString);
  SetCtiCalledPartyPartition(p.dnInfo[1].partyString);
  SetCtiOriginalCalledPartyPartition(p.dnInfo[2].partyString);
  SetCtiLRPPartition(p.dnInfo[3].partyString);
  // This also takes the fourth unmodified number, the last redirecting party's, which is why only
  // three are set above.
  TakeCtiPartyBlock(p, kCalling | kCalled | kOthers);
}

// Serves events that carry just a calling and a called party as separate fields instead of a
// CtiPartyBlock. The original called and last redirecting parties are not written and keep their
// values. The presentation array holds number then name, calling party first.
template <class Event>
void CTspCallInfo::TakeTwoParties(const Event& e) {
  Touch();
  SetCtiCallingParty(e.CallingParty);
  SetCtiCallingPartyName(e.CallingPartyName);
  SetCtiCalledParty(e.CalledParty);
  SetCtiCalledPartyName(e.CalledPartyName);
  SetCtiUnmodifiedCallingParty(e.UnmodifiedCallingParty);
  SetCtiUnmodifiedCalledParty(e.UnmodifiedCalledParty);
  SetCtiCallingPartyPI(e.presentation[0]);
  SetCtiCallingPartyNamePI(e.presentation[1]);
  SetCtiCalledPartyPI(e.presentation[2]);
  SetCtiCalledPartyNamePI(e.presentation[3]);
  SetCtiCallingPartyNameUnicode(e.unicodeCallingPartyName);
  SetCtiCalledPartyNameUnicode(e.unicodeCalledPartyName);
  SetCtiCallingPartyNameLocale(e.UnicodeCallingPartyLocale);
  SetCtiCalledPartyNameLocale(e.UnicodeCalledPartyLocale);
  SetCtiCallingPartyPartition(e.callingPartyDNInfo.partyString);
  SetCtiCalledPartyPartition(e.calledPartyDNInfo.partyString);
  SetCtiCallingPartyDNSIPInfo(e.callingPartyDNInfo.sip);
  SetCtiCalledPartyDNSIPInfo(e.calledPartyDNInfo.sip);
  SetCtiCallingPartyNumberType(e.callingPartyDNInfo.dwNumberType);
  SetCtiCalledPartyNumberType(e.calledPartyDNInfo.dwNumberType);
}

// Takes the Unicode names, locales, SIP data, number types and presentation of the parties chosen
// in which, a sum of kCalling, kCalled and kOthers. A value of 3 takes calling and called and
// leaves the other two alone. Plain numbers, names and partitions are not taken here; callers
// store those themselves. In the presentation array party i has its number at 2i and its name at
// 2i + 1, so the last redirecting party, 3, uses 6 and 7.
void CTspCallInfo::TakeCtiPartyBlock(const CtiPartyBlock& p, DWORD which) {
  Touch();
  if ((which & kCalling) != 0) {
    SetCtiCallingPartyNameUnicode(p.unicodeNames[0]);
    SetCtiCallingPartyNameLocale(p.locales[0]);
    SetCtiCallingPartyDNSIPInfo(p.dnInfo[0].sip);
    SetCtiCallingPartyNumberType(p.dnInfo[0].dwNumberType);
    SetCtiCallingPartyPI(p.presentation[0]);
    SetCtiCallingPartyNamePI(p.presentation[1]);
  }
  if ((which & kCalled) != 0) {
    SetCtiCalledPartyNameUnicode(p.unicodeNames[1]);
    SetCtiCalledPartyNameLocale(p.locales[1]);
    SetCtiCalledPartyDNSIPInfo(p.dnInfo[1].sip);
    SetCtiCalledPartyNumberType(p.dnInfo[1].dwNumberType);
    SetCtiCalledPartyPI(p.presentation[2]);
    SetCtiCalledPartyNamePI(p.presentation[3]);
  }
  if ((which & kOthers) != 0) {
    SetCtiOriginalCalledPartyNameUnicode(p.unicodeNames[2]);
    SetCtiOriginalCalledPartyNameLocale(p.locales[2]);
    SetCTIOriginalCalledPartyDNSIPInfo(p.dnInfo[2].sip);
    SetCtiOriginalCalledPartyNumberType(p.dnInfo[2].dwNumberType);
    SetCtiOriginalCalledPartyPI(p.presentation[4]);
    CtiOriginalCalledPartyNamePI = p.presentation[5];
    SetCtiLastRedirectingPartyNameUnicode(p.unicodeNames[3]);
    SetCtiLastRedirectingPartyNameLocale(p.locales[3]);
    SetCTILastRedirectingPartyDNSIPInfo(p.dnInfo[3].sip);
    SetCtiLastRedirectingPartyNumberType(p.dnInfo[3].dwNumberType);
    SetCtiLastRedirectingPartyPI(p.presentation[6]);
    CtiLastRedirectingPartyNamePI = p.presentation[7];
    // The only unmodified number taken here; TakeFullPartyBlock sets the other three itself.
    SetCtiUnmodifiedLastRedirectingParty(p.unmodified[3]);
  }
}

// The part shared by new and existing calls. It does not store the offer's plain numbers, names or
// partitions, and the hunt data below reads the stored ones, so they have to be in place before
// this runs.
void CTspCallInfo::Update(const CtiCallOfferData& offer) {
  Touch();
  TakeCtiPartyBlock(offer.parties, kCalling | kCalled | kOthers);
  // A new call's event has no called hunt member: its fields stay empty there.
  SetCtiHuntListData(offer.hunt.cgpnPatternUsage, offer.hunt.cgpnHuntMemberDN, offer.hunt.cgpnHuntMemberPartition,
                     offer.hunt.cdpnPatternUsage, offer.hunt.cdpnHuntMemberDN, offer.hunt.cdpnHuntMemberPartition);
  // The caller is judged by the event's own values, not by the stored ones.
  SetCallingPartySide(offer.CallingParty, offer.CallingPartyName, offer.parties.dnInfo[0].partyString,
                      offer.parties.unicodeNames[0], offer.hunt.cgpnPatternUsage, offer.hunt.cgpnHuntMemberDN,
                      offer.hunt.cgpnHuntMemberPartition);
  m_FarEndEndpointType = offer.dwEndpointType;
  SetCallingPartyIpAddr(offer.dwCallingPartyIpAddr);
  SetCtiFarEndIPv6Address(offer.IPv6Address);
  SetCtiFarEndIPAddressingMode(offer.dwIPv6AddressingMode);
  SetCtiUniqueCallRefID(offer.UniqueCallRefID);
}

void CTspCallInfo::Update(const CtiNewCallEventData& event) {
  Touch();
  // The cast picks the overload for the shared part; without it this method would call itself
  // without end.
  Update(static_cast<const CtiCallOfferData&>(event));
  // The low two bits say which side of an intercom call this is.
  m_CallAttributeType = event.dwCallAttributeType & 0x3;
  // The whole value is kept beside the side: 0x7 gives side 3 here and a mask of 0x7.
  m_CtiCallAttributeBitMask = event.dwCallAttributeType;
  SetCtiGlobalizedCallingPartyNumber(event.GlobalizedCallingParty);
}

// Takes the shared part through the same cast as for a new call, then adds the security status.
// The intercom side and the attribute mask are left as they were.
void CTspCallInfo::Update(const CtiExistingCallEventData& event) {
  Touch();
  Update(static_cast<const CtiCallOfferData&>(event));
  SetCtiCallSecurityStatus(event.dwOverallCallSecurityStatus);
  SetCtiGlobalizedCallingPartyNumber(event.globalizedCallingPartyNumber);
}

void CTspCallInfo::Update(const CtiPartyInfoChangedData& event) {
  Touch();
  // Any nonzero flag counts as changed. With only the calling flag set which is 1, so the called
  // party keeps its data; with neither set it is 0 and the block is skipped. The original called
  // and last redirecting parties are never chosen.
  const DWORD which = (event.bCallingPartyChanged != 0 ? kCalling : 0) | (event.bCalledPartyChanged != 0 ? kCalled : 0);
  TakeCtiPartyBlock(event.parties, which);
  // A changed party comes with its partition: it is not left empty.
  if ((which & kCalling) != 0) SetCtiCallingPartyPartition(event.parties.dnInfo[0].partyString);
  if ((which & kCalled) != 0) SetCtiCalledPartyPartition(event.parties.dnInfo[1].partyString);
  m_FarEndEndpointType = event.dwEndpointType;
  // Worked out even when the calling party is not flagged as changed. The event's hunt fields
  // serve only this comparison; the stored hunt data stays as it is.
  SetCallingPartySide(event.CallingParty, event.CallingPartyName, event.parties.dnInfo[0].partyString,
                      event.parties.unicodeNames[0], event.hunt.cgpnPatternUsage, event.hunt.cgpnHuntMemberDN,
                      event.hunt.cgpnHuntMemberPartition);
  SetCtiGlobalizedCallingPartyNumber(event.globalizedCallingPartyNumber);
  m_CtiCallAttributeBitMask = event.CallAttributeType;
}

void CTspCallInfo::Update(const CtiCallEventDataOf<CtiSecurityStatusFields>& event) {
  Touch();
  SetCtiCallSecurityStatus(event.dwOverallCallSecurityStatus);
}

// Builds a complete attribute record first and passes it on in one call, with the type inside it
// for SetCTICallAttributeInfo to use.
void CTspCallInfo::Update(const CtiCallEventDataOf<CtiCallAttributeFields>& event) {
  Touch();
  CallAttributeInfo info;
  info.AttType = event.dwCallAttributeType;
  // Read no further than the event's own fields.
  CopyCString(info.DeviceName, sizeof info.DeviceName, event.DeviceName, sizeof event.DeviceName);
  CopyCString(info.DN, sizeof info.DN, event.Address, sizeof event.Address);
  CopyCString(info.Partition, sizeof info.Partition, event.Partition, sizeof event.Partition);
  info.transID = event.TransactionID;
  info.ToneDir = event.ToneDir;
  SetCTICallAttributeInfo(info);
}

// With keepParties the reason, the party data, the security status and the hunt data stay as they
// were. The endpoint type, calling side, number types and globalized calling number are taken from
// the event in both cases.
void CTspCallInfo::Update(const CtiCallStateEventData& event, bool keepParties) {
  Touch();
  const CtiPartyBlock& p = event.parties;
  if (!keepParties) {
    SetCtiCallReason(event.dwCallReason);
    TakeFullPartyBlock(event, p);
    SetCtiCallSecurityStatus(event.dwOverallCallSecurityStatus);
    // Has to follow TakeFullPartyBlock, since the pilots are read from the calling and called
    // party it has just stored.
    SetCtiHuntListData(event.hunt.cgpnPatternUsage, event.hunt.cgpnHuntMemberDN, event.hunt.cgpnHuntMemberPartition,
                       event.hunt.cdpnPatternUsage, event.hunt.cdpnHuntMemberDN, event.hunt.cdpnHuntMemberPartition);
  }
  m_FarEndEndpointType = event.dwEndpointType;
  SetCallingPartySide(event.CallingParty, event.CallingPartyName, p.dnInfo[0].partyString, p.unicodeNames[0],
                      event.hunt.cgpnPatternUsage, event.hunt.cgpnHuntMemberDN, event.hunt.cgpnHuntMemberPartition);
  // Needed for the keepParties case; otherwise the party block has already set the same four
  // values.
  SetCtiCallingPartyNumberType(p.dnInfo[0].dwNumberType);
  SetCtiCalledPartyNumberType(p.dnInfo[1].dwNumberType);
  SetCtiOriginalCalledPartyNumberType(p.dnInfo[2].dwNumberType);
  SetCtiLastRedirectingPartyNumberType(p.dnInfo[3].dwNumberType);
  SetCtiGlobalizedCallingPartyNumber(event.globalizedCallingPartyNumber);
}

// The reason, the number types and the unique call reference are taken for every such event, the
// parties only when the called party is not the conference bridge. The name is matched with regard
// to case.
void CTspCallInfo::Update(const CtiGlobalCallHandleChangedData& event) {
  Touch();
  SetCtiCallReason(event.dwCallReason);
  const CtiPartyBlock& p = event.parties;
  // The server names the conference bridge as the called party of a call
  // that became a conference: the parties it had stay.
  if (std::strncmp(event.calledPartyName, "Conference", sizeof event.calledPartyName) != 0) {
    // The event names its fields differently from CtiPartyNames, so the texts are copied into one
    // to go through the same path as a call state event.
    CtiPartyNames names;
    CopyCString(names.CallingParty, event.callingParty);
    CopyCString(names.CallingPartyName, event.callingPartyName);
    CopyCString(names.CalledParty, event.calledParty);
    CopyCString(names.CalledPartyName, event.calledPartyName);
    CopyCString(names.OriginalCalledParty, event.originalCalledParty);
    CopyCString(names.OriginalCalledPartyName, event.originalCalledPartyName);
    CopyCString(names.LastRedirectingParty, event.lastRedirectingParty);
    CopyCString(names.LastRedirectingPartyName, event.lastRedirectingPartyName);
    TakeFullPartyBlock(names, p);
  }
  // Outside the condition on purpose of the bridge case, where the party block was not taken and
  // these would otherwise keep their old values.
  SetCtiCallingPartyNumberType(p.dnInfo[0].dwNumberType);
  SetCtiCalledPartyNumberType(p.dnInfo[1].dwNumberType);
  SetCtiOriginalCalledPartyNumberType(p.dnInfo[2].dwNumberType);
  SetCtiLastRedirectingPartyNumberType(p.dnInfo[3].dwNumberType);
  SetCtiUniqueCallRefID(event.UniqueCallRefID);
}

// Updates the reason and the two parties; everything else about the call stays. The overload below
// does the same for the other size of the event, which is a type of its own.
void CTspCallInfo::Update(const CtiPrivacyLikeData<49>& event) {
  SetCtiCallReason(event.dwCallReason);
  TakeTwoParties(event);
}

void CTspCallInfo::Update(const CtiPrivacyLikeData<100>& event) {
  SetCtiCallReason(event.dwCallReason);
  TakeTwoParties(event);
}

// Origin and reason are set to fixed values, as they are not read from the event. Only the calling
// and called party are replaced.
void CTspCallInfo::Update(const CtiCallPickupAlertData& event) {
  Touch();
  SetCtiGlobalCallHandle(event.GlobalCallHandle);
  SetCtiCallOrigin(1);
  SetCtiCallReason(1);
  // One row per party pairs the event's data with the setters for that side, so both go through
  // the same loop. The setters must stand in the order of the members: several share a signature,
  // so a swapped pair would compile and store, say, a name as a number.
  const struct {
    const CtiPickupAlertParty& from;
    void (CTspCallInfo::*number)(const char*);
    void (CTspCallInfo::*name)(const char*);
    void (CTspCallInfo::*unmodified)(const char*);
    void (CTspCallInfo::*pi)(DWORD);
    void (CTspCallInfo::*namePi)(DWORD);
    void (CTspCallInfo::*unicode)(const char16_t*);
    void (CTspCallInfo::*locale)(DWORD);
    void (CTspCallInfo::*partition)(const char*);
    void (CTspCallInfo::*numberType)(DWORD);
  } parties[] = {
      {event.calling, &CTspCallInfo::SetCtiCallingParty, &CTspCallInfo::SetCtiCallingPartyName,
       &CTspCallInfo::SetCtiUnmodifiedCallingParty, &CTspCallInfo::SetCtiCallingPartyPI,
       &CTspCallInfo::SetCtiCallingPartyNamePI, &CTspCallInfo::SetCtiCallingPartyNameUnicode,
       &CTspCallInfo::SetCtiCallingPartyNameLocale, &CTspCallInfo::SetCtiCallingPartyPartition,
       &CTspCallInfo::SetCtiCallingPartyNumberType},
      {event.called, &CTspCallInfo::SetCtiCalledParty, &CTspCallInfo::SetCtiCalledPartyName,
       &CTspCallInfo::SetCtiUnmodifiedCalledParty, &CTspCallInfo::SetCtiCalledPartyPI,
       &CTspCallInfo::SetCtiCalledPartyNamePI, &CTspCallInfo::SetCtiCalledPartyNameUnicode,
       &CTspCallInfo::SetCtiCalledPartyNameLocale, &CTspCallInfo::SetCtiCalledPartyPartition,
       &CTspCallInfo::SetCtiCalledPartyNumberType},
  };
  for (const auto& party : parties) {
    (this->*party.number)(party.from.Party);
    (this->*party.name)(party.from.PartyName);
    (this->*party.unmodified)(party.from.UnmodifiedParty);
    (this->*party.pi)(party.from.bPartyPi);
    (this->*party.namePi)(party.from.bPartyNamePi);
    (this->*party.unicode)(party.from.unicodePartyName);
    (this->*party.locale)(party.from.UnicodePartyLocale);
    (this->*party.partition)(party.from.dnInfo.partyString);
    (this->*party.numberType)(party.from.dnInfo.dwNumberType);
  }
  // Usage 0 with empty member texts keeps the hunt member out of it, so the alerting caller's own
  // number is compared.
  SetCallingPartySide(event.calling.Party, event.calling.PartyName, event.calling.dnInfo.partyString,
                      event.calling.unicodePartyName, 0, "", "");
}

// Carries park data in fields meant for parties: the slot is the unmodified calling number and its
// partition the called name, the parked party is the unmodified called number and its partition
// the calling name. The transaction goes into the last redirecting name and the status into the
// bearer mode. Code that reads these fields has to know the call is a park report, stored here
// with reason kParkReason.
void CTspCallInfo::UpdateParkStatus(const CtiGlobalCallHandle& globalCallHandle, DWORD transactionId,
                                    const char* parkSlot, const char* parkSlotPartition, const char* parkedParty,
                                    const char* parkedPartyPartition, DWORD parkStatus) {
  Touch();
  SetCtiGlobalCallHandle(globalCallHandle);
  // The largest 32-bit value, 4294967295, takes ten digits and a terminator, so 16 is enough.
  char transaction[16];
  std::snprintf(transaction, sizeof transaction, "%u", transactionId);
  SetCtiLastRedirectingPartyName(transaction);
  SetCtiUnmodifiedCallingParty(parkSlot);
  SetCtiCalledPartyName(parkSlotPartition);
  SetCtiUnmodifiedCalledParty(parkedParty);
  SetCtiCallingPartyName(parkedPartyPartition);
  SetCtiCallReason(kParkReason);
  SetCtiBearerMode(parkStatus);
}
