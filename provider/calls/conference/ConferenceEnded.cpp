// The end of a conference set-up for a call the server lists as gone idle:
// what becomes of the IDLE the line held back for it.
#include <cstring>

#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/conference/ConferenceEvent.h"
#include "provider/calls/conference/ConferenceHandlers.h"
#include "provider/calls/conference/ConferenceLine.h"
#include "provider/cti/session/events/EventObjectBase.h"
#include "provider/trace/OVQScope.h"

namespace halvo::conference {

namespace {
constexpr unsigned kDetailed = halvo::trace::kLevelDetailed;
constexpr int kCategory = 1;

template <size_t N>
const char* Bounded(const char (&field)[N]) {
  return strnlen(field, N) < N ? field : "";
}
}  // namespace

void CallConferenceEndedEvent(IConferenceLine& line, CQuenfelTSPCall& call, const CtiCallConferenceEndedEventData& event) {
  OVQScope scope(kCategory, "CQuenfelTSPCall::CallConferenceEndedEvent() CallLegId:[0x%08X]",
                 call.GetCtiCallHandle().callLegId);
  call.SetJoinTargetLine(nullptr);
  const CtiConferencePartyInfo& requestor = event.requestor;
  const bool hunt = Bounded(event.requestorHuntMemberDN)[0] != 0;
  const char* dn = hunt ? Bounded(event.requestorHuntMemberDN) : Bounded(requestor.number);
  const char* partition = hunt ? Bounded(event.requestorHuntMemberPartition) : Bounded(requestor.dnInfo.partyString);
  if (!SameDeviceName(Bounded(requestor.deviceName), line.DeviceName())) {
    scope.Trace(kDetailed, "controller device name does not match");
    return;
  }
  if (std::strcmp(dn, line.Dirn()) == 0 && std::strcmp(Bounded(requestor.name), line.DisplayName()) == 0 &&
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
