// The release of a device an application had the provider acquire: only a
// device of the provider's list that was acquired that way (device group 3)
// is released, after the server confirmed it.
#include <cstring>

#include "platform/tapi/LineErr.h"
#include "provider/core/CQuenfelTSP.h"
#include "provider/core/Inventory.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/devices/CQuenfelTSPDevice.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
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
