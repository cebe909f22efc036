#pragma once
// What the devices and the device list need of the provider object: the
// session's request port and synchronous requests, the TAPI provider handle and PHONEEVENT procedure
// for PHONE_CREATE and PHONE_REMOVE, a few settings, and the worker queue for
// removals that must not run inside the walk that decided them. CQuenfelTSP implements it;
// tests implement it with a fake.
#include <cstdint>
#include <memory>

#include "platform/base/Types.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/Tspi.h"
#include "provider/wavelist/CQuenfelTSPWaveList.h"

class ICtiRequestPort;
class ICtiSynchronousRequests;
class TapiRequestToken;
class CTapiApiInternalAddDevice;
class CHalvoTSP_MediaMgr;

class IDeviceProvider {
 public:
  virtual ~IDeviceProvider() = default;

  // The session's requests that wait for their answer; null before the
  // session exists and after it is gone.
  virtual ICtiSynchronousRequests* GetSynchronousRequests() = 0;
  // The session's request port; null while there is no session. (The same
  // member as the lines' provider interface.)
  virtual ICtiRequestPort* GetRequestPort() { return nullptr; }
  // The TAPI provider handle and PHONEEVENT procedure handed over by
  // TSPI_providerEnumDevices (null until then).
  virtual HPROVIDER GetProviderHandle() const = 0;
  virtual PHONEEVENT GetPhoneCreateProc() const = 0;
  // The LINEEVENT procedure for LINE_CREATE and LINE_REMOVE, handed to the
  // line list again after a reconnect.
  virtual LINEEVENT GetLineCreateProc() const = 0;

  // Only CTI ports are offered (setting EnumAutomatedVoiceOnly).
  virtual bool GetEnumAutomatedVoiceOnly() const = 0;
  // The user's permission bits from the server's capabilities answer.
  virtual DWORD GetUserPermSystemConfig() const = 0;
  // The SRTP key-passing setting, copied into each device at its start.
  virtual bool IsSRTPKeyPassingAllowed() const = 0;
  // The legacy wave list with a reference of the caller's own; null when
  // there is none (before the event thread made it, after it let it go).
  virtual halvo::com::ComPtr<CQuenfelTSPWaveList> GetWaveList() { return nullptr; }
  // The media manager, when the media plane started (null otherwise).
  virtual CHalvoTSP_MediaMgr* GetMediaMgr() { return nullptr; }
  // The configured IP addressing mode (0 IPv4, 1 IPv6, 2 both).
  virtual DWORD GetIPAddressingMode() const = 0;
  // True while TAPI has to be told of every device and line by a create
  // message (before the first successful start and after a failed one).
  virtual bool NeedsCreateMessages() const = 0;

  // The provider's inactive-line records (lines the memory optimisation for
  // extension mobility keeps as inactive, with the TAPI line device id TAPI
  // knows them by): kept, dropped and looked up by permanent line id.
  virtual void AddToInactiveLineList(DWORD permLineId, DWORD tapiLineDeviceId) = 0;
  virtual void RemoveFromInactiveLineList(DWORD permLineId) = 0;
  virtual bool FindInInactiveLineList(DWORD permLineId, DWORD* tapiLineDeviceId) = 0;

  // Puts a remove-device request (worker queue) for the device with this
  // permanent id. The worker calls CQuenfelTSPDeviceList::RemoveDeviceById,
  // which looks the device up again, so a device that went meanwhile, or
  // that joined a group again, is left alone.
  virtual void QueueRemoveDevice(DWORD permDeviceId) = 0;

  // Completes a pending TAPI request once (the provider's one way to do it;
  // the same member as the lines' provider interface).
  virtual void CompleteRequest(DWORD requestId, LONG result) {
    (void)requestId;
    (void)result;
  }
  // Completes at once every request bound to the owner (a phone that
  // closes), with the result (the same member as the lines' provider
  // interface).
  virtual void CompleteRequestsOf(uintptr_t owner, LONG result) {
    (void)owner;
    (void)result;
  }

  // Acquires the named device for a phone's request (the same member as the
  // lines' provider interface): the request's id once it left, else
  // LINEERR_OPERATIONFAILED.
  virtual LONG AcquireDevice(TapiRequestToken& request, const char* deviceName) {
    (void)request;
    (void)deviceName;
    return LINEERR_OPERATIONFAILED;
  }

  // ---- run-time device changes (defaults for providers without them) ----
  // Puts an add-device request on the worker queue; the worker hands it to
  // CQuenfelTSPDeviceList::AddDeviceFromRequest.
  virtual void QueueAddDevice(std::unique_ptr<CTapiApiInternalAddDevice> request) { (void)request; }
  // Puts a device-register request (worker queue) for the device with this
  // permanent id; the worker calls CQuenfelTSPDeviceList::DeviceRegisterEvent.
  virtual void QueueDeviceRegister(DWORD permDeviceId) { (void)permDeviceId; }
  // The configured user name (UTF-16, terminated within `chars`). False when
  // none is known: a registration then never takes a device into control.
  virtual bool GetUnicodeUserName(char16_t* name, size_t chars) const {
    (void)name;
    (void)chars;
    return false;
  }
  virtual void SetUserPermSystemConfig(DWORD permissions) { (void)permissions; }
  virtual void SetAutoPickupEnabled(bool on) { (void)on; }
  virtual void SetSuperProviderUser(bool on) { (void)on; }
  virtual DWORD CtiProviderCallParkDNMonitorStatusChanged(bool enabled) {
    (void)enabled;
    return 0;
  }
};
