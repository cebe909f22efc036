// Opening and closing a device at the CTI server, re-opening it after a
// reconnect, and what the server's close, out-of-service and in-service
// events and a lost link do to it.
//
// The TAPI-side opens are counted (m_OpenCount: each line open and each phone
// open adds one, each close takes one away); the device is open at the
// server exactly while its CTI handle is valid. The first open sends the
// request, later ones only count, and the close that brings the count to 0
// sends the close request.
#include <cstring>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/PhoneModes.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/JyrHelperBase.h"
#include "provider/devices/CQuenfelTSPDevice.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/IDeviceProvider.h"
#include "provider/foundation/CtiErrorToString.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;
using namespace halvo::devices;

namespace {

constexpr DWORD kAlreadyOpen = 0x8CCC0013;
constexpr DWORD kAlreadyRegistered = 0x8CCC00A0;
constexpr DWORD kOutOfServiceLinkLost = 257;

// CTI errors an open hands back unchanged: the line's open maps them.
bool IsPassedThroughOpenError(DWORD code) {
  switch (code) {
    case 0x8CCC0098:
    case 0x8CCC00A2:
    case 0x8CCC00A3:
    case 0x8CCC00A4:
    case 0x8CCC00D4:
    case 0x8CCC00DE:
    case 0x8CCC0116:
    case 0x8CCC0117:
      return true;
    default:
      return false;
  }
}

bool IsPortOrRoutePoint(DWORD type) { return type == kDeviceTypeCtiPort || type == kDeviceTypeCtiRoutePoint; }

}  // namespace

void halvo::devices::BuildDeviceEventFilter(BYTE filter[31], bool openLogicalChannel) {
  for (int i = 0; i < 31; ++i) filter[i] = (i <= 9 || i >= 20) ? 1 : 0;
  filter[11] = openLogicalChannel ? 1 : 0;
}

DWORD CQuenfelTSPDevice::SendOpenRequest(DWORD mode, const BYTE* eventFilter, DWORD mediaTermination) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::SendOpenRequest() [%s]", m_DeviceName);
  CCtiInterface* cti = m_CtiInterface;
  CQuenfelTSPDeviceList* list = m_DeviceList;
  if (!cti || !list) return DWORD(LINEERR_OPERATIONFAILED);
  // The request and the entry into the CTI-handle map happen under the map's
  // lock, so that a response or event for the new handle finds the device.
  std::lock_guard<std::recursive_mutex> mapGuard(list->CtiDeviceHandleMapLock());
  CtiDeviceHandle handle;
  auto send = [&]() {
    handle = CtiDeviceHandle{};
    return cti->OpenDevice(m_DeviceName, BYTE(mode), eventFilter, 0, 0, nullptr, 0, nullptr, &handle,
                           mediaTermination, 0, 0);
  };
  DWORD result = send();
  if ((result == kAlreadyOpen || result == kAlreadyRegistered) && handle.IsSet() &&
      !list->FindDeviceByCtiDeviceHandle(handle)) {
    // The server still holds an open of ours from before (a lost close):
    // close that handle and open again, once.
    scope.Trace(kLevelDetailed, "Closing device because device is already opened in CTI deviceHandle = {%08X, %08X}",
                handle.vormelId, handle.deviceId);
    if (cti->CloseDevice(handle) == 0) {
      scope.Trace(kLevelDetailed, "Reopening device as device is already opened in CTI. DeviceName = %s",
                  m_DeviceName);
      result = send();
    }
  }
  if (result != 0) return result;
  // Open again after the server closed it: the close that follows is ours
  // to send.
  m_ClosedByServer = false;
  SetCtiDeviceHandle(handle);
  list->AddToCtiDeviceHandleMap(handle, shared_from_this());
  return 0;
}

DWORD CQuenfelTSPDevice::OpenDevice(DWORD mode, bool customMedia, bool check) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::OpenDevice() [%s]", m_DeviceName);
  if (IsCtiDeviceHandleValid()) {
    if (check) {
      const bool customInUse = OpenLinesUseCustomMedia();
      if (customInUse != customMedia) {
        scope.Error("The media mode of the previous lineOpen does not match the media mode of the current lineOpen");
        return DWORD(LINEERR_OPERATIONFAILED);
      }
      if (mode == kOpenModeThirdParty && m_CtiOpenMode.load() != kOpenModeThirdParty) {
        scope.Error("The CTI mode of the previous lineOpen does not match the CTI mode of the current lineOpen");
        return DWORD(LINEERR_OPERATIONFAILED);
      }
    }
    // Every successful open counts once, so that its close finds the count
    // it raised and never closes the device under another user.
    const DWORD count = ++m_OpenCount;
    scope.Trace(kLevelDetailed, "m_OpenCount is 0x%08X", count);
    return 0;
  }

  const DWORD type = m_DeviceType.load();
  if (!IsPortOrRoutePoint(type)) mode = kOpenModeThirdParty;
  m_CtiOpenMode = mode;
  bool send = true;
  DWORD mediaTermination = 0;
  if (mode == kOpenModeFirstParty && IsPortOrRoutePoint(type)) {
    if (customMedia) {
      // The application's addresses come later with its own request.
      send = false;
    } else if (type == kDeviceTypeCtiPort) {
      // A port whose media the provider terminates needs a media channel,
      // which this build does not have.
      scope.Error("Unable to reserve media channel for device.");
      return DWORD(LINEERR_RESOURCEUNAVAIL);
    }
  }
  if (send) {
    BYTE filter[31];
    BuildDeviceEventFilter(filter, false);
    const DWORD result = SendOpenRequest(mode, filter, mediaTermination);
    if (result != 0) {
      scope.Error("m_DeviceList->OpenDevice() failed with error 0x%08X [%s]", result, CtiErrorToString(result));
      return IsPassedThroughOpenError(result) ? result : DWORD(LINEERR_OPERATIONFAILED);
    }
    m_MediaTerminationType = mediaTermination;
    ++m_OpenCount;
    SendInService();
    scope.Trace(kLevelDetailed, "After OpenDevice() device id is 0x%08X", GetCtiDeviceHandle().deviceId);
  } else {
    ++m_OpenCount;
  }
  scope.Trace(kLevelDetailed, "m_OpenCount is 0x%08X", m_OpenCount.load());
  return 0;
}

DWORD CQuenfelTSPDevice::ReOpenDevice() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::ReOpenDevice() [%s]", m_DeviceName);
  const DWORD mode = m_CtiOpenMode.load();
  const DWORD type = m_DeviceType.load();
  if (mode == kOpenModeFirstParty && type == kDeviceTypeCtiPort) {
    // Without the application's addresses (which come with its own
    // request) or a media channel there is nothing to register yet.
    scope.Trace(kLevelDetailed, "m_UserRTPControl = %d, m_UserRTPIPSet = %d", 0, 0);
    return 0;
  }
  BYTE filter[31];
  const DWORD mediaTermination = m_MediaTerminationType.load();
  BuildDeviceEventFilter(filter, mediaTermination == 2 || mediaTermination == 6);
  const DWORD result = SendOpenRequest(mode == kOpenModeNotOpened ? kOpenModeThirdParty : mode, filter,
                                       mediaTermination);
  if (result != 0) {
    scope.Error("m_DeviceList->OpenDevice() failed with error 0x%08X [%s]", result, CtiErrorToString(result));
    return result;
  }
  SendInService();
  scope.Trace(kLevelDetailed, "After OpenDevice() device id is 0x%08X", GetCtiDeviceHandle().deviceId);
  return 0;
}

DWORD CQuenfelTSPDevice::ReOpenDeviceAndLines() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::ReOpenDeviceAndLines() [%s]", m_DeviceName);
  const DWORD result = ReOpenDevice();
  if (result != 0) {
    if (CJYRHelperBase::IsCTIError(result)) {
      // The server refused the device: as if it had closed it.
      DeviceCloseEvent(0);
      return 0;
    }
    return result;
  }
  return ReOpenLines();
}

DWORD CQuenfelTSPDevice::CloseDevice() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::CloseDevice() [%s]", m_DeviceName);
  DWORD count = m_OpenCount.load();
  while (count != 0 && !m_OpenCount.compare_exchange_weak(count, count - 1)) {
  }
  if (count == 0) return 0;
  scope.Trace(kLevelDetailed, "m_OpenCount is 0x%08X", count - 1);
  if (count - 1 == 0) {
    const CtiDeviceHandle handle = GetCtiDeviceHandle();
    if (!m_ClosedByServer.load() && handle.vormelId != 0 && handle.deviceId != 0) {
      if (m_CtiInterface) m_CtiInterface->CloseDevice(handle);
      if (m_DeviceList) m_DeviceList->RemoveFromCtiDeviceHandleMap(handle);
      ClearCtiDeviceHandle();
      m_InService = false;
      m_InServiceReported = false;
    }
    m_ClosedByServer = false;
    m_SendDevSpecific = 0;
    m_PhoneExtVersion = 0;
  }
  scope.Trace(kLevelDetailed, "m_UserRTPControl = %d", 0);
  return 0;
}

void CQuenfelTSPDevice::LostCtiConnection() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::LostCtiConnection() [%s]", m_DeviceName);
  const CtiDeviceHandle handle = GetCtiDeviceHandle();
  if (handle.vormelId != 0 && handle.deviceId != 0) {
    if (m_DeviceList) m_DeviceList->RemoveFromCtiDeviceHandleMap(handle);
    ClearCtiDeviceHandle();
  }
  // The open count stays: the device is opened again after the reconnect.
  m_InService = false;
  SendOutOfService(kOutOfServiceLinkLost);
  DeviceStateChangedEvent(kDeviceStateIdle);
}

void CQuenfelTSPDevice::DeviceCloseEvent(DWORD reason) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::DeviceCloseEvent() [%s]", m_DeviceName);
  m_OpenCount = 0;
  if (reason == 4) {
    // The device was deleted at the server; its removal follows.
    scope.Trace(kLevelDetailed, "The device is removed as Device is deleted");
    return;
  }
  m_CloseReason = reason;
  const CtiDeviceHandle handle = GetCtiDeviceHandle();
  if (m_DeviceList && handle.IsSet()) m_DeviceList->RemoveFromCtiDeviceHandleMap(handle);
  ClearCtiDeviceHandle();
  m_InService = false;
  m_InServiceReported = false;
  m_ClosedByServer = true;
  CloseLinesForDeviceClose(reason);
  FirePhoneClose();
  m_TAPIPhoneHandle = nullptr;
  m_TSPIVersion = 0;
  m_PhoneEvent = nullptr;
  scope.Trace(kLevelDetailed, "m_UserRTPControl = %d", 0);
}

void CQuenfelTSPDevice::DeviceOutOfServiceEvent(DWORD reason) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::DeviceOutOfServiceEvent() [%s]", m_DeviceName);
  m_InService = false;
  SendOutOfService(MapOutOfServiceReason(reason));
  DeviceStateChangedEvent(kDeviceStateIdle);
}

void CQuenfelTSPDevice::DeviceInServiceEvent(DWORD dndOption, DWORD dndStatus) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::DeviceInServiceEvent() [%s]", m_DeviceName);
  const bool routePoint = m_DeviceType.load() == kDeviceTypeCtiRoutePoint;
  m_DNDOption = routePoint ? 0 : dndOption;
  m_DNDStatus = routePoint ? 0 : dndStatus;
  m_InService = true;
  SendInService();
}

void CQuenfelTSPDevice::FirePhoneEvent(DWORD message, DWORD_PTR param1, DWORD_PTR param2, DWORD_PTR param3) {
  const PHONEEVENT proc = m_PhoneEvent.load();
  if (proc) proc(m_TAPIPhoneHandle.load(), message, param1, param2, param3);
}

void CQuenfelTSPDevice::SendInService() {
  if (!IsOpen() || !m_InService.load()) return;
  bool expected = false;
  if (!m_InServiceReported.compare_exchange_strong(expected, true)) return;
  FirePhoneEvent(PHONE_STATE, PHONESTATE_RESUME, 0, 0);
}

void CQuenfelTSPDevice::SendOutOfService(DWORD reason) {
  if (!IsOpen()) return;
  bool expected = true;
  if (!m_InServiceReported.compare_exchange_strong(expected, false)) return;
  // Only phones of extension version B.0 and above learn the reason.
  const DWORD reported = (m_PhoneExtVersion.load() & 0x3FFFFFFF) > 0xAFFFF ? reason : 0;
  FirePhoneEvent(PHONE_STATE, PHONESTATE_SUSPEND, reported, 0);
}

void CQuenfelTSPDevice::FirePhoneClose() { FirePhoneEvent(PHONE_CLOSE, 0, 0, 0); }
