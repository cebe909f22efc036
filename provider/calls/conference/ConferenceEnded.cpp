// The end of a conference set-up for a call the server lists as gone idle:
// what becomes of the IDLE the line held back for it.
#include <cstring>

#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/conference/ConferenceEvent.h"
#include "provider/calls/conference/ConferenceHandlers.h"
#include "provider/calls/conference/ConferenceLine.h"
#include "provider/cti/session/events/EventObjectBase.h"
#include "provider/cti/wire/WireText.h"
#include "provider/trace/OVQScope.h"

namespace halvo::conference {

namespace {

using halvo::wire::TerminatedText;

constexpr unsigned kDetailed = halvo::trace::kLevelDetailed;
constexpr int kCategory = 1;

}  // namespace

void CallConferenceEndedEvent(IConferenceLine& line, CQuenfelTSPCall& call, const CtiCallConferenceEndedEventData& event) {
  OVQScope scope(kCategory, "CQuenfelTSPCall::CallConferenceEndedEvent() CallLegId:[0x%08X]",
                 call.GetCtiCallHandle().callLegId);
  call.SetJoinTargetLine(nullptr);
  const CtiConferencePartyInfo& requestor = event.requestor;
  const bool hunt = TerminatedText(event.requestorHuntMemberDN)[0] != 0;
  const char* dn = hunt ? TerminatedText(event.requestorHuntMemberDN) : TerminatedText(requestor.number);
  const char* partition = hunt ? TerminatedText(event.requestorHuntMemberPartition) : TerminatedText(requestor.dnInfo.partyString);
  if (!SameDeviceName(TerminatedText(requestor.deviceName), line.DeviceName())) {
    scope.Trace(kDetailed, "controller device name does not match");
    return;
  }
  if (std::strcmp(dn, line.Dirn()) == 0 && std::strcmp(TerminatedText(requestor.name), line.DisplayName()) == 0 &&
      std::strcmp(partition, line.Partition()) == 0 &&
      SameText16(requestor.unicodeName, line.DisplayNameUnicode(), 100)) {
    call.SetIdleProcessingState(3);
    return;
  }
  // Another line of the device completed the conference. Copies of the call
  // on that line are not made here: the call is treated as having no
  // monitored controller line.
  const DWORD state = call.GetIdleProcessingState();
  scope.Trace(kDetailed, "m_idleProcessingState = %d", int(state));
  if (state == 1) {
    scope.Trace(kDetailed, "controller line is not monitored");
    scope.Trace(kDetailed, "Idle the call");
    const CtiCallStateEventData& saved = call.GetSavedCallStateEvent();
    call.CallStateEvent(saved.dwState, saved.dwCause, saved.dwCallReason, saved.bRemoteInUse != 0,
                        saved.dwCallSelectStatus, saved.bPrivacy != 0, false, false);
    call.UpdateTspCallInfo();
    return;
  }
  if (state == 4) {
    scope.Trace(kDetailed, "Tsp_process_idle: wait for IDLE event to handle");
    return;
  }
  scope.Trace(kDetailed, "set m_idleProcessingState to Tsp_process_idle");
  call.SetIdleProcessingState(4);
}

}  // namespace halvo::conference
