// The answers to the line's conference, join and transfer requests, handed
// on by the call request's completion with the request's token: each moves
// the calls into the states TAPI's conference model needs and ends the TAPI
// request once; a failure takes back what its request built.
#include <memory>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/calls/conference/ConferenceBuilder.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/cti/wire/JyrCallStates.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CtiErrorMapping.h"
#include "provider/lines/LineTrace.h"
#include "provider/lines/conference/LineConferenceSupport.h"

using namespace halvo::lines::conference;

namespace {


// Completes a request when it goes out of scope: the application hears of
// the outcome only once the calls show it.
class CompletionAtEnd {
 public:
  CompletionAtEnd(TapiRequestToken& request, LONG result) : m_request(request), m_result(result) {}
  ~CompletionAtEnd() { m_request.Complete(m_result); }
  CompletionAtEnd(const CompletionAtEnd&) = delete;
  CompletionAtEnd& operator=(const CompletionAtEnd&) = delete;

 private:
  TapiRequestToken& m_request;
  LONG m_result;
};

void SetPlainState(CQuenfelTSPCall& call, DWORD state) {
  std::lock_guard<std::recursive_mutex> lock(call.Lock());
  call.SetCtiCallState(state);
  call.SetCause(0);
  call.SetRemoteInUse(false);
  call.SetCallSelectStatus(0);
  call.SetCallPrivacyStatus(false);
}

}  // namespace

// The parent reaches ONHOLDPENDCONF and the initial call CONFERENCED.
static void ParentPendingConference(OVQScope& scope, CQuenfelTSPLine& line, CQuenfelTSPCall& parent, DWORD mediaMode,
                                    bool applyDeferred) {
  std::shared_ptr<CQuenfelTSPCall> orig = CQuenfelTSPCall::GetConfOrigCall(&parent);
  if (!orig) {
    scope.Error("Cannot retrieve orig call. Conference member call vector is empty.");
    return;
  }
  if (!parent.IsConfParent()) parent.SetConfParentFlag(true);
  scope.Trace(kLevelDetailed, "Setting the conf parent call to OnHoldPendingConference");
  {
    std::lock_guard<std::recursive_mutex> lock(parent.Lock());
    parent.SetCtiCallState(JyrCallState::OnHoldPendingConference);
    parent.SetCause(0);
    parent.SetRemoteInUse(orig->IsRemoteInUse());
    parent.SetCallSelectStatus(orig->GetCallSelectStatus());
    parent.SetCallPrivacyStatus(orig->GetCallPrivacyStatus());
  }
  parent.FireCallState(LINECALLSTATE_ONHOLDPENDCONF, 0, mediaMode);
  const bool deferred = applyDeferred && parent.GetSetupConferencePendingState() == 2;
  parent.SetSetupConferencePendingState(0);
  if (deferred) {
    // A security status that arrived while the set-up was pending: applied
    // now as the server's update of the parent's leg.
    line.CallSecurityStatusUpdateEvent(parent.GetCtiCallHandle(), parent.GetDeferredSecurityStatus());
  }
  if (orig->GetCtiCallState() != JyrCallState::Conferenced) {
    scope.Trace(kLevelDetailed, "Setting the orig call to Conferenced");
    SetPlainState(*orig, JyrCallState::Conferenced);
    orig->FireCallState_Conferenced(parent.GetHtCall(), mediaMode);
  }
}

void CQuenfelTSPLine::SetupConferenceResponse(TapiRequestToken& request, CQuenfelTSPCall* consultCall, const CtiCallHandle& consultCallHandle,
                                              bool rolledOver) {
  OVQScope scope("CQuenfelTSPLine::SetupConferenceResponse()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "RT-Lite Feature bIsConsultCallRolledOver=0x%x", unsigned(rolledOver));
  if (!CQuenfelTSPCall::checkSignature(consultCall)) {
    // Nothing to build on: the request still ends, once.
    scope.Error("consultCall is invalid");
    request.Complete(LINEERR_INVALLINESTATE);
    return;
  }
  scope.Trace(kLevelDetailed, "Saving consult call info: vormel id=0x%x, call leg id=0x%x", consultCallHandle.vormelId,
              consultCallHandle.callLegId);
  consultCall->SetCtiCallHandle(consultCallHandle);
  std::shared_ptr<CQuenfelTSPCall> parent = consultCall->GetConfParentCall();
  if (!parent || !CQuenfelTSPCall::checkSignature(parent.get())) {
    scope.Error("Cannot retrieve conf_parent call. consultCall->m_ConfParentCall is invalid.");
    request.Complete(LINEERR_INVALLINESTATE);
    return;
  }
  const CompletionAtEnd complete(request, 0);
  const DWORD mediaMode = ConferenceMediaMode();
  if (rolledOver) {
    // The server set the consult call up on another line: the conference
    // ends here at once, the initial call held.
    std::shared_ptr<CQuenfelTSPCall> orig = CQuenfelTSPCall::GetConfOrigCall(parent.get());
    if (orig) {
      orig->SetCtiCallHandle(parent->GetCtiCallHandle());
      orig->SetConfParentCall(nullptr);
      if (orig->GetCtiCallState() != JyrCallState::Onhold) {
        orig->SetCtiCallState(JyrCallState::Onhold);
        orig->FireCallState(LINECALLSTATE_ONHOLD, 0, LINEMEDIAMODE_INTERACTIVEVOICE);
      }
    }
    consultCall->ClearCtiCallHandle();
    consultCall->SetCtiGlobalCallHandle(CtiGlobalCallHandle{});
    consultCall->SetConfParentCall(nullptr);
    consultCall->SetCtiCallState(JyrCallState::Idle);
    consultCall->FireCallState(LINECALLSTATE_IDLE, 0, LINEMEDIAMODE_INTERACTIVEVOICE);
    CQuenfelTSPCall::ResetCallMemberVars(*parent);
    parent->SetCtiGlobalCallHandle(CtiGlobalCallHandle{});
    parent->SetConfParentFlag(false);
    parent->ClearConfMemberCalls();
    parent->SetCtiCallState(JyrCallState::Idle);
    parent->FireCallState(LINECALLSTATE_IDLE, 0, LINEMEDIAMODE_INTERACTIVEVOICE);
    return;
  }
  ParentPendingConference(scope, *this, *parent, mediaMode, true);
}

void CQuenfelTSPLine::SetupConferenceFailureResponse(TapiRequestToken& request, CQuenfelTSPCall* consultCall,
                                                     LONG result) {
  OVQScope scope("CQuenfelTSPLine::SetupConferenceFailureResponse()", kCategoryGeneral);
  std::shared_ptr<CQuenfelTSPCall> parent;
  if (CQuenfelTSPCall::checkSignature(consultCall)) {
    parent = consultCall->GetConfParentCall();
    scope.Trace(kLevelDetailed, "Removing consult call from call list");
    if (parent) halvo::conference::EraseMember(*parent, *consultCall);
    consultCall->SetConfParentCall(nullptr);
    m_CallList->RemoveCall(*consultCall);
  } else {
    scope.Error("consultCall is invalid");
  }
  if (!parent || !CQuenfelTSPCall::checkSignature(parent.get())) {
    scope.Error("conf_parent_call stored in consultCall->m_ConfParentCall is invalid");
    request.Complete(result);
    return;
  }
  // A set-up of two parties dissolves: the initial call takes its leg back
  // before the application hears of the failure. A running conference only
  // loses the consult call (taken out above).
  if (parent->GetConfMemberCount() < 2) {
    scope.Trace(kLevelDetailed, "Removing conference call with call leg id=0x%x", parent->GetCtiCallHandle().callLegId);
    if (std::shared_ptr<CQuenfelTSPCall> orig = CQuenfelTSPCall::GetConfOrigCall(parent.get())) {
      CQuenfelTSPCall::MoveCallInfoForConference(*orig, *parent);
      orig->SetConfParentCall(nullptr);
      // What else was pending on the parent goes back with the leg.
      orig->TakeOutstandingRequestsOf(*parent);
      orig->SetSetupConferencePendingState(0);
      if (parent->GetSetupConferencePendingState() == 2) {
        // The security status kept for the set-up reaches the initial call,
        // which has the leg again, as the server's update of it.
        CallSecurityStatusUpdateEvent(orig->GetCtiCallHandle(), parent->GetDeferredSecurityStatus());
      }
    } else {
      parent->EndOutstandingRequests();
    }
    parent->ClearConfMemberCalls();
    parent->SetConfParentFlag(false);
    m_CallList->RemoveCall(*parent);
    request.Complete(result);
    return;
  }
  request.Complete(result);
}

void CQuenfelTSPLine::SetupTransferResponse(TapiRequestToken& request, CQuenfelTSPCall* consultCall, const CtiCallHandle& consultCallHandle,
                                            bool rolledOver) {
  OVQScope scope(kCategoryGeneral, "SetupTransferResponse: line id=0x%08X", GetPermLineID());
  scope.Trace(kLevelDetailed, "RT-Lite Feature bIsConsultCallRolledOver=0x%x", unsigned(rolledOver));
  if (CQuenfelTSPCall::checkSignature(consultCall)) {
    scope.Trace(kLevelDetailed, "Saving consult call info: vormel id=0x%x, call leg id=0x%x",
                consultCallHandle.vormelId, consultCallHandle.callLegId);
    consultCall->SetCtiCallHandle(consultCallHandle);
  }
  const CompletionAtEnd complete(request, 0);
  if (rolledOver && CQuenfelTSPCall::checkSignature(consultCall)) {
    CQuenfelTSPCall::ResetCallMemberVars(*consultCall);
    consultCall->SetCtiGlobalCallHandle(CtiGlobalCallHandle{});
    consultCall->SetCtiCallState(JyrCallState::Idle);
    consultCall->FireCallState(LINECALLSTATE_IDLE, 0, LINEMEDIAMODE_INTERACTIVEVOICE);
  }
}

void CQuenfelTSPLine::SetupTransferFailureResponse(TapiRequestToken& request, CQuenfelTSPCall* consultCall,
                                                   LONG result, bool consultAnnounced) {
  OVQScope scope("CQuenfelTSPLine::SetupTransferFailureResponse()", kCategoryGeneral);
  if (CQuenfelTSPCall::checkSignature(consultCall)) {
    if (consultAnnounced) {
      // TAPI holds a call it was told of: it sees it go idle and closes it,
      // as when the request could not leave.
      AbandonAnnouncedCall(*consultCall);
    } else {
      // TAPI made the consult call with the request and drops it on the failure.
      scope.Trace(kLevelDetailed, "Removing consult call from call list");
      m_CallList->RemoveCall(*consultCall);
    }
  }
  request.Complete(result);
}

void CQuenfelTSPLine::JoinResponse(TapiRequestToken& request, CQuenfelTSPCall& call) {
  OVQScope scope("JoinResponse", kCategoryGeneral);
  if (call.IsConfParent()) ParentPendingConference(scope, *this, call, ConferenceMediaMode(), false);
  request.Complete(0);
}

void CQuenfelTSPLine::JoinFailureResponse(TapiRequestToken& request, CQuenfelTSPCall& call, DWORD ctiError) {
  OVQScope scope("CQuenfelTSPLine::JoinFailureResponse()", kCategoryGeneral);
  // A join filed on the conference (its record goes once this ends).
  const bool joinPending = call.HasOutstandingRequestOfKind(kMsgJoin);
  const LONG result = MapCtiErrorOr(ctiError, LINEERR_INVALLINESTATE);
  // The calls are as before the join when the application hears of its failure.
  const CompletionAtEnd complete(request, result);
  if (!call.IsConfParent() || !joinPending) {
    scope.Trace(kLevelDetailed, "Join Failed");
    return;
  }
  const size_t members = call.GetConfMemberCount();
  if (members < 2) {
    scope.Error("Can not retrieve consult_call, confParentCall->m_ConfMemberCallVector.size >= 2");
    return;
  }
  if (std::shared_ptr<CQuenfelTSPCall> joined = call.GetLastConfMemberCall()) joined->SetConfParentCall(nullptr);
  if (members < 3) {
    std::shared_ptr<CQuenfelTSPCall> orig = CQuenfelTSPCall::GetConfOrigCall(&call);
    if (orig) {
      CQuenfelTSPCall::MoveCallInfoForConference(*orig, call);
      orig->SetConfParentCall(nullptr);
      orig->TakeOutstandingRequestsOf(call);
    }
    scope.Trace(kLevelDetailed, "Removing conference call with call leg id=0x%x", call.GetCtiCallHandle().callLegId);
    call.ClearConfMemberCalls();
    call.SetConfParentFlag(false);
    m_CallList->RemoveCall(call);
  } else {
    call.RemoveLastConfMemberCall();
  }
}
