// The conference-state event: the values derived once, the dispatch on what
// changed, and the bookkeeping that follows an added party (participant call
// handles, bridge participant ids, participant type).
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/ICallLine.h"
#include "provider/calls/conference/ConferenceBuilder.h"
#include "provider/calls/conference/ConferenceHandlers.h"
#include "provider/calls/conference/ConferenceLine.h"
#include "provider/calls/conference/detail/FieldCompare.h"
#include "provider/cti/wire/WireText.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceShorthands.h"

namespace halvo::conference {

namespace {

using halvo::wire::TerminatedText;

using halvo::trace::shorthands::kDetailed;
using halvo::trace::shorthands::kCategory;

using detail::SameHandle;

// The parent the bookkeeping works on: the event call when it is a consult
// call or a parent, else its parent.
std::shared_ptr<CQuenfelTSPCall> BookkeepingParent(CQuenfelTSPCall& eventCall) {
  // The event call must be owned by a shared_ptr for shared_from_this to work. The result is null
  // when an ordinary call has no parent, which the callers check for.
  if (eventCall.IsConferenceConsultCall() || eventCall.IsConfParent()) return eventCall.shared_from_this();
  return eventCall.GetConfParentCall();
}
}  // namespace

DWORD NormalisedParticipantType(DWORD type) { return type <= 2 ? type : 0; }

// The view keeps a reference to the event, and its parties point at records inside it, so the
// event must outlive the view and everything that holds one of its parties.
ConferenceEventView::ConferenceEventView(const CtiCallConferenceStateChangedEventData& e)
    : event(e),
      changed(MakeParty(e.ChangedParticipant)),
      controllerOfRecord(MakeParty(e.ControllerParticipant)),
      remoteInUse(e.bRemoteInUse != 0),
      advanceAdhoc(e.AdvanceAdhocConferenceEnabled != 0),
      reason(e.dwCallReason) {
  // The counts come from the wire: never more than the arrays hold.
  const size_t count = std::min<size_t>(e.dwOtherParticipantCount, kParticipantSlots);
  others.reserve(count);
  for (size_t i = 0; i < count; ++i) others.push_back(MakeParty(e.OtherParticipants[i]));
  const size_t idle = std::min<size_t>(e.dwIdleCallHandleCount, kIdleCallHandleSlots);
  consultHandles.assign(e.IdleCallHandles, e.IdleCallHandles + idle);
  // Device name and unmodified number are both required. A requestor with only one of them is
  // passed over entirely, so the controller and its device name are always taken from the same
  // participant of the event.
  const bool requestorNamed =
      TerminatedText(e.RequestorDeviceName)[0] != 0 && TerminatedText(e.RequestorParticipant.ParticipantUnmodifiedNumber)[0] != 0;
  if (requestorNamed) {
    controller = MakeParty(e.RequestorParticipant);
    controllerDeviceName = TerminatedText(e.RequestorDeviceName);
  } else {
    controller = controllerOfRecord;
    controllerDeviceName = TerminatedText(e.ControllerDeviceName);
  }
}

// Letter case is ignored and null counts as empty, so two missing names are the same name.
bool SameDeviceName(const char* a, const char* b) { return strcasecmp(a ? a : "", b ? b : "") == 0; }

// At most one call is marked for each handle, the first in the line's order. The flag is only set
// here, never cleared, and a handle without a call on this line is traced and skipped, since the
// consult call may be on another line.
void SetConferenceConsultCallFlag(IConferenceLine& line, const std::vector<CtiCallHandle>& handles) {
  OVQScope scope(kCategory, "SetConferenceConsultCallFlag()");
  const auto calls = line.Calls();
  for (size_t i = 0; i < handles.size(); ++i) {
    scope.Trace(kDetailed, "Check consult call on local line i=%d", int(i));
    bool found = false;
    for (const auto& c : calls) {
      if (c && SameHandle(c->GetCtiCallHandle(), handles[i])) {
        c->SetConferenceConsultCallFlag(true);
        scope.Trace(kDetailed, "CallLegId:[0x%08X] - This call is a consult call on line [%s]", handles[i].callLegId,
                    line.Dirn());
        found = true;
        break;
      }
    }
    if (!found) scope.Trace(kDetailed, "can not find consult call, the line may not be monitored");
  }
}

// Gives each live member the call handle of the participant it stands for, matched by number,
// partition and name. UpdateBridgeParticipantID later finds members by this stored handle, so it
// depends on this step having run.
void UpdateConferenceCallHandles(IConferenceLine& line, CQuenfelTSPCall& eventCall, const ConferenceEventView& v) {
  OVQScope scope(kCategory, "UpdateConferenceCallHandles()");
  std::shared_ptr<CQuenfelTSPCall> parent = BookkeepingParent(eventCall);
  if (!parent || !CQuenfelTSPCall::checkSignature(parent.get())) {
    scope.Trace(kDetailed, "Conference parent call is not valid call ");
    return;
  }
  auto members = LiveMembers(*parent);
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    CQuenfelTSPCall& m = **it;
    if (StandsFor(m, v.changed, line)) {
      // The changed participant goes first: a member that stands for it is not compared with the
      // others, whose handles could otherwise replace this one.
      m.SetConfParticipantCallHandle(v.changed.record->ParticipantCallHandle);
      continue;
    }
    for (const Party& other : v.others) {
      if (StandsFor(m, other, line)) m.SetConfParticipantCallHandle(other.record->ParticipantCallHandle);
    }
  }
}

void UpdateBridgeParticipantID(CQuenfelTSPCall& eventCall, const ConferenceEventView& v) {
  OVQScope scope(kCategory, "UpdateBridgeParticipantID()");
  std::shared_ptr<CQuenfelTSPCall> parent = BookkeepingParent(eventCall);
  if (!parent || !CQuenfelTSPCall::checkSignature(parent.get())) {
    scope.Trace(kDetailed, "Conference parent call is not valid call ");
    return;
  }
  // Cleared first so that no id from an earlier event survives on the parent.
  parent->SetCtiRemoteBridgeParticipantID("");
  parent->SetCtiOwnBridgeParticipantID("");
  const CtiCallHandle parentHandle = parent->GetCtiCallHandle();
  const char* own = "";
  // The parent's own id is that of the participant carrying the parent's call handle. If the
  // parent has handle A, the changed participant is B with id "2" and another participant is A
  // with id "1", then the parent's own id is "1", and the member holding handle B gets "2" as
  // remote and "1" as own. If no participant carries handle A, the own id is empty for the parent
  // and for the matched members.
  if (SameHandle(v.changed.record->ParticipantCallHandle, parentHandle)) {
    own = TerminatedText(v.changed.record->BridgeParticipantID);
  } else {
    for (const Party& other : v.others) {
      if (SameHandle(other.record->ParticipantCallHandle, parentHandle)) own = TerminatedText(other.record->BridgeParticipantID);
    }
  }
  parent->SetCtiOwnBridgeParticipantID(own);
  auto members = LiveMembers(*parent);
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    CQuenfelTSPCall& m = **it;
    // A member whose stored handle matches no participant of this event keeps the ids it had.
    const CtiCallHandle handle = m.GetConfParticipantCallHandle();
    if (SameHandle(handle, v.changed.record->ParticipantCallHandle)) {
      m.SetCtiRemoteBridgeParticipantID(TerminatedText(v.changed.record->BridgeParticipantID));
      m.SetCtiOwnBridgeParticipantID(own);
      continue;
    }
    for (const Party& other : v.others) {
      if (SameHandle(handle, other.record->ParticipantCallHandle)) {
        m.SetCtiRemoteBridgeParticipantID(TerminatedText(other.record->BridgeParticipantID));
        m.SetCtiOwnBridgeParticipantID(own);
      }
    }
  }
}

// Unlike the other two bookkeeping steps, this one tries the parent link first, even for a consult
// call, and falls back to the event call itself when there is no valid parent.
void UpdateConferenceParticipantType(CQuenfelTSPCall& eventCall, const ConferenceEventView& v) {
  OVQScope scope(kCategory, "UpdateConferenceParticipantType()");
  std::shared_ptr<CQuenfelTSPCall> target = eventCall.GetConfParentCall();
  if (!target || !CQuenfelTSPCall::checkSignature(target.get())) {
    scope.Trace(kDetailed, "Update type on Call - it might be for Two/Single PartyConferenceCall");
    target = eventCall.shared_from_this();
  }
  // Compared with the event's controller and not with view.controller, which may be the requestor
  // and would then make the wrong leg the controlling one.
  const bool controls = SameHandle(target->GetCtiCallHandle(), v.controllerOfRecord.record->ParticipantCallHandle);
  scope.Trace(kDetailed, controls ? "ConferenceParticipantType - Controller" : "ConferenceParticipantType - Participant");
  const DWORD type = controls ? 1 : 2;
  if (target->GetConferenceParticipantType() != type) target->SetConferenceParticipantType(type);
}

void CallConferenceStateChangedEvent(IConferenceLine& line, CQuenfelTSPCall& eventCall,
                                     const CtiCallConferenceStateChangedEventData& event) {
  OVQScope scope(kCategory, "CQuenfelTSPCall::CallConferenceStateChangedEvent() CallLegId:[0x%08X]",
                 eventCall.GetCtiCallHandle().callLegId);
  const ConferenceEventView view(event);
  // Stored before the dispatch, so it is updated for every kind of change, even for an event then
  // rejected as invalid.
  eventCall.SetAdvanceAdhocConferenceEnabled(view.advanceAdhoc);
  scope.Trace(kDetailed, "changed %s [%s], %d other participants, reason %d, RIU %d", view.changed.dn,
              view.changed.partition, int(view.others.size()), int(view.reason), int(view.remoteInUse));
  ConferenceBuilder builder(line, view);
  switch (event.dwPartyModified) {
    // The order matters: the handler goes first because the steps after it read the parent and
    // member links as it leaves them, and the handles must be stored before the bridge ids are
    // matched by them. A dropped or updated party gets none of these three steps from here.
    case 1:
      PartyAddedToConference(builder, eventCall);
      UpdateConferenceCallHandles(line, eventCall, view);
      UpdateBridgeParticipantID(eventCall, view);
      UpdateConferenceParticipantType(eventCall, view);
      return;
    case 2: PartyDroppedFromConference(builder, eventCall); return;
    case 3: PartyUpdatedInConference(builder, eventCall); return;
    default:
      scope.Error("dwPartyModified = %d in CallConferenceStateChangedEvent is invalid", int(event.dwPartyModified));
      return;
  }
}

}  // namespace halvo::conference
