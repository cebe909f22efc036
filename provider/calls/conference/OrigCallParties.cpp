// The other side of an original call that a conference took over: its
// information went to the new conference call, so it is filled again from
// the participants, the participant that is this call's own leg and the
// conference's controller.
#include <cstring>

#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/conference/ConferenceHandlers.h"
#include "provider/calls/conference/ConferenceLine.h"
#include "provider/calls/conference/detail/FieldCompare.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceShorthands.h"

namespace halvo::conference {

namespace {

using halvo::trace::shorthands::kDetailed;
using halvo::trace::shorthands::kCategory;

using detail::Same;
using detail::SameHandle;
using detail::Text;


// Looks at v.others and not at v.changed, so a side showing the changed participant counts as
// absent and may be replaced.
bool InOthers(const Side& side, const ConferenceEventView& v) {
  for (const Party& other : v.others) {
    if (SideIsParty(side, other)) return true;
  }
  return false;
}

// The controller is someone other than the call's own participant.
bool ControllerDiffers(const Party& controller, const Party& own) {
  const CtiParticipantRecord& c = *controller.record;
  // Without a controller number there is nobody to show, so the callers fall back to another
  // participant.
  if (Text(c.ParticipantUnmodifiedNumber)[0] == 0) return false;
  // One difference is enough: the same number in another partition is already another party.
  return !Same(own.dn, Text(c.ParticipantUnmodifiedNumber)) ||
         !Same(Text(own.record->ParticipantName), Text(c.ParticipantName)) ||
         !Same(own.partition, Text(c.ParticipantDNInfo.partyString)) ||
         !SameText16(own.record->unicodeParticipantName, c.unicodeParticipantName, 100);
}

// Compares addresses, not contents, so own must refer to the entry inside the view and not to a
// copy. When own is v.changed, no entry is skipped and the first of v.others is the result; null
// when nobody else is left.
const Party* FirstOtherThan(const ConferenceEventView& v, const Party& own) {
  for (const Party& other : v.others) {
    if (&other != &own) return &other;
  }
  return nullptr;
}

// The calling side from the controller (its hunt member when it names one).
void SetCallingFromController(CQuenfelTSPCall& call, const Party& controller) {
  const CtiParticipantRecord& c = *controller.record;
  const char* hunt = Text(c.participantHuntMemberDN);
  if (hunt[0] != 0) {
    // The hunt member supplies number and partition, while the names, number type, SIP data and
    // presentation values remain the controller's.
    call.SetCtiCallingParty(hunt, hunt, Text(c.ParticipantName), Text(c.participantHuntMemberPartition),
                            c.ParticipantDNInfo.dwNumberType, "", "");
  } else {
    call.SetCtiCallingParty(Text(c.ParticipantUnmodifiedNumber), Text(c.ParticipantNumber), Text(c.ParticipantName),
                            Text(c.ParticipantDNInfo.partyString), c.ParticipantDNInfo.dwNumberType, "", "");
  }
  call.SetCtiCallingPartyNameUnicode(c.unicodeParticipantName);
  call.SetCTICallingPartySIPDNInfo(c.ParticipantDNInfo.sip);
  call.SetCtiCallingPartyPI(c.bParticipantNumberPi, c.bParticipantNamePi);
}

// The controller takes precedence over the other participants. With neither available the calling
// side keeps what it had.
void ReplaceCalling(CQuenfelTSPCall& orig, const ConferenceEventView& v, const Party& own, bool controllerDiffers) {
  if (controllerDiffers) {
    SetCallingFromController(orig, v.controllerOfRecord);
  } else if (const Party* other = FirstOtherThan(v, own)) {
    SetCallingShort(orig, *other);
  }
}

}  // namespace

// Finds the participant that is this call's own leg, sees which side of the call shows it, and
// refills the opposite side unless a listed participant is already there. Callers run it once the
// new parent exists and before the call is marked conferenced.
void PrePopulateOtherPartyInOrigCall(IConferenceLine& line, CQuenfelTSPCall& orig, const ConferenceEventView& v) {
  OVQScope scope(kCategory, "PrePopulateOtherPartyInOrigCall()");
  CtiCallHandle handle = orig.GetCtiCallHandle();
  // With both ids 0 the call has no handle of its own to match, so the leg is looked up by the
  // parent's handle.
  if (handle.vormelId == 0 && handle.callLegId == 0) {
    if (std::shared_ptr<CQuenfelTSPCall> parent = orig.GetConfParentCall()) handle = parent->GetCtiCallHandle();
  }
  scope.Trace(kDetailed, "ctiCallHandle [%d|%d]", int(handle.vormelId), int(handle.callLegId));
  const Party* own = nullptr;
  if (SameHandle(v.changed.record->ParticipantCallHandle, handle)) {
    own = &v.changed;
  } else {
    for (const Party& other : v.others) {
      if (SameHandle(other.record->ParticipantCallHandle, handle)) {
        own = &other;
        break;
      }
    }
  }
  if (own == nullptr) {
    // No participant carries the call's leg: nothing to match against.
    scope.Trace(kDetailed, "no participant carries the original call's handle");
    return;
  }
  const bool controllerDiffers = ControllerDiffers(v.controllerOfRecord, *own);
  // The calling side is tested first, so a call showing its own leg on both sides gets its called
  // side refilled.
  if (SideIsParty(CallingSideOf(orig), *own)) {
    scope.Trace(kDetailed, "cg side, check cd");
    if (InOthers(CalledSideOf(orig), v)) return;
    scope.Trace(kDetailed, "set cd");
    // For example, with others {A, B}, changed C and A as both own leg and controller, the
    // controller does not differ and B becomes the called party.
    if (controllerDiffers) {
      SetCalledFull(orig, v.controllerOfRecord);
    } else if (const Party* other = FirstOtherThan(v, *own)) {
      SetCalledFull(orig, *other);
    }
    return;
  }
  if (SideIsParty(CalledSideOf(orig), *own)) {
    scope.Trace(kDetailed, "cd, check cg");
    if (InOthers(CallingSideOf(orig), v)) return;
    scope.Trace(kDetailed, "set cg");
    ReplaceCalling(orig, v, *own, controllerDiffers);
    return;
  }
  scope.Trace(kDetailed, "special case where not cg or cd, set self as called");
  // Neither side shows the own leg, so the line itself becomes the called party. Its display names
  // are left out while the leg is in use remotely, and the number type is carried over from the
  // present called party.
  orig.SetCtiCalledParty(line.Dirn(), line.Dirn(), v.remoteInUse ? "" : line.DisplayName(), line.Partition(),
                         orig.GetTspCallInfo().GetCtiCalledPartyNumberType(), "", "", false);
  if (!v.remoteInUse) orig.SetCtiCalledPartyNameUnicode(line.DisplayNameUnicode());
  orig.SetCtiCalledPartyPI(0xFFFFFFFF, 0xFFFFFFFF);
  // The called side is settled now, so only a calling side that matches no entry in v.others still
  // needs replacing.
  if (!InOthers(CallingSideOf(orig), v)) {
    scope.Trace(kDetailed, "cg %s not an participant, replace it", CallingSideOf(orig).number);
    ReplaceCalling(orig, v, *own, controllerDiffers);
  }
}

}  // namespace halvo::conference
