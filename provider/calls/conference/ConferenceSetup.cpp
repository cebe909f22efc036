// Undoing a conference set-up that its consult call leaves.
#include "platform/tapi/LineStates.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CallStateTables.h"
#include "provider/calls/conference/ConferenceEvent.h"
#include "provider/trace/OVQScope.h"

namespace halvo::conference {

using namespace halvo::calls;

void CleanUpAnotherConferenceInProgress(DWORD mediaMode, CQuenfelTSPCall* consult, CQuenfelTSPCall* orig,
                                        CQuenfelTSPCall* parent, bool remoteInUse) {
  OVQScope scope(1, "CQuenfelTSPCall::CleanUpAnotherConferenceInProgress()");
  // All three calls are checked before anything is changed, so one bad pointer leaves the whole
  // set-up as it was.
  if (!CQuenfelTSPCall::checkSignature(consult) || !CQuenfelTSPCall::checkSignature(orig) ||
      !CQuenfelTSPCall::checkSignature(parent)) {
    scope.Error("Invalid Conference orig_call[0x%08X] or conf_parent_call[0x%08X]",
                unsigned(orig ? orig->GetLiveHandle() : 0), unsigned(parent ? parent->GetLiveHandle() : 0));
    return;
  }
  consult->SetConfParentCall(nullptr);
  const size_t members = parent->GetConfMemberCount();
  // With three members one goes and two remain, still a conference, so the parent is only put on
  // hold and the original call is not touched.
  if (members > 2) {
    parent->RemoveLastConfMemberCall();
    parent->SetCtiCallState(kCtiOnhold);
    parent->FireCallState(LINECALLSTATE_ONHOLD, 0, mediaMode);
    return;
  }
  // With fewer than two members, only the consult call's link to its parent has been cut.
  if (members < 2) return;
  CQuenfelTSPCall::MoveCallInfoForConference(*orig, *parent);
  orig->SetCtiGlobalCallHandle(parent->GetCtiGlobalCallHandle());
  // Read before the parent is reset below: the original call's hold event needs the old values,
  // and by then the parent's select status is 0 and its privacy false.
  const DWORD reason = parent->GetReason();
  const DWORD select = parent->GetCallSelectStatus();
  const bool privacy = parent->GetCallPrivacyStatus();
  parent->SetConfParentFlag(false);
  parent->ClearConfMemberCalls();
  scope.Trace(halvo::trace::kLevelDetailed, "Setting the conf parent call to Idle");
  {
    // The lock covers the field writes only; this block releases it before the IDLE is reported.
    std::lock_guard<std::recursive_mutex> lock(parent->Lock());
    parent->SetCtiCallState(kCtiIdle);
    parent->SetCause(0);
    parent->SetRemoteInUse(false);
    parent->SetCallSelectStatus(0);
    parent->SetCallPrivacyStatus(false);
  }
  parent->FireCallState(LINECALLSTATE_IDLE, 0, mediaMode);
  scope.Trace(halvo::trace::kLevelDetailed, "Setting the orig call to the OnHoldState = [0x%08X]", unsigned(kCtiOnhold));
  orig->CallStateEvent(kCtiOnhold, 0, reason, remoteInUse, select, privacy, false, false);
  orig->SetConfParentCall(nullptr);
}

}  // namespace halvo::conference
