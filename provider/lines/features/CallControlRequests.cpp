// Call control: the requests a line sends for one of its calls (dial, drop,
// hold, unhold, accept, answer, and the redirect that redirect and blind
// transfer share) and the requests that make a call (make call, unpark),
// each with the completion that hands the switch's answer back.
//
// Each request: rule check, build, record on the call, send through the
// request port with no lock of the line or the call held, and take the record
// back when the request could not leave.
#include <memory>
#include <utility>

#include "platform/tapi/LineErr.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/calls/PendingCallRequest.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/cti/session/SessionResult.h"
#include "provider/cti/session/builders/CallRequests.h"
#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/cti/session/requests/CtiRequestTypes.h"
#include "provider/cti/session/requests/PendingRecords.h"
#include "provider/cti/session/responses/LineResponses.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CtiErrorMapping.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/ILineProvider.h"
#include "provider/lines/LineTrace.h"
#include "provider/lines/features/RedirectFields.h"

namespace {

// How a call request ended goes to the call found by the CTI handle the
// request went out on, as the server's answers are routed: the call's own
// response handling completes the TAPI request once, from the record the
// call filed it under. The answer carries the number of the message sent;
// the record keeps the number the call files the request under.
class CallRequestCompletion : public ICtiCompletion {
 public:
  CallRequestCompletion(std::weak_ptr<CQuenfelTSPLine> line, const PendingCallRequest& record,
                        const CtiCallHandle& sentOn, DWORD sentNumber)
      : m_Line(std::move(line)), m_Record(record), m_SentOn(sentOn), m_SentNumber(sentNumber) {}

  void Succeeded(std::unique_ptr<CTapiApiObject> response) override {
    std::shared_ptr<CQuenfelTSPLine> line = m_Line.lock();
    // A closed line took its calls' requests with it.
    if (!line) return;
    auto* answer = dynamic_cast<CTapiResponse*>(response.get());
    if (answer == nullptr) {
      CtiResponseData head;
      head.requestMessageNumber = m_SentNumber;
      head.requestContext = m_Record.requestContext;
      line->CallAsyncResponse(m_Record.dwRequestID, head, m_SentOn);
      return;
    }
    // What the request saved goes with its answer, whose body the call's
    // handling may read beyond the head (a consult call's handle, ...).
    answer->SetRequestMessageNumber(m_SentNumber);
    answer->SetRequestContext(m_Record.requestContext);
    answer->SetHandle(m_Record.ctiLineHandle.ToQword());
    answer->SetCallerValue(m_SentOn.ToQword());
    line->CallAsyncResponse(m_Record.dwRequestID, answer->Head(), m_SentOn);
  }

  void Failed(DWORD ctiError) override {
    std::shared_ptr<CQuenfelTSPLine> line = m_Line.lock();
    if (!line) return;
    CtiFailureResponseData failure;
    failure.result = ctiError;
    failure.requestMessageNumber = m_SentNumber;
    failure.requestContext = m_Record.requestContext;
    failure.requestType = kPendingAsyncCall;
    failure.lineHandle = m_Record.ctiLineHandle;
    failure.callerValue = m_SentOn.ToQword();
    line->CallAsyncFailureResponse(m_Record.dwRequestID, failure, m_SentOn);
  }

  // As the session's own failure for the reason would have been answered.
  void Abandoned(CtiAbandonReason reason) override { Failed(CtiAbandonResult(reason)); }

 private:
  std::weak_ptr<CQuenfelTSPLine> m_Line;
  PendingCallRequest m_Record;
  CtiCallHandle m_SentOn;
  DWORD m_SentNumber;
};

bool IsRoutePointWithoutPorts(const CQuenfelTSPLine& line) {
  return line.GetDeviceType() == kCtiDeviceTypeRoutePoint && !line.IsPerCallPortRegistration();
}

}  // namespace

DWORD CQuenfelTSPLine::SendRecordedCallRequest(CQuenfelTSPCall& recordOn, const PendingCallRequest& record,
                                               const CtiCallHandle& sentOn, CtiRequest message) {
  const DWORD sentNumber = message.messageNumber;
  return SendRecordedCallRequest(recordOn, record, std::move(message),
                                 std::make_unique<CallRequestCompletion>(weak_from_this(), record, sentOn, sentNumber));
}

DWORD CQuenfelTSPLine::SendRecordedCallRequest(CQuenfelTSPCall& recordOn, const PendingCallRequest& record,
                                               CtiRequest message, std::unique_ptr<ICtiCompletion> completion) {
  ICtiRequestPort* port = RequestPort();
  if (port == nullptr) return kResultNoLink;
  // Recorded before it leaves: the answer may come back before Send returns.
  recordOn.AddRequest(record);
  const DWORD sent = port->Send(std::move(message), std::move(completion));
  if (sent != 0) recordOn.FindAndRemoveRequest(record.dwRequestID);
  return sent;
}

LONG CQuenfelTSPLine::SendCallRequestThroughPort(OVQScope& scope, DWORD callIndex, DRV_REQUESTID requestId,
                                                 const char* traceName, const CallRequestBuilder& build) {
  LONG refusal = 0;
  std::shared_ptr<CQuenfelTSPCall> call = CallForRequest(callIndex, &refusal);
  if (call == nullptr) return refusal;
  PendingCallRequest record;
  record.dwRequestID = requestId;
  record.ctiLineHandle = GetCtiLineHandle();
  record.ctiCallHandle = call->GetCtiCallHandle();
  record.requestContext.words[0] = call->GetLiveHandle();
  CtiRequest message;
  DWORD sent = build(record.ctiCallHandle, &message);
  record.requestMessageNumber = message.messageNumber;
  if (sent == 0) sent = SendRecordedCallRequest(*call, record, record.ctiCallHandle, std::move(message));
  if (sent != 0) {
    scope.Error("%s() return 0x%08X", traceName, sent);
    return LINEERR_OPERATIONFAILED;
  }
  return static_cast<LONG>(requestId);
}

LONG CQuenfelTSPLine::Dial(DWORD callIndex, DRV_REQUESTID requestId, LPCWSTR destAddress, DWORD countryCode) {
  (void)countryCode;  // the CTI dial carries digits only
  OVQScope scope("CQuenfelTSPLine::Dial()", kCategoryGeneral);
  if (IsParkOrPickupDN() || IsRoutePointWithoutPorts(*this)) return LINEERR_OPERATIONUNAVAIL;
  CtiCallAddressInfo address;
  const LONG prepared = PrepareCallAddress(destAddress, &address);
  if (prepared != 0) return prepared;
  scope.Trace(kLevelDetailed, "dwRequestID=0x%08X", requestId);
  return SendCallRequestThroughPort(scope, callIndex, requestId, "CtiLineCallDial",
                                    [&](const CtiCallHandle& handle, CtiRequest* message) {
                                      return BuildCallDialRequest(GetCtiLineHandle(), handle, address.DestAddress,
                                                                  message);
                                    });
}

LONG CQuenfelTSPLine::Drop(DWORD callIndex, DRV_REQUESTID requestId, LPCSTR, DWORD) {
  OVQScope scope("CQuenfelTSPLine::Drop()", kCategoryGeneral);
  if (IsParkOrPickupDN()) return LINEERR_OPERATIONUNAVAIL;
  ILineProvider* provider = GetProvider();
  if (provider != nullptr && provider->GetTspState() == kTspStateOutOfService) {
    // Nothing can be sent: refused now rather than pending without an end.
    LONG refusal = 0;
    if (CallForRequest(callIndex, &refusal) == nullptr) return refusal;
    return LINEERR_RESOURCEUNAVAIL;
  }
  return SendCallRequestThroughPort(scope, callIndex, requestId, "CtiLineCallDisconnect",
                                    [&](const CtiCallHandle& handle, CtiRequest* message) {
                                      return BuildCallDisconnectRequest(GetCtiLineHandle(), handle, message);
                                    });
}

LONG CQuenfelTSPLine::Hold(DWORD callIndex, DRV_REQUESTID requestId) {
  OVQScope scope("CQuenfelTSPLine::Hold()", kCategoryGeneral);
  if (IsParkOrPickupDN() || IsIntercomDN()) return LINEERR_OPERATIONUNAVAIL;
  LONG refusal = 0;
  if (CallForRequest(callIndex, &refusal) == nullptr) return refusal;
  if (IsRoutePointWithoutPorts(*this)) return LINEERR_OPERATIONUNAVAIL;
  return SendCallRequestThroughPort(scope, callIndex, requestId, "CtiLineCallHold",
                                    [&](const CtiCallHandle& handle, CtiRequest* message) {
                                      return BuildCallHoldRequest(GetCtiLineHandle(), handle, message);
                                    });
}

LONG CQuenfelTSPLine::Unhold(DWORD callIndex, DRV_REQUESTID requestId) {
  OVQScope scope("CQuenfelTSPLine::Unhold()", kCategoryGeneral);
  if (IsParkOrPickupDN() || IsIntercomDN()) return LINEERR_OPERATIONUNAVAIL;
  LONG refusal = 0;
  if (CallForRequest(callIndex, &refusal) == nullptr) return refusal;
  if (IsRoutePointWithoutPorts(*this)) return LINEERR_OPERATIONUNAVAIL;
  return SendCallRequestThroughPort(scope, callIndex, requestId, "CtiLineCallRetrieve",
                                    [&](const CtiCallHandle& handle, CtiRequest* message) {
                                      return BuildCallRetrieveRequest(GetCtiLineHandle(), handle, message);
                                    });
}

LONG CQuenfelTSPLine::Accept(DWORD callIndex, DRV_REQUESTID requestId, LPCSTR, DWORD) {
  OVQScope scope("CQuenfelTSPLine::Accept()", kCategoryGeneral);
  if (IsParkOrPickupDN() || IsIntercomDN()) return LINEERR_OPERATIONUNAVAIL;
  return SendCallRequestThroughPort(scope, callIndex, requestId, "CtiLineCallAccept",
                                    [&](const CtiCallHandle& handle, CtiRequest* message) {
                                      return BuildCallAcceptRequest(GetCtiLineHandle(), handle, nullptr, 0, message);
                                    });
}

LONG CQuenfelTSPLine::Answer(DWORD callIndex, DRV_REQUESTID requestId, LPCSTR, DWORD) {
  OVQScope scope("CQuenfelTSPLine::Answer()", kCategoryGeneral);
  if (IsParkOrPickupDN() || IsIntercomDN()) return LINEERR_OPERATIONUNAVAIL;
  LONG refusal = 0;
  if (CallForRequest(callIndex, &refusal) == nullptr) return refusal;
  if (IsRoutePointWithoutPorts(*this) || HasNoAnswerKey(GetDeviceType())) return LINEERR_OPERATIONUNAVAIL;
  return SendCallRequestThroughPort(scope, callIndex, requestId, "CtiLineCallAnswer",
                                    [&](const CtiCallHandle& handle, CtiRequest* message) {
                                      return BuildCallAnswerRequest(GetCtiLineHandle(), handle, nullptr, 0, message);
                                    });
}

LONG CQuenfelTSPLine::SendRedirect(DWORD callIndex, DRV_REQUESTID requestId,
                                   const halvo::features::RedirectFields& fields, const char* traceName) {
  OVQScope scope("CQuenfelTSPLine::SendRedirect()", kCategoryGeneral);
  CtiRedirectFields wire;
  wire.redirectAddress = fields.destination.c_str();
  wire.specifiedOrigCalled = fields.originalCalled.empty() ? nullptr : fields.originalCalled.c_str();
  wire.originalCalledMode = fields.originalCalledMode;
  wire.callingSearchSpace = fields.callingSearchSpace;
  wire.redirectReason = fields.reason;
  wire.fac = fields.fac.empty() ? nullptr : fields.fac.c_str();
  wire.cmc = fields.cmc.empty() ? nullptr : fields.cmc.c_str();
  wire.featurePriority = fields.featurePriority;
  return SendCallRequestThroughPort(scope, callIndex, requestId, traceName,
                                    [&](const CtiCallHandle& handle, CtiRequest* message) {
                                      return BuildCallRedirectRequest(GetCtiLineHandle(), handle, wire, message);
                                    });
}

// ---- requests that make a call: make call and unpark ----

namespace {

// The switch's answer to a request that makes a call: the new call's handle,
// or the refusal that ends the call made for it.
class MadeCallCompletion : public ICtiCompletion {
 public:
  MadeCallCompletion(std::weak_ptr<CQuenfelTSPLine> line, TapiRequestToken request, halvo::LiveHandle call)
      : m_Line(std::move(line)), m_Request(std::move(request)), m_Call(call) {}

  void Succeeded(std::unique_ptr<CTapiApiObject> response) override {
    CtiCallHandle newCall;
    if (const auto* withCall = dynamic_cast<const CTapiLineResponseOf<CtiLineCallHandleData>*>(response.get())) {
      newCall = withCall->m_Body.callHandle;
    }
    // A closed line ended the request already (it was bound to the line).
    if (std::shared_ptr<CQuenfelTSPLine> line = m_Line.lock()) line->MakeCallResponse(m_Request, m_Call, newCall);
  }
  void Failed(DWORD ctiError) override {
    if (std::shared_ptr<CQuenfelTSPLine> line = m_Line.lock()) {
      line->MakeCallFailureResponse(m_Request, m_Call, ctiError);
    }
  }
  void Abandoned(CtiAbandonReason reason) override { Failed(CtiAbandonResult(reason)); }

 private:
  std::weak_ptr<CQuenfelTSPLine> m_Line;
  TapiRequestToken m_Request;
  halvo::LiveHandle m_Call;
};

}  // namespace

ICtiRequestPort* CQuenfelTSPLine::RequestPort() const {
  ILineProvider* provider = GetProvider();
  return provider != nullptr ? provider->GetRequestPort() : nullptr;
}

LONG CQuenfelTSPLine::SendMadeCallRequest(OVQScope& scope, TapiRequestToken& request, CQuenfelTSPCall& call,
                                          CtiRequest message, const char* traceName) {
  ICtiRequestPort* port = RequestPort();
  const DRV_REQUESTID id = request.Id();
  if (port != nullptr) {
    // A closing line ends the request through its binding, a closing call
    // through the made-call record.
    request.BindTo(GetHandle());
    {
      std::lock_guard<std::recursive_mutex> guard(m_RequestIdLock);
      m_MadeCalls.Add(id, call.GetLiveHandle());
    }
    const DWORD sent = port->Send(std::move(message), std::make_unique<MadeCallCompletion>(
                                                          weak_from_this(), std::move(request), call.GetLiveHandle()));
    if (sent == 0) return static_cast<LONG>(id);
    scope.Error("%s() return 0x%08X", traceName, sent);
    std::lock_guard<std::recursive_mutex> guard(m_RequestIdLock);
    m_MadeCalls.Forget(id);
  }
  // TAPI never learns this call: it leaves the list at once.
  m_CallList->RemoveCall(call);
  return LINEERR_OPERATIONFAILED;
}

void CQuenfelTSPLine::MakeCallResponse(TapiRequestToken& request, halvo::LiveHandle callHandle,
                                       const CtiCallHandle& ctiCallHandle) {
  OVQScope scope("CQuenfelTSPLine::MakeCallResponse()", kCategoryGeneral);
  bool closeAtSwitch = false;
  {
    std::lock_guard<std::recursive_mutex> guard(m_RequestIdLock);
    if (!m_MadeCalls.AnsweredAfterClose(request.Id(), &closeAtSwitch)) {
      std::shared_ptr<CQuenfelTSPCall> call = FindCall(reinterpret_cast<HDRVCALL>(callHandle));
      if (call != nullptr) call->SetCtiCallHandle(ctiCallHandle);
      // Settled under the lock the call's close decides under: the close
      // either ended the request before, or finds the call's handle now.
      if (!request.Complete(0)) scope.Trace(kLevelDetailed, "The request had ended already");
      return;
    }
  }
  // TAPI closed the call before this answer: the switch's call is not
  // taken up here, it is closed there.
  if (closeAtSwitch) CloseCallAtSwitch(ctiCallHandle);
}

void CQuenfelTSPLine::MakeCallFailureResponse(TapiRequestToken& request, halvo::LiveHandle callHandle,
                                              DWORD ctiError) {
  OVQScope scope("CQuenfelTSPLine::MakeCallFailureResponse()", kCategoryGeneral);
  {
    std::lock_guard<std::recursive_mutex> guard(m_RequestIdLock);
    m_MadeCalls.RefusedAfterClose(request.Id());
  }
  if (std::shared_ptr<CQuenfelTSPCall> call = FindCall(reinterpret_cast<HDRVCALL>(callHandle))) {
    scope.Trace(kLevelDetailed, "Removing call from call list");
    m_CallList->RemoveCall(*call);
  }
  if (!request.Complete(MapCtiErrorOr(ctiError, LINEERR_INVALLINESTATE))) {
    scope.Trace(kLevelDetailed, "The request had ended already");
  }
}
