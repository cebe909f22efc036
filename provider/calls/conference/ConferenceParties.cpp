/*
 * Answers whether a participant of a conference event, a side of a call and a line are the same
 * party, and writes the identity of a participant or of the line onto a call. A participant record
 * is first reduced to a Party, with the conference number and partition copied out, and a call to
 * a Side made only of pointers. The comparisons work on these two forms, while the setters go back
 * to the record for the fields a Party does not copy. Neither form owns its source: the event
 * record must outlive the Party, and a Side is for use before the call's information changes.
 */
#include "provider/calls/conference/ConferenceParties.h"

#include <cstring>

#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/conference/ConferenceLine.h"
#include "provider/calls/conference/detail/FieldCompare.h"
#include "provider/cti/wire/JyrCallStates.h"

namespace halvo::conference {

namespace {

// The scan stops after M characters, so a wire field that fills its array without a terminator is
// not read past its end. Longer text is cut to N - 1 characters: a 60-character number going into
// dn[49] keeps its first 48 and a terminator.
template <size_t N, size_t M>
void CopyBounded(char (&dst)[N], const char (&src)[M]) {
  const size_t n = strnlen(src, M);
  const size_t take = n < N - 1 ? n : N - 1;
  std::memcpy(dst, src, take);
  dst[take] = 0;
}

// The unmodified number, or the number when the server sent none unmodified.
const char* NumberOf(const char* unmodified, const char* number) {
  // Two nulls give an empty text, so the number of a Side is never null.
  return unmodified && unmodified[0] ? unmodified : (number ? number : "");
}

// A participant's text fields, always terminated within their room.
using detail::Same;
using detail::Text;

}  // namespace

// A null text counts as empty. Only the first `room` characters decide: with a room of 100, texts
// that first differ at index 100 are equal, and neither needs a terminator within the room.
bool SameText16(const char16_t* a, const char16_t* b, size_t room) {
  if (a == nullptr) a = u"";
  if (b == nullptr) b = u"";
  for (size_t i = 0; i < room; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

Party MakeParty(const CtiParticipantRecord& record) {
  Party party;
  party.record = &record;
  // Number and partition come from the same source. A hunt member sent without a partition leaves
  // the partition empty rather than borrowing that of the number information, which belongs to
  // another number.
  if (record.participantHuntMemberDN[0] != 0) {
    CopyBounded(party.dn, record.participantHuntMemberDN);
    CopyBounded(party.partition, record.participantHuntMemberPartition);
  } else {
    CopyBounded(party.dn, record.ParticipantUnmodifiedNumber);
    CopyBounded(party.partition, record.ParticipantDNInfo.partyString);
  }
  return party;
}

Side CallingSideOf(const CQuenfelTSPCall& call) {
  const CTspCallInfo& info = call.GetTspCallInfo();
  Side side;
  const char* hunt = info.GetCtiCallingPartyHuntMemberDN();
  side.number = hunt && hunt[0] ? hunt : NumberOf(info.GetCtiUnmodifiedCallingParty(), info.GetCtiCallingParty());
  side.name = info.GetCtiCallingPartyName();
  side.partition = info.GetCtiCallingPartyPartition();
  side.unicodeName = info.GetCtiCallingPartyNameUnicode();
  return side;
}

Side CalledSideOf(const CQuenfelTSPCall& call) {
  const CTspCallInfo& info = call.GetTspCallInfo();
  Side side;
  const char* hunt = info.GetCtiCalledPartyHuntMemberDN();
  side.number = hunt && hunt[0] ? hunt : NumberOf(info.GetCtiUnmodifiedCalledParty(), info.GetCtiCalledParty());
  side.name = info.GetCtiCalledPartyName();
  side.partition = info.GetCtiCalledPartyPartition();
  side.unicodeName = info.GetCtiCalledPartyNameUnicode();
  return side;
}

Side ConnectedPartyOf(const CQuenfelTSPCall& call, const IConferenceLine& line) {
  // By number alone: servers often leave the line's own partition out of a call's parties.
  const Side calling = CallingSideOf(call);
  if (Same(calling.number, line.Dirn())) return CalledSideOf(call);
  return calling;
}

// All four fields must match. An empty partition or name gets no special treatment here, unlike in
// StandsFor.
bool SideIsLine(const Side& side, const IConferenceLine& line) {
  return Same(side.number, line.Dirn()) && Same(side.name, line.DisplayName()) &&
         Same(side.partition, line.Partition()) && SameText16(side.unicodeName, line.DisplayNameUnicode(), 100);
}

bool SideIsParty(const Side& side, const Party& party) {
  return Same(side.number, party.dn) && Same(side.name, Text(party.record->ParticipantName)) &&
         Same(side.partition, party.partition) &&
         SameText16(side.unicodeName, party.record->unicodeParticipantName, 100);
}

bool SamePartition(const char* callSide, const char* party) {
  // A call's party without a partition is one the server did not qualify.
  return callSide == nullptr || callSide[0] == 0 || Same(callSide, party);
}

// The leniency works one way only: text missing on the call's side matches, text missing from the
// participant does not. A call connected to 2000 without a name stands for participant 2000 "Desk
// A", but one named "Desk B" does not, nor does a named call stand for a nameless participant.
bool StandsFor(const CQuenfelTSPCall& call, const Party& party, const IConferenceLine& line) {
  const Side connected = ConnectedPartyOf(call, line);
  return Same(connected.number, party.dn) && SamePartition(connected.partition, party.partition) &&
         (Same(connected.name, Text(party.record->ParticipantName)) || connected.name[0] == 0);
}

bool IsRingingParticipant(const CtiParticipantRecord& record) {
  return record.dwCallState == JyrCallState::Offering || record.dwCallState == JyrCallState::Accepted ||
         record.dwCallState == JyrCallState::Proceeding;
}

namespace {
bool HasLineNumber(const Party& party, const IConferenceLine& line) {
  return Same(party.dn, line.Dirn()) && Same(party.partition, line.Partition());
}
bool HasLineNames(const Party& party, const IConferenceLine& line) {
  return Same(Text(party.record->ParticipantName), line.DisplayName()) &&
         SameText16(party.record->unicodeParticipantName, line.DisplayNameUnicode(), 100);
}
}  // namespace

// With dnOnly the answer is given before remoteInUse is looked at, so a leg in use elsewhere still
// counts as the line itself.
bool IsTheParticipantMyself(const Party& party, const IConferenceLine& line, bool remoteInUse, bool dnOnly) {
  if (!HasLineNumber(party, line)) return false;
  if (dnOnly) return true;
  return HasLineNames(party, line) && !remoteInUse;
}

// A ringing participant passes on number and partition alone, even when its names differ from the
// line's. Remote use plays no part here.
bool HasLineIdentity(const Party& party, const IConferenceLine& line) {
  return HasLineNumber(party, line) && (HasLineNames(party, line) || IsRingingParticipant(*party.record));
}

// Takes the numbers from the record, not from party.dn, so the hunt member stays apart from the
// number. For number 3000 with hunt member 3001, the call is given 3000 and 3001 in separate
// arguments.
void SetCallingFull(CQuenfelTSPCall& call, const Party& party) {
  const CtiParticipantRecord& r = *party.record;
  call.SetCtiCallingParty(Text(r.ParticipantUnmodifiedNumber), Text(r.ParticipantNumber), Text(r.ParticipantName),
                          Text(r.ParticipantDNInfo.partyString), r.ParticipantDNInfo.dwNumberType,
                          Text(r.participantHuntMemberDN), Text(r.participantHuntMemberPartition));
  call.SetCtiCallingPartyNameUnicode(r.unicodeParticipantName);
  call.SetCTICallingPartySIPDNInfo(r.ParticipantDNInfo.sip);
  call.SetCtiCallingPartyPI(r.bParticipantNumberPi, r.bParticipantNamePi);
}

void SetCalledFull(CQuenfelTSPCall& call, const Party& party) {
  const CtiParticipantRecord& r = *party.record;
  call.SetCtiCalledParty(Text(r.ParticipantUnmodifiedNumber), Text(r.ParticipantNumber), Text(r.ParticipantName),
                         Text(r.ParticipantDNInfo.partyString), r.ParticipantDNInfo.dwNumberType,
                         Text(r.participantHuntMemberDN), Text(r.participantHuntMemberPartition), true);
  call.SetCtiCalledPartyNameUnicode(r.unicodeParticipantName);
  call.SetCTICalledPartyDNSIPInfo(r.ParticipantDNInfo.sip);
  call.SetCtiCalledPartyPI(r.bParticipantNumberPi, r.bParticipantNamePi);
}

// Passes the conference number in both number arguments and leaves the hunt member empty. For
// number 3000 with hunt member 3001, the call is given 3001 twice and 3000 not at all.
void SetCallingShort(CQuenfelTSPCall& call, const Party& party) {
  const CtiParticipantRecord& r = *party.record;
  call.SetCtiCallingParty(party.dn, party.dn, Text(r.ParticipantName), party.partition, r.ParticipantDNInfo.dwNumberType,
                          "", "");
  call.SetCtiCallingPartyNameUnicode(r.unicodeParticipantName);
  call.SetCTICallingPartySIPDNInfo(r.ParticipantDNInfo.sip);
  call.SetCtiCallingPartyPI(r.bParticipantNumberPi, r.bParticipantNamePi);
}

// A line has no number type to offer, so the one the call already holds is passed back in. Without
// hidePresentation the call's PI values stay as they were.
void SetCallingFromLine(CQuenfelTSPCall& call, const IConferenceLine& line, bool hidePresentation) {
  call.SetCtiCallingParty(line.Dirn(), line.Dirn(), line.DisplayName(), line.Partition(),
                          call.GetTspCallInfo().GetCtiCallingPartyNumberType(), "", "");
  call.SetCtiCallingPartyNameUnicode(line.DisplayNameUnicode());
  if (hidePresentation) call.SetCtiCallingPartyPI(0xFFFFFFFF, 0xFFFFFFFF);
}

void SetCalledFromLine(CQuenfelTSPCall& call, const IConferenceLine& line, bool hidePresentation) {
  call.SetCtiCalledParty(line.Dirn(), line.Dirn(), line.DisplayName(), line.Partition(),
                         call.GetTspCallInfo().GetCtiCalledPartyNumberType(), "", "", false);
  call.SetCtiCalledPartyNameUnicode(line.DisplayNameUnicode());
  if (hidePresentation) call.SetCtiCalledPartyPI(0xFFFFFFFF, 0xFFFFFFFF);
}

}  // namespace halvo::conference
