// Call control: the requests a line sends for one of its calls (dial, drop,
// hold, unhold, accept, answer, and the redirect that redirect and blind
// transfer share) and the requests that make a call (make call, unpark),
// each with the completion that hands the switch's answer back.
//
// Each request: rule check, build, file on the call, send through the
// request port with no lock of the line or the call held, with the request's
// completion (CallRequestCompletion.h) holding its token.
#include <functional>
#include <memory>
#include <utility>

#include "platform/tapi/LineErr.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/cti/session/SessionResult.h"
#include "provider/cti/session/builders/CallRequests.h"
#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/cti/session/port/ReceiveThreadCompletion.h"
#include "provider/cti/session/requests/CtiRequestTypes.h"
#include "provider/cti/session/requests/PendingRecords.h"
#include "provider/cti/session/responses/LineResponses.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CtiErrorMapping.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/ILineProvider.h"
#include "provider/lines/LineTrace.h"
#include "provider/lines/RequestDoneAtOnce.h"
#include "provider/lines/GlobalCallHandleRequest.h"
#include "provider/lines/features/CallRequestCompletion.h"
#include "provider/lines/features/RedirectFields.h"

namespace {

bool IsRoutePointWithoutPorts(const CQuenfelTSPLine& line) {
  return line.GetDeviceType() == kCtiDeviceTypeRoutePoint && !line.IsPerCallPortRegistration();
}

}  // namespace

DWORD CQuenfelTSPLine::SendRecordedCallRequest(CQuenfelTSPCall& fileOn, TapiRequestToken& request, DWORD kind,
                                               halvo::LiveHandle named, const CtiCallHandle& sentOn,
                                               CtiRequest message) {
  ICtiRequestPort* port = RequestPort();
  if (port == nullptr) return kResultNoLink;
  auto filed = std::make_shared<CallRequest>(weak_from_this(), std::move(request), kind, message.messageNumber, named,
                                             sentOn);
  // Filed before it leaves: the answer may come back before Send returns.
  fileOn.FileRequest(filed);
  // A request that cannot leave is destroyed unrun with its token, which
  // withdraws the id while the export still runs: its record lapses.
  return port->Send(std::move(message), CallRequest::CompletionOf(std::move(filed)));
}

LONG CQuenfelTSPLine::SendCallRequestThroughPort(OVQScope& scope, DWORD callIndex, TapiRequestToken& request,
                                                 const char* traceName, const CallRequestBuilder& build) {
  const DRV_REQUESTID requestId = request.Id();
  LONG refusal = 0;
  std::shared_ptr<CQuenfelTSPCall> call = CallForRequest(callIndex, &refusal);
  if (call == nullptr) return refusal;
  const CtiCallHandle handle = call->GetCtiCallHandle();
  CtiRequest message;
  DWORD sent = build(handle, &message);
  if (sent == 0) {
    const DWORD kind = message.messageNumber;
    sent = SendRecordedCallRequest(*call, request, kind, call->GetLiveHandle(), handle, std::move(message));
  }
  if (sent != 0) {
    scope.Error("%s() return 0x%08X", traceName, sent);
    return LINEERR_OPERATIONFAILED;
  }
  return static_cast<LONG>(requestId);
}

LONG CQuenfelTSPLine::Dial(DWORD callIndex, TapiRequestToken& request, LPCWSTR destAddress, DWORD countryCode) {
  (void)countryCode;  // the CTI dial carries digits only
  OVQScope scope("CQuenfelTSPLine::Dial()", kCategoryGeneral);
  if (IsParkOrPickupDN() || IsRoutePointWithoutPorts(*this)) return LINEERR_OPERATIONUNAVAIL;
  CtiCallAddressInfo address;
  const LONG prepared = PrepareCallAddress(destAddress, &address);
  if (prepared != 0) return prepared;
  scope.Trace(kLevelDetailed, "dwRequestID=0x%08X", request.Id());
  return SendCallRequestThroughPort(scope, callIndex, request, "CtiLineCallDial",
                                    [&](const CtiCallHandle& handle, CtiRequest* message) {
                                      return BuildCallDialRequest(GetCtiLineHandle(), handle, address.DestAddress,
                                                                  message);
                                    });
}

LONG CQuenfelTSPLine::Drop(DWORD callIndex, TapiRequestToken& request, LPCSTR, DWORD) {
  OVQScope scope("CQuenfelTSPLine::Drop()", kCategoryGeneral);
  if (IsParkOrPickupDN()) return LINEERR_OPERATIONUNAVAIL;
  ILineProvider* provider = GetProvider();
  if (provider != nullptr && provider->GetTspState() == kTspStateOutOfService) {
    // Nothing can be sent: refused now rather than pending without an end.
    LONG refusal = 0;
    if (CallForRequest(callIndex, &refusal) == nullptr) return refusal;
    return LINEERR_RESOURCEUNAVAIL;
  }
  return SendCallRequestThroughPort(scope, callIndex, request, "CtiLineCallDisconnect",
                                    [&](const CtiCallHandle& handle, CtiRequest* message) {
                                      return BuildCallDisconnectRequest(GetCtiLineHandle(), handle, message);
                                    });
}

LONG CQuenfelTSPLine::Hold(DWORD callIndex, TapiRequestToken& request) {
  OVQScope scope("CQuenfelTSPLine::Hold()", kCategoryGeneral);
  if (IsParkOrPickupDN() || IsIntercomDN()) return LINEERR_OPERATIONUNAVAIL;
  LONG refusal = 0;
  if (CallForRequest(callIndex, &refusal) == nullptr) return refusal;
  if (IsRoutePointWithoutPorts(*this)) return LINEERR_OPERATIONUNAVAIL;
  return SendCallRequestThroughPort(scope, callIndex, request, "CtiLineCallHold",
                                    [&](const CtiCallHandle& handle, CtiRequest* message) {
                                      return BuildCallHoldRequest(GetCtiLineHandle(), handle, message);
                                    });
}

LONG CQuenfelTSPLine::Unhold(DWORD callIndex, TapiRequestToken& request) {
  OVQScope scope("CQuenfelTSPLine::Unhold()", kCategoryGeneral);
  if (IsParkOrPickupDN() || IsIntercomDN()) return LINEERR_OPERATIONUNAVAIL;
  LONG refusal = 0;
  if (CallForRequest(callIndex, &refusal) == nullptr) return refusal;
  if (IsRoutePointWithoutPorts(*this)) return LINEERR_OPERATIONUNAVAIL;
  return SendCallRequestThroughPort(scope, callIndex, request, "CtiLineCallRetrieve",
                                    [&](const CtiCallHandle& handle, CtiRequest* message) {
                                      return BuildCallRetrieveRequest(GetCtiLineHandle(), handle, message);
                                    });
}

LONG CQuenfelTSPLine::Accept(DWORD callIndex, TapiRequestToken& request, LPCSTR, DWORD) {
  OVQScope scope("CQuenfelTSPLine::Accept()", kCategoryGeneral);
  if (IsParkOrPickupDN() || IsIntercomDN()) return LINEERR_OPERATIONUNAVAIL;
  return SendCallRequestThroughPort(scope, callIndex, request, "CtiLineCallAccept",
                                    [&](const CtiCallHandle& handle, CtiRequest* message) {
                                      return BuildCallAcceptRequest(GetCtiLineHandle(), handle, nullptr, 0, message);
                                    });
}

LONG CQuenfelTSPLine::Answer(DWORD callIndex, TapiRequestToken& request, LPCSTR, DWORD) {
  OVQScope scope("CQuenfelTSPLine::Answer()", kCategoryGeneral);
  if (IsParkOrPickupDN() || IsIntercomDN()) return LINEERR_OPERATIONUNAVAIL;
  LONG refusal = 0;
  if (CallForRequest(callIndex, &refusal) == nullptr) return refusal;
  if (IsRoutePointWithoutPorts(*this) || HasNoAnswerKey(GetDeviceType())) return LINEERR_OPERATIONUNAVAIL;
  return SendCallRequestThroughPort(scope, callIndex, request, "CtiLineCallAnswer",
                                    [&](const CtiCallHandle& handle, CtiRequest* message) {
                                      return BuildCallAnswerRequest(GetCtiLineHandle(), handle, nullptr, 0, message);
                                    });
}

LONG CQuenfelTSPLine::SendRedirect(DWORD callIndex, TapiRequestToken& request,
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
  return SendCallRequestThroughPort(scope, callIndex, request, traceName,
                                    [&](const CtiCallHandle& handle, CtiRequest* message) {
                                      return BuildCallRedirectRequest(GetCtiLineHandle(), handle, wire, message);
                                    });
}

// ---- requests that make a call: make call and unpark ----

// A request that makes a call, from its export to its end: it waits first
// for the global call handle it carries, then for the switch's answer.
struct PendingMadeCall {
  std::weak_ptr<CQuenfelTSPLine> line;
  TapiRequestToken request;
  halvo::LiveHandle call = 0;
  std::function<DWORD(const CtiGlobalCallHandle&, CtiRequest*)> build;
  const char* traceName = "";
  const char* noHandleText = "";
  // Under the line's request lock: whether the call is built and named
  // above, and the handle's answer when it came before that (the export
  // then sends the request itself).
  struct Arrival {
    bool callBuilt = true;
    bool handleCame = false;
    bool handleGiven = false;
    CtiGlobalCallHandle handle;
    DWORD handleError = 0;
  } arrival;
};

namespace {

// The switch's answer to a request that makes a call: the new call's handle,
// or the refusal that ends the call made for it.
class MadeCallCompletion : public ReceiveThreadCompletion {
 public:
  explicit MadeCallCompletion(std::shared_ptr<PendingMadeCall> made) : m_Made(std::move(made)) {}

  // May run on the receive thread: it settles the made call under the
  // line's request lock and the call list's, neither held across an
  // exchange, and sends nothing but a close.

  void Succeeded(std::unique_ptr<CTapiApiObject> response) override {
    CtiCallHandle newCall;
    if (const auto* withCall = dynamic_cast<const CTapiLineResponseOf<CtiLineCallHandleData>*>(response.get())) {
      newCall = withCall->m_Body.callHandle;
    }
    // A closed line ended the request already (it was bound to the line).
    if (std::shared_ptr<CQuenfelTSPLine> line = m_Made->line.lock()) {
      line->MakeCallResponse(m_Made->request, m_Made->call, newCall);
    }
  }
  void Failed(DWORD ctiError) override {
    if (std::shared_ptr<CQuenfelTSPLine> line = m_Made->line.lock()) {
      line->MakeCallFailureResponse(m_Made->request, m_Made->call, ctiError);
    }
  }
  void Abandoned(CtiAbandonReason reason) override { Failed(CtiAbandonResult(reason)); }

 private:
  std::shared_ptr<PendingMadeCall> m_Made;
};

}  // namespace

ICtiRequestPort* CQuenfelTSPLine::RequestPort() const {
  ILineProvider* provider = GetProvider();
  return provider != nullptr ? provider->GetRequestPort() : nullptr;
}

DWORD CQuenfelTSPLine::AskForMadeCallsHandle(ICtiRequestPort& port, const std::shared_ptr<PendingMadeCall>& made) {
  const DRV_REQUESTID id = made->request.Id();
  {
    // Waiting from before it leaves: a closing line ends it.
    std::lock_guard<std::recursive_mutex> guard(m_RequestIdLock);
    m_MadeCalls.Add(id, made->call);
  }
  // The call is new: no event queued before the handle can name it, and
  // a close of the call or the line is settled against the made-call
  // record either way. So the handle's answer does not wait behind them.
  const DWORD sent = SendForGlobalCallHandle(
      port,
      [made](const CtiGlobalCallHandle* global, DWORD ctiError) {
        if (std::shared_ptr<CQuenfelTSPLine> line = made->line.lock()) {
          line->SendMadeCallWithHandle(made, global, ctiError);
        }
      },
      GlobalCallHandleOrder::AheadOfQueuedEvents);
  if (sent != 0) {
    std::lock_guard<std::recursive_mutex> guard(m_RequestIdLock);
    m_MadeCalls.Forget(id);
  }
  return sent;
}

LONG CQuenfelTSPLine::SendMadeCallRequest(OVQScope& scope, TapiRequestToken& request, CQuenfelTSPCall& call,
                                          GlobalCallBuilder build, const char* traceName,
                                          const char* noHandleText) {
  if (ICtiRequestPort* port = RequestPort()) {
    const DRV_REQUESTID id = request.Id();
    // A closing line ends the request through its binding, a closing call
    // through the made-call record.
    request.BindTo(GetHandle());
    auto made = std::make_shared<PendingMadeCall>(
        PendingMadeCall{weak_from_this(), std::move(request), call.GetLiveHandle(), std::move(build), traceName,
                        noHandleText, {}});
    const DWORD sent = AskForMadeCallsHandle(*port, made);
    if (sent == 0) return static_cast<LONG>(id);
    scope.Error("%s: 0x%08X", noHandleText, sent);
  }
  // TAPI never learns this call: it leaves the list at once.
  m_CallList->RemoveCall(call);
  return LINEERR_OPERATIONFAILED;
}

LONG CQuenfelTSPLine::SendMadeCallBeforeItsCall(OVQScope& scope, TapiRequestToken& request,
                                                const std::function<std::shared_ptr<CQuenfelTSPCall>()>& newCall,
                                                GlobalCallBuilder build, const char* traceName,
                                                const char* noHandleText) {
  ICtiRequestPort* port = RequestPort();
  if (port == nullptr) return LINEERR_OPERATIONFAILED;
  const DRV_REQUESTID id = request.Id();
  request.BindTo(GetHandle());
  auto made = std::make_shared<PendingMadeCall>(
      PendingMadeCall{weak_from_this(), std::move(request), 0, std::move(build), traceName, noHandleText, {}});
  made->arrival.callBuilt = false;
  const DWORD sent = AskForMadeCallsHandle(*port, made);
  if (sent != 0) {
    scope.Error("%s: 0x%08X", noHandleText, sent);
    return LINEERR_OPERATIONFAILED;
  }
  const std::shared_ptr<CQuenfelTSPCall> call = newCall();
  bool waiting = false;
  bool handleCame = false;
  {
    std::lock_guard<std::recursive_mutex> guard(m_RequestIdLock);
    waiting = m_MadeCalls.IsWaiting(id);
    if (call == nullptr) {
      // The handle's answer finds the request ended; the id is the export's error.
      m_MadeCalls.Forget(id);
      made->request.Withdraw();
      return LINEERR_NOMEM;
    }
    made->call = call->GetLiveHandle();
    made->arrival.callBuilt = true;
    if (waiting) m_MadeCalls.Add(id, made->call);
    handleCame = made->arrival.handleCame;
  }
  if (!waiting) {
    // The line closed meanwhile and ended the request: TAPI never learns this call.
    m_CallList->RemoveCall(*call);
    return static_cast<LONG>(id);
  }
  if (handleCame) {
    const PendingMadeCall::Arrival& came = made->arrival;
    SendMadeCallWithHandle(made, came.handleGiven ? &came.handle : nullptr, came.handleError, true);
  }
  return static_cast<LONG>(id);
}

void CQuenfelTSPLine::SendMadeCallWithHandle(const std::shared_ptr<PendingMadeCall>& made,
                                             const CtiGlobalCallHandle* global, DWORD ctiError, bool onExport) {
  OVQScope scope("CQuenfelTSPLine::SendMadeCallWithHandle()", kCategoryGeneral);
  const DRV_REQUESTID id = made->request.Id();
  std::shared_ptr<CQuenfelTSPCall> call;
  {
    // Decided against the call's close, as its answer would be.
    std::lock_guard<std::recursive_mutex> guard(m_RequestIdLock);
    if (!m_MadeCalls.IsWaiting(id)) {
      scope.Trace(kLevelDetailed, "request 0x%08X ended before its global call handle came", id);
      return;
    }
    if (!made->arrival.callBuilt) {
      // The export is still building the call: it sends the request once the call is built.
      made->arrival.handleCame = true;
      made->arrival.handleGiven = global != nullptr;
      if (global != nullptr) made->arrival.handle = *global;
      made->arrival.handleError = ctiError;
      return;
    }
    call = FindCall(reinterpret_cast<HDRVCALL>(made->call));
    if (call != nullptr && global != nullptr) {
      call->SetTapiCallID(*global);
      call->SetCtiGlobalCallHandle(*global);
    }
  }
  if (global == nullptr) {
    scope.Error("%s: 0x%08X", made->noHandleText, ctiError);
  } else if (call != nullptr) {
    CtiRequest message;
    DWORD sent = made->build(*global, &message);
    if (sent == 0) {
      ICtiRequestPort* port = RequestPort();
      sent = port != nullptr ? port->Send(std::move(message), std::make_unique<MadeCallCompletion>(made)) : kResultNoLink;
    }
    if (sent == 0) return;
    scope.Error("%s() return 0x%08X", made->traceName, sent);
  }
  // The request never reached the switch: it ends as an export that could
  // not send would have, and TAPI never learns the call.
  {
    std::lock_guard<std::recursive_mutex> guard(m_RequestIdLock);
    m_MadeCalls.Forget(id);
  }
  if (call != nullptr) m_CallList->RemoveCall(*call);
  if (onExport) {
    // Not from inside the export: TAPI hears of it from the event thread, as
    // it would have had the handle come after the call was built.
    QueueProviderEvent(RequestDoneAtOnce(std::move(made->request), LINEERR_OPERATIONFAILED));
  } else {
    made->request.Complete(LINEERR_OPERATIONFAILED);
  }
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
