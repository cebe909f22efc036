// Requests that move a call elsewhere: redirect, blind transfer, park and
// unpark. Redirect and blind transfer are recorded on the call and completed
// by its response; park is filed on the call and settled by the line, which
// writes where the call was parked only once the request is its to settle.
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/VarStruct.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/cti/session/builders/CallRequests.h"
#include "provider/cti/session/builders/LineRequests.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/cti/session/requests/CtiRequestTypes.h"
#include "provider/cti/session/responses/CallResponses.h"
#include "provider/foundation/CtiResultCodes.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CtiErrorMapping.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/ILineProvider.h"
#include "provider/lines/LineTrace.h"
#include "provider/lines/RequestDoneAtOnce.h"
#include "provider/lines/features/DialString.h"
#include "provider/lines/features/RedirectFields.h"

namespace {

constexpr size_t kMaxRedirectChars = 30;
constexpr size_t kMaxDirectedParkChars = 48;
constexpr DWORD kConferenceSearchSpace = 2;
constexpr DWORD kPartitionParkVersion = kExtVersion7_0;
constexpr DWORD kCallOriginOutbound = 4;

// A park the server refused, or that got no answer, as TAPI is told of it.
LONG ParkFailureResult(DWORD ctiError) {
  if (ctiError == CTIERR_INVALID_PARK_TYPE) return LINEERR_INVALPARKMODE;
  return MapCtiErrorOr(ctiError, LINEERR_OPERATIONFAILED);
}

}  // namespace

LONG CQuenfelTSPLine::QueueCompletion(TapiRequestToken& request, LONG result) {
  const DRV_REQUESTID id = request.Id();
  QueueProviderEvent(RequestDoneAtOnce(std::move(request), result));
  return static_cast<LONG>(id);
}

LONG CQuenfelTSPLine::Redirect(DWORD callIndex, TapiRequestToken& request, LPCWSTR destAddress, DWORD) {
  if (IsParkOrPickupDN() || IsIntercomDN()) return LINEERR_OPERATIONUNAVAIL;
  LONG refusal = 0;
  std::shared_ptr<CQuenfelTSPCall> call = CallForRequest(callIndex, &refusal);
  if (call == nullptr) return refusal;
  halvo::features::RedirectFields fields;
  // A number cut to fit would send the call to another party.
  if (!halvo::features::NarrowDestination(destAddress, kMaxRedirectChars, &fields.destination)) {
    return LINEERR_INVALADDRESS;
  }
  if (call->IsConfParent() || call->IsMemberOf2PartyConf()) fields.callingSearchSpace = kConferenceSearchSpace;
  return SendRedirect(callIndex, request, fields, "CtiLineCallRedirect");
}

LONG CQuenfelTSPLine::BlindTransfer(DWORD callIndex, TapiRequestToken& request, LPCWSTR destAddress, DWORD) {
  if (IsParkOrPickupDN() || IsIntercomDN()) return LINEERR_OPERATIONUNAVAIL;
  LONG refusal = 0;
  if (CallForRequest(callIndex, &refusal) == nullptr) return refusal;
  halvo::features::RedirectFields fields;
  if (!halvo::features::NarrowDestination(destAddress, kMaxRedirectChars, &fields.destination)) {
    return LINEERR_INVALADDRESS;
  }
  fields.originalCalledMode = 1;
  fields.callingSearchSpace = kConferenceSearchSpace;
  fields.reason = 1;
  return SendRedirect(callIndex, request, fields, "CtiLineCallBlindTransfer");
}

LONG CQuenfelTSPLine::Park(DWORD callIndex, TapiRequestToken& request, DWORD parkMode, LPCWSTR dirAddress,
                          LPVARSTRING nonDirAddress) {
  OVQScope scope("CQuenfelTSPLine::Park()", kCategoryGeneral);
  if (IsParkOrPickupDN() || IsIntercomDN()) return LINEERR_OPERATIONUNAVAIL;
  LONG refusal = 0;
  std::shared_ptr<CQuenfelTSPCall> call = CallForRequest(callIndex, &refusal);
  if (call == nullptr) return LINEERR_INVALCALLHANDLE;
  if (GetDeviceType() == kCtiDeviceTypeRoutePoint) return LINEERR_OPERATIONUNAVAIL;
  DWORD directed = 0;
  std::string destination;
  if (parkMode == LINEPARKMODE_DIRECTED) {
    directed = 1;
    if (!halvo::features::NarrowDestination(dirAddress, kMaxDirectedParkChars, &destination)) {
      return LINEERR_INVALADDRESS;
    }
  } else if (parkMode == LINEPARKMODE_NONDIRECTED) {
    // The answer's head must fit before the call is parked: a park whose
    // answer cannot be given would leave the call parked with no one told where.
    if (nonDirAddress == nullptr) return LINEERR_INVALPOINTER;
    if (nonDirAddress->dwTotalSize < sizeof(VARSTRING)) {
      // The needed size goes only where the structure says it has room for it.
      if (nonDirAddress->dwTotalSize >= 2 * sizeof(DWORD)) nonDirAddress->dwNeededSize = sizeof(VARSTRING);
      return LINEERR_STRUCTURETOOSMALL;
    }
  } else {
    scope.Error("dwParkMode=0x%08X is invalid", parkMode);
    return LINEERR_INVALPARKMODE;
  }
  CtiRequest message;
  const DWORD built = BuildCallParkRequest(GetCtiLineHandle(), call->GetCtiCallHandle(), directed,
                                           directed ? destination.c_str() : nullptr, &message);
  if (built != 0) {
    scope.Error("BuildCallParkRequest() return 0x%08X", built);
    return LINEERR_OPERATIONFAILED;
  }
  // Where a non-directed park put the call, as the line's version shows it.
  const bool withPartition = (GetExtVersion() & kExtVersionMask) >= kPartitionParkVersion;
  FiledRequestEnds ends;
  ends.refused = [](DWORD ctiError) { return ParkFailureResult(ctiError); };
  ends.answered = [directed, withPartition, nonDirAddress](CTapiApiObject* response) -> LONG {
    const auto* answer = dynamic_cast<const CTapiResponsePark*>(response);
    if (answer == nullptr) return LINEERR_OPERATIONFAILED;
    const CtiParkResponseData& body = answer->m_Body;
    if (body.result != 0) return ParkFailureResult(body.result);
    if (!directed) {
      auto textOf = [](const char* field, size_t size) { return std::string(field, strnlen(field, size - 1)); };
      std::string text = textOf(body.CallParkDN, sizeof body.CallParkDN);
      if (withPartition) text = textOf(body.CallParkDNPartition, sizeof body.CallParkDNPartition) + ":" + text;
      halvo::features::FillTextVarString(nonDirAddress, std::u16string(text.begin(), text.end()), STRINGFORMAT_ASCII);
    }
    return 0;
  };
  // Nothing of the line or the call is locked while it leaves.
  const DRV_REQUESTID requestId = request.Id();
  const DWORD sent = SendFiledCallRequest(*call, request, std::move(message), std::move(ends));
  if (sent != 0) {
    scope.Error("CtiLineCallPark() return 0x%08X", sent);
    return MapCtiErrorOr(sent, LINEERR_OPERATIONFAILED);
  }
  return static_cast<LONG>(requestId);
}

LONG CQuenfelTSPLine::Unpark(TapiRequestToken& request, DWORD dwAddressID, HTAPICALL htCall, LPHDRVCALL lphdCall,
                            LPCWSTR lpszDestAddress) {
  OVQScope scope("CQuenfelTSPLine::Unpark()", kCategoryGeneral);
  if (IsParkOrPickupDN() || IsIntercomDN()) return LINEERR_OPERATIONUNAVAIL;
  if (!IsInService()) return LINEERR_RESOURCEUNAVAIL;
  if (dwAddressID != 0) return LINEERR_INVALADDRESSID;
  if (GetDeviceType() == kCtiDeviceTypeRoutePoint) return LINEERR_OPERATIONUNAVAIL;
  CtiCallAddressInfo address;
  const LONG prepared = PrepareCallAddress(lpszDestAddress, &address);
  if (prepared != 0) return prepared;
  std::shared_ptr<CQuenfelTSPCall> call = m_CallList->GetNewCall();
  if (call == nullptr) return LINEERR_NOMEM;
  call->SetCtiCallOrigin(kCallOriginOutbound);
  call->SetHtCall(htCall);
  if (lphdCall != nullptr) *lphdCall = call->GetHdCall();
  // An unparked call comes back like a made one.
  return SendMadeCallRequest(
      scope, request, *call,
      [line = GetCtiLineHandle(), address](const CtiGlobalCallHandle& global, CtiRequest* message) {
        return BuildLineCallUnParkRequest(line, global, address, message);
      },
      "CtiLineCallUnpark", "Could not allocate a global call handle for unparking a call");
}
