// Line call-control requests and their completions: make call on the line,
// the call-scope requests the calls forward by index, and the responses.
//
// Every request records what its response needs (the line's request id, or
// a pending record on the call) before it leaves, and withdraws the record
// when the send fails, so a response can never overtake its record and a
// failed send leaves nothing that would complete later.
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/base/Utf.h"
#include "platform/sync/Event.h"
#include "platform/sync/KernelObject.h"
#include "platform/sync/Wait.h"
#include "platform/tapi/LineErr.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/core/requests/TapiRequestRegistry.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/cti/session/builders/CallRequests.h"
#include "provider/cti/session/builders/LineRequests.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/cti/session/requests/CtiRequestTypes.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/cti/wire/JyrCallStates.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/foundation/CtiErrorToString.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/CallParamsCheck.h"
#include "provider/lines/CtiErrorMapping.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/ILineProvider.h"
#include "provider/lines/LineTrace.h"
#include "provider/lines/features/CallRequestEntry.h"

namespace {

// How many of the handles TAPI closed a line remembers against late events.
constexpr size_t kClosedTapiCallsKept = 64;
constexpr DWORD kCallOriginOutbound = 4;
constexpr size_t kMaxDestinationChars = 48;
constexpr size_t kMaxAnsiDestinationBytes = 200;

}  // namespace

// ---- helpers ----

void CQuenfelTSPLine::FireAsyncCompletion(DRV_REQUESTID requestId, LONG result) {
  // The provider's internal requests are never reported to TAPI.
  if (!TapiRequestRegistry::IsTapiRequestId(requestId)) return;
  m_LineList->FireAsyncCompletion(requestId, result);
}

DWORD CQuenfelTSPLine::MapCtiCauseCodetoTspErrorCode(DWORD cause, DWORD clearType) {
  return ::MapCtiCauseCodetoTspErrorCode(cause, clearType);
}

void CQuenfelTSPLine::QueueProviderEvent(std::unique_ptr<CTapiApiObject> item) {
  if (ILineProvider* provider = GetProvider()) provider->QueueEvent(std::move(item));
}

LONG CQuenfelTSPLine::PrepareCallAddress(LPCWSTR lpszDestAddress, CtiCallAddressInfo* address) const {
  std::string text;
  if (lpszDestAddress != nullptr) {
    const size_t length = halvo::Utf16Length(lpszDestAddress, kMaxAnsiDestinationBytes + 1);
    text = halvo::Utf16ToUtf8(std::u16string_view(lpszDestAddress, length));
    if (text.size() > kMaxAnsiDestinationBytes) text.resize(kMaxAnsiDestinationBytes);
  }
  if (text.size() > kMaxDestinationChars) return LINEERR_INVALADDRESS;
  std::memcpy(address->DestAddress, text.data(), text.size());
  address->DestAddress[text.size()] = 0;
  const size_t dnLength = strnlen(m_Dirn.c_str(), sizeof address->CallingAddress - 1);
  std::memcpy(address->CallingAddress, m_Dirn.c_str(), dnLength);
  address->CallingAddress[dnLength] = 0;
  address->dwUserDataSize = 0;
  return 0;
}

LONG CQuenfelTSPLine::WaitForInService(OVQScope& scope) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    scope.Error("InService Event Handle is NULL");
    return LINEERR_OPERATIONFAILED;
  }
  {
    std::lock_guard<std::mutex> guard(m_DataLock);
    if (m_InService.load() || !m_IsOpen.load()) {
      CloseHandle(event);
      return m_InService.load() ? 0 : LINEERR_OPERATIONFAILED;
    }
    m_InServiceWaiters.push_back(event);
  }
  const DWORD waited = WaitForSingleObject(event, kMakeCallInServiceWaitMs);
  {
    std::lock_guard<std::mutex> guard(m_DataLock);
    std::erase(m_InServiceWaiters, event);
  }
  CloseHandle(event);
  if (waited == WAIT_OBJECT_0 && m_InService.load() && m_IsOpen.load()) {
    scope.Trace(kLevelDetailed, "In service event recd");
    return 0;
  }
  if (waited == WAIT_TIMEOUT) {
    scope.Trace(kLevelDetailed, "got WAIT_TIMEOUT");
    return LINEERR_RESOURCEUNAVAIL;
  }
  // Woken by a close of the line: the request has nothing left to go to.
  scope.Trace(kLevelDetailed, "got Unknown state");
  return LINEERR_OPERATIONFAILED;
}

// ---- make call ----

LONG CQuenfelTSPLine::MakeCall(TapiRequestToken& request, HTAPICALL htCall, LPHDRVCALL lphdCall,
                               LPCWSTR lpszDestAddress, DWORD dwCountryCode, const LINECALLPARAMS* lpCallParams) {
  OVQScope scope("CQuenfelTSPLine::MakeCall()", kCategoryGeneral);
  if (IsParkOrPickupDN()) return LINEERR_OPERATIONUNAVAIL;
  if (GetDeviceType() == kCtiDeviceTypeRoutePoint && !IsPerCallPortRegistration()) return LINEERR_OPERATIONUNAVAIL;
  if (!IsInService()) {
    const LONG waited = WaitForInService(scope);
    if (waited != 0) return waited;
  }
  CtiCallAddressInfo address;
  address.dwFeaturePriority = 1;
  if (lpCallParams != nullptr) {
    const LONG checked = ReadFeaturePriority(*lpCallParams, GetExtVersion(), &address.dwFeaturePriority);
    if (checked != 0) return checked;
  }
  const LONG prepared = PrepareCallAddress(lpszDestAddress, &address);
  if (prepared != 0) return prepared;

  // The global call handle is asked for first and the call built while that
  // request is on its way; the call takes the handle, and its TAPI call id,
  // when the switch gives it, and the initiate that carries it leaves then.
  return SendMadeCallBeforeItsCall(
      scope, request,
      [&]() -> std::shared_ptr<CQuenfelTSPCall> {
        std::shared_ptr<CQuenfelTSPCall> call = m_CallList->GetNewCall();
        if (call == nullptr) {
          scope.Error("Unable to allocate call. Closing line.");
          InjectInternalLineCloseEvent();
          return nullptr;
        }
        call->SetCtiCallOrigin(kCallOriginOutbound);
        call->SetHtCall(htCall);
        call->SetCountryCode(dwCountryCode);
        call->SetFeaturePriority(address.dwFeaturePriority);
        if (lpCallParams != nullptr && HasNoAnswerTimeout(*lpCallParams)) {
          call->SetNoAnswerTimeout(lpCallParams->dwNoAnswerTimeout);
        }
        // TAPI may hear of the completion before this returns: the handle goes out first.
        if (lphdCall != nullptr) *lphdCall = call->GetHdCall();
        return call;
      },
      [line = GetCtiLineHandle(), address](const CtiGlobalCallHandle& global, CtiRequest* message) {
        return BuildLineCallInitiateRequest(line, global, address, nullptr, 0, message);
      },
      "CtiLineCallInitiate", "Could not allocate a global call handle for initiating a call");
}

// ---- call-scope requests ----

std::shared_ptr<CQuenfelTSPCall> CQuenfelTSPLine::CallForRequest(DWORD callIndex, LONG* refusal) const {
  std::shared_ptr<CQuenfelTSPCall> call;
  if (callIndex < static_cast<DWORD>(CQuenfelTSPCallList::kMaxSlots)) call = m_CallList->GetCall(callIndex);
  if (call == nullptr) {
    OVQScope scope("CQuenfelTSPLine::CallForRequest()", kCategoryGeneral);
    scope.Error("Call does not exist callIndex %d", static_cast<int>(callIndex));
    *refusal = -1;
  }
  return call;
}

LONG CQuenfelTSPLine::CloseCall(DWORD callIndex) {
  OVQScope scope("CQuenfelTSPLine::CloseCall()", kCategoryGeneral);
  LONG refusal = 0;
  std::shared_ptr<CQuenfelTSPCall> call = CallForRequest(callIndex, &refusal);
  if (call == nullptr) return refusal;
  ILineProvider* provider = GetProvider();
  CtiCallHandle handle;
  bool closeAtSwitch = false;
  std::vector<DWORD> unanswered;
  {
    // Decided against the make-call answer: either it came first and the
    // call's handle is known here, or it comes later and finds the call closed.
    std::lock_guard<std::recursive_mutex> guard(m_RequestIdLock);
    handle = call->GetCtiCallHandle();
    closeAtSwitch = provider != nullptr && provider->GetTspState() == kTspStateInService &&
                    call->GetCtiCallState() != JyrCallState::Idle && handle.IsSet() && RequestPort() != nullptr;
    unanswered = m_MadeCalls.Abandon(call->GetLiveHandle(), call->GetCtiGlobalCallHandle(), closeAtSwitch);
  }
  if (closeAtSwitch) {
    const DWORD result = SendCallClose(*RequestPort(), GetCtiLineHandle(), handle);
    if (result != 0) scope.Error("CtiLineCallClose() failed 0x%08X [%s]", result, CtiErrorToString(result));
  }
  call->ClearCtiCallHandle();
  {
    std::lock_guard<std::recursive_mutex> delivery(m_CallEventDeliveryLock);
    if (const HTAPICALL closed = call->GetHtCall()) {
      m_ClosedTapiCalls.push_back(closed);
      if (m_ClosedTapiCalls.size() > kClosedTapiCallsKept) m_ClosedTapiCalls.erase(m_ClosedTapiCalls.begin());
    }
    call->SetHtCall(nullptr);
  }
  QueueProviderEvent(std::make_unique<CTapiApiInternalRemoveCallEvent>(call->GetLiveHandle()));
  // The request that made the call ends with it: the call it would give is gone.
  for (DWORD requestId : unanswered) {
    scope.Trace(kLevelDetailed, "make-call request 0x%08X ends with its call", requestId);
    FireAsyncCompletion(requestId, LINEERR_OPERATIONFAILED);
  }
  return 0;
}

std::function<LONG(CQuenfelTSPCall&)> CQuenfelTSPLine::CloseCallOfList() {
  return [](CQuenfelTSPCall& call) { return callreq::Close(call); };
}

void CQuenfelTSPLine::CloseCallAtSwitch(const CtiCallHandle& handle) {
  OVQScope scope("CQuenfelTSPLine::CloseCallAtSwitch()", kCategoryGeneral);
  ICtiRequestPort* port = RequestPort();
  if (!handle.IsSet() || port == nullptr) return;
  scope.Trace(kLevelDetailed, "the call 0x%08X was closed before the switch answered: closed there", handle.callLegId);
  const DWORD result = SendCallClose(*port, GetCtiLineHandle(), handle);
  if (result != 0) scope.Error("CtiLineCallClose() failed 0x%08X [%s]", result, CtiErrorToString(result));
}

void CQuenfelTSPLine::RemoveCallEvent(CQuenfelTSPCall& call) { m_CallList->RemoveCall(call); }

// The device's answer, unchanged.
LONG CQuenfelTSPLine::SilenceDetectionOn(CQuenfelTSPCall& call, DWORD durationMs) {
  std::shared_ptr<ILineDevice> device = GetDevice();
  return device ? device->SilenceDetectionOn(call.GetLiveHandle(), durationMs) : LINEERR_OPERATIONUNAVAIL;
}

LONG CQuenfelTSPLine::SilenceDetectionOff() {
  std::shared_ptr<ILineDevice> device = GetDevice();
  return device ? device->SilenceDetectionOff() : LINEERR_OPERATIONUNAVAIL;
}

// ---- completions ----

void CQuenfelTSPLine::LineAsyncFailureResponse(DWORD requestId, const CtiFailureResponseData& failure) {
  OVQScope scope("CQuenfelTSPLine::LineAsyncFailureResponse()", kCategoryGeneral);
  const DWORD error = failure.result;
  scope.Trace(kLevelDetailed, "Reason for failure=0x%d (%s) dwRequestID=0x%08X ", error, failure.Description,
              requestId);
  FireAsyncCompletion(requestId, LineRequestFailureResult(error));
}

// A call's answers routed by request id. The line's call requests leave
// through the request port with their completions, which end them; an
// answer that comes here for a call still on the line has no request of the
// call waiting for it. One whose call is gone ends its id, if still pending.
void CQuenfelTSPLine::CallAsyncResponse(DWORD requestId, const CtiResponseData& response,
                                        const CtiCallHandle& callHandle) {
  OVQScope scope("CQuenfelTSPLine::CallAsyncResponse()", kCategoryGeneral);
  if (FindCallBySCMHandle(callHandle) != nullptr) {
    scope.Trace(kLevelDetailed, "response message %u dwRequestID=0x%08X: no request of the call waits for it",
                response.messageNumber, requestId);
    return;
  }
  scope.Error("Did not find call id 0x%08X", callHandle.callLegId);
  FireAsyncCompletion(requestId, 0);
}
