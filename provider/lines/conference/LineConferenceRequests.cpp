// The line's conference, join and transfer requests. Each builds the TAPI
// side (parent and consult calls, member lists, the leg's identity on the
// call that keeps the record) in full before the CTI request leaves through
// the request port, so the response always finds what it completes; a
// request that cannot leave undoes all of it, so no half-built conference is
// left behind.
#include <cstring>
#include <memory>
#include <utility>

#include "platform/tapi/LineErr.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/calls/conference/ConferenceEvent.h"
#include "provider/calls/CallRegistry.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/cti/session/SessionResult.h"
#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/cti/session/builders/CallRequests.h"
#include "provider/cti/session/requests/CtiRequestTypes.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/GlobalCallHandleRequest.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/ILineProvider.h"
#include "provider/lines/features/CallRequestCompletion.h"
#include "provider/lines/LineTrace.h"
#include "provider/lines/conference/LineConferenceSupport.h"
#include "provider/trace/OVQScope.h"

using namespace halvo::lines::conference;

namespace {


// Gives 0 when there are no parameters or the structure is too short to hold the field;
// dwTotalSize tells how much the caller supplied, so it is checked up to the field's last byte
// before the read. The callers treat 0 as no timeout to set.
DWORD NoAnswerSeconds(const LINECALLPARAMS* params) {
  constexpr DWORD kEnd = offsetof(LINECALLPARAMS, dwNoAnswerTimeout) + sizeof(DWORD);
  if (params == nullptr || params->dwTotalSize < kEnd) return 0;
  return params->dwNoAnswerTimeout;
}

// What a consultation request settles before it builds anything: the line
// takes such requests, the call exists, and the destination. 0, or the
// result to return. The consult call's new global call handle is asked for
// when the request leaves.
struct Consultation {
  std::shared_ptr<CQuenfelTSPCall> call;
  CtiCallAddressInfo address;
};
// The checks come before a new call is allocated, so a refusal needs no undoing. A non-zero result
// is a LINEERR code that the caller returns as it stands; with 0, out holds the call and the
// address.
LONG PrepareConsultation(CQuenfelTSPLine& line, OVQScope& scope, DWORD callIndex, const LINECALLPARAMS* params,
                         bool useCalledParty, Consultation* out) {
  if (line.IsParkOrPickupDN() || line.IsIntercomDN() || line.GetDeviceType() == kCtiDeviceTypeRoutePoint) {
    return LINEERR_OPERATIONUNAVAIL;
  }
  out->call = line.GetCallList().GetCall(callIndex);
  if (out->call == nullptr) {
    scope.Error("Call does not exist callIndex %d", int(callIndex));
    return LINEERR_INVALCALLHANDLE;
  }
  // The address is prepared first and the destination laid over it: with no usable destination in
  // the parameters, the prepared address stands.
  line.PrepareCallAddress(nullptr, &out->address);
  ConsultDestination(params, line.GetExtVersion(), useCalledParty, &out->address);
  return 0;
}

}  // namespace

// Places a new conference call above the existing one and allocates a consult call beside it, then
// sends the set-up on the existing call's leg. The leg's CTI identity and outstanding requests
// move from initial to parent before the send, because the response names that leg. On success the
// return value is the request id, with the outcome still to come.
LONG CQuenfelTSPLine::SetupConference(DWORD callIndex, TapiRequestToken& request, HTAPICALL htConfCall,
                                      LPHDRVCALL lphdConfCall, HTAPICALL htConsultCall, LPHDRVCALL lphdConsultCall,
                                      DWORD, const LINECALLPARAMS* callParams) {
  OVQScope scope("CQuenfelTSPLine::SetupConference()", kCategoryGeneral);
  // Read now, because filing the request moves the token away and the id is still needed for the
  // trace and the return value.
  const DRV_REQUESTID requestId = request.Id();
  Consultation c;
  if (const LONG refused = PrepareConsultation(*this, scope, callIndex, callParams, true, &c)) {
    return refused;
  }
  const std::shared_ptr<CQuenfelTSPCall>& initial = c.call;
  CtiCallAddressInfo& address = c.address;
  std::shared_ptr<CQuenfelTSPCall> parent = m_CallList->GetNewCall();
  // The second call is asked for only after the first succeeded. If it fails, the parent is taken
  // out again; no links have been made yet.
  std::shared_ptr<CQuenfelTSPCall> consult = parent ? m_CallList->GetNewCall() : nullptr;
  if (parent == nullptr || consult == nullptr) {
    if (parent) m_CallList->RemoveCall(*parent);
    scope.Error("Unable to allocate call. Closing line.");
    InjectInternalLineCloseEvent();
    return LINEERR_NOMEM;
  }
  parent->SetCtiCallOrigin(kOriginConferenceParent);
  parent->SetHtCall(htConfCall);
  parent->SetConfParentFlag(true);
  consult->SetCtiCallOrigin(kOriginConsult);
  consult->SetHtCall(htConsultCall);
  initial->SetConfParentCall(parent.get());
  consult->SetConfParentCall(parent.get());
  parent->AddConfMemberCall(initial.get());
  parent->AddConfMemberCall(consult.get());
  scope.Trace(kLevelDetailed, "consult call=0x%x, conference call=0x%x", unsigned(consult->GetLiveHandle()),
              unsigned(parent->GetLiveHandle()));
  // The conference keeps the global call handle of the first call. The consult call gets a new one
  // later, in SendConsultationWithHandle.
  parent->SetTapiCallID(initial->GetCtiGlobalCallHandle());
  parent->SetCtiGlobalCallHandle(initial->GetCtiGlobalCallHandle());
  CQuenfelTSPCall::CopyCallAttributeInfoToConferenceParent(*parent, *initial);
  parent->SetCallPresentable(initial->IsCallPresentable());
  parent->SetFeaturePriority(initial->GetFeaturePriority());
  consult->SetCallPresentable(initial->IsCallPresentable());
  consult->SetFeaturePriority(initial->GetFeaturePriority());

  // The response names the initial leg: the parent holds it from now on.
  const CtiCallHandle initialHandle = initial->GetCtiCallHandle();
  // initialHandle is copied before this move, since the parent holds the leg afterwards and the
  // request still has to go out on it.
  CQuenfelTSPCall::MoveCallInfoForConference(*parent, *initial);
  parent->SetMemberOf2PartyConfFlag(initial->IsMemberOf2PartyConf());
  parent->TakeOutstandingRequestsOf(*initial);
  parent->SetSetupConferencePendingState(1);
  if (lphdConfCall != nullptr) *lphdConfCall = parent->GetHdCall();
  if (lphdConsultCall != nullptr) *lphdConsultCall = consult->GetHdCall();
  scope.Trace(kLevelDetailed, "Consultation Call dwRequestID=0X%08X", requestId);
  // The request is filed on the parent, names the consult call and goes out on the first call's
  // leg. The builder captures its values by copy because it runs when the global call handle
  // arrives, possibly after this method has returned.
  const DWORD sent = SendConsultationRequest(
      *parent, request, kMsgSetupConference, consult->GetLiveHandle(), initialHandle,
      [line = GetCtiLineHandle(), initialHandle, address](const CtiGlobalCallHandle& global, CtiRequest* message) {
        return BuildCallSetupConferenceRequest(line, initialHandle, global, address, message);
      },
      {"CtiLineCallSetupConference", "conference", "setup conference", false});
  // Undone while the parent still exists: requests and leg go back to initial, then the links are
  // dropped, then both new calls leave the list. Removing the parent first would take it away
  // while it still held the leg's record.
  if (sent != 0) {
    initial->TakeOutstandingRequestsOf(*parent);
    CQuenfelTSPCall::MoveCallInfoForConference(*initial, *parent);
    initial->SetConfParentCall(nullptr);
    parent->ClearConfMemberCalls();
    m_CallList->RemoveCall(*consult);
    m_CallList->RemoveCall(*parent);
    return LINEERR_OPERATIONFAILED;
  }
  // The timeout is set only once the request has left; 0 seconds leaves the consult call as it
  // was.
  if (const DWORD seconds = NoAnswerSeconds(callParams)) consult->SetNoAnswerTimeout(seconds);
  return LONG(requestId);
}

// Adds a further consult call to an existing conference: callIndex names the conference call
// itself. It sends the same CTI request as SetupConference, but there is no new parent and no leg
// to move, so the conference keeps its own handle throughout.
LONG CQuenfelTSPLine::PrepareAddToConference(DWORD callIndex, TapiRequestToken& request, HTAPICALL htConsultCall,
                                             LPHDRVCALL lphdConsultCall, const LINECALLPARAMS* callParams) {
  OVQScope scope("CQuenfelTSPLine::PrepareAddToConference()", kCategoryGeneral);
  const DRV_REQUESTID requestId = request.Id();
  Consultation c;
  if (const LONG refused = PrepareConsultation(*this, scope, callIndex, callParams, true, &c)) {
    return refused;
  }
  const std::shared_ptr<CQuenfelTSPCall>& conf = c.call;
  CtiCallAddressInfo& address = c.address;
  std::shared_ptr<CQuenfelTSPCall> consult = m_CallList->GetNewCall();
  if (consult == nullptr) {
    scope.Error("Unable to allocate consult call. Closing line.");
    InjectInternalLineCloseEvent();
    return LINEERR_NOMEM;
  }
  consult->SetCtiCallOrigin(kOriginConsult);
  consult->SetHtCall(htConsultCall);
  consult->SetConfParentCall(conf.get());
  conf->AddConfMemberCall(consult.get());
  scope.Trace(kLevelDetailed, "consult call=0x%x", unsigned(consult->GetLiveHandle()));
  const CtiCallHandle confHandle = conf->GetCtiCallHandle();
  if (lphdConsultCall != nullptr) *lphdConsultCall = consult->GetHdCall();
  const DWORD sent = SendConsultationRequest(
      *conf, request, kMsgSetupConference, consult->GetLiveHandle(), confHandle,
      [line = GetCtiLineHandle(), confHandle, address](const CtiGlobalCallHandle& global, CtiRequest* message) {
        return BuildCallSetupConferenceRequest(line, confHandle, global, address, message);
      },
      {"CtiLineCallSetupConference", "adding to conference", "prepare add to conference", false});
  if (sent != 0) {
    // Takes out just the new consult call; the members that were there before stay, unlike in
    // SetupConference, where the new parent's whole list is cleared.
    halvo::conference::EraseMember(*conf, *consult);
    m_CallList->RemoveCall(*consult);
    return LINEERR_OPERATIONFAILED;
  }
  if (const DWORD seconds = NoAnswerSeconds(callParams)) consult->SetNoAnswerTimeout(seconds);
  scope.Trace(kLevelDetailed, "Consultation Call dwRequestID=0X%08X", requestId);
  return LONG(requestId);
}

// Completes what SetupConference or PrepareAddToConference began. The member links were made
// there, so this builds nothing on the TAPI side and has nothing to undo. The request is filed on
// the consult call and goes out on its leg, with the conference's handle in the message.
LONG CQuenfelTSPLine::AddToConference(DWORD callIndex, TapiRequestToken& request, CQuenfelTSPCall* consultCall) {
  OVQScope scope("CQuenfelTSPLine::AddToConference()", kCategoryGeneral);
  const DRV_REQUESTID requestId = request.Id();
  if (IsParkOrPickupDN()) return LINEERR_OPERATIONUNAVAIL;
  std::shared_ptr<CQuenfelTSPCall> conf = m_CallList->GetCall(callIndex);
  if (conf == nullptr) {
    scope.Error("Call does not exist callIndex %d", int(callIndex));
    return LINEERR_INVALCALLHANDLE;
  }
  if (!CQuenfelTSPCall::checkSignature(consultCall)) return LINEERR_INVALCONSULTCALLHANDLE;
  scope.Trace(kLevelDetailed, "In AddToConference:  call=0x%x", unsigned(consultCall->GetLiveHandle()));
  const CtiCallHandle consultHandle = consultCall->GetCtiCallHandle();
  const CtiCallHandle confHandle = conf->GetCtiCallHandle();
  CtiRequest message;
  DWORD sent = BuildCallCompleteConferenceRequest(GetCtiLineHandle(), consultHandle, confHandle, &message);
  if (sent == 0) {
    sent = SendRecordedCallRequest(*consultCall, request, kMsgCompleteConference, consultCall->GetLiveHandle(), consultHandle, std::move(message));
  }
  if (sent != 0) {
    scope.Error("CtiLineCallCompleteConference() return 0x%08X", sent);
    return LINEERR_OPERATIONFAILED;
  }
  return LONG(requestId);
}

// Asks for one member to be dropped. The member links are not changed here, and the request is
// filed on the conference call, whose leg carries it.
LONG CQuenfelTSPLine::RemoveFromConference(DWORD callIndex, TapiRequestToken& request) {
  OVQScope scope("CQuenfelTSPLine::RemoveFromConference()", kCategoryGeneral);
  const DRV_REQUESTID requestId = request.Id();
  if (IsParkOrPickupDN()) return LINEERR_OPERATIONUNAVAIL;
  // The top two bits are dropped before the comparison: 0x800B0000 becomes 0x000B0000. Without the
  // mask, a version with one of them set would compare as a far larger number.
  const DWORD version = GetExtVersion() & 0x3FFFFFFF;
  if (version < kRemoveFromConferenceMinVersion) {
    scope.Error("LineRemoveFromConference is unavailable : Ext Ver = 0x%08X", version);
    return LINEERR_OPERATIONUNAVAIL;
  }
  std::shared_ptr<CQuenfelTSPCall> call = m_CallList->GetCall(callIndex);
  if (call == nullptr) {
    scope.Error("Call does not exist callIndex %d", int(callIndex));
    return LINEERR_INVALCALLHANDLE;
  }
  std::shared_ptr<CQuenfelTSPCall> parent = call->GetConfParentCall();
  if (!parent || !CQuenfelTSPCall::checkSignature(parent.get())) return LINEERR_OPERATIONFAILED;
  scope.Trace(kLevelDetailed, "In RemoveFromConference:  call=0x%x", unsigned(call->GetLiveHandle()));
  const CtiCallHandle parentHandle = parent->GetCtiCallHandle();
  CtiRequest message;
  // The parent's leg says which conference, the participant handle which member. For members built
  // from a snapshot, ExistingConferenceEvent stored that handle.
  DWORD sent = BuildCallRemoveFromConferenceRequest(GetCtiLineHandle(), parentHandle,
                                                    call->GetConfParticipantCallHandle(), &message);
  if (sent == 0) {
    sent = SendRecordedCallRequest(*parent, request, kMsgCompleteConference, parent->GetLiveHandle(), parentHandle, std::move(message));
  }
  if (sent != 0) {
    scope.Error("CtiLineCallRemoveFromConference() return 0x%08X", sent);
    return LINEERR_OPERATIONFAILED;
  }
  return LONG(requestId);
}

// Joins another call to the primary one, in one of two ways. A primary that is already a
// conference takes the other call as a member; otherwise a new parent is built over both and takes
// over the primary's leg. The checks on the other call come before either way changes anything, so
// a join refused by them leaves the calls as they were.
LONG CQuenfelTSPLine::Join(DWORD callIndex, TapiRequestToken& request, CQuenfelTSPCall* otherCall, HTAPICALL htConfCall,
                           LPHDRVCALL lphdConfCall) {
  OVQScope scope("CQuenfelTSPLine::Join()", kCategoryGeneral);
  const DRV_REQUESTID requestId = request.Id();
  if (IsParkOrPickupDN() || IsIntercomDN() || GetDeviceType() == kCtiDeviceTypeRoutePoint) {
    return LINEERR_OPERATIONUNAVAIL;
  }
  std::shared_ptr<CQuenfelTSPCall> primary = m_CallList->GetCall(callIndex);
  if (primary == nullptr) {
    scope.Error("Call does not exist callIndex %d", int(callIndex));
    return LINEERR_INVALCALLHANDLE;
  }
  // A pointer that fails the check is treated as no call at all and ends in the same error as
  // null.
  if (otherCall != nullptr && !CQuenfelTSPCall::checkSignature(otherCall)) otherCall = nullptr;
  if (otherCall != nullptr && otherCall->GetConfParentCall()) {
    scope.Error("Consult call [0x%08X] is already part of a Conference call", otherCall->GetCtiCallHandle().callLegId);
    return LINEERR_INVALCALLHANDLE;
  }
  // Checked before anything is built: a join without its other call changes nothing.
  if (otherCall == nullptr) {
    scope.Error("Consult call does not exist");
    return LINEERR_INVALCONSULTCALLHANDLE;
  }
  const CtiCallHandle otherHandle = otherCall->GetCtiCallHandle();
  // The join goes out on the primary leg and is filed on the conference
  // that takes the other call in. 0, or why it did not leave.
  auto sendJoin = [&](CQuenfelTSPCall& conference, const CtiCallHandle& primaryHandle) {
    CtiRequest message;
    DWORD sent = BuildCallJoinRequest(GetCtiLineHandle(), primaryHandle, 1, &otherHandle, &message);
    if (sent == 0) {
      sent = SendRecordedCallRequest(conference, request, kMsgJoin, conference.GetLiveHandle(), primaryHandle, std::move(message));
    }
    if (sent != 0) scope.Error("CtiLineCallJoin() return 0x%08X", sent);
    return sent;
  };
  if (primary->IsConfParent()) {
    otherCall->SetConfParentCall(primary.get());
    primary->AddConfMemberCall(otherCall);
    otherCall->SetCallPresentable(primary->IsCallPresentable());
    otherCall->SetFeaturePriority(primary->GetFeaturePriority());
    if (sendJoin(*primary, primary->GetCtiCallHandle()) != 0) {
      // Failure takes out this one member; the conference and its other members stay.
      otherCall->SetConfParentCall(nullptr);
      halvo::conference::EraseMember(*primary, *otherCall);
      return LINEERR_OPERATIONFAILED;
    }
    return LONG(requestId);
  }

  // A call is linked to one parent at a time, so the earlier set-up must go before the new link is
  // written. The shared pointer holds the old parent while it is torn down.
  if (std::shared_ptr<CQuenfelTSPCall> old = primary->GetConfParentCall()) {
    scope.Trace(kLevelDetailed, "the primary call leaves a conference set-up: it is torn down first");
    std::shared_ptr<CQuenfelTSPCall> oldOrig = CQuenfelTSPCall::GetConfOrigCall(old.get());
    halvo::conference::CleanUpAnotherConferenceInProgress(ConferenceMediaMode(), primary.get(), oldOrig.get(),
                                                          old.get(), false);
  }
  std::shared_ptr<CQuenfelTSPCall> parent = m_CallList->GetNewCall();
  if (parent == nullptr) {
    scope.Error("Unable to allocate conference parent call. Closing line.");
    InjectInternalLineCloseEvent();
    return LINEERR_NOMEM;
  }
  parent->SetCtiCallOrigin(kOriginConferenceParent);
  parent->SetHtCall(htConfCall);
  parent->SetConfParentFlag(true);
  primary->SetConfParentCall(parent.get());
  parent->AddConfMemberCall(primary.get());
  scope.Trace(kLevelDetailed, "conference call=0x%x", unsigned(parent->GetLiveHandle()));
  parent->SetCtiGlobalCallHandle(primary->GetCtiGlobalCallHandle());
  parent->SetTapiCallID(primary->GetCtiGlobalCallHandle());
  otherCall->SetConfParentCall(parent.get());
  parent->AddConfMemberCall(otherCall);
  // The response names the primary leg: the parent holds it from now on.
  const CtiCallHandle primaryHandle = primary->GetCtiCallHandle();
  // Must follow the copy of primaryHandle, which the join is still sent on after the parent has
  // taken the leg over.
  CQuenfelTSPCall::MoveCallInfoForConference(*parent, *primary);
  if (lphdConfCall != nullptr) *lphdConfCall = parent->GetHdCall();
  if (sendJoin(*parent, primaryHandle) != 0) {
    CQuenfelTSPCall::MoveCallInfoForConference(*primary, *parent);
    primary->SetConfParentCall(nullptr);
    otherCall->SetConfParentCall(nullptr);
    parent->ClearConfMemberCalls();
    m_CallList->RemoveCall(*parent);
    return LINEERR_OPERATIONFAILED;
  }
  return LONG(requestId);
}

// Allocates a consult call for a transfer. No conference is built, so the first call keeps its
// leg, the request is filed on it, and failure only has to remove the consult call.
LONG CQuenfelTSPLine::SetupTransfer(DWORD callIndex, TapiRequestToken& request, HTAPICALL htConsultCall,
                                    LPHDRVCALL lphdConsultCall, const LINECALLPARAMS* callParams) {
  OVQScope scope("CQuenfelTSPLine::SetupTransfer()", kCategoryGeneral);
  const DRV_REQUESTID requestId = request.Id();
  Consultation c;
  // With false the called party text is ignored; a destination in the parameters then counts only
  // if it is in the device-specific area.
  if (const LONG refused = PrepareConsultation(*this, scope, callIndex, callParams, false, &c)) {
    return refused;
  }
  const std::shared_ptr<CQuenfelTSPCall>& initial = c.call;
  CtiCallAddressInfo& address = c.address;
  std::shared_ptr<CQuenfelTSPCall> consult = m_CallList->GetNewCall();
  if (consult == nullptr) {
    scope.Error("Unable to allocate consult call. Closing line.");
    InjectInternalLineCloseEvent();
    return LINEERR_NOMEM;
  }
  consult->SetCtiCallOrigin(kOriginConsult);
  consult->SetHtCall(htConsultCall);
  const CtiCallHandle initialHandle = initial->GetCtiCallHandle();
  if (lphdConsultCall != nullptr) *lphdConsultCall = consult->GetHdCall();
  const DWORD sent = SendConsultationRequest(
      *initial, request, kMsgSetupTransfer, consult->GetLiveHandle(), initialHandle,
      [line = GetCtiLineHandle(), initialHandle, address](const CtiGlobalCallHandle& global, CtiRequest* message) {
        return BuildCallSetupTransferRequest(line, initialHandle, global, address, 0, message);
      },
      {"CtiLineCallSetupTransfer", "setup transfer", "setup transfer", false});
  if (sent != 0) {
    m_CallList->RemoveCall(*consult);
    return LINEERR_OPERATIONFAILED;
  }
  if (const DWORD seconds = NoAnswerSeconds(callParams)) consult->SetNoAnswerTimeout(seconds);
  return LONG(requestId);
}

// Connects two existing calls with one request, filed on the call at callIndex. Nothing is
// allocated or linked here, so a failure to send leaves nothing to take back.
LONG CQuenfelTSPLine::DirectTransfer(DWORD callIndex, TapiRequestToken& request, CQuenfelTSPCall* consultCall) {
  OVQScope scope("CQuenfelTSPLine::DirectTransfer()", kCategoryGeneral);
  const DRV_REQUESTID requestId = request.Id();
  if (IsParkOrPickupDN() || GetDeviceType() == kCtiDeviceTypeRoutePoint) return LINEERR_OPERATIONUNAVAIL;
  std::shared_ptr<CQuenfelTSPCall> call = m_CallList->GetCall(callIndex);
  if (call == nullptr) {
    scope.Error("Call does not exist callIndex %d", int(callIndex));
    return LINEERR_INVALCALLHANDLE;
  }
  if (!CQuenfelTSPCall::checkSignature(consultCall)) {
    scope.Error("Consult call handle is NULL");
    return LINEERR_INVALCONSULTCALLHANDLE;
  }
  const CtiCallHandle handle = call->GetCtiCallHandle();
  CtiRequest message;
  DWORD sent = BuildCallDirectTransferRequest(GetCtiLineHandle(), handle, consultCall->GetCtiCallHandle(), &message);
  if (sent == 0) {
    sent = SendRecordedCallRequest(*call, request, kMsgDirectTransfer, call->GetLiveHandle(), handle, std::move(message));
  }
  if (sent != 0) {
    scope.Error("CtiLineCallDirectTransfer() return 0x%08X", sent);
    return LINEERR_OPERATIONFAILED;
  }
  return LONG(requestId);
}

// ---- the consultation requests' two steps ----

DWORD CQuenfelTSPLine::SendConsultationRequest(CQuenfelTSPCall& fileOn, TapiRequestToken& request, DWORD kind,
                                               halvo::LiveHandle consult, const CtiCallHandle& sentOn,
                                               GlobalCallBuilder build, const ConsultationTexts& texts) {
  // First of two steps: asks for a global call handle, with the real request following in
  // SendConsultationWithHandle once it arrives. A return of 0 therefore means that this first step
  // has left, not that the set-up or transfer has; a non-zero one makes the caller undo its calls.
  OVQScope scope("CQuenfelTSPLine::SendConsultationRequest()", kCategoryGeneral);
  ICtiRequestPort* port = RequestPort();
  DWORD sent = kResultNoLink;
  if (port != nullptr) {
    auto filed = std::make_shared<CallRequest>(weak_from_this(), std::move(request), kind, kind, consult, sentOn);
    // Filed before it leaves: whatever ends the call meanwhile ends the request.
    fileOn.FileRequest(filed);
    // A weak reference, so a handle that is still awaited does not keep a closed line alive.
    std::weak_ptr<CQuenfelTSPLine> line = weak_from_this();
    sent = SendForGlobalCallHandle(*port, [line, filed, build = std::move(build), texts](
                                              const CtiGlobalCallHandle* global, DWORD ctiError) {
      // A closed line ended its calls' requests.
      if (std::shared_ptr<CQuenfelTSPLine> owner = line.lock()) {
        owner->SendConsultationWithHandle(filed, global, ctiError, build, texts);
      }
    });
    // A request whose first step cannot leave lapses with its token, which
    // withdraws the id while the export still runs.
  }
  if (sent != 0) scope.Error("Could not allocate a global call handle for %s: 0x%08X", texts.failedFor, sent);
  return sent;
}

// Second step, run with the new handle or with null and an error. It gives the consult call its
// handle, builds the real request and sends it. The method that began the request can have
// returned by then, so a failure here is settled through the filed request and its token, not
// through a return value.
void CQuenfelTSPLine::SendConsultationWithHandle(const std::shared_ptr<CallRequest>& request,
                                                 const CtiGlobalCallHandle* global, DWORD ctiError,
                                                 const GlobalCallBuilder& build, const ConsultationTexts& texts) {
  OVQScope scope("CQuenfelTSPLine::SendConsultationWithHandle()", kCategoryGeneral);
  // The call it was filed on went, or the line closed: it ended already.
  if (request->IsClaimed()) return;
  // Looked up again by live handle, since the consult call may have gone while the global handle
  // was awaited. A null result skips the send and falls through to the failure handling.
  std::shared_ptr<CQuenfelTSPCall> consult = halvo::calls::FindLiveCall(request->Named());
  if (global == nullptr) {
    scope.Error("Could not allocate a global call handle for %s: 0x%08X", texts.failedFor, ctiError);
  } else if (consult != nullptr) {
    scope.Trace(kLevelDetailed, "Allocated a global call handle for %s: vormel id=0x%x, global call id=0x%x",
                texts.allocatedFor, global->vormelId, global->callId);
    consult->SetTapiCallID(*global);
    consult->SetCtiGlobalCallHandle(*global);
    CtiRequest message;
    DWORD sent = build(*global, &message);
    if (sent == 0) {
      ICtiRequestPort* port = RequestPort();
      sent = port != nullptr ? port->Send(std::move(message), CallRequest::CompletionOf(request)) : kResultNoLink;
    }
    // The one way out on success: the completion now carries the outcome. A missing handle, a
    // vanished consult call, a failed build and a failed send go on to the code below.
    if (sent == 0) return;
    scope.Error("%s() return 0x%08X", texts.traceName, sent);
  }
  if (!texts.announced) {
    // Taken back as a refusal of the request would take it back.
    request->Unsent();
    return;
  }
  // A consult call TAPI was told of goes idle, as when its request cannot
  // leave from the export.
  TapiRequestToken token;
  // Claim hands over the token. If it fails, the request has already been ended elsewhere, and
  // completing it here would answer the same id twice.
  if (!request->Claim(&token)) return;
  if (std::shared_ptr<CQuenfelTSPCall> filedOn = FindCallBySCMHandle(request->SentOn())) {
    filedOn->UnfileRequest(request.get());
  }
  if (consult != nullptr) AbandonAnnouncedCall(*consult);
  // The failure is reported by completing the request's id, after the request is unfiled and the
  // consult call has been dealt with.
  token.Complete(LINEERR_OPERATIONFAILED);
}
