#include "provider/devices/DeviceAcquisition.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/PhoneErr.h"
#include "platform/tapi/Tspi.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/cti/session/builders/ProviderRequests.h"
#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/cti/session/responses/ProviderResponses.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;

namespace {

// Sends a built request with its completion; 0 when it left.
DWORD SendBuilt(IDeviceAcquisitionHost& host, DWORD built, CtiRequest message,
                std::unique_ptr<ICtiCompletion> completion) {
  if (built != 0) return built;
  ICtiRequestPort* port = host.GetRequestPort();
  // Without a port the completion goes unrun: its token is dropped.
  if (port == nullptr) return DWORD(LINEERR_OPERATIONFAILED);
  return port->Send(std::move(message), std::move(completion));
}

// True when the request was ended already (its phone closed, say): the
// answer then carries it no further.
bool EndedElsewhere(OVQScope& scope, const TapiRequestToken& token) {
  if (token.Pending()) return false;
  scope.Error("Unable to find dwRequestID=0x%08X", token.Id());
  return true;
}

// The record of the acquired device: the provider takes it in, or gives it
// back to the server when it does not serve it.
class AcquiredDeviceFetchCompletion : public ICtiCompletion {
 public:
  AcquiredDeviceFetchCompletion(IDeviceAcquisitionHost& host, TapiRequestToken token)
      : m_Host(host), m_Token(std::move(token)) {}
  void Succeeded(std::unique_ptr<CTapiApiObject> response) override {
    OVQScope scope("AcquiredDeviceFetchCompletion::Succeeded()", kCategoryGeneral);
    if (EndedElsewhere(scope, m_Token)) return;
    const auto* fetched = dynamic_cast<const CTapiResponseSingleDeviceInfoFetch*>(response.get());
    if (fetched == nullptr) {
      m_Token.Complete(LINEERR_OPERATIONFAILED);
      return;
    }
    const DeviceInfoRecord& record = fetched->m_Body.device;
    // The device is the provider's (and may be released) before the
    // application learns that it was acquired.
    if (m_Host.TakeAcquiredDevice(record)) {
      m_Token.Complete(0);
      return;
    }
    m_Token.Complete(PHONEERR_RESOURCEUNAVAIL);
    char name[sizeof record.DeviceName + 1] = {};
    std::memcpy(name, record.DeviceName, strnlen(record.DeviceName, sizeof record.DeviceName));
    m_Host.ReturnAcquiredDevice(name);
  }
  void Failed(DWORD) override { m_Token.Complete(LINEERR_OPERATIONFAILED); }
  void Abandoned(CtiAbandonReason) override { m_Token.Complete(LINEERR_OPERATIONFAILED); }

 private:
  IDeviceAcquisitionHost& m_Host;
  TapiRequestToken m_Token;
};

// The server granted the device: its record is fetched with the same request.
class AcquireCompletion : public ICtiCompletion {
 public:
  AcquireCompletion(IDeviceAcquisitionHost& host, TapiRequestToken token, std::string deviceName)
      : m_Host(host), m_Token(std::move(token)), m_DeviceName(std::move(deviceName)) {}
  void Succeeded(std::unique_ptr<CTapiApiObject>) override {
    OVQScope scope("AcquireCompletion::Succeeded()", kCategoryGeneral);
    if (EndedElsewhere(scope, m_Token)) return;
    CtiRequest message;
    const DWORD built = BuildGetSingleDeviceInfoRequest(m_DeviceName.c_str(), DWORD(m_DeviceName.size()), &message);
    // A fetch that cannot leave drops the token: the request the
    // application was told is pending fails rather than waits for ever.
    const DWORD sent = SendBuilt(m_Host, built, std::move(message),
                                 std::make_unique<AcquiredDeviceFetchCompletion>(m_Host, std::move(m_Token)));
    if (sent != 0) scope.Error("SendSingleDeviceInfoFetch failed = 0x%08X", sent);
  }
  void Failed(DWORD) override { m_Token.Complete(LINEERR_OPERATIONFAILED); }
  void Abandoned(CtiAbandonReason) override { m_Token.Complete(LINEERR_OPERATIONFAILED); }

 private:
  IDeviceAcquisitionHost& m_Host;
  TapiRequestToken m_Token;
  std::string m_DeviceName;
};

}  // namespace

LONG SendDeviceAcquire(IDeviceAcquisitionHost& host, TapiRequestToken& request, const std::string& deviceName) {
  OVQScope scope("SendDeviceAcquire()", kCategoryGeneral);
  CtiRequest message;
  const DWORD built = BuildProviderDeviceAcquireRequest(deviceName.c_str(), DWORD(deviceName.size()), &message);
  const DRV_REQUESTID id = request.Id();
  const DWORD sent = SendBuilt(host, built, std::move(message),
                               std::make_unique<AcquireCompletion>(host, std::move(request), deviceName));
  if (sent != 0) {
    scope.Error("ProviderAcquireDevice() return 0x%08X", sent);
    return LINEERR_OPERATIONFAILED;
  }
  return static_cast<LONG>(id);
}
