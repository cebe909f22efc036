// Event-thread workers of device-scope and provider-scope responses, and of
// the provider notices for park number and pickup group lines. Notices for
// media this build does not keep (wave devices) are traced and dropped, and
// a TAPI request they answer still gets its one completion.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/PhoneErr.h"
#include "provider/core/CQuenfelTSP.h"
#include "provider/core/Inventory.h"
#include "provider/core/workers/EventRoutes.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/events/ProviderEventObjects.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/cti/session/responses/DeviceResponses.h"
#include "provider/cti/session/responses/ProviderResponses.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/foundation/MediaSettings.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

void CQuenfelTSP::DeviceResponseWorker(const EventRoute& route, CTapiApiObject* item) {
  OVQScope scope(OVQScope::Copied{route.workerName}, kCategoryGeneral);
  const auto* response = static_cast<const CTapiResponse*>(item);
  const auto* body = static_cast<const CtiDeviceResponseData*>(response->GetMessageBody());
  const DWORD requestId = DWORD(response->GetTspiRequestId());
  // The device's own requests are answered through the completions sent
  // with them; what comes here answers a request sent by id alone (the
  // device's close).
  if (route.apiId == int32_t(JyrMsg::DeviceCloseResponse)) {
    scope.Trace(kLevelDetailed, "Ignoring response id %d with sequence number %d", int(route.apiId),
                int(body ? body->sequenceNumber : 0));
  } else {
    scope.Error("No request waits for response %d of device 0x%08X", int(route.apiId),
                body ? body->deviceHandle.deviceId : 0u);
  }
  // A TAPI request it names still ends, once (nothing fires when the id is
  // not pending).
  CompleteRequest(requestId, PHONEERR_OPERATIONFAILED);
}

void CQuenfelTSP::ProviderResponseWorker(const EventRoute& route, CTapiApiObject* item) {
  OVQScope scope(OVQScope::Copied{route.workerName}, kCategoryGeneral);
  // Provider-scope requests leave through the request port: their answers
  // reach the completions sent with them, and none comes here by id.
  const auto* response = static_cast<const CTapiResponse*>(item);
  scope.Error("No request waits for provider response %d (sequence number %u)", int(route.apiId),
              response->Head().sequenceNumber);
}

void CQuenfelTSP::ProviderNoticeWorker(const EventRoute& route, CTapiApiObject* item) {
  OVQScope scope(OVQScope::Copied{route.workerName}, kCategoryGeneral);
  switch (route.worker) {
    case EventWorker::ParkDNChanged:
      if (GetMonitorCallParkDNs()) ReinitializeCallParkDNs();
      return;
    case EventWorker::PickupAlert:
      m_LineList->PickupAlertEvent(static_cast<const CTapiApiCtiProviderCallPickupAlertEvent*>(item)->m_Data);
      return;
    case EventWorker::PickupClosed: {
      const CtiPickupGroupRegistrationClosedData& closed =
          static_cast<const CTapiApiCtiProviderPickupGroupRegistrationClosedEvent*>(item)->m_Data;
      // The fields may arrive without their terminators: bounded copies.
      const std::string dn(closed.CallPickupGroupNumber, strnlen(closed.CallPickupGroupNumber, sizeof closed.CallPickupGroupNumber));
      const std::string partition(closed.CallPickupGroupPartition,
                                  strnlen(closed.CallPickupGroupPartition, sizeof closed.CallPickupGroupPartition));
      m_LineList->PickupRegistrationClosedEvent(dn.c_str(), partition.c_str());
      return;
    }
    case EventWorker::WaveStatus:
      // The media library's path reports no wave status to the provider.
      if (GetWaveDriverType() != 1) m_WavePath.WaveStatusEventWorker(*static_cast<const CTapiApiWaveStatusEvent*>(item));
      return;
    default: return;
  }
}
