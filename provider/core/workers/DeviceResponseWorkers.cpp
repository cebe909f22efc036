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
#include "provider/lines/pseudo/PseudoLineContext.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

namespace {

// The acquire request keeps the device name in the first bytes of its
// saved context.
constexpr size_t kContextNameBytes = 32;
constexpr size_t kDeviceNameChars = 15;

// The device name the acquire request saved: false when the context holds
// no terminated name of at most 15 characters.
bool SavedDeviceName(const CtiRequestContext& context, char (&name)[16]) {
  char bytes[kContextNameBytes];
  std::memcpy(bytes, context.words, sizeof bytes);
  const size_t length = strnlen(bytes, sizeof bytes);
  if (length == 0 || length > kDeviceNameChars) return false;
  std::memcpy(name, bytes, length);
  name[length] = 0;
  return true;
}

}  // namespace

void CQuenfelTSP::DeviceResponseWorker(const EventRoute& route, CTapiApiObject* item) {
  OVQScope scope(route.workerName, kCategoryGeneral);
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
  OVQScope scope(route.workerName, kCategoryGeneral);
  const auto* response = static_cast<const CTapiResponse*>(item);
  const DWORD requestId = DWORD(response->GetTspiRequestId());
  // A pickup group registered again after a reconnect answers under an id
  // that belongs to no TAPI request; its line is named by its context.
  if (route.apiId == int32_t(JyrMsg::ProviderRegisterPickupNotificationResponse) && requestId == halvo::pseudo::kReRegisterRequestId) {
    m_LineList->PickupGroupRegisterResponse(requestId, *static_cast<const CtiResponseData*>(response->GetMessageBody()));
    return;
  }
  // The id stays registered until its completion: claiming it here and
  // registering it again for the device fetch would open a gap in which it
  // belongs to nobody.
  if (!IsRequestPending(requestId)) {
    scope.Error("Unable to find dwRequestID=0x%08X", requestId);
    return;
  }
  switch (route.apiId) {
    case int32_t(JyrMsg::ProviderDeviceAcquireResponse): {
      const auto* acquire = static_cast<const CTapiResponseProviderDeviceAcquireResponse*>(item);
      char name[16] = {};
      CCtiInterface* cti = GetCtiInterface();
      if (!SavedDeviceName(acquire->m_Body.requestContext, name)) {
        scope.Error("acquired device name not valid");
        CompleteRequest(requestId, LINEERR_OPERATIONFAILED);
        return;
      }
      const DWORD r = cti ? cti->SendSingleDeviceInfoFetch(int32_t(requestId), name, DWORD(std::strlen(name)))
                          : kResultSendFailed;
      if (r != 0) {
        // The device was acquired but cannot be fetched: the application
        // learns that its request failed rather than waiting for ever.
        scope.Error("SendSingleDeviceInfoFetch failed = 0x%08X", r);
        CompleteRequest(requestId, LINEERR_OPERATIONFAILED);
      }
      return;
    }
    case int32_t(JyrMsg::GetSingleDeviceInfoResponse): {
      const auto* info = static_cast<const CTapiResponseSingleDeviceInfoFetch*>(item);
      const DeviceInfoRecord& record = info->m_Body.device;
      CQuenfelTSPDeviceList* list = m_Inventory->GetDeviceList();
      if (list && list->isSupportedDeviceTypeAndConfiguration(record)) {
        // The device is the provider's (and may be released) before the
        // application learns that it was acquired.
        list->AddSuperProviderDevice(record);
        CompleteRequest(requestId, 0);
        return;
      }
      CompleteRequest(requestId, PHONEERR_RESOURCEUNAVAIL);
      char name[16] = {};
      std::memcpy(name, record.DeviceName, std::min(sizeof name - 1, strnlen(record.DeviceName, sizeof record.DeviceName)));
      if (CCtiInterface* cti = GetCtiInterface()) cti->CtiDeAcquireDevice(name, DWORD(std::strlen(name)));
      return;
    }
    case int32_t(JyrMsg::ProviderRegisterPickupNotificationResponse):
      m_LineList->PickupGroupRegisterResponse(requestId, *static_cast<const CtiResponseData*>(response->GetMessageBody()));
      return;
    case int32_t(JyrMsg::ProviderUnRegisterPickupNotificationResponse):
      m_LineList->PickupGroupUnregisterResponse(requestId,
                                                *static_cast<const CtiResponseData*>(response->GetMessageBody()));
      return;
    default:
      scope.Error("no provider response %d is handled here", int(route.apiId));
      CompleteRequest(requestId, LINEERR_OPERATIONFAILED);
      return;
  }
}

void CQuenfelTSP::ProviderNoticeWorker(const EventRoute& route, CTapiApiObject* item) {
  OVQScope scope(route.workerName, kCategoryGeneral);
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
