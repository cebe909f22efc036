// Event-thread workers whose target is the provider itself: failure
// responses by their saved scope, and the lost link.
#include "platform/tapi/LineErr.h"
#include "platform/tapi/PhoneErr.h"
#include "provider/core/CQuenfelTSP.h"
#include "provider/core/workers/EventRoutes.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/requests/PendingRecords.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;


void CQuenfelTSP::FailureResponseWorker(const EventRoute& route, CTapiApiObject* item) {
  OVQScope scope(OVQScope::Copied{route.workerName}, kCategoryGeneral);
  const auto* failure = static_cast<const CTapiResponseFailure*>(item);
  const CtiFailureResponseData& data = failure->m_Body;
  const DWORD requestId = DWORD(failure->GetTspiRequestId());
  switch (data.requestType) {
    case kPendingAsyncDevice:
    case kPendingAsyncLine:
      if (RouteFailureToObject(scope, *failure)) return;
      // The target has gone: its request still gets its one completion.
      CompleteRequest(requestId, data.requestType == kPendingAsyncDevice ? PHONEERR_OPERATIONFAILED : LINEERR_OPERATIONFAILED);
      return;
    default:
      scope.Error("Invalid failure response type=%d", int(data.requestType));
      // A failure the provider cannot place still ends its request.
      CompleteRequest(requestId, LINEERR_OPERATIONFAILED);
      return;
  }
}

void CQuenfelTSP::LostConnectionWorker(const EventRoute& route) {
  OVQScope scope(OVQScope::Copied{route.workerName}, kCategoryGeneral);
  if (GetTspConnectState() == TspConnectState_TspShuttingDown) {
    // The provider closed the link itself on its way out: TAPI has been told
    // of the shut-down and expects no more callbacks.
    scope.Trace(kLevelDetailed, "link closed for the shut-down");
    return;
  }
  // Requests waiting at the server have been failed by the session before
  // this notice was queued; the lists now take their lines and calls out
  // of service and answer what they still hold.
  SetTspState(TSP_STATE_OUT_OF_SERVICE);
  LoseConnectionOfLists();
  // Whatever is still owed a completion waits for nothing any more.
  for (DWORD id : m_Requests.ClaimAllReturned()) {
    scope.Trace(kLevelDetailed, "request id [0x%08X] ended by the lost connection", id);
    FireCompletionProc(id, LINEERR_OPERATIONFAILED);
  }
  int type = 1;
  int server = 0;
  if (m_bDuplicateCertificate.exchange(false)) {
    type = 2;
    server = -1;
  }
  if (m_CtiInterface) m_CtiInterface->StartReconnectProcess(type, server);
}
