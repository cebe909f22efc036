// The end of a conference set-up for a call the server lists as gone idle:
// what becomes of the IDLE the line held back for it.
#include <cstring>
#include <iterator>
#include <memory>

#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/conference/ConferenceEvent.h"
#include "provider/calls/conference/ConferenceHandlers.h"
#include "provider/calls/conference/ConferenceLine.h"
#include "provider/calls/conference/ConferenceParties.h"
#include "provider/cti/session/events/EventObjectBase.h"
#include "provider/cti/wire/WireText.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceShorthands.h"

namespace halvo::conference {

namespace {

using halvo::wire::TerminatedText;

using halvo::trace::shorthands::kDetailed;
using halvo::trace::shorthands::kCategory;

}  // namespace

std::shared_ptr<CQuenfelTSPCall> MirrorCallOnLine(IConferenceLine& target, IConferenceLine& own, CQuenfelTSPCall& call,
                                                  const MirrorHunt* hunt, const char* failure) {
  OVQScope scope(kCategory, "MirrorCallOnLine() CallLegId:[0x%08X] on line [%s]", call.GetCtiCallHandle().callLegId,
                 target.Dirn());
  std::shared_ptr<CQuenfelTSPCall> copy = target.NewCall();
  if (!copy) {
    scope.Error("%s", failure);
    return nullptr;
  }
  copy->SetCallPresentable(call.IsCallPresentable());
  copy->SetFeaturePriority(call.GetFeaturePriority());
  CQuenfelTSPCall::CopyCallMemberVar(*copy, call);
  copy->CopyCtiCallInfo(call.GetTspCallInfo());
  const CTspCallInfo& info = call.GetTspCallInfo();
  // The target line's party, in the requestor's hunt member form when it has one.
  const char* number = hunt ? hunt->number : target.Dirn();
  const char* partition = hunt ? hunt->partition : target.Partition();
  const char* huntDN = hunt ? hunt->huntDN : "";
  const char* huntPartition = hunt ? hunt->huntPartition : "";
  if (!SideIsLine(CalledSideOf(call), own)) {
    // The call's own line called out: the target line is the caller.
    copy->SetCtiCallingParty(number, number, target.DisplayName(), partition, info.GetCtiCallingPartyNumberType(),
                             huntDN, huntPartition);
    copy->SetCtiCallingPartyNameUnicode(target.DisplayNameUnicode());
  } else {
    copy->SetCtiOriginalCalledPartyInfo(target.Dirn(), target.DisplayName());
    copy->SetCtiUnmodifiedOriginalCalledParty(target.Dirn());
    copy->SetCtiCalledParty(number, number, target.DisplayName(), partition, info.GetCtiCalledPartyNumberType(), huntDN,
                            huntPartition, hunt != nullptr);
    copy->SetCtiCalledPartyNameUnicode(target.DisplayNameUnicode());
  }
  target.AnnounceNewCall(*copy);
  copy->UpdateTspCallInfo();
  // A request of the target line may have put the call into its conference:
  // the copy stands for it there now, and its IDLE must not end that conference.
  if (std::shared_ptr<CQuenfelTSPCall> parent = call.GetConfParentCall(); parent && parent->GetLine() != call.GetLine()) {
    scope.Trace(kDetailed, "the call leaves the conference of line [%s]", target.Dirn());
    EraseMember(*parent, call);
    call.SetConfParentCall(nullptr);
  }
  return copy;
}

void ReplaySavedIdle(CQuenfelTSPCall& call) {
  OVQScope scope(kCategory, "ReplaySavedIdle()");
  scope.Trace(kDetailed, "Idle the call");
  const CtiCallStateEventData& saved = call.GetSavedCallStateEvent();
  call.CallStateEvent(saved.dwState, saved.dwCause, saved.dwCallReason, saved.bRemoteInUse != 0,
                      saved.dwCallSelectStatus, saved.bPrivacy != 0, false, false);
  call.UpdateTspCallInfo();
}

void CallConferenceEndedEvent(IConferenceLine& line, CQuenfelTSPCall& call, const CtiCallConferenceEndedEventData& event) {
  OVQScope scope(kCategory, "CQuenfelTSPCall::CallConferenceEndedEvent() CallLegId:[0x%08X]",
                 call.GetCtiCallHandle().callLegId);
  call.SetJoinTargetLine({});
  const CtiConferencePartyInfo& requestor = event.requestor;
  const bool hunt = TerminatedText(event.requestorHuntMemberDN)[0] != 0;
  const char* dn = hunt ? TerminatedText(event.requestorHuntMemberDN) : TerminatedText(requestor.number);
  const char* partition = hunt ? TerminatedText(event.requestorHuntMemberPartition) : TerminatedText(requestor.dnInfo.partyString);
  if (!SameDeviceName(TerminatedText(requestor.deviceName), line.DeviceName())) {
    scope.Trace(kDetailed, "controller device name does not match");
    return;
  }
  const char* name = TerminatedText(requestor.name);
  if (std::strcmp(dn, line.Dirn()) == 0 && std::strcmp(name, line.DisplayName()) == 0 &&
      std::strcmp(partition, line.Partition()) == 0 &&
      SameText16(requestor.unicodeName, line.DisplayNameUnicode(), 100)) {
    call.SetIdleProcessingState(3);
    return;
  }
  // Another line of the device completed the conference: the line that
  // controls it, when it is open here.
  char16_t unicodeName[100] = {};
  for (size_t i = 0; i + 1 < std::size(unicodeName) && requestor.unicodeName[i] != 0; ++i) {
    unicodeName[i] = requestor.unicodeName[i];
  }
  std::shared_ptr<IConferenceLine> controller = line.DeviceLineByIdentity(dn, name, unicodeName, partition);
  const DWORD state = call.GetIdleProcessingState();
  scope.Trace(kDetailed, "m_idleProcessingState = %d", int(state));
  if (state == 1) {
    if (controller) {
      // The call lives on as the controller line's: a copy there before its IDLE here.
      const MirrorHunt requestorForm{TerminatedText(requestor.number), TerminatedText(requestor.dnInfo.partyString),
                                     TerminatedText(event.requestorHuntMemberDN),
                                     TerminatedText(event.requestorHuntMemberPartition)};
      if (!MirrorCallOnLine(*controller, line, call, hunt ? &requestorForm : nullptr,
                            "Unable to allocate consult call. Closing line.")) {
        line.CloseLine();
        return;
      }
    } else {
      scope.Trace(kDetailed, "controller line is not monitored");
    }
    ReplaySavedIdle(call);
    return;
  }
  if (state == 4) {
    scope.Trace(kDetailed, "Tsp_process_idle: wait for IDLE event to handle");
    return;
  }
  scope.Trace(kDetailed, "set m_idleProcessingState to JAL");
  call.SetIdleProcessingState(2);
  if (controller) {
    call.SetJoinTargetLine(controller->KeptByCall());
  } else {
    scope.Trace(kDetailed, "set m_idleProcessingState to Tsp_process_idle");
    call.SetIdleProcessingState(4);
  }
}

}  // namespace halvo::conference
