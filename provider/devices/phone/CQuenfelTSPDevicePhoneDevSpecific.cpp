// The phone's device-specific requests and events, and the negotiation of
// the phone's extension version.
#include <algorithm>
#include <cstring>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/PhoneErr.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/requests/RequestContext.h"
#include "provider/devices/CQuenfelTSPDevice.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/phone/PhoneCapsFill.h"
#include "provider/devices/phone/PhoneDevSpecificRequest.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;
using namespace halvo::devices;

namespace {

constexpr DWORD kEncodingUnicode = 3;
constexpr DWORD kMediaTerminationByApplication1 = 2;
constexpr DWORD kMediaTerminationByApplication2 = 6;
constexpr size_t kFixedString32Offset = 24;

// A device event filter for the status-message request: the open's flags
// with soft keys and device data as the application asks.
void BuildStatusMsgsFilter(BYTE filter[31], DWORD flags, bool openLogicalChannel) {
  std::memset(filter, 0, 31);
  for (int i = 0; i <= 9; ++i) filter[i] = 1;
  filter[10] = (flags & DEVSPECIFIC_DEVICE_SOFTKEY_PRESSED_EVENT) != 0;
  filter[11] = openLogicalChannel;
  filter[12] = (flags & DEVSPECIFIC_DEVICE_DATA_PASSTHROUGH_EVENT) != 0;
  for (int i = 20; i <= 30; ++i) filter[i] = 1;
}

// The request context's text: a 64-bit length followed by 32 bytes.
void AssignContextText(CtiRequestContext* context, const char* text) {
  const uint64_t length = std::min<size_t>(std::strlen(text), 32);
  auto* bytes = reinterpret_cast<uint8_t*>(context->words);
  std::memcpy(bytes + kFixedString32Offset, &length, sizeof length);
  std::memcpy(bytes + kFixedString32Offset + sizeof length, text, length);
}

}  // namespace

LONG CQuenfelTSPDevice::PhoneDevSpecific(DRV_REQUESTID requestId, const void* params, DWORD size, bool* complete) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::PhoneDevSpecific() [0x%08X]", GetPermDeviceID());
  if (complete != nullptr) *complete = false;
  auto request = std::make_unique<PhoneDevSpecificRequest>();
  const LONG parsed = ParsePhoneDevSpecific(params, size, request.get());
  if (parsed != 0) {
    scope.Error("Unusable device-specific block of %u bytes, type 0x%08X", size, request->type);
    return parsed;
  }
  const DWORD version = m_PhoneExtVersion.load();
  const DWORD masked = MaskExtVersion(version);
  CCtiInterface* cti = m_CtiInterface;
  const int32_t id = static_cast<int32_t>(requestId);
  const DWORD type = request->type;

  if (type == kPhoneDevSpecificDataPassThrough || type == kPhoneDevSpecificSetStatusMsgs) {
    if (version == 0 || version < kExtVersion3_0) {
      scope.Error("Dev Specific Ext unavailable : Ext Ver = 0x%08X", version);
      return PHONEERR_INCOMPATIBLEEXTVERSION;
    }
  }
  std::unique_lock<std::mutex> requests(m_PhoneState.requestLock);
  DWORD sent = 0;
  switch (type) {
    case kPhoneDevSpecificDataPassThrough: {
      const DWORD deviceType = m_DeviceType.load();
      if (size > kDataPassThroughSize || deviceType == kDeviceTypeCtiPort || deviceType == kDeviceTypeCtiRoutePoint) {
        return PHONEERR_OPERATIONFAILED;
      }
      sent = cti ? cti->CtiDeviceDataPassthruRequest(id, GetCtiDeviceHandle(), request->deviceData, kDeviceDataBytes, 0)
                 : static_cast<DWORD>(PHONEERR_OPERATIONFAILED);
      if (sent != 0) {
        scope.Error("m_CtiInterface->CtiDeviceDataPassthruRequest failed Error = %d", static_cast<int>(sent));
        return static_cast<LONG>(sent);
      }
      break;
    }
    case kPhoneDevSpecificSetStatusMsgs: {
      m_SendDevSpecific = request->statusMsgsFlags;
      BYTE filter[31];
      const DWORD media = m_MediaTerminationType.load();
      BuildStatusMsgsFilter(filter, request->statusMsgsFlags,
                            media == kMediaTerminationByApplication1 || media == kMediaTerminationByApplication2);
      sent = cti ? cti->SetDeviceEventFilter(id, GetCtiDeviceHandle(), filter)
                 : static_cast<DWORD>(PHONEERR_OPERATIONFAILED);
      if (sent != 0) {
        scope.Error("m_CtiInterface->SetDeviceEventFilter failed Error = %d", static_cast<int>(sent));
        return static_cast<LONG>(sent);
      }
      DWORD state = 0;
      bool report = false;
      {
        std::lock_guard<std::mutex> guard(m_PhoneState.deviceStateLock);
        m_PhoneState.deviceStateEvents = (request->statusMsgsFlags & DEVSPECIFIC_DEVICE_STATE_EVENT) != 0;
        report = m_PhoneState.deviceStateEvents;
        state = m_PhoneState.deviceState;
      }
      RecordPhoneRequest(requestId);
      requests.unlock();
      // TAPI is told with no lock held.
      if (report) FireDevSpecific(3, state, 0);
      return static_cast<LONG>(requestId);
    }
    case kPhoneDevSpecificSetUnicodeDisplay: {
      if (m_SupportedEncoding.load() != kEncodingUnicode) {
        scope.Error("Devive is not Unicode enabled");
        return PHONEERR_OPERATIONFAILED;
      }
      if (version == 0 || masked < kExtVersion6_0) {
        scope.Error("Dev Specific Ext unavailable : Ext Ver = 0x%08X", version);
        return PHONEERR_INCOMPATIBLEEXTVERSION;
      }
      if (request->row != 0) {
        scope.Error("dwRow is not 0 [0x%08X]", request->row);
        return PHONEERR_INVALPARAM;
      }
      if (request->column >= m_BasePhoneCaps.dwDisplayNumColumns) {
        scope.Error("invalid dwColumn. Must be 0 < [0x%08X] >= 0x%08X", request->column,
                    m_BasePhoneCaps.dwDisplayNumColumns);
        return PHONEERR_INVALPARAM;
      }
      static const char kNoText[33] = {};
      sent = cti ? cti->DisplayString(id, GetCtiDeviceHandle(), kNoText, request->unicodeText, 0)
                 : static_cast<DWORD>(PHONEERR_OPERATIONFAILED);
      if (sent != 0) {
        scope.Error("DisplayString failed 0x%08X [%s]", sent, "");
        return PHONEERR_OPERATIONFAILED;
      }
      std::lock_guard<std::mutex> guard(m_PhoneState.displayLock);
      m_PhoneState.displayText[0] = 0;
      std::memcpy(m_PhoneState.unicodeDisplayText, request->unicodeText, sizeof m_PhoneState.unicodeDisplayText);
      break;
    }
    case kPhoneDevSpecificAcquire:
    case kPhoneDevSpecificDeacquire: {
      if (masked < kExtVersion7_0) {
        scope.Error("Dev Specific Acquire Device unavailable : Ext Ver = 0x%08X", version);
        return LINEERR_OPERATIONUNAVAIL;
      }
      if (size != kAcquireSize) {
        scope.Error("dwSize mis-match 0x%08X", size);
        return LINEERR_OPERATIONFAILED;
      }
      const DWORD nameLength = static_cast<DWORD>(std::strlen(request->deviceName));
      if (type == kPhoneDevSpecificAcquire) {
        CtiRequestContext context{};
        AssignContextText(&context, request->deviceName);
        sent = cti ? cti->CtiAcquireDevice(id, request->deviceName, nameLength, context)
                   : static_cast<DWORD>(LINEERR_OPERATIONFAILED);
        if (sent != 0) {
          scope.Error("ProviderAcquireDevice() return 0x%08X", sent);
          return LINEERR_OPERATIONFAILED;
        }
        // Recorded once, here: the acquire answer completes it through the device.
        break;
      }
      const DevicePtr target = m_DeviceList ? m_DeviceList->FindDeviceByName(request->deviceName) : nullptr;
      if (!target) {
        scope.Error("Deacquire is done on the wrong Device");
        return LINEERR_OPERATIONFAILED;
      }
      if (!target->isInDeviceGroup(kGroupAcquired)) {
        scope.Error("This is NOT explicity Acquired!!");
        return LINEERR_OPERATIONFAILED;
      }
      // The de-acquire waits for the server: no lock of ours across it.
      requests.unlock();
      const DWORD answer = cti ? cti->CtiDeAcquireDevice(request->deviceName, nameLength) : 0x80000000u;
      if (static_cast<LONG>(answer) < 0) {
        scope.Error("ProviderDeAcquireDevice() return 0x%08X", answer);
        return LINEERR_OPERATIONFAILED;
      }
      m_DeviceList->RemoveDevicefromDeviceGroup(target, kGroupAcquired);
      if (complete != nullptr) *complete = true;
      return static_cast<LONG>(requestId);
    }
    case kPhoneDevSpecificGetRTPSnapshot: {
      if (version == 0 || masked < kExtVersion7_0) {
        scope.Error("Dev Specific Ext unavailable : Ext Ver = 0x%08X", version);
        return PHONEERR_INCOMPATIBLEEXTVERSION;
      }
      sent = cti ? cti->CtiCallSnapshotEventRequest(id, GetCtiDeviceHandle())
                 : static_cast<DWORD>(PHONEERR_OPERATIONUNAVAIL);
      if (sent != 0) {
        scope.Error("m_CtiInterface->CtiDeviceGetSnapshotRequest failed Error = %d", static_cast<int>(sent));
        return PHONEERR_OPERATIONUNAVAIL;
      }
      break;
    }
    default:
      return PHONEERR_OPERATIONUNAVAIL;
  }
  RecordPhoneRequest(requestId);
  return static_cast<LONG>(requestId);
}

bool CQuenfelTSPDevice::FireDevSpecific(DWORD eventType, DWORD param2, DWORD param3) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::FireDevSpecific() [0x%08X]", GetPermDeviceID());
  const DWORD wanted = m_SendDevSpecific.load();
  static const char* const kNotSet[] = {
      "DEVSPECIFIC_DEVICE_DATA_PASSTHROUGH_EVENT bit not set, m_SendDevSpecific = 0x%08X",
      "DEVSPECIFIC_DEVICE_SOFTKEY_PRESSED_EVENT bit not set, m_SendDevSpecific = 0x%08X",
      "DEVSPECIFIC_DEVICE_STATE_EVENT bit not set, m_SendDevSpecific = 0x%08X",
      "DEVSPECIFIC_DEVICE_PROPERTY_CHANGED_EVENT bit not set, m_SendDevSpecific = 0x%08X",
  };
  if (eventType < 1 || eventType > 4) {
    scope.Trace(kLevelDetailed, "Did not fire PHONE_DEVSPECIFIC, DeviceData1 = 0x%08X, m_SendDevSpecific = 0x%08X",
                eventType, wanted);
    return false;
  }
  if ((wanted & (1u << (eventType - 1))) == 0) {
    scope.Trace(kLevelDetailed, kNotSet[eventType - 1], wanted);
    return false;
  }
  const bool delivered = m_PhoneEvent.load() != nullptr;
  FirePhoneEvent(PHONE_DEVSPECIFIC, eventType, param2, param3);
  return delivered;
}

LONG CQuenfelTSPDevice::SelectExtVersion(DWORD version) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::SelectExtVersion() [0x%08X]", GetPermDeviceID());
  m_PhoneExtVersion = version;
  scope.Trace(kLevelDetailed, "Extension version selected=0x%08X", version);
  return 0;
}

LONG CQuenfelTSPDevice::NegotiateExtVersion(DWORD lowVersion, DWORD highVersion, DWORD* version) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::NegotiateExtVersion() [0x%08X]", GetPermDeviceID());
  if (version == nullptr) return PHONEERR_INVALPOINTER;
  const DWORD selected = m_PhoneExtVersion.load();
  if (selected == 0) {
    const DWORD offered = std::min(kHighestExtVersion, highVersion);
    if (offered < lowVersion) return PHONEERR_INCOMPATIBLEEXTVERSION;
    *version = offered;
    scope.Trace(kLevelDetailed, "Negotiated version=0x%08X", offered);
    return 0;
  }
  if (IsOpen() && m_PhoneEvent.load() != nullptr) {
    if (selected < lowVersion || selected > highVersion) return PHONEERR_INCOMPATIBLEEXTVERSION;
  }
  // A closed phone keeps its selection too; the caller learns it either way.
  *version = selected;
  return 0;
}

void CQuenfelTSPDevice::SetPhoneDeviceData(const char* data, DWORD length) {
  std::lock_guard<std::mutex> guard(m_PhoneState.deviceStateLock);
  m_PhoneState.deviceData.clear();
  if (data == nullptr) return;
  // The text ends at its first zero and never beyond the data received.
  const size_t bounded = std::min<size_t>(length, kDeviceDataBytes);
  m_PhoneState.deviceData.assign(data, strnlen(data, bounded));
}
