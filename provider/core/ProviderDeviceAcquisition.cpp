// Devices an application has the provider acquire and release: an acquired
// device joins the provider's list in device group 3 once its record came;
// only a device acquired that way is released, after the server confirmed it.
#include <cstring>

#include "platform/tapi/LineErr.h"
#include "provider/core/CQuenfelTSP.h"
#include "provider/core/Inventory.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/devices/CQuenfelTSPDevice.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/DeviceAcquisition.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

namespace {
constexpr DWORD kExplicitlyAcquiredGroup = 3;
}  // namespace

LONG CQuenfelTSP::DeacquireDevice(const char* deviceName) {
  OVQScope scope("CQuenfelTSP::DeacquireDevice()", halvo::trace::kCategoryGeneral);
  CQuenfelTSPDeviceList* list = m_Inventory->GetDeviceList();
  const halvo::devices::DevicePtr device = list && deviceName ? list->FindDeviceByName(deviceName) : nullptr;
  if (device == nullptr) {
    scope.Error("Deacquire is done on the wrong Device");
    return LINEERR_OPERATIONFAILED;
  }
  if (!device->isInDeviceGroup(kExplicitlyAcquiredGroup)) {
    scope.Error("This Device is NOT Explicity Acquired!");
    return LINEERR_OPERATIONFAILED;
  }
  CCtiInterface* cti = GetCtiInterface();
  // A synchronous round trip: no lock of the provider is held across it.
  const DWORD result = cti ? cti->CtiDeAcquireDevice(deviceName, DWORD(std::strlen(deviceName))) : DWORD(-1);
  if (static_cast<int32_t>(result) < 0) {
    scope.Error("ProviderDeAcquireDevice() return 0x%08X", result);
    return LINEERR_OPERATIONFAILED;
  }
  scope.Error("ProviderDeAcquireDevice() Deacquired return 0x%08X", result);
  list->RemoveDevicefromDeviceGroup(device, kExplicitlyAcquiredGroup);
  return 0;
}

LONG CQuenfelTSP::AcquireDevice(TapiRequestToken& request, const char* deviceName) {
  if (deviceName == nullptr) return LINEERR_OPERATIONFAILED;
  return SendDeviceAcquire(*this, request, deviceName);
}

bool CQuenfelTSP::TakeAcquiredDevice(const DeviceInfoRecord& record) {
  CQuenfelTSPDeviceList* list = m_Inventory->GetDeviceList();
  if (list == nullptr || !list->isSupportedDeviceTypeAndConfiguration(record)) return false;
  list->AddSuperProviderDevice(record);
  return true;
}

void CQuenfelTSP::ReturnAcquiredDevice(const char* deviceName) {
  // A synchronous round trip on the event thread, as the answer it follows
  // came there; its result changes nothing.
  if (CCtiInterface* cti = GetCtiInterface()) cti->CtiDeAcquireDevice(deviceName, DWORD(std::strlen(deviceName)));
}
