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

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/PhoneModes.h"
#include "provider/calls/LineInputsEpoch.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/cti/session/port/ICtiSynchronousRequests.h"
#include "provider/cti/session/builders/DeviceRequests.h"
#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/cti/session/SessionResult.h"
#include "provider/cti/session/link/CtiLink.h"
#include "provider/cti/session/JyrHelperBase.h"
#include "provider/devices/CQuenfelTSPDevice.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/IDeviceProvider.h"
#include "provider/foundation/CtiErrorToString.h"
#include "provider/foundation/CtiResultCodes.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/foundation/MediaResults.h"
#include "provider/foundation/ProviderResults.h"
#include "provider/foundation/MediaSettings.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;
using namespace halvo::devices;

namespace {

constexpr DWORD kOutOfServiceLinkLost = 257;
bool SameMediaCaps(DWORD count, const CtiMediaCapabilityStructure* a, const CtiMediaCapabilityStructure* b) {
  for (DWORD i = 0; i < count; ++i) {
    if (a[i].dwPayloadCapability != b[i].dwPayloadCapability ||
        a[i].dwMaxFramesPerPacket != b[i].dwMaxFramesPerPacket || a[i].dwBitRate != b[i].dwBitRate) {
      return false;
    }
  }
  return true;
}

// CTI errors an open hands back unchanged: the line's open maps them.
bool IsPassedThroughOpenError(DWORD code) {
  switch (code) {
    case CTIERR_INCORRECT_MEDIA_CAPABILITY:
    case CTIERR_MEDIA_ALREADY_TERMINATED_NONE:
    case CTIERR_MEDIA_ALREADY_TERMINATED_STATIC:
    case CTIERR_MEDIA_ALREADY_TERMINATED_DYNAMIC:
    case CTIERR_CRYPTO_CAPABILITY_MISMATCH:
    case CTIERR_DEVICE_REGISTRATION_FAILED_NOT_SUPPORTED_MEDIATYPE:
    case kCtiErrorPortSupportMismatch1:
    case kCtiErrorPortSupportMismatch2:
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

DWORD CQuenfelTSPDevice::SendOpenRequest(DWORD mode, const BYTE* eventFilter, DWORD mediaTermination,
                                         const DeviceOpenMedia& media) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::SendOpenRequest() [%s]", m_DeviceName);
  ICtiSynchronousRequests* cti = m_CtiInterface;
  CQuenfelTSPDeviceList* list = m_DeviceList;
  if (!cti || !list) return DWORD(LINEERR_OPERATIONFAILED);
  // No map lock across the round trip: the open is marked on its way, and a
  // look-up of a handle not yet entered waits for the mark to end, so that an
  // event for the new handle still finds the device.
  const halvo::OpensInFlight::Mark inFlight = list->BeginCtiDeviceOpen();
  CtiDeviceHandle handle;
  // The IPv4 pair travels as one word: the address low, the port high.
  const uint64_t rtpAddress = uint64_t(media.ipAddress) | (uint64_t(media.recvPort) << 32);
  CtiIPv6Address ipv6;
  if (media.ipv6Address) std::memcpy(ipv6.address, media.ipv6Address, sizeof ipv6.address);
  ipv6.port = media.ipv6RecvPort;
  std::vector<DWORD> algorithms;
  if (mode == kOpenModeFirstParty) {
    std::lock_guard<std::mutex> guard(m_DataLock);
    algorithms = m_SrtpAlgorithmIds;
  }
  const DWORD algorithmCount = DWORD(algorithms.size());
  const DWORD* algorithmIds = algorithms.empty() ? nullptr : algorithms.data();
  auto send = [&]() {
    handle = CtiDeviceHandle{};
    if (media.addressingMode != 0) {
      return cti->OpenDevice(m_DeviceName, BYTE(mode), eventFilter, rtpAddress, media.capCount, media.caps,
                             algorithmCount, algorithmIds, &ipv6, media.addressingMode, &handle, mediaTermination, 0,
                             0);
    }
    return cti->OpenDevice(m_DeviceName, BYTE(mode), eventFilter, rtpAddress, media.capCount, media.caps,
                           algorithmCount, algorithmIds, &handle, mediaTermination, 0, 0);
  };
  DWORD result = send();
  if ((result == kCtiErrorDeviceAlreadyOpen || result == kCtiErrorDeviceAlreadyRegistered) && handle.IsSet() &&
      !list->FindOpenDeviceByCtiDeviceHandle(handle)) {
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
  halvo::calls::LineInputsChanged();
  NoteCapsChanged();
  bool send = true;
  DWORD mediaTermination = 0;
  DeviceOpenMedia media;
  bool reserved = false;
  if (mode == kOpenModeFirstParty && IsPortOrRoutePoint(type)) {
    if (customMedia) {
      // The application's addresses come later with its own request.
      send = false;
    } else if (type == kDeviceTypeCtiPort) {
      // A port whose media the provider terminates registers with the
      // receive address and codecs of its media channel.
      const DWORD reserve = ReserveMediaChannel(m_IPAddressingMode.load());
      if (reserve != 0) {
        scope.Error("Unable to reserve media channel for device.");
        return reserve == kResultMediaIdInUse ? reserve : DWORD(LINEERR_RESOURCEUNAVAIL);
      }
      reserved = ProviderOpenMedia(&media);
      mediaTermination = m_EarlyOffer.load() ? kMediaByProviderEarlyOffer : kMediaByProvider;
    }
  }
  if (send) {
    BYTE filter[31];
    BuildDeviceEventFilter(filter, false);
    const DWORD result = SendOpenRequest(mode, filter, mediaTermination, media);
    if (result != 0) {
      if (reserved) UnReserveMediaChannel();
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

DWORD CQuenfelTSPDevice::OpenThirdPartyForLine() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::OpenThirdPartyForLine() [%s]", m_DeviceName);
  if (IsCtiDeviceHandleValid()) {
    if (m_CtiOpenMode.load() == kOpenModeThirdParty) return 0;
    scope.Error("The CTI mode of the previous lineOpen does not match the CTI mode of the current lineOpen");
    return DWORD(LINEERR_OPERATIONFAILED);
  }
  const DWORD previous = m_CtiOpenMode.exchange(kOpenModeThirdParty);
  halvo::calls::LineInputsChanged();
  NoteCapsChanged();
  BYTE filter[31];
  BuildDeviceEventFilter(filter, false);
  const DWORD result = SendOpenRequest(kOpenModeThirdParty, filter, 0, DeviceOpenMedia{});
  if (result != 0) {
    m_CtiOpenMode = previous;
    halvo::calls::LineInputsChanged();
    NoteCapsChanged();
    scope.Error("m_DeviceList->OpenDevice() failed with error 0x%08X [%s]", result, CtiErrorToString(result));
    return IsPassedThroughOpenError(result) ? result : DWORD(LINEERR_OPERATIONFAILED);
  }
  m_MediaTerminationType = 0;
  SendInService();
  scope.Trace(kLevelDetailed, "After OpenDevice() device id is 0x%08X", GetCtiDeviceHandle().deviceId);
  return 0;
}

DWORD CQuenfelTSPDevice::ReOpenDevice() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::ReOpenDevice() [%s]", m_DeviceName);
  const DWORD mode = m_CtiOpenMode.load();
  const DWORD type = m_DeviceType.load();
  DeviceOpenMedia media;
  UserMedia user;
  if (mode == kOpenModeFirstParty && IsPortOrRoutePoint(type)) {
    const bool userRtp = m_UserRTPControl.load();
    {
      std::lock_guard<std::mutex> guard(m_DataLock);
      user = UserMediaOrNone();
    }
    scope.Trace(kLevelDetailed, "m_UserRTPControl = %d, m_UserRTPIPSet = %d", int(userRtp), int(user.set));
    if (userRtp) {
      // The application's addresses come with its own request; until then
      // there is nothing to register.
      if (!user.set) return 0;
      media.ipAddress = user.ipAddress;
      media.recvPort = user.recvPort;
      media.capCount = user.capCount;
      media.caps = user.caps;
      media.addressingMode = user.addressingMode;
      if (user.addressingMode != 0) {
        media.ipv6Address = user.ipv6Address;
        media.ipv6RecvPort = user.ipv6RecvPort;
      }
    } else if (type == kDeviceTypeCtiPort) {
      // The port registers again with the channel it holds (its ports kept);
      // a port that never got one reserves it now.
      if (!IsMediaChannelAssociated() && ReserveMediaChannel(m_IPAddressingMode.load()) != 0) {
        scope.Error("Unable to reserve media channel for device.");
        return DWORD(LINEERR_RESOURCEUNAVAIL);
      }
      ProviderOpenMedia(&media);
    }
  }
  BYTE filter[31];
  const DWORD mediaTermination = m_MediaTerminationType.load();
  BuildDeviceEventFilter(filter, MediaByApplication(mediaTermination));
  const DWORD result = SendOpenRequest(mode == kOpenModeNotOpened ? kOpenModeThirdParty : mode, filter,
                                       mediaTermination, media);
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
  if (LinkLostDuringReOpen()) {
    scope.Trace(kLevelDetailed, "Link lost while the device was re-opened");
    LostCtiConnection();
    return kResultNoLink;
  }
  return ReOpenLines();
}

bool CQuenfelTSPDevice::LinkLostDuringReOpen() const {
  // The receive thread marks the link closed before it queues the lost-link
  // work: a link still up here means that work comes later and clears what
  // the re-open stored.
  return m_CtiInterface == nullptr || !m_CtiInterface->IsLinkConnected();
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
    if (m_CtiOpenMode.load() == kOpenModeFirstParty) {
      m_UserRTPControl = false;
      UnReserveMediaChannel();
    }
    m_SendDevSpecific = 0;
    m_PhoneExtVersion = 0;
    SetPhoneDeviceData(nullptr, 0);
    m_EarlyOffer = false;
  }
  scope.Trace(kLevelDetailed, "m_UserRTPControl = %d", int(m_UserRTPControl.load()));
  return 0;
}

// ---- user RTP ----

void CQuenfelTSPDevice::SetUserRTPControl(bool on) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::SetUserRTPControl() [%s]", m_DeviceName);
  m_UserRTPControl = on;
  scope.Trace(kLevelDetailed, "m_UserRTPControl = %d", int(on));
}

bool CQuenfelTSPDevice::IsUserRTPIPSet() const {
  std::lock_guard<std::mutex> guard(m_DataLock);
  return UserMediaOrNone().set;
}

DWORD CQuenfelTSPDevice::GetMediaCapCount() const {
  std::lock_guard<std::mutex> guard(m_DataLock);
  return UserMediaOrNone().capCount;
}

DWORD CQuenfelTSPDevice::SetUserIPAndRecvPort(DWORD ipAddress, DWORD recvPort, DWORD capCount,
                                              const CtiMediaCapabilityStructure* caps, CQuenfelTSPLine* line,
                                              DWORD mediaTermination, const BYTE ipv6Address[16],
                                              DWORD ipv6RecvPort, DWORD addressingMode) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::SetUserIPAndRecvPort() [%s]", m_DeviceName);
  // The count comes from the application's request: the device keeps at
  // most kMaxMediaCaps entries and takes nothing from a request above that.
  if (capCount > kMaxMediaCaps || (capCount != 0 && caps == nullptr)) {
    scope.Error("Media capability count %u is above %u", capCount, kMaxMediaCaps);
    return DWORD(LINEERR_INVALPARAM);
  }
  if (IsCtiDeviceHandleValid()) {
    bool set = false;
    bool same = false;
    {
      std::lock_guard<std::mutex> guard(m_DataLock);
      const UserMedia& kept = UserMediaOrNone();
      set = kept.set;
      same = set && kept.ipAddress == ipAddress && kept.recvPort == recvPort && kept.capCount == capCount &&
             SameMediaCaps(capCount, kept.caps, caps);
    }
    if (same) {
      scope.Trace(kLevelDetailed, "Device already opened with custom media, continue opening line");
      if (line) line->OpenPostDeviceOpen();
      return 0;
    }
    scope.Error(set ? "m_CtiDeviceHandle already set. Media parameters do not match"
                    : "Media parameters are not set for the device");
    return DWORD(LINEERR_OPERATIONFAILED);
  }
  {
    std::lock_guard<std::mutex> guard(m_DataLock);
    UserMedia& kept = UserMediaRecord();
    kept.set = true;
    kept.ipAddress = ipAddress;
    kept.recvPort = recvPort;
    kept.capCount = capCount;
    std::fill(std::begin(kept.caps), std::end(kept.caps), CtiMediaCapabilityStructure{});
    if (capCount != 0) std::copy(caps, caps + capCount, kept.caps);
  }
  if (m_EarlyOffer.load()) {
    if (mediaTermination == kMediaByProvider) mediaTermination = kMediaByProviderEarlyOffer;
    if (mediaTermination == kMediaByApplication) mediaTermination = kMediaByApplicationEarlyOffer;
  }
  m_MediaTerminationType = mediaTermination;
  BYTE filter[31];
  BuildDeviceEventFilter(filter, MediaByApplication(mediaTermination));
  DeviceOpenMedia media;
  media.ipAddress = ipAddress;
  media.recvPort = recvPort;
  media.capCount = capCount;
  media.caps = caps;
  media.addressingMode = addressingMode;
  media.ipv6Address = addressingMode != 0 ? ipv6Address : nullptr;
  media.ipv6RecvPort = ipv6RecvPort;
  const DWORD mode = m_CtiOpenMode.load() == kOpenModeNotOpened ? kOpenModeFirstParty : m_CtiOpenMode.load();
  const DWORD result = SendOpenRequest(mode, filter, mediaTermination, media);
  scope.Trace(kLevelDetailed, "m_DeviceList->OpenDevice() hr = %08X", result);
  if (result != 0) {
    scope.Error("m_DeviceList->OpenDevice() failed with error 0x%08X [%s]", result, CtiErrorToString(result));
    return result == kCtiErrorPortSupportMismatch1 || result == kCtiErrorPortSupportMismatch2 ? static_cast<DWORD>(kResultPortSupportMismatch)
                                                                                   : DWORD(LINEERR_OPERATIONFAILED);
  }
  SendInService();
  {
    std::lock_guard<std::mutex> guard(m_DataLock);
    static const BYTE kNoAddress[16] = {};
    UserMedia& kept = UserMediaRecord();
    std::memcpy(kept.ipv6Address, ipv6Address ? ipv6Address : kNoAddress, sizeof kept.ipv6Address);
    kept.ipv6RecvPort = ipv6RecvPort;
    kept.addressingMode = addressingMode;
  }
  // The line's open counted already; what it does next is its own affair.
  if (line) line->OpenPostDeviceOpen();
  return 0;
}

// ---- early offer ----

namespace {

// The switch of a port's early offer: the server's answer carries its own
// result; a refusal, or a request that got no answer, is mapped the same way.
class EarlyOfferCompletion : public ICtiCompletion {
 public:
  EarlyOfferCompletion(TapiRequestToken token, std::weak_ptr<CQuenfelTSPDevice> device)
      : m_Token(std::move(token)), m_Device(std::move(device)) {}
  void Succeeded(std::unique_ptr<CTapiApiObject> response) override {
    const auto* answer = dynamic_cast<const CTapiResponse*>(response.get());
    Failed(answer != nullptr ? answer->Head().result : 0);
  }
  void Failed(DWORD ctiError) override {
    // The answer is the server's state even when the request was ended
    // already (a closed line): it is taken once.
    if (m_Answered) return;
    m_Answered = true;
    OVQScope scope(kCategoryGeneral, "EarlyOfferCompletion result=0x%08X", ctiError);
    if (ctiError != 0) {
      scope.Trace(kLevelDetailed, "Early Offer Feature Support Updation : Failed with CTI Error - [0x%08X]", ctiError);
      m_Token.Complete(ctiError == kCtiErrorEarlyOfferUnavailable ? LINEERR_OPERATIONUNAVAIL : LINEERR_OPERATIONFAILED);
      return;
    }
    if (std::shared_ptr<CQuenfelTSPDevice> device = m_Device.lock()) device->EarlyOfferSwitched();
    m_Token.Complete(0);
  }
  void Abandoned(CtiAbandonReason reason) override { Failed(CtiAbandonResult(reason)); }

 private:
  TapiRequestToken m_Token;
  std::weak_ptr<CQuenfelTSPDevice> m_Device;
  bool m_Answered = false;
};

}  // namespace

void CQuenfelTSPDevice::EarlyOfferSwitched() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::EarlyOfferSwitched() [%s]", m_DeviceName);
  // Provider-terminated media with and without early offer swap; any other
  // type was not registered statically and stays.
  DWORD type = kMediaByProvider;
  if (m_MediaTerminationType.compare_exchange_strong(type, kMediaByProviderEarlyOffer)) return;
  type = kMediaByProviderEarlyOffer;
  if (m_MediaTerminationType.compare_exchange_strong(type, kMediaByProvider)) return;
  scope.Trace(kLevelDetailed,
              "Early Offer Feature Support Updation : Is Supported only for device which is Registered Static");
}

LONG CQuenfelTSPDevice::updateEarlyOfferSupportCapability(DWORD capability, TapiRequestToken& request,
                                                          bool* complete) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::updateEarlyOfferSupportCapability() [%s]", m_DeviceName);
  if (complete) *complete = false;
  const bool wanted = capability == 1;
  if (!IsCtiDeviceHandleValid()) {
    // Kept for the next open; the request is done at once.
    m_EarlyOffer = wanted;
    if (complete) *complete = true;
    return 0;
  }
  // On the legacy wave path only a port whose media the application
  // terminates can switch; the media-library path switches either kind.
  if (GetWaveDriverType() != 1 && !m_UserRTPControl.load()) {
    scope.Trace(kLevelDetailed, "Not Supported for Device registered with Legacy Wave Driver");
    return LINEERR_OPERATIONUNAVAIL;
  }
  const DWORD type = m_MediaTerminationType.load();
  if (type == kMediaByProvider || type == kMediaByProviderEarlyOffer) {
    if (wanted == (type == kMediaByProviderEarlyOffer)) {
      scope.Trace(kLevelDetailed, "Device is already in requested Capability");
      return kResultAlreadyInState;
    }
  } else if (MediaByApplication(type)) {
    scope.Trace(kLevelDetailed,
                "Early Offer Feature Support Updation is not supported on Dynamic Registered Ports - [0x%08X]", type);
    return LINEERR_OPERATIONUNAVAIL;
  } else {
    scope.Trace(kLevelDetailed,
                "Early Offer Feature Support Updation is not supported for Devices with Media Termination - [0x%08X]",
                type);
    return LINEERR_OPERATIONUNAVAIL;
  }
  CtiRequest message;
  const DWORD built = BuildDeviceSetGetPortSupportRequest(GetCtiDeviceHandle(), wanted, &message);
  const DRV_REQUESTID id = request.Id();
  const LONG sent = SendPhoneRequest(scope, id, built, std::move(message),
                                     std::make_unique<EarlyOfferCompletion>(std::move(request), weak_from_this()),
                                     LINEERR_OPERATIONFAILED, "CtiEnableEarlyOfferSupport()");
  return sent < 0 ? sent : 0;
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
  if (m_CtiOpenMode.load() == kOpenModeFirstParty) {
    m_UserRTPControl = false;
    UnReserveMediaChannel();
  }
  CloseLinesForDeviceClose(reason);
  FirePhoneClose();
  m_TAPIPhoneHandle = nullptr;
  m_TSPIVersion = 0;
  m_PhoneEvent = nullptr;
  scope.Trace(kLevelDetailed, "m_UserRTPControl = %d", int(m_UserRTPControl.load()));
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
  NoteCapsChanged();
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
  const DWORD reported = (m_PhoneExtVersion.load() & kExtVersionMask) >= kExtVersionB_0 ? reason : 0;
  FirePhoneEvent(PHONE_STATE, PHONESTATE_SUSPEND, reported, 0);
}

void CQuenfelTSPDevice::FirePhoneClose() { FirePhoneEvent(PHONE_CLOSE, 0, 0, 0); }
