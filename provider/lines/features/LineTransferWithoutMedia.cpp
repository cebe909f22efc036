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
#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/builders/CallRequests.h"
#include "provider/cti/session/requests/CtiRequestTypes.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/LineTrace.h"
#include "provider/lines/conference/LineConferenceSupport.h"
#include "provider/lines/features/DevSpecificRules.h"

using halvo::features::RecordView;
using halvo::lines::conference::kMsgSetupTransfer;
using halvo::lines::conference::kOriginConsult;

namespace {
constexpr BYTE kNeverConnectMedia = 1;
constexpr size_t kCalledPartyWidth = 25;
}  // namespace

LONG CQuenfelTSPLine::DevSpecificSetupTransferWithoutMedia(DRV_REQUESTID requestId, HDRVCALL hdCall,
                                                          const void* params, DWORD size) {
  OVQScope scope("CQuenfelTSPLine::DevSpecificSetupTransferWithoutMedia()", kCategoryGeneral);
  const RecordView record(params, size);
  const DWORD timeout = record.Dword(8);
  std::string called;
  // The admission let through only a called party that ends inside its field.
  record.Text(12, kCalledPartyWidth, kCalledPartyWidth - 1, &called);
  scope.Trace(kLevelDetailed, "msg->NoAnswerTimeout=0x%08X", timeout);
  scope.Trace(kLevelDetailed, "msg->CalledParty=%s", called.c_str());
  const std::shared_ptr<CQuenfelTSPCall> initial = FindCall(hdCall);
  if (initial == nullptr) return LINEERR_INVALCALLHANDLE;
  if (IsParkOrPickupDN() || IsIntercomDN() || GetDeviceType() == kCtiDeviceTypeRoutePoint) {
    return LINEERR_OPERATIONUNAVAIL;
  }
  CtiCallAddressInfo address;
  PrepareCallAddress(nullptr, &address);
  std::memcpy(address.DestAddress, called.c_str(), called.size() + 1);
  CtiGlobalCallHandle global;
  if (m_CtiInterface == nullptr || m_CtiInterface->SendAllocateGlobalCallHandleRequest(&global) != 0) {
    scope.Error("Could not allocate a global call handle for setup transfer");
    return LINEERR_OPERATIONFAILED;
  }
  std::shared_ptr<CQuenfelTSPCall> consult = m_CallList->GetNewCall();
  if (consult == nullptr) {
    scope.Error("Unable to allocate consult call. Closing line.");
    InjectInternalLineCloseEvent();
    return LINEERR_NOMEM;
  }
  consult->SetCtiCallOrigin(kOriginConsult);
  consult->SetTapiCallID(global);
  consult->SetCtiGlobalCallHandle(global);
  FireNewCall(*consult);
  const CtiCallHandle initialHandle = initial->GetCtiCallHandle();
  CtiRequest message;
  DWORD sent = BuildCallSetupTransferRequest(GetCtiLineHandle(), initialHandle, global, address, kNeverConnectMedia,
                                             &message);
  if (sent == 0) {
    sent = SendRecordedCallRequest(*initial, requestId, kMsgSetupTransfer, consult->GetLiveHandle(), initialHandle,
                                   std::move(message));
  }
  if (sent != 0) {
    scope.Error("CtiLineCallSetupTransfer() return 0x%08X", sent);
    AbandonAnnouncedCall(*consult);
    return LINEERR_OPERATIONFAILED;
  }
  if (timeout != 0) consult->SetNoAnswerTimeout(timeout);
  return static_cast<LONG>(requestId);
}
