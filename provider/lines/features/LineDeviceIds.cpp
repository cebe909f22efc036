// lineGetID: the ids of the devices behind a line, by device class.
#include <string>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/LineTrace.h"
#include "provider/lines/features/DialString.h"

namespace {

// The class in lower case, as far as it is plain ASCII (a class with any
// other character matches none of the supported ones).
std::string LowerClass(LPCWSTR deviceClass) {
  // A null class leaves the result empty, and reading stops after 64 units even when no terminator
  // was met. A longer class is cut there and still matches nothing, since every supported name is
  // far shorter.
  std::string lower;
  for (size_t i = 0; deviceClass != nullptr && deviceClass[i] != 0 && i < 64; ++i) {
    const char16_t c = deviceClass[i];
    if (c > 0x7F) return {};
    lower.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c));
  }
  return lower;
}

}  // namespace

LONG CQuenfelTSPLine::GetID(DWORD dwAddressID, HDRVCALL hdCall, DWORD dwSelect, LPVARSTRING lpDeviceID,
                            LPCWSTR lpszDeviceClass) const {
  OVQScope scope("CQuenfelTSPLine::GetID()", kCategoryGeneral);
  // Only address 0 exists on a line. The address id is looked at only when the caller selects by
  // address, just as the call handle is looked up only when it selects by call.
  if (dwSelect == LINECALLSELECT_ADDRESS && dwAddressID >= 1) return LINEERR_INVALADDRESSID;
  if (dwSelect == LINECALLSELECT_CALL && FindCall(hdCall) == nullptr) return LINEERR_INVALCALLHANDLE;
  const std::string deviceClass = LowerClass(lpszDeviceClass);
  if (deviceClass == "tapi/line") {
    scope.Trace(kLevelDetailed, "tapi/line = 0x%08X", GetTAPIDeviceID());
    return halvo::features::FillDeviceIDVarString(lpDeviceID, GetTAPIDeviceID());
  }
  if (deviceClass == "tapi/phone" || deviceClass == "wave/in" || deviceClass == "wave/out" ||
      deviceClass == "halvowave/in" || deviceClass == "halvowave/out") {
    std::shared_ptr<ILineDevice> device = GetDevice();
    // Direction 0 is the input side and 1 the output side. When the device has no id for the
    // channel, the code falls through to the test further down, which answers LINEERR_NODEVICE for
    // a class other than tapi/phone.
    if (device != nullptr && !IsParkOrPickupDN() && (deviceClass == "halvowave/in" || deviceClass == "halvowave/out")) {
      DWORD id = 0;
      if (device->GetMediaChannelSystemId(deviceClass == "halvowave/in" ? 0 : 1, &id)) {
        scope.Trace(kLevelDetailed, "%s = 0x%08X (%s)", deviceClass.c_str(), id, device->GetDeviceName());
        return halvo::features::FillDeviceIDVarString(lpDeviceID, id);
      }
    }
    if (device != nullptr && !IsParkOrPickupDN() && (deviceClass == "wave/in" || deviceClass == "wave/out")) {
      // The id stays signed until it has been tested, because a negative value means that no wave
      // device belongs to this one. Casting first would hand the application a huge but
      // valid-looking id.
      const LONG id = device->GetAssociatedWaveSystemHandle(deviceClass == "wave/in" ? 0 : 1);
      if (id >= 0) {
        scope.Trace(kLevelDetailed, "%s = 0x%08X (%s)", deviceClass.c_str(), DWORD(id), device->GetDeviceName());
        return halvo::features::FillDeviceIDVarString(lpDeviceID, DWORD(id));
      }
    }
    // Wave classes that found no id above end here too, so what gets past this test is tapi/phone
    // on an ordinary line whose device has a TAPI id.
    if (IsParkOrPickupDN() || device == nullptr || deviceClass != "tapi/phone" || !device->HasTapiDeviceID()) {
      scope.Trace(kLevelDetailed, "%s = no device", deviceClass.c_str());
      return LINEERR_NODEVICE;
    }
    scope.Trace(kLevelDetailed, "tapi/phone = 0x%08X (%s)", device->GetTapiDeviceID(), device->GetDeviceName());
    return halvo::features::FillDeviceIDVarString(lpDeviceID, device->GetTapiDeviceID());
  }
  scope.Error("DeviceClass %s is not supported", deviceClass.c_str());
  return LINEERR_NODEVICE;
}
