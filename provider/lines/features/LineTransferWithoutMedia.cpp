// Set-up transfer without media: the consult call to the called party is
// made by the server without connecting this line's media; the provider
// announces it to TAPI itself (no consult handle comes with the request)
// and runs its no-answer timer when the record asks for one.
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/tapi/LineErr.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/cti/session/builders/CallRequests.h"
#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/cti/session/requests/CtiRequestTypes.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/GlobalCallHandleRequest.h"
#include "provider/lines/LineTrace.h"
#include "provider/lines/conference/LineConferenceSupport.h"
#include "provider/lines/features/CallRequestCompletion.h"
#include "provider/lines/features/DevSpecificRules.h"

using halvo::features::RecordView;
using halvo::lines::conference::kMsgSetupTransfer;
using halvo::lines::conference::kOriginConsult;

namespace {
// Passed to BuildCallSetupTransferRequest as the media argument, in the last step of
// SendTransferWithoutMediaWithHandle.
constexpr BYTE kNeverConnectMedia = 1;
using TransferRecord = halvo::features::records::SetupTransferWithoutMedia;
}  // namespace

// Checks the request and asks for a global call handle; SendTransferWithoutMediaWithHandle does
// the rest when the handle arrives. An error return before the token is made leaves the request
// untouched with the caller. A positive return is the request id, which tells TAPI that the result
// follows asynchronously.
LONG CQuenfelTSPLine::DevSpecificSetupTransferWithoutMedia(TapiRequestToken& request, HDRVCALL hdCall,
                                                          const void* params, DWORD size) {
  OVQScope scope("CQuenfelTSPLine::DevSpecificSetupTransferWithoutMedia()", kCategoryGeneral);
  const RecordView record(params, size);
  const DWORD timeout = record.Dword(TransferRecord::noAnswerTimeout);
  std::string called;
  // The admission let through only a called party that ends inside its field.
  record.Text(TransferRecord::calledParty, TransferRecord::CALLED_WIDTH, TransferRecord::CALLED_WIDTH - 1, &called);
  scope.Trace(kLevelDetailed, "msg->NoAnswerTimeout=0x%08X", timeout);
  scope.Trace(kLevelDetailed, "msg->CalledParty=%s", called.c_str());
  const std::shared_ptr<CQuenfelTSPCall> initial = FindCall(hdCall);
  if (initial == nullptr) return LINEERR_INVALCALLHANDLE;
  if (IsParkOrPickupDN() || IsIntercomDN() || GetDeviceType() == kCtiDeviceTypeRoutePoint) {
    return LINEERR_OPERATIONUNAVAIL;
  }
  CtiCallAddressInfo address;
  // No destination is given here; the called party from the record is copied in next.
  PrepareCallAddress(nullptr, &address);
  // The extra byte carries the terminating null: for "1234", size() is 4 and five bytes are
  // copied.
  std::memcpy(address.DestAddress, called.c_str(), called.size() + 1);
  ICtiRequestPort* port = RequestPort();
  if (port == nullptr) {
    scope.Error("Could not allocate a global call handle for setup transfer");
    return LINEERR_OPERATIONFAILED;
  }
  // The consult call is made and announced once its global call handle has
  // come, so that TAPI first hears of it with its call id.
  const DRV_REQUESTID requestId = request.Id();
  // The id was read above because this move empties the request. The token is shared since the
  // completion is a copyable std::function-style callback, while the request itself is handed on
  // by move.
  auto token = std::make_shared<TapiRequestToken>(std::move(request));
  std::weak_ptr<CQuenfelTSPLine> line = weak_from_this();
  // The completion keeps a handle, not the call object, so a call that ends during the wait is not
  // kept alive by it and must be looked up again.
  const halvo::LiveHandle initialCall = initial->GetLiveHandle();
  const DWORD sent = SendForGlobalCallHandle(
      *port, [line, token, initialCall, address, timeout](const CtiGlobalCallHandle* global, DWORD ctiError) {
        if (std::shared_ptr<CQuenfelTSPLine> owner = line.lock()) {
          owner->SendTransferWithoutMediaWithHandle(token, initialCall, address, timeout, global, ctiError);
        }
      });
  if (sent != 0) {
    scope.Error("Could not allocate a global call handle for setup transfer: 0x%08X", sent);
    return LINEERR_OPERATIONFAILED;
  }
  return static_cast<LONG>(requestId);
}

// Second half of the transfer, run with the outcome of the handle request: global is null when
// none was obtained, and ctiError then tells why. From here on failures go through the token, as
// the request id has already been returned.
void CQuenfelTSPLine::SendTransferWithoutMediaWithHandle(const std::shared_ptr<TapiRequestToken>& token,
                                                         halvo::LiveHandle initialCall,
                                                         const CtiCallAddressInfo& address, DWORD timeout,
                                                         const CtiGlobalCallHandle* global, DWORD ctiError) {
  OVQScope scope("CQuenfelTSPLine::SendTransferWithoutMediaWithHandle()", kCategoryGeneral);
  // The request may have ended during the wait. No consult call exists yet, so there is nothing to
  // undo.
  if (!token->Pending()) return;
  const std::shared_ptr<CQuenfelTSPCall> initial = FindCall(reinterpret_cast<HDRVCALL>(initialCall));
  // Both a missing handle and an initial call that has since gone end the request with the same
  // error, before any consult call is announced.
  if (global == nullptr || initial == nullptr) {
    scope.Error("Could not allocate a global call handle for setup transfer: 0x%08X", ctiError);
    token->Complete(LINEERR_OPERATIONFAILED);
    return;
  }
  std::shared_ptr<CQuenfelTSPCall> consult = m_CallList->GetNewCall();
  if (consult == nullptr) {
    scope.Error("Unable to allocate consult call. Closing line.");
    InjectInternalLineCloseEvent();
    token->Complete(LINEERR_NOMEM);
    return;
  }
  // Origin and ids must be set before FireNewCall, which announces the call with them.
  consult->SetCtiCallOrigin(kOriginConsult);
  consult->SetTapiCallID(*global);
  consult->SetCtiGlobalCallHandle(*global);
  FireNewCall(*consult);
  // A timeout of 0 in the record leaves the consult call's no-answer timeout unset.
  if (timeout != 0) consult->SetNoAnswerTimeout(timeout);
  // Read only now, so the filed request and the message both carry the handle the initial call has
  // after the wait.
  const CtiCallHandle initialHandle = initial->GetCtiCallHandle();
  // The token's content moves into the CallRequest, so the token must not be completed here after
  // this line.
  auto request = std::make_shared<CallRequest>(weak_from_this(), std::move(*token), kMsgSetupTransfer,
                                               kMsgSetupTransfer, consult->GetLiveHandle(), initialHandle, true);
  // The request is filed with the initial call, while the consult call is referred to by its live
  // handle.
  initial->FileRequest(request);
  // The handle is already known to be present, hence the error argument of 0. The builder captures
  // its values by copy and so does not depend on this function's locals.
  SendConsultationWithHandle(
      request, global, 0,
      [line = GetCtiLineHandle(), initialHandle, address](const CtiGlobalCallHandle& handle, CtiRequest* message) {
        return BuildCallSetupTransferRequest(line, initialHandle, handle, address, kNeverConnectMedia, message);
      },
      {"CtiLineCallSetupTransfer", "setup transfer", "setup transfer", true});
}
