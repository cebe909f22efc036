// Feature events of a line's existing calls (event thread): a tone change,
// a security status change, the start and end of silent monitoring and of
// recording, new call attribute information, and a call that becomes
// presentable. Each finds its call among the line's calls first.
#include <memory>

#include "platform/tapi/LineModes.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/calls/CTspCallInfo.h"
#include "provider/cti/wire/JyrCallStates.h"
#include "provider/foundation/CallDevSpecificTypes.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

namespace {

// Call attribute records.
constexpr DWORD kAttributeMonitorSupervisor = 2;
// The type of the record that CallRecordingEndedEvent drops from the call's attribute information;
// a monitoring end drops the supervisor's type instead, so ending one leaves the other's record in
// place.
constexpr DWORD kAttributeRecording = 3;
// The set-up-conference request is pending, and pending with a security status kept.
constexpr DWORD kSetupConferencePending = 1;
// CallSecurityStatusUpdateEvent moves a call from the plain pending state to this one when it
// keeps a status, which is how the set-up's completion can tell that there is a status to apply.
constexpr DWORD kSetupConferencePendingWithSecurity = 2;
// The reason a replayed state carries when a call becomes presentable.
constexpr DWORD kPresentableReplayReason = 99;

}  // namespace

// Declares a local named call in the handler's own scope and leaves the handler itself when the
// lookup fails, so it can stand only once per function and before any use of call. The trailing
// argument is the return value: 0 in a LONG handler, nothing in a void one. The handle is
// evaluated more than once, so pass a plain name.
#define HALVO_FIND_CALL_OR_RETURN(scope, handle, ...)                           \
  std::shared_ptr<CQuenfelTSPCall> call = FindCallBySCMHandle(handle);           \
  if (call == nullptr) {                                                        \
    (scope).Error("Did not find handle 0x%08X", (handle).callLegId);            \
    return __VA_ARGS__;                                                         \
  }

// An unknown handle is traced and still answered with 0, so the result does not tell the caller
// whether a call was found.
LONG CQuenfelTSPLine::CallToneChangedEvent(const CtiCallHandle& handle, DWORD tone, DWORD featureId,
                                           DWORD codeRequired, DWORD direction) {
  OVQScope scope("CQuenfelTSPLine::CallToneChangedEvent()", kCategoryGeneral);
  HALVO_FIND_CALL_OR_RETURN(scope, handle, 0)
  call->CallToneChangedEvent(tone, featureId, codeRequired, direction);
  return 0;
}

// Applies the status at once unless a conference set-up is waiting on this call. For example,
// status 3 arriving in pending state 1 leaves the call's own status as it was and moves the state
// to 2; once the set-up is answered the state is 0 again, and a later status 2 goes straight
// through.
void CQuenfelTSPLine::CallSecurityStatusUpdateEvent(const CtiCallHandle& handle, DWORD status) {
  OVQScope scope("CQuenfelTSPLine::CallSecurityStatusUpdateEvent()", kCategoryGeneral);
  HALVO_FIND_CALL_OR_RETURN(scope, handle)
  if (call->GetSetupConferencePendingState() == kSetupConferencePending) {
    // The set-up's completion applies it, after the conference states.
    scope.Trace(kLevelDetailed, "Pending setupConferenceReq for call=0x%x", unsigned(call->GetLiveHandle()));
    call->SetSetupConferencePendingState(kSetupConferencePendingWithSecurity);
    // Kept apart from the call's current status, which goes on reading the old value; the early
    // return also skips the call information update, so nothing is published before the conference
    // states.
    call->SetDeferredSecurityStatus(status);
    return;
  }
  scope.Trace(kLevelDetailed, "CallSecurityStatusUpdateEvent for call=0x%x", unsigned(call->GetLiveHandle()));
  call->SetCtiCallSecurityStatus(status);
  call->UpdateTspCallInfo();
}

void CQuenfelTSPLine::CallMonitoringStartedEvent(const CtiCallHandle& handle) {
  OVQScope scope("CQuenfelTSPLine::CallMonitoringStartedEvent()", kCategoryGeneral);
  HALVO_FIND_CALL_OR_RETURN(scope, handle)
  FireCallDevSpecific(call->GetCtiCallHandle(), kCallDevSpecificMonitoringStarted, 0, 0);
}

// The event goes out before the supervisor record is removed, the reverse of the order at the end
// of a recording. Cause and clear type are folded into the one error code that the event carries.
void CQuenfelTSPLine::CallMonitoringEndedEvent(const CtiCallHandle& handle, DWORD cause, DWORD clearType) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPLine::CallMonitoringEndedEvent() [0x%08X]", handle.callLegId);
  HALVO_FIND_CALL_OR_RETURN(scope, handle)
  FireCallDevSpecific(call->GetCtiCallHandle(), kCallDevSpecificMonitoringEnded,
                      MapCtiCauseCodetoTspErrorCode(cause, clearType), 0);
  call->RemoveCTICallAttributeInfo(kAttributeMonitorSupervisor);
}

// The record is stored first and the call information refreshed after it, since a refresh ahead of
// the store would not include the new record.
void CQuenfelTSPLine::CallAttributeInfoEvent(const CtiCallHandle& handle, const CallAttributeInfo& info) {
  OVQScope scope("CQuenfelTSPLine::CallAttributeInfoEvent()", kCategoryGeneral);
  HALVO_FIND_CALL_OR_RETURN(scope, handle)
  scope.Trace(kLevelDetailed, "CallAttributeInfoEvent for call=0x%x", unsigned(call->GetLiveHandle()));
  call->GetTspCallInfo().SetCTICallAttributeInfo(info);
  call->UpdateTspCallInfo();
}

void CQuenfelTSPLine::CallRecordingStartedEvent(const CtiCallHandle& handle) {
  OVQScope scope("CQuenfelTSPLine::CallRecordingStartedEvent()", kCategoryGeneral);
  HALVO_FIND_CALL_OR_RETURN(scope, handle)
  call->SetRecordingInProgress(true);
  // Fired after the recording flag is set, so an application that reacts to the event already
  // finds the call recording.
  FireCallDevSpecific(call->GetCtiCallHandle(), kCallDevSpecificRecordingStarted, 0, 0);
}

void CQuenfelTSPLine::CallRecordingEndedEvent(const CtiCallHandle& handle, DWORD cause, DWORD clearType) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPLine::CallMonitoringEndedEvent() [0x%08X]", handle.callLegId);
  HALVO_FIND_CALL_OR_RETURN(scope, handle)
  // The call is no longer recording by the time TAPI hears so: a stop asked
  // for on the strength of the event is refused at once, not sent.
  call->SetRecordingInProgress(false);
  call->RemoveCTICallAttributeInfo(kAttributeRecording);
  FireCallDevSpecific(call->GetCtiCallHandle(), kCallDevSpecificRecordingEnded,
                      MapCtiCauseCodetoTspErrorCode(cause, clearType), 0);
}

// Announces a call that had been held back: the new call first, then its current state, since TAPI
// has to know the call before a state can refer to it. A call that is already presentable is left
// alone, so a repeated event does not announce it twice.
void CQuenfelTSPLine::CallPresentableEvent(const CtiCallHandle& handle, bool presentable) {
  OVQScope scope("CQuenfelTSPLine::CallPresentableEvent()", kCategoryGeneral);
  HALVO_FIND_CALL_OR_RETURN(scope, handle)
  if (!CQuenfelTSPCall::checkSignature(call.get()) || call->IsCallPresentable()) return;
  // A conferenced call is not announced by its own event here. Its state has to name the
  // conference's call, so it is announced in the loop below when the event for its parent arrives.
  if (call->GetCtiCallState() != JyrCallState::Conferenced) {
    call->SetCallPresentable(presentable);
    FireNewCall(*call);
    call->CallStateEvent(call->GetCtiCallState(), 0, kPresentableReplayReason, call->IsRemoteInUse(),
                         call->GetCallSelectStatus(), call->GetCallPrivacyStatus(), true, false);
  }
  if (!call->IsConfParent()) return;
  // Runs after the parent's own announcement because each member's conferenced state carries the
  // parent's TAPI handle. Only calls that name this parent and are in the conferenced state are
  // taken; a consult call not yet joined, for instance, is passed over.
  for (const std::shared_ptr<CQuenfelTSPCall>& member : m_CallList->GetCalls()) {
    if (member == nullptr || member == call || !CQuenfelTSPCall::checkSignature(member.get())) continue;
    if (member->GetConfParentCall() != call || member->GetCtiCallState() != JyrCallState::Conferenced) continue;
    member->SetCallPresentable(presentable);
    FireNewCall(*member);
    member->FireCallState_Conferenced(call->GetHtCall(), LINEMEDIAMODE_INTERACTIVEVOICE);
  }
}

#undef HALVO_FIND_CALL_OR_RETURN
