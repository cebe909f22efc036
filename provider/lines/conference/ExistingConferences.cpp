// Conferences the server describes in its snapshot of a line's existing
// calls: the conference call and its members are built as the line would
// have seen them grow, each announced to TAPI with its state and its place
// in the conference.
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/tapi/LineStates.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/calls/CallStateTables.h"
#include "provider/calls/conference/ConferenceParties.h"
#include "provider/cti/session/events/NewCallEventObjects.h"
#include "provider/cti/wire/WireText.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/LineTrace.h"
#include "provider/lines/conference/LineConferenceSupport.h"

namespace {

using halvo::wire::TerminatedText;

using halvo::calls::kCtiConferenced;
using halvo::calls::kCtiOnhold;
using halvo::calls::kCtiOnHoldPendingConference;
using halvo::calls::kReasonConference;
using halvo::lines::conference::kOriginConferenceParent;

constexpr DWORD kOriginConsultOutbound = 6;
constexpr DWORD kOriginConferenceMember = 99;
constexpr DWORD kRoleController = 1;
constexpr DWORD kRoleParticipant = 2;

bool SameHandle(const CtiCallHandle& a, const CtiCallHandle& b) {
  return a.vormelId == b.vormelId && a.callLegId == b.callLegId;
}

// Takes the call's lock itself, so callers need not hold it. Where the snapshot's state is applied
// through CallStateEvent, the flag is raised before it and lowered after UpdateTspCallInfo, so
// both run with it set.
void SetExistingFlag(CQuenfelTSPCall& call, bool on) {
  std::lock_guard<std::recursive_mutex> lock(call.Lock());
  call.GetTspCallInfo().SetUpdatingFromExistingCall(on);
}

// A state the conference work sets, with cause 0 and the status values given.
void TakeState(CQuenfelTSPCall& call, DWORD ctiState, bool remoteInUse, DWORD selectStatus, bool privacy) {
  // One lock spans all five values, so a thread that takes the same lock cannot see the new state
  // with the old cause or status. The mutex is recursive, so a setter that locks again on this
  // thread does not deadlock.
  std::lock_guard<std::recursive_mutex> lock(call.Lock());
  call.SetCtiCallState(ctiState);
  call.SetCause(0);
  call.SetRemoteInUse(remoteInUse);
  call.SetCallSelectStatus(selectStatus);
  call.SetCallPrivacyStatus(privacy);
}

// A participant's conference number and partition: its hunt member's when
// the server names one.
const char* DnOf(const CtiParticipantRecord& p) {
  const char* huntMember = TerminatedText(p.participantHuntMemberDN);
  return huntMember[0] ? huntMember : TerminatedText(p.ParticipantNumber);
}
const char* PartitionOf(const CtiParticipantRecord& p) {
  // Tests the hunt member's number, not its partition, just as DnOf does, so number and partition
  // come from the same source. A hunt member with an empty partition therefore yields an empty
  // text, not the participant's own partition.
  return TerminatedText(p.participantHuntMemberDN)[0] ? TerminatedText(p.participantHuntMemberPartition)
                                                      : TerminatedText(p.ParticipantDNInfo.partyString);
}

}  // namespace

// The participant that is the line itself: the last whose call handle is the event's.
const CtiParticipantRecord* CQuenfelTSPLine::ExistingSelf(const CtiExistingCallEventData& e, size_t count) const {
  const CtiParticipantRecord* mine = nullptr;
  for (size_t i = 0; i < count; ++i) {
    // No break on a match: if records 0 and 2 both carry the handle, record 2 is returned. Without
    // a match the result is null, which the caller must allow for.
    if (SameHandle(e.OtherParticipants[i].ParticipantCallHandle, e.CallHandle)) mine = &e.OtherParticipants[i];
  }
  return mine;
}

// Number and display name must match in both forms. With huntForm the number is the hunt member's
// where there is one, and the partition must match too; without it the participant's own number is
// used and the partition is ignored.
bool CQuenfelTSPLine::IsControllerLine(const CtiParticipantRecord& controller, bool huntForm) const {
  const char* dn = huntForm ? DnOf(controller) : TerminatedText(controller.ParticipantNumber);
  const bool samePartition = !huntForm || std::strcmp(PartitionOf(controller), GetPartition()) == 0;
  return std::strcmp(dn, GetDirn()) == 0 && samePartition &&
         std::strcmp(TerminatedText(controller.ParticipantName), GetLineDisplayName()) == 0;
}

// True means the event is dealt with, which includes a failed allocation that has started closing
// the line; false leaves the call to be rebuilt as an ordinary one. Three shapes are taken, tested
// in order: more than two participants, a held first call with none listed, and the consult call
// of a set-up.
bool CQuenfelTSPLine::ExistingConferenceEvent(const CtiExistingCallEventData& e, DWORD cause, DWORD selectStatus) {
  OVQScope scope("CQuenfelTSPLine::ExistingConferenceEvent()", kCategoryGeneral);
  // The count comes from the wire: never more than the array holds.
  const size_t count = std::min<size_t>(e.dwOtherParticipantCount, kParticipantSlots);
  const bool remoteInUse = e.bRemoteInUse != 0;
  const bool privacy = e.bPrivacy != 0;
  const DWORD mediaMode = ConferenceMediaMode();
  // A call of the line's list; none: the line closes and the event ends.
  auto newCall = [&](const char* failure) {
    std::shared_ptr<CQuenfelTSPCall> call = m_CallList->GetNewCall();
    if (call == nullptr) {
      scope.Error("%s", failure);
      InitiateLineClose();
    }
    return call;
  };
  // Exactly two participants do not count as a conference here; ExistingTwoPartyConference marks
  // that case on the one call it is given.
  if (count > 2) {
    // The line sees the conference as a whole: its leg is the conference call's.
    std::shared_ptr<CQuenfelTSPCall> parent = newCall("Unable to allocate conference controller call. Closing line.");
    if (parent == nullptr) return true;
    parent->SetCallPresentable(e.CallPresentable == 1);
    parent->SetFeaturePriority(e.FeaturePriority);
    parent->SetLocalConferenceBridgeId(TerminatedText(e.LocalConferenceBridgeId));
    parent->SetLocalConferenceBridgeName(TerminatedText(e.LocalConferenceBridgeName));
    parent->SetCtiCallOrigin(kOriginConferenceParent);
    parent->SetCtiCallHandle(e.CallHandle);
    parent->SetConfParentFlag(true);
    parent->SetCtiGlobalCallHandle(e.GlobalCallHandle);
    parent->SetTapiCallID(e.GlobalCallHandle);
    parent->SetAdvanceAdhocConferenceEnabled(e.AdvanceAdhocConferenceEnabled != 0);
    parent->SetCtiCallSecurityStatus(e.dwOverallCallSecurityStatus);
    FireNewCall(*parent);
    FireExistingCallNotice(*parent);
    SetExistingFlag(*parent, true);
    // A held conference is taken as on hold pending conference and the line as its controller,
    // without comparing the controller record. In other states CallStateEvent applies the
    // snapshot's state and the role follows from the comparison.
    if (e.dwState == kCtiOnhold) {
      TakeState(*parent, kCtiOnHoldPendingConference, remoteInUse, selectStatus, privacy);
      parent->FireCallState(LINECALLSTATE_ONHOLDPENDCONF, 0, mediaMode);
      SetConferenceControllerState(kRoleController);
      parent->SetConferenceParticipantType(kRoleController);
    } else {
      scope.Trace(kLevelDetailed, "This is a ExistingCallEvent for a Conference");
      parent->CallStateEvent(e.dwState, cause, e.dwCallReason, remoteInUse, selectStatus, privacy, true, false);
      const DWORD role = IsControllerLine(e.ControllerParticipant, false) ? kRoleController : kRoleParticipant;
      SetConferenceControllerState(role);
      parent->SetConferenceParticipantType(role);
    }
    parent->UpdateTspCallInfo();
    SetExistingFlag(*parent, false);
    const CtiParticipantRecord* mine = ExistingSelf(e, count);
    // Without a record for the line itself the own bridge id is empty, no calling party is set,
    // and each participant becomes a member. The pointer refers into the event, which outlives the
    // loop.
    const char* ownBridgeId = mine ? TerminatedText(mine->BridgeParticipantID) : "";
    for (size_t i = 0; i < count; ++i) {
      const CtiParticipantRecord& other = e.OtherParticipants[i];
      // Compares addresses, so just the one record chosen as the line's own is skipped. With count
      // 4 and the line at index 1, members are built for 0, 2 and 3.
      if (&other == mine) continue;
      std::shared_ptr<CQuenfelTSPCall> member = newCall("Unable to allocate conference member call. Closing line.");
      if (member == nullptr) return true;
      member->SetCallPresentable(e.CallPresentable == 1);
      member->SetFeaturePriority(e.FeaturePriority);
      member->SetCtiCallOrigin(kOriginConferenceMember);
      member->SetConfParentCall(parent.get());
      parent->AddConfMemberCall(member.get());
      member->SetCtiGlobalCallHandle(e.GlobalCallHandle);
      member->SetTapiCallID(e.GlobalCallHandle);
      FireNewCall(*member);
      scope.Trace(kLevelDetailed, "Setting the New Conf Member Call to Conferenced");
      TakeState(*member, kCtiConferenced, false, 0, false);
      // The conferenced state names the parent by its HTAPICALL, which is why the parent is
      // announced before its members.
      member->FireCallState_Conferenced(parent->GetHtCall(), 0);
      // The reset comes before the participant handle, parties and bridge ids are filled in, so it
      // cannot undo them.
      CQuenfelTSPCall::ResetCallMemberVars(*member);
      // RemoveFromConference later sends this handle to say which participant is to leave.
      member->SetConfParticipantCallHandle(other.ParticipantCallHandle);
      {
        std::lock_guard<std::recursive_mutex> lock(member->Lock());
        halvo::conference::SetCalledFull(*member, halvo::conference::MakeParty(other));
        if (mine) halvo::conference::SetCallingFull(*member, halvo::conference::MakeParty(*mine));
        member->SetCtiRemoteBridgeParticipantID(TerminatedText(other.BridgeParticipantID));
        member->SetCtiOwnBridgeParticipantID(ownBridgeId);
      }
      member->UpdateTspCallInfo();
      FireExistingCallNotice(*member);
    }
    return true;
  }
  // One event yields two calls here: orig, which takes the offer and becomes the first member, and
  // parent, which gets the event's CTI handle and the on-hold-pending state.
  if (e.dwCallReason == kReasonConference && e.dwState == kCtiOnhold && count == 0 && !e.bCallSetupByRollover) {
    // A controller holding its first call while it sets up a conference.
    std::shared_ptr<CQuenfelTSPCall> orig = newCall("Unable to allocate orig call. Closing line.");
    if (orig == nullptr) return true;
    FireNewCall(*orig);
    TakeExistingOffer(*orig, e);
    std::shared_ptr<CQuenfelTSPCall> parent = newCall("Unable to allocate conference parent call. Closing line.");
    if (parent == nullptr) return true;
    parent->SetLocalConferenceBridgeId(TerminatedText(e.LocalConferenceBridgeId));
    parent->SetLocalConferenceBridgeName(TerminatedText(e.LocalConferenceBridgeName));
    // This handle is what the consult call's event names as its HeldCallHandle, which is how the
    // branch below finds the parent.
    parent->SetCtiCallHandle(e.CallHandle);
    FireNewCall(*parent);
    parent->SetCtiCallOrigin(kOriginConferenceParent);
    parent->SetConfParentFlag(true);
    CQuenfelTSPCall::ResetCallMemberVars(*orig);
    SetConferenceControllerState(kRoleController);
    parent->SetConferenceParticipantType(kRoleController);
    parent->SetAdvanceAdhocConferenceEnabled(e.AdvanceAdhocConferenceEnabled != 0);
    parent->AddConfMemberCall(orig.get());
    orig->SetConfParentCall(parent.get());
    parent->SetCtiGlobalCallHandle(e.GlobalCallHandle);
    parent->SetTapiCallID(e.GlobalCallHandle);
    TakeState(*parent, kCtiOnHoldPendingConference, remoteInUse, selectStatus, privacy);
    parent->FireCallState(LINECALLSTATE_ONHOLDPENDCONF, 0, mediaMode);
    parent->UpdateTspCallInfo();
    TakeState(*orig, kCtiConferenced, false, 0, false);
    orig->FireCallState_Conferenced(parent->GetHtCall(), mediaMode);
    orig->UpdateTspCallInfo();
    FireExistingCallNotice(*parent);
    FireExistingCallNotice(*orig);
    return true;
  }
  if (e.dwOrigin == kOriginConsultOutbound && !e.bCallSetupByRollover) {
    // The consult call of a set-up: it belongs to the conference call that holds the first call.
    std::shared_ptr<CQuenfelTSPCall> parent;
    // Both parts of the handle must match and the call must be a conference parent. The held leg's
    // event therefore has to be processed before the consult call's; in the other order no parent
    // is found.
    for (const std::shared_ptr<CQuenfelTSPCall>& c : m_CallList->GetCalls()) {
      if (c && c->IsConfParent() && SameHandle(c->GetCtiCallHandle(), e.HeldCallHandle)) {
        parent = c;
        break;
      }
    }
    if (parent == nullptr) {
      // Without it the call is still the line's: it is rebuilt as an ordinary call.
      scope.Error("conference parent of consult call 0x%08X not found; CtiCallOrigin_Conference_OutBound may be wrong",
                  e.CallHandle.callLegId);
      // Nothing has been allocated or announced at this point, so the ordinary path starts from an
      // unchanged call list.
      return false;
    }
    std::shared_ptr<CQuenfelTSPCall> consult = newCall("Unable to allocate consult call. Closing line.");
    if (consult == nullptr) return true;
    TakeExistingOffer(*consult, e);
    FireNewCall(*consult);
    consult->SetConfParentCall(parent.get());
    parent->AddConfMemberCall(consult.get());
    parent->SetAdvanceAdhocConferenceEnabled(e.AdvanceAdhocConferenceEnabled != 0);
    consult->SetRemoteInUse(remoteInUse);
    consult->SetCallSelectStatus(selectStatus);
    consult->SetCallPrivacyStatus(privacy);
    SetExistingFlag(*consult, true);
    consult->CallStateEvent(e.dwState, 0, e.dwCallReason, remoteInUse, selectStatus, privacy, true, false);
    consult->UpdateTspCallInfo();
    SetExistingFlag(*consult, false);
    FireExistingCallNotice(*consult);
    return true;
  }
  return false;
}

// Adds conference details to a call that is already built: the two-party flag, the line's role,
// the far party and both bridge ids. It allocates no calls, and leaves the given one untouched
// unless the reason is conference and exactly two participants are listed.
void CQuenfelTSPLine::ExistingTwoPartyConference(CQuenfelTSPCall& call, const CtiExistingCallEventData& e) {
  const size_t count = std::min<size_t>(e.dwOtherParticipantCount, kParticipantSlots);
  if (e.dwCallReason != kReasonConference || count != 2) return;
  call.SetMemberOf2PartyConfFlag(true);
  const DWORD role = IsControllerLine(e.ControllerParticipant, true) ? kRoleController : kRoleParticipant;
  SetConferenceControllerState(role);
  call.SetConferenceParticipantType(role);
  const CtiParticipantRecord& p0 = e.OtherParticipants[0];
  const CtiParticipantRecord& p1 = e.OtherParticipants[1];
  // The far party is the one the call's caller is not.
  const bool callerIsP0 = std::strcmp(TerminatedText(e.CallingParty), DnOf(p0)) == 0 &&
                          std::strcmp(TerminatedText(e.parties.dnInfo[0].partyString), PartitionOf(p0)) == 0 &&
                          std::strcmp(TerminatedText(e.CallingPartyName), TerminatedText(p0.ParticipantName)) == 0;
  // Decided apart from callerIsP0, because the line may be the caller or the called side. If the
  // caller is p1 and the line p0, the called party is p0, the own bridge id p0's and the remote
  // one p1's. A line that does not match p0 is taken to be p1.
  const bool lineIsP0 = std::strcmp(GetDirn(), TerminatedText(p0.ParticipantNumber)) == 0 &&
                        std::strcmp(GetLineDisplayName(), TerminatedText(p0.ParticipantName)) == 0;
  {
    std::lock_guard<std::recursive_mutex> lock(call.Lock());
    halvo::conference::SetCalledFull(call, halvo::conference::MakeParty(callerIsP0 ? p1 : p0));
    call.SetCtiOwnBridgeParticipantID(TerminatedText((lineIsP0 ? p0 : p1).BridgeParticipantID));
    call.SetCtiRemoteBridgeParticipantID(TerminatedText((lineIsP0 ? p1 : p0).BridgeParticipantID));
  }
}
