// The phone's asynchronous requests: display, lamp and the device-specific
// requests. Each checks its rules, builds its message, binds its TAPI
// request to the phone (a closing phone ends it) and sends it through the
// request port with its completion; nothing of the phone is locked while a
// request leaves.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/PhoneErr.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/cti/session/port/ICtiSynchronousRequests.h"
#include "provider/cti/session/builders/DeviceRequests.h"
#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/cti/session/responses/DeviceResponses.h"
#include "provider/cti/wire/messages/DeviceEvents.h"
#include "provider/devices/CQuenfelTSPDevice.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/IDeviceProvider.h"
#include "provider/devices/phone/PhoneCapsFill.h"
#include "provider/devices/phone/PhoneDevSpecificRequest.h"
#include "provider/devices/phone/PhoneLampModes.h"
#include "provider/foundation/CtiResultCodes.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/foundation/SafeCopy.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using namespace halvo::devices;

namespace {

constexpr size_t kDisplaySendBytes = 33;

LONG PhoneFailureResult(DWORD ctiError) {
  const bool unavailable = ctiError == kCtiErrorFeatureUnavailable1 || ctiError == kCtiErrorFeatureUnavailable2 ||
                           ctiError == kCtiErrorDndUnavailable;
  return unavailable ? PHONEERR_OPERATIONUNAVAIL : PHONEERR_INVALPHONESTATE;
}

// A phone request the server answers with its plain response. What follows
// an answer (an event for the application) happens only when this answer
// completed the request: a phone closed meanwhile hears nothing more.
class PhoneRequestCompletion : public ICtiCompletion {
 public:
  explicit PhoneRequestCompletion(TapiRequestToken token) : m_Token(std::move(token)) {}
  void Succeeded(std::unique_ptr<CTapiApiObject> response) override {
    if (m_Token.Complete(0)) Answered(response.get());
  }
  void Failed(DWORD ctiError) override { m_Token.Complete(PhoneFailureResult(ctiError)); }
  // As the session's own failure for the reason would have been answered.
  void Abandoned(CtiAbandonReason reason) override { Failed(CtiAbandonResult(reason)); }

 protected:
  virtual void Answered(const CTapiApiObject* response) { (void)response; }

 private:
  TapiRequestToken m_Token;
};

// A lamp is shown as asked before the server confirms it; a refusal, or a
// request that got no answer, puts back what it showed before.
class LampCompletion : public ICtiCompletion {
 public:
  LampCompletion(TapiRequestToken token, std::weak_ptr<CQuenfelTSPDevice> device, uint64_t lampRequest)
      : m_Token(std::move(token)), m_Device(std::move(device)), m_LampRequest(lampRequest) {}
  void Succeeded(std::unique_ptr<CTapiApiObject>) override { End(false, 0); }
  void Failed(DWORD ctiError) override { End(true, PhoneFailureResult(ctiError)); }
  void Abandoned(CtiAbandonReason reason) override { Failed(CtiAbandonResult(reason)); }

 private:
  void End(bool refused, LONG result) {
    if (std::shared_ptr<CQuenfelTSPDevice> device = m_Device.lock()) device->EndLampRequest(m_LampRequest, refused);
    m_Token.Complete(result);
  }
  TapiRequestToken m_Token;
  std::weak_ptr<CQuenfelTSPDevice> m_Device;
  uint64_t m_LampRequest;
};

// Data handed to the phone: the phone's answer is device data for the application.
class DataPassThroughCompletion : public PhoneRequestCompletion {
 public:
  DataPassThroughCompletion(TapiRequestToken token, std::weak_ptr<CQuenfelTSPDevice> device)
      : PhoneRequestCompletion(std::move(token)), m_Device(std::move(device)) {}

 private:
  void Answered(const CTapiApiObject* response) override {
    const auto* data = dynamic_cast<const CTapiResponseDeviceDataPassthrough*>(response);
    std::shared_ptr<CQuenfelTSPDevice> device = m_Device.lock();
    if (data && device) device->DeviceDataPassthroughEvent(data->m_Body.DeviceData, sizeof data->m_Body.DeviceData);
  }
  std::weak_ptr<CQuenfelTSPDevice> m_Device;
};

// A snapshot of the device's calls: its events came before the answer, which
// tells the application that the snapshot is complete.
class SnapshotCompletion : public PhoneRequestCompletion {
 public:
  SnapshotCompletion(TapiRequestToken token, std::weak_ptr<CQuenfelTSPDevice> device)
      : PhoneRequestCompletion(std::move(token)), m_Device(std::move(device)) {}

 private:
  void Answered(const CTapiApiObject*) override {
    if (std::shared_ptr<CQuenfelTSPDevice> device = m_Device.lock()) device->FireDevSpecific(kPhoneEventSnapshotEnd, 0, 0);
  }
  std::weak_ptr<CQuenfelTSPDevice> m_Device;
};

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

}  // namespace

DRV_REQUESTID CQuenfelTSPDevice::BindToPhone(TapiRequestToken& request) {
  request.BindTo(GetHandle());
  return request.Id();
}

LONG CQuenfelTSPDevice::SendPhoneRequest(OVQScope& scope, DRV_REQUESTID id, DWORD built, CtiRequest message,
                                         std::unique_ptr<ICtiCompletion> completion, LONG failure, const char* what) {
  // A completion that goes unrun drops its token: the id is withdrawn and
  // the export answers the failure.
  if (built != 0) {
    scope.Error("%s could not be built 0x%08X", what, built);
    return failure;
  }
  IDeviceProvider* provider = m_DeviceList ? m_DeviceList->GetProvider() : nullptr;
  ICtiRequestPort* port = provider ? provider->GetRequestPort() : nullptr;
  if (port == nullptr) return failure;
  const DWORD sent = port->Send(std::move(message), std::move(completion));
  if (sent != 0) {
    scope.Error("%s failed 0x%08X", what, sent);
    return failure;
  }
  return static_cast<LONG>(id);
}

// ---- display ----

LONG CQuenfelTSPDevice::PhoneSetDisplay(TapiRequestToken& request, DWORD row, DWORD column, const void* display,
                                        DWORD size) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::PhoneSetDisplay() [%s]", m_DeviceName);
  if (!IsInService()) return PHONEERR_RESOURCEUNAVAIL;
  if (row != 0) {
    scope.Error("dwRow is not 0 [0x%08X]", row);
    return PHONEERR_INVALPARAM;
  }
  if (column >= m_BasePhoneCaps.dwDisplayNumColumns) {
    scope.Error("invalid dwColumn. Must be 0 < [0x%08X] >= 0x%08X", column, m_BasePhoneCaps.dwDisplayNumColumns);
    return PHONEERR_INVALPARAM;
  }
  char text[kDisplaySendBytes + 1] = {};
  if (display != nullptr && size != 0) std::memcpy(text, display, std::min<size_t>(size, kDisplaySendBytes));
  static const char16_t kNoUnicode[1] = {0};
  return SendDisplayText(scope, request, text, kNoUnicode);
}

LONG CQuenfelTSPDevice::SendDisplayText(OVQScope& scope, TapiRequestToken& request, const char* text,
                                        const char16_t* unicodeText) {
  CtiRequest message;
  const DWORD built = BuildDeviceDisplayStringRequest(GetCtiDeviceHandle(), text, unicodeText, 0, &message);
  const DRV_REQUESTID id = BindToPhone(request);
  const LONG result = SendPhoneRequest(scope, id, built, std::move(message),
                                       std::make_unique<PhoneRequestCompletion>(std::move(request)),
                                       PHONEERR_OPERATIONFAILED, "DisplayString");
  if (result < 0) return result;
  // What was sent is what the display reads back.
  std::lock_guard<std::mutex> guard(Phone().displayLock);
  SafeStringCopy(Phone().displayText, sizeof Phone().displayText, text, std::strlen(text));
  size_t n = 0;
  for (; n + 1 < kUnicodeDisplayChars && unicodeText[n] != 0; ++n) Phone().unicodeDisplayText[n] = unicodeText[n];
  Phone().unicodeDisplayText[n] = 0;
  return result;
}

// ---- lamps ----

LONG CQuenfelTSPDevice::PhoneSetLamp(TapiRequestToken& request, DWORD buttonLampId, DWORD lampMode) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::PhoneSetLamp() [%s]", m_DeviceName);
  if (!IsInService()) return PHONEERR_RESOURCEUNAVAIL;
  const DWORD ctiMode = MapTapiLampModeToCtiLampMode(lampMode);
  const DWORD feature = buttonLampId & 0xFFFF;
  if (feature <= kButtonLampIdBase) {
    scope.Error("SetLamp failed tapiFeature too small [0x%08X]", feature);
    return PHONEERR_OPERATIONFAILED;
  }
  CtiRequest message;
  const DWORD built = BuildDeviceSetLampModeRequest(GetCtiDeviceHandle(), feature - kButtonLampIdBase,
                                                    buttonLampId >> 16, ctiMode, &message);
  // Shown as asked before the request leaves (the answer may come first);
  // taken back when it cannot leave.
  const uint64_t lampRequest = BeginLampRequest(buttonLampId, ctiMode);
  const DRV_REQUESTID id = BindToPhone(request);
  const LONG result =
      SendPhoneRequest(scope, id, built, std::move(message),
                       std::make_unique<LampCompletion>(std::move(request), weak_from_this(), lampRequest),
                       PHONEERR_OPERATIONFAILED, "SetLamp");
  if (result < 0) EndLampRequest(lampRequest, true);
  return result;
}

uint64_t CQuenfelTSPDevice::BeginLampRequest(DWORD buttonLampId, DWORD ctiMode) {
  std::lock_guard<std::mutex> guard(Phone().lampLock);
  const auto known = Phone().lamps.find(buttonLampId);
  const DWORD before = known == Phone().lamps.end() ? kCtiLampOff : known->second;
  Phone().lamps[buttonLampId] = ctiMode;
  const uint64_t serial = ++Phone().lastLampRequest;
  Phone().lampRequests[serial] = {buttonLampId, before, ctiMode};
  return serial;
}

void CQuenfelTSPDevice::EndLampRequest(uint64_t lampRequest, bool refused) {
  std::lock_guard<std::mutex> guard(Phone().lampLock);
  const auto it = Phone().lampRequests.find(lampRequest);
  if (it == Phone().lampRequests.end()) return;
  const PhoneState::LampRequest ended = it->second;
  Phone().lampRequests.erase(it);
  // What the server reported since stands.
  auto lamp = Phone().lamps.find(ended.buttonLampId);
  if (refused && lamp != Phone().lamps.end() && lamp->second == ended.requested) lamp->second = ended.before;
}

void CQuenfelTSPDevice::EndPhoneRequests() {
  // Lamps whose requests no answer will end any more show what they showed before.
  std::map<uint64_t, PhoneState::LampRequest> unanswered;
  {
    std::lock_guard<std::mutex> guard(Phone().lampLock);
    unanswered.swap(Phone().lampRequests);
    for (auto it = unanswered.rbegin(); it != unanswered.rend(); ++it) {
      auto lamp = Phone().lamps.find(it->second.buttonLampId);
      if (lamp != Phone().lamps.end() && lamp->second == it->second.requested) lamp->second = it->second.before;
    }
  }
  // Their answers can no longer reach TAPI through a closed phone: each
  // request ends here, once, and a late answer finds nothing to complete.
  IDeviceProvider* provider = m_DeviceList ? m_DeviceList->GetProvider() : nullptr;
  if (provider) provider->CompleteRequestsOf(GetHandle(), PHONEERR_OPERATIONFAILED);
}

// ---- device-specific requests ----

LONG CQuenfelTSPDevice::PhoneDevSpecific(TapiRequestToken& request, const void* params, DWORD size, bool* complete) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::PhoneDevSpecific() [0x%08X]", GetPermDeviceID());
  if (complete != nullptr) *complete = false;
  auto block = std::make_unique<PhoneDevSpecificRequest>();
  const LONG parsed = ParsePhoneDevSpecific(params, size, block.get());
  if (parsed != 0) {
    scope.Error("Unusable device-specific block of %u bytes, type 0x%08X", size, block->type);
    return parsed;
  }
  const DWORD version = m_PhoneExtVersion.load();
  const DWORD masked = MaskExtVersion(version);
  const DWORD type = block->type;
  CtiRequest message;

  if (type == kPhoneDevSpecificDataPassThrough || type == kPhoneDevSpecificSetStatusMsgs) {
    if (version == 0 || version < kExtVersion3_0) {
      scope.Error("Dev Specific Ext unavailable : Ext Ver = 0x%08X", version);
      return PHONEERR_INCOMPATIBLEEXTVERSION;
    }
  }
  switch (type) {
    case kPhoneDevSpecificDataPassThrough: {
      const DWORD deviceType = m_DeviceType.load();
      if (size > kDataPassThroughSize || deviceType == kDeviceTypeCtiPort || deviceType == kDeviceTypeCtiRoutePoint) {
        return PHONEERR_OPERATIONFAILED;
      }
      const DWORD built =
          BuildDeviceDataPassThroughRequest(GetCtiDeviceHandle(), block->deviceData, kDeviceDataBytes, 0, &message);
      const DRV_REQUESTID id = BindToPhone(request);
      return SendPhoneRequest(scope, id, built, std::move(message),
                              std::make_unique<DataPassThroughCompletion>(std::move(request), weak_from_this()),
                              PHONEERR_OPERATIONFAILED, "CtiDeviceDataPassthruRequest");
    }
    case kPhoneDevSpecificSetStatusMsgs: {
      m_SendDevSpecific = block->statusMsgsFlags;
      BYTE filter[31];
      const DWORD media = m_MediaTerminationType.load();
      BuildStatusMsgsFilter(filter, block->statusMsgsFlags, MediaByApplication(media));
      const DWORD built = BuildDeviceChangeEventFilterRequest(GetCtiDeviceHandle(), filter, &message);
      const DRV_REQUESTID id = BindToPhone(request);
      const LONG result = SendPhoneRequest(scope, id, built, std::move(message),
                                           std::make_unique<PhoneRequestCompletion>(std::move(request)),
                                           PHONEERR_OPERATIONFAILED, "SetDeviceEventFilter");
      if (result < 0) return result;
      DWORD state = 0;
      bool report = false;
      {
        std::lock_guard<std::mutex> guard(Phone().deviceStateLock);
        Phone().deviceStateEvents = (block->statusMsgsFlags & DEVSPECIFIC_DEVICE_STATE_EVENT) != 0;
        report = Phone().deviceStateEvents;
        state = Phone().deviceState;
      }
      // TAPI is told with no lock held.
      if (report) FireDevSpecific(kPhoneEventDeviceState, state, 0);
      return result;
    }
    case kPhoneDevSpecificSetUnicodeDisplay: {
      if (m_SupportedEncoding.load() != DeviceInServiceEvent::ENCODING_UNICODE) {
        scope.Error("Devive is not Unicode enabled");
        return PHONEERR_OPERATIONFAILED;
      }
      if (version == 0 || masked < kExtVersion6_0) {
        scope.Error("Dev Specific Ext unavailable : Ext Ver = 0x%08X", version);
        return PHONEERR_INCOMPATIBLEEXTVERSION;
      }
      if (block->row != 0) {
        scope.Error("dwRow is not 0 [0x%08X]", block->row);
        return PHONEERR_INVALPARAM;
      }
      if (block->column >= m_BasePhoneCaps.dwDisplayNumColumns) {
        scope.Error("invalid dwColumn. Must be 0 < [0x%08X] >= 0x%08X", block->column,
                    m_BasePhoneCaps.dwDisplayNumColumns);
        return PHONEERR_INVALPARAM;
      }
      static const char kNoText[33] = {};
      return SendDisplayText(scope, request, kNoText, block->unicodeText);
    }
    case kPhoneDevSpecificAcquire:
    case kPhoneDevSpecificDeacquire:
      return AcquireOrDeacquire(request, *block, size, complete);
    case kPhoneDevSpecificGetRTPSnapshot: {
      if (version == 0 || masked < kExtVersion7_0) {
        scope.Error("Dev Specific Ext unavailable : Ext Ver = 0x%08X", version);
        return PHONEERR_INCOMPATIBLEEXTVERSION;
      }
      const DWORD built = BuildDeviceGetSnapshotRequest(GetCtiDeviceHandle(), &message);
      const DRV_REQUESTID id = BindToPhone(request);
      return SendPhoneRequest(scope, id, built, std::move(message),
                              std::make_unique<SnapshotCompletion>(std::move(request), weak_from_this()),
                              PHONEERR_OPERATIONUNAVAIL, "CtiDeviceGetSnapshotRequest");
    }
    default:
      return PHONEERR_OPERATIONUNAVAIL;
  }
}

LONG CQuenfelTSPDevice::AcquireOrDeacquire(TapiRequestToken& request, const PhoneDevSpecificRequest& block,
                                           DWORD size, bool* complete) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::AcquireOrDeacquire() [0x%08X]", GetPermDeviceID());
  const DWORD version = m_PhoneExtVersion.load();
  if (MaskExtVersion(version) < kExtVersion7_0) {
    scope.Error("Dev Specific Acquire Device unavailable : Ext Ver = 0x%08X", version);
    return LINEERR_OPERATIONUNAVAIL;
  }
  if (size != kAcquireSize) {
    scope.Error("dwSize mis-match 0x%08X", size);
    return LINEERR_OPERATIONFAILED;
  }
  ICtiSynchronousRequests* cti = m_CtiInterface;
  const DWORD nameLength = static_cast<DWORD>(std::strlen(block.deviceName));
  if (block.type == kPhoneDevSpecificAcquire) {
    IDeviceProvider* provider = m_DeviceList ? m_DeviceList->GetProvider() : nullptr;
    if (provider == nullptr) return LINEERR_OPERATIONFAILED;
    // The acquisition is the provider's: its answer and the fetch of the
    // acquired device end it. A closing phone still ends it.
    BindToPhone(request);
    return provider->AcquireDevice(request, block.deviceName);
  }
  const DevicePtr target = m_DeviceList ? m_DeviceList->FindDeviceByName(block.deviceName) : nullptr;
  if (!target) {
    scope.Error("Deacquire is done on the wrong Device");
    return LINEERR_OPERATIONFAILED;
  }
  if (!target->isInDeviceGroup(kGroupAcquired)) {
    scope.Error("This is NOT explicity Acquired!!");
    return LINEERR_OPERATIONFAILED;
  }
  // The de-acquire waits for the server; nothing of ours is locked.
  const DWORD answer = cti ? cti->CtiDeAcquireDevice(block.deviceName, nameLength) : 0x80000000u;
  if (static_cast<LONG>(answer) < 0) {
    scope.Error("ProviderDeAcquireDevice() return 0x%08X", answer);
    return LINEERR_OPERATIONFAILED;
  }
  m_DeviceList->RemoveDevicefromDeviceGroup(target, kGroupAcquired);
  // Done at once: the gate queues the token's completion for the event thread.
  if (complete != nullptr) *complete = true;
  return static_cast<LONG>(request.Id());
}
