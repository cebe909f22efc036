// A party joined a conference: the line's calls are brought in line with the
// server's list of participants. Three or more parties: the parent is found
// or made, the original and consult calls become members and the other
// parties get member calls. Two parties: the conference is flagged as such,
// and a set-up that failed collapses into its one remaining call.
#include <cstring>

#include "platform/tapi/LineStates.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CallStateTables.h"
#include "provider/calls/ICallLine.h"
#include "provider/calls/conference/ConferenceHandlers.h"
#include "provider/calls/conference/ConferenceLine.h"
#include "provider/calls/conference/detail/FieldCompare.h"
#include "provider/calls/conference/MediaCopies.h"
#include "provider/foundation/CtiResultCodes.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceShorthands.h"

namespace halvo::conference {

using namespace halvo::calls;

namespace {
using halvo::trace::shorthands::kDetailed;
using halvo::trace::shorthands::kCategory;

using detail::SameHandle;

// A member for the changed participant unless it is the line or has one already.
bool AddChangedParticipant(ConferenceBuilder& b, CQuenfelTSPCall& parent, bool callingFromLine) {
  const ConferenceEventView& v = b.View();
  if (IsTheParticipantMyself(v.changed, b.Line(), v.remoteInUse, true)) return true;
  if (b.IsParticipantAlreadyInConfMemberCall(parent, v.changed)) return true;
  std::shared_ptr<CQuenfelTSPCall> m =
      b.CreateMember(parent, parent, v.event.globalCallHandle, "Unable to allocate new conference member call. Closing line.",
                     &v.changed);
  if (!m) return false;
  SetCalledFull(*m, v.changed);
  if (callingFromLine) SetCallingFromLine(*m, b.Line(), true);
  m->UpdateTspCallInfo();
  return true;
}

// The consult call that reached the changed participant: a member or call of
// the line still marked as consult call, preferably the one whose far party
// is that participant.
std::shared_ptr<CQuenfelTSPCall> FindConsultCall(ConferenceBuilder& b, CQuenfelTSPCall& parent) {
  std::shared_ptr<CQuenfelTSPCall> any;
  for (const auto& c : b.Line().Calls()) {
    if (!c || c->IsConfParent() || !c->IsConferenceConsultCall()) continue;
    const DWORD state = c->GetCtiCallState();
    if (state == kCtiConferenced || state == kCtiIdle) continue;
    if (StandsFor(*c, b.View().changed, b.Line())) return c;
    if (!any && c->GetConfParentCall().get() == &parent) any = c;
  }
  return any;
}

// The parent reaches CONNECTED and the consult call is taken in as a member.
void TakeInConsultCall(ConferenceBuilder& b, CQuenfelTSPCall& parent, CQuenfelTSPCall& consult) {
  OVQScope scope(kCategory, "TakeInConsultCall()");
  const ConferenceEventView& v = b.View();
  consult.SetConferenceConsultCallFlag(false);
  scope.Trace(kDetailed, "Setting the Conference Parent Call to the call state CONNECTED");
  b.GiveParentStateOf(parent, parent, kCtiConnected, consult.GetCause());
  parent.SetConferenceHoldBack(true);
  consult.SetConfParentCall(&parent);
  parent.AddConfMemberCall(&consult);
  scope.Trace(kDetailed, "Setting the Consult Call to Conferenced");
  b.MarkConferenced(consult, parent, &v.changed);
  consult.SetCtiGlobalCallHandle(v.event.globalCallHandle);
  SetCalledFull(consult, v.changed);
  consult.UpdateTspCallInfo();
}

void ThreeOrMoreParties(ConferenceBuilder& b, CQuenfelTSPCall& e) {
  OVQScope scope(kCategory, "PartyAddedToConference() %d parties", int(b.View().others.size() + 1));
  const ConferenceEventView& v = b.View();
  IConferenceLine& line = b.Line();
  e.SetMemberOf2PartyConfFlag(false);
  const bool controller = std::strcmp(line.Dirn(), v.controller.dn) == 0 &&
                          std::strcmp(line.Partition(), v.controller.partition) == 0 &&
                          SameDeviceName(line.DeviceName(), v.controllerDeviceName);
  if (controller) {
    scope.Trace(kDetailed, "myline is the controller");
    if (!line.CallLine().IsConferenceController()) line.CallLine().SetConferenceControllerState(1);
    SetConferenceConsultCallFlag(line, v.consultHandles);
  } else {
    scope.Trace(kDetailed, "myline is NOT the controller");
    line.CallLine().SetConferenceControllerState(2);
  }

  if (e.IsConfParent() && e.GetConfMemberCount() > 0 && v.reason != kReasonConference) {
    // A conference whose membership changed.
    scope.Trace(kDetailed, " Not for Conference scenario");
    if (!AddChangedParticipant(b, e, true)) return;
    if (!b.CheckOtherConferenceParticipant(e, e)) return;
    b.CleanUpConfMember(e);
    return;
  }

  std::shared_ptr<CQuenfelTSPCall> parent = e.GetConfParentCall();
  if (parent && CQuenfelTSPCall::checkSignature(parent.get()) && e.IsConferenceConsultCall()) {
    // The consult call of a set-up on this line carries the event.
    scope.Trace(kDetailed, "m_ConferenceConsultCallFlag ");
    if (std::shared_ptr<CQuenfelTSPCall> orig = CQuenfelTSPCall::GetConfOrigCall(parent.get())) {
      orig->SetMemberOf2PartyConfFlag(false);
    } else {
      scope.Error("Cannot retrieve orig call. Conference member call vector is empty.");
    }
    parent->SetMemberOf2PartyConfFlag(false);
    parent->SetAdvanceAdhocConferenceEnabled(v.advanceAdhoc);
    TakeInConsultCall(b, *parent, e);
    if (!b.CheckOtherConferenceParticipant(*parent, e)) return;
    b.CleanUpConfMember(*parent);
    return;
  }

  if (e.IsConfParent()) {
    // The parent of a set-up (or of a running conference) carries the event.
    if (std::shared_ptr<CQuenfelTSPCall> consult = FindConsultCall(b, e)) {
      scope.Trace(kDetailed, "found consult call ");
      TakeInConsultCall(b, e, *consult);
    } else {
      scope.Trace(kDetailed, "does not find consult call");
      if (!AddChangedParticipant(b, e, !v.remoteInUse)) return;
    }
    // A call of another line joined in (a join across lines) stays its own
    // line's call, which ends it there; a member of this line stands for its
    // far party.
    for (const auto& m : LiveMembers(e)) {
      if (m->GetLine() == &line.CallLine()) continue;
      scope.Trace(kDetailed, "the joined call 0x%08X is on another line", m->GetCtiCallHandle().callLegId);
      EraseMember(e, *m);
      m->SetConfParentCall(nullptr);
    }
    scope.Trace(kDetailed, "check for rest of participant");
    if (!b.CheckOtherConferenceParticipant(e, e)) return;
    b.CleanUpConfMember(e);
    if (!e.IsConferenceHoldBack()) {
      // The set-up this line controls is complete: the conference is up.
      const DWORD state = controller && e.GetCtiCallState() == kCtiOnHoldPendingConference ? kCtiConnected
                                                                                           : e.GetCtiCallState();
      b.GiveParentStateOf(e, e, state, e.GetCause());
      e.SetConferenceHoldBack(true);
    }
    return;
  }

  // A plain call turns out to be in a conference: it gets a parent.
  if (parent && CQuenfelTSPCall::checkSignature(parent.get())) {
    scope.Trace(kDetailed, "the call leaves the conference it was set up for");
    e.SetConfParentCall(nullptr);
    EraseMember(*parent, e);
  }
  // On the controller line a call of the line that reached the changed
  // participant (the held call the phone's user joined in, marked as consult
  // call above) is that participant's member: TAPI knows it already.
  std::shared_ptr<CQuenfelTSPCall> consult = controller ? FindConsultCall(b, e) : nullptr;
  if (consult.get() == &e) consult = nullptr;
  const DWORD state = e.GetCtiCallState();
  const DWORD cause = e.GetCause();
  std::shared_ptr<CQuenfelTSPCall> p = b.CreateParentFor(
      e, e.GetCtiGlobalCallHandle(), "Unable to allocate conference parent call for newly added party. Closing line.");
  if (!p) return;
  scope.Trace(kDetailed, "Setting the Conf Parent Call to the call state of the original call");
  b.GiveParentStateOf(*p, e, state, cause);
  p->SetConferenceHoldBack(true);
  PrePopulateOtherPartyInOrigCall(line, e, v);
  scope.Trace(kDetailed, "Setting the Original Call to Conferenced");
  b.MarkConferenced(e, *p);
  e.SetCtiGlobalCallHandle(v.event.globalCallHandle);
  e.UpdateTspCallInfo();
  p->UpdateTspCallInfo();
  if (consult) {
    scope.Trace(kDetailed, "Setting the Consult Call to Conferenced");
    consult->SetConferenceConsultCallFlag(false);
    consult->SetConfParentCall(p.get());
    p->AddConfMemberCall(consult.get());
    b.MarkConferenced(*consult, *p, &v.changed);
    consult->SetCtiGlobalCallHandle(v.event.globalCallHandle);
    SetCallingFromLine(*consult, line, false);
    SetCalledFull(*consult, v.changed);
    consult->UpdateTspCallInfo();
  } else if (!AddChangedParticipant(b, *p, true)) {
    return;
  }
  if (!b.CheckOtherConferenceParticipant(*p, e)) return;
  b.CleanUpConfMember(*p);
}

void TwoParties(ConferenceBuilder& b, CQuenfelTSPCall& e) {
  OVQScope scope(kCategory, "PartyAddedToConference() two parties");
  const ConferenceEventView& v = b.View();
  IConferenceLine& line = b.Line();
  const Party& other = v.others.front();
  e.SetMemberOf2PartyConfFlag(true);
  if (v.reason == kReasonConference && e.IsConfParent()) {
    scope.Trace(kDetailed, "clear calls on conference controller when unsuccesssful conference");
    if (e.GetConfMemberCount() == 2) {
      for (const auto& m : LiveMembers(e)) {
        if (StandsFor(*m, v.changed, line) || StandsFor(*m, other, line)) continue;
        scope.Trace(kDetailed, "drop the call, and erase from Vector");
        EraseMember(e, *m);
        e.SetAdvanceAdhocConferenceEnabled(v.advanceAdhoc);
        m->SetConfParentCall(nullptr);
        scope.Trace(kDetailed, "Setting the dropped call to Idle");
        b.MarkIdle(*m);
        break;
      }
    }
    std::vector<std::shared_ptr<CQuenfelTSPCall>> rest = LiveMembers(e);
    if (rest.size() == 1) CollapseInto(b, e, rest.front(), false);
    return;
  }
  if (v.reason != kReasonConference && !e.GetConfParentCall()) {
    auto isLine = [&](const Party& p) {
      return std::strcmp(p.record->ParticipantUnmodifiedNumber, line.Dirn()) == 0 &&
             std::strcmp(p.record->ParticipantName, line.DisplayName()) == 0;
    };
    if (isLine(v.changed) || isLine(other)) line.CallLine().SetConferenceControllerState(2);
    SetCallingFull(e, other);
    SetCalledFull(e, v.changed);
  }
  if (SameHandle(e.GetCtiCallHandle(), other.record->ParticipantCallHandle)) {
    e.SetCtiOwnBridgeParticipantID(other.record->BridgeParticipantID);
    e.SetCtiRemoteBridgeParticipantID(v.changed.record->BridgeParticipantID);
  } else {
    e.SetCtiOwnBridgeParticipantID(v.changed.record->BridgeParticipantID);
    e.SetCtiRemoteBridgeParticipantID(other.record->BridgeParticipantID);
  }
  e.UpdateTspCallInfo();
}

}  // namespace

void CollapseInto(ConferenceBuilder& b, CQuenfelTSPCall& parent, const std::shared_ptr<CQuenfelTSPCall>& remaining,
                  bool keepOwnBridgeIds) {
  OVQScope scope(kCategory, "CollapseInto() CallLegId:[0x%08X]", parent.GetCtiCallHandle().callLegId);
  const bool valid = remaining && CQuenfelTSPCall::checkSignature(remaining.get());
  if (valid) {
    // The requests still pending on the parent now belong to the one call left.
    remaining->TakeOutstandingRequestsOf(parent);
    remaining->SetMemberOf2PartyConfFlag(true);
    const std::string ownId = remaining->GetTspCallInfo().GetCtiOwnBridgeParticipantID();
    const std::string remoteId = remaining->GetTspCallInfo().GetCtiRemoteBridgeParticipantID();
    CQuenfelTSPCall::MoveCallInfoForConference(*remaining, parent);
    if (keepOwnBridgeIds) {
      remaining->SetCtiOwnBridgeParticipantID(ownId.c_str());
      remaining->SetCtiRemoteBridgeParticipantID(remoteId.c_str());
    }
    remaining->SetConfParentCall(nullptr);
  } else {
    scope.Error("Conference member call vector is empty or bad signature for call 0x%08X",
                parent.GetCtiCallHandle().callLegId);
    // Nothing can take the parent's requests: they end here, once.
    parent.EndOutstandingRequests();
  }
  parent.SetConfParentFlag(false);
  parent.ClearConfMemberCalls();
  const DWORD state = parent.GetCtiCallState();
  const DWORD cause = parent.GetCause();
  const DWORD reason = parent.GetReason();
  const DWORD select = parent.GetCallSelectStatus();
  const bool privacy = parent.GetCallPrivacyStatus();
  parent.GenerateDigitsComplete(kCtiErrorRequestCancelled);
  scope.Trace(kDetailed, "Setting the conf parent call to Idle");
  b.MarkIdle(parent);
  if (valid) {
    scope.Trace(kDetailed, "Setting the remaining call to the call state of the conf parent call = [0x%08X]", state);
    CQuenfelTSPCall::CopyCallAttributeInfoToConferenceParent(*remaining, parent);
    CopySRTPInfoToConferenceParent(b.Line().CallLine(), remaining.get(), &parent);
    CopyDSCPInfoToConferenceParent(b.Line().CallLine(), remaining.get(), &parent);
    remaining->CallStateEvent(state, cause, reason, b.View().remoteInUse, select, privacy, false, false);
    remaining->UpdateTspCallInfo();
  }
}

// The consult calls of a set-up that sit on other lines of the device (a
// join across lines) are mirrored on this line, which controls the
// conference: the copy is the call TAPI sees here, and the original's IDLE
// on its own line is applied (now, when the line held it back, or when it
// comes). False when this line had to close.
bool ConvertConsultCallsAcrossLines(ConferenceBuilder& b) {
  OVQScope scope(kCategory, "find calls across line and convert");
  const ConferenceEventView& v = b.View();
  IConferenceLine& line = b.Line();
  if (!SameDeviceName(line.DeviceName(), v.controllerDeviceName)) return true;
  const auto onLine = [](IConferenceLine& l, const CtiCallHandle& handle) -> std::shared_ptr<CQuenfelTSPCall> {
    for (const auto& c : l.Calls()) {
      if (c && c->GetCtiCallHandle().callLegId == handle.callLegId) return c;
    }
    return nullptr;
  };
  for (size_t i = 0; i < v.consultHandles.size(); ++i) {
    const CtiCallHandle& handle = v.consultHandles[i];
    scope.Trace(kDetailed, "check #%d CallLegId:[0x%08X] is across line ", int(i), handle.callLegId);
    if (v.remoteInUse || onLine(line, handle)) {
      scope.Trace(kDetailed, "consult call is already available on the same line");
      continue;
    }
    scope.Trace(kDetailed, "did not find on my line");
    std::shared_ptr<IConferenceLine> other = line.DeviceLineOfCall(handle);
    std::shared_ptr<CQuenfelTSPCall> joined = other ? onLine(*other, handle) : nullptr;
    if (!joined || !CQuenfelTSPCall::checkSignature(joined.get())) {
      scope.Trace(kDetailed, "can not find the call - could be Join across line");
      continue;
    }
    if (&other->CallLine() == &line.CallLine()) continue;
    scope.Trace(kDetailed, "CallLegId:[0x%08X] is across line ", handle.callLegId);
    if (!MirrorCallOnLine(line, *other, *joined, nullptr, "Unable to allocate consult call. Closing line.")) {
      line.CloseLine();
      return false;
    }
    scope.Trace(kDetailed, "Check IdleProcessFlag = %d", int(joined->GetIdleProcessingState()));
    // Only an IDLE the line really held back is applied (a call that never
    // had one keeps an empty record).
    const DWORD deferred = joined->GetIdleProcessingState();
    if ((deferred == 1 || deferred == 4) && joined->GetSavedCallStateEvent().dwState == kCtiIdle) {
      ReplaySavedIdle(*joined);
    } else {
      scope.Trace(kDetailed, "waiting for IDLE event to clear the call");
    }
    joined->SetIdleProcessingState(4);
  }
  return true;
}

void PartyAddedToConference(ConferenceBuilder& b, CQuenfelTSPCall& eventCall) {
  if (!ConvertConsultCallsAcrossLines(b)) return;
  const size_t others = b.View().others.size();
  if (others >= 2) ThreeOrMoreParties(b, eventCall);
  else if (others == 1) TwoParties(b, eventCall);
}

}  // namespace halvo::conference
