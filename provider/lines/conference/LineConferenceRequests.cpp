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
#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/builders/CallRequests.h"
#include "provider/cti/session/requests/CtiRequestTypes.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/LineTrace.h"
#include "provider/lines/conference/LineConferenceSupport.h"
#include "provider/trace/OVQScope.h"

using namespace halvo::lines::conference;

namespace {


DWORD NoAnswerSeconds(const LINECALLPARAMS* params) {
  constexpr DWORD kEnd = offsetof(LINECALLPARAMS, dwNoAnswerTimeout) + sizeof(DWORD);
  if (params == nullptr || params->dwTotalSize < kEnd) return 0;
  return params->dwNoAnswerTimeout;
}

// What a consultation request settles before it builds anything: the line
// takes such requests, the call exists, the destination, and a new global
// call handle. 0, or the result to return.
struct Consultation {
  std::shared_ptr<CQuenfelTSPCall> call;
  CtiCallAddressInfo address;
  CtiGlobalCallHandle global;
};
LONG PrepareConsultation(CQuenfelTSPLine& line, CCtiInterface* cti, OVQScope& scope, DWORD callIndex,
                         const LINECALLPARAMS* params, bool useCalledParty, const char* failedFor,
                         const char* allocatedFor, Consultation* out) {
  if (line.IsParkOrPickupDN() || line.IsIntercomDN() || line.GetDeviceType() == kCtiDeviceTypeRoutePoint) {
    return LINEERR_OPERATIONUNAVAIL;
  }
  out->call = line.GetCallList().GetCall(callIndex);
  if (out->call == nullptr) {
    scope.Error("Call does not exist callIndex %d", int(callIndex));
    return LINEERR_INVALCALLHANDLE;
  }
  line.PrepareCallAddress(nullptr, &out->address);
  ConsultDestination(params, line.GetExtVersion(), useCalledParty, &out->address);
  if (cti == nullptr || cti->SendAllocateGlobalCallHandleRequest(&out->global) != 0) {
    scope.Error("Could not allocate a global call handle for %s", failedFor);
    return LINEERR_OPERATIONFAILED;
  }
  scope.Trace(kLevelDetailed, "Allocated a global call handle for %s: vormel id=0x%x, global call id=0x%x", allocatedFor,
              out->global.vormelId, out->global.callId);
  return 0;
}

}  // namespace

LONG CQuenfelTSPLine::SetupConference(DWORD callIndex, DRV_REQUESTID requestId, HTAPICALL htConfCall,
                                      LPHDRVCALL lphdConfCall, HTAPICALL htConsultCall, LPHDRVCALL lphdConsultCall,
                                      DWORD, const LINECALLPARAMS* callParams) {
  OVQScope scope("CQuenfelTSPLine::SetupConference()", kCategoryGeneral);
  Consultation c;
  if (const LONG refused = PrepareConsultation(*this, m_CtiInterface, scope, callIndex, callParams, true, "conference",
                                               "setup conference", &c)) {
    return refused;
  }
  const std::shared_ptr<CQuenfelTSPCall>& initial = c.call;
  const CtiGlobalCallHandle& global = c.global;
  CtiCallAddressInfo& address = c.address;
  std::shared_ptr<CQuenfelTSPCall> parent = m_CallList->GetNewCall();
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
  consult->SetTapiCallID(global);
  consult->SetCtiGlobalCallHandle(global);
  parent->SetTapiCallID(initial->GetCtiGlobalCallHandle());
  parent->SetCtiGlobalCallHandle(initial->GetCtiGlobalCallHandle());
  CQuenfelTSPCall::CopyCallAttributeInfoToConferenceParent(*parent, *initial);
  parent->SetCallPresentable(initial->IsCallPresentable());
  parent->SetFeaturePriority(initial->GetFeaturePriority());
  consult->SetCallPresentable(initial->IsCallPresentable());
  consult->SetFeaturePriority(initial->GetFeaturePriority());

  // The response names the initial leg: the parent holds it from now on.
  const CtiCallHandle initialHandle = initial->GetCtiCallHandle();
  CQuenfelTSPCall::MoveCallInfoForConference(*parent, *initial);
  parent->SetMemberOf2PartyConfFlag(initial->IsMemberOf2PartyConf());
  parent->TakeOutstandingRequestsOf(*initial);
  parent->SetSetupConferencePendingState(1);
  if (lphdConfCall != nullptr) *lphdConfCall = parent->GetHdCall();
  if (lphdConsultCall != nullptr) *lphdConsultCall = consult->GetHdCall();
  scope.Trace(kLevelDetailed, "Consultation Call dwRequestID=0X%08X", requestId);
  CtiRequest message;
  DWORD sent = BuildCallSetupConferenceRequest(GetCtiLineHandle(), initialHandle, global, address, &message);
  if (sent == 0) {
    sent = SendRecordedCallRequest(*parent, requestId, kMsgSetupConference, consult->GetLiveHandle(), initialHandle, std::move(message));
  }
  if (sent != 0) {
    scope.Error("CtiLineCallSetupConference() return 0x%08X", sent);
    initial->TakeOutstandingRequestsOf(*parent);
    CQuenfelTSPCall::MoveCallInfoForConference(*initial, *parent);
    initial->SetConfParentCall(nullptr);
    parent->ClearConfMemberCalls();
    m_CallList->RemoveCall(*consult);
    m_CallList->RemoveCall(*parent);
    return LINEERR_OPERATIONFAILED;
  }
  if (const DWORD seconds = NoAnswerSeconds(callParams)) consult->SetNoAnswerTimeout(seconds);
  return LONG(requestId);
}

LONG CQuenfelTSPLine::PrepareAddToConference(DWORD callIndex, DRV_REQUESTID requestId, HTAPICALL htConsultCall,
                                             LPHDRVCALL lphdConsultCall, const LINECALLPARAMS* callParams) {
  OVQScope scope("CQuenfelTSPLine::PrepareAddToConference()", kCategoryGeneral);
  Consultation c;
  if (const LONG refused = PrepareConsultation(*this, m_CtiInterface, scope, callIndex, callParams, true,
                                               "adding to conference", "prepare add to conference", &c)) {
    return refused;
  }
  const std::shared_ptr<CQuenfelTSPCall>& conf = c.call;
  const CtiGlobalCallHandle& global = c.global;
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
  consult->SetTapiCallID(global);
  consult->SetCtiGlobalCallHandle(global);
  const CtiCallHandle confHandle = conf->GetCtiCallHandle();
  if (lphdConsultCall != nullptr) *lphdConsultCall = consult->GetHdCall();
  CtiRequest message;
  DWORD sent = BuildCallSetupConferenceRequest(GetCtiLineHandle(), confHandle, global, address, &message);
  if (sent == 0) {
    sent = SendRecordedCallRequest(*conf, requestId, kMsgSetupConference, consult->GetLiveHandle(), confHandle, std::move(message));
  }
  if (sent != 0) {
    scope.Error("CtiLineCallSetupConference() return 0x%08X", sent);
    halvo::conference::EraseMember(*conf, *consult);
    m_CallList->RemoveCall(*consult);
    return LINEERR_OPERATIONFAILED;
  }
  if (const DWORD seconds = NoAnswerSeconds(callParams)) consult->SetNoAnswerTimeout(seconds);
  scope.Trace(kLevelDetailed, "Consultation Call dwRequestID=0X%08X", requestId);
  return LONG(requestId);
}

LONG CQuenfelTSPLine::AddToConference(DWORD callIndex, DRV_REQUESTID requestId, CQuenfelTSPCall* consultCall) {
  OVQScope scope("CQuenfelTSPLine::AddToConference()", kCategoryGeneral);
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
    sent = SendRecordedCallRequest(*consultCall, requestId, kMsgCompleteConference, consultCall->GetLiveHandle(), consultHandle, std::move(message));
  }
  if (sent != 0) {
    scope.Error("CtiLineCallCompleteConference() return 0x%08X", sent);
    return LINEERR_OPERATIONFAILED;
  }
  return LONG(requestId);
}

LONG CQuenfelTSPLine::RemoveFromConference(DWORD callIndex, DRV_REQUESTID requestId) {
  OVQScope scope("CQuenfelTSPLine::RemoveFromConference()", kCategoryGeneral);
  if (IsParkOrPickupDN()) return LINEERR_OPERATIONUNAVAIL;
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
  DWORD sent = BuildCallRemoveFromConferenceRequest(GetCtiLineHandle(), parentHandle,
                                                    call->GetConfParticipantCallHandle(), &message);
  if (sent == 0) {
    sent = SendRecordedCallRequest(*parent, requestId, kMsgCompleteConference, parent->GetLiveHandle(), parentHandle, std::move(message));
  }
  if (sent != 0) {
    scope.Error("CtiLineCallRemoveFromConference() return 0x%08X", sent);
    return LINEERR_OPERATIONFAILED;
  }
  return LONG(requestId);
}

LONG CQuenfelTSPLine::Join(DWORD callIndex, DRV_REQUESTID requestId, CQuenfelTSPCall* otherCall, HTAPICALL htConfCall,
                           LPHDRVCALL lphdConfCall) {
  OVQScope scope("CQuenfelTSPLine::Join()", kCategoryGeneral);
  if (IsParkOrPickupDN() || IsIntercomDN() || GetDeviceType() == kCtiDeviceTypeRoutePoint) {
    return LINEERR_OPERATIONUNAVAIL;
  }
  std::shared_ptr<CQuenfelTSPCall> primary = m_CallList->GetCall(callIndex);
  if (primary == nullptr) {
    scope.Error("Call does not exist callIndex %d", int(callIndex));
    return LINEERR_INVALCALLHANDLE;
  }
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
      sent = SendRecordedCallRequest(conference, requestId, kMsgJoin, conference.GetLiveHandle(), primaryHandle, std::move(message));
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
      otherCall->SetConfParentCall(nullptr);
      halvo::conference::EraseMember(*primary, *otherCall);
      return LINEERR_OPERATIONFAILED;
    }
    return LONG(requestId);
  }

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

LONG CQuenfelTSPLine::SetupTransfer(DWORD callIndex, DRV_REQUESTID requestId, HTAPICALL htConsultCall,
                                    LPHDRVCALL lphdConsultCall, const LINECALLPARAMS* callParams) {
  OVQScope scope("CQuenfelTSPLine::SetupTransfer()", kCategoryGeneral);
  Consultation c;
  if (const LONG refused = PrepareConsultation(*this, m_CtiInterface, scope, callIndex, callParams, false,
                                               "setup transfer", "setup transfer", &c)) {
    return refused;
  }
  const std::shared_ptr<CQuenfelTSPCall>& initial = c.call;
  const CtiGlobalCallHandle& global = c.global;
  CtiCallAddressInfo& address = c.address;
  std::shared_ptr<CQuenfelTSPCall> consult = m_CallList->GetNewCall();
  if (consult == nullptr) {
    scope.Error("Unable to allocate consult call. Closing line.");
    InjectInternalLineCloseEvent();
    return LINEERR_NOMEM;
  }
  consult->SetCtiCallOrigin(kOriginConsult);
  consult->SetHtCall(htConsultCall);
  consult->SetTapiCallID(global);
  consult->SetCtiGlobalCallHandle(global);
  const CtiCallHandle initialHandle = initial->GetCtiCallHandle();
  if (lphdConsultCall != nullptr) *lphdConsultCall = consult->GetHdCall();
  CtiRequest message;
  DWORD sent = BuildCallSetupTransferRequest(GetCtiLineHandle(), initialHandle, global, address, 0, &message);
  if (sent == 0) {
    sent = SendRecordedCallRequest(*initial, requestId, kMsgSetupTransfer, consult->GetLiveHandle(), initialHandle, std::move(message));
  }
  if (sent != 0) {
    scope.Error("CtiLineCallSetupTransfer() return 0x%08X", sent);
    m_CallList->RemoveCall(*consult);
    return LINEERR_OPERATIONFAILED;
  }
  if (const DWORD seconds = NoAnswerSeconds(callParams)) consult->SetNoAnswerTimeout(seconds);
  return LONG(requestId);
}

LONG CQuenfelTSPLine::DirectTransfer(DWORD callIndex, DRV_REQUESTID requestId, CQuenfelTSPCall* consultCall) {
  OVQScope scope("CQuenfelTSPLine::DirectTransfer()", kCategoryGeneral);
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
    sent = SendRecordedCallRequest(*call, requestId, kMsgDirectTransfer, call->GetLiveHandle(), handle, std::move(message));
  }
  if (sent != 0) {
    scope.Error("CtiLineCallDirectTransfer() return 0x%08X", sent);
    return LINEERR_OPERATIONFAILED;
  }
  return LONG(requestId);
}
