// The phone's device-specific events, and the negotiation of the phone's
// extension version.
#include <algorithm>

#include "platform/tapi/Messages.h"
#include "platform/tapi/PhoneErr.h"
#include "provider/devices/CQuenfelTSPDevice.h"
#include "provider/devices/phone/PhoneCapsFill.h"
#include "provider/devices/phone/PhoneDevSpecificRequest.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;
using namespace halvo::devices;

bool CQuenfelTSPDevice::FireDevSpecific(DWORD eventType, DWORD param2, DWORD param3) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::FireDevSpecific() [0x%08X]", GetPermDeviceID());
  const DWORD wanted = m_SendDevSpecific.load();
  // Indexed by eventType - 1, so the order of these texts must follow the order of the bits tested
  // below.
  static const char* const kNotSet[] = {
      "DEVSPECIFIC_DEVICE_DATA_PASSTHROUGH_EVENT bit not set, m_SendDevSpecific = 0x%08X",
      "DEVSPECIFIC_DEVICE_SOFTKEY_PRESSED_EVENT bit not set, m_SendDevSpecific = 0x%08X",
      "DEVSPECIFIC_DEVICE_STATE_EVENT bit not set, m_SendDevSpecific = 0x%08X",
      "DEVSPECIFIC_DEVICE_PROPERTY_CHANGED_EVENT bit not set, m_SendDevSpecific = 0x%08X",
  };
  // Must come before the mask test: a type of 0 would give a shift count and an array index below
  // the valid range, and one above 4 an index past the last text.
  if (eventType < 1 || eventType > 4) {
    scope.Trace(kLevelDetailed, "Did not fire PHONE_DEVSPECIFIC, DeviceData1 = 0x%08X, m_SendDevSpecific = 0x%08X",
                eventType, wanted);
    return false;
  }
  // Event types 1 to 4 stand for bits 0 to 3: type 3 is tested against 1 << 2, which is 0x4.
  if ((wanted & (1u << (eventType - 1))) == 0) {
    scope.Trace(kLevelDetailed, kNotSet[eventType - 1], wanted);
    return false;
  }
  // True means that a callback was set just before firing, not that the application acted on the
  // event.
  const bool delivered = m_PhoneEvent.load() != nullptr;
  FirePhoneEvent(PHONE_DEVSPECIFIC, eventType, param2, param3);
  return delivered;
}

// Takes the version without a range check. Selecting 0 puts the phone back to having no selection,
// so NegotiateExtVersion offers a version afresh. PhoneGetDisplay reads the same value to choose
// between Unicode and ASCII.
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
    // The highest version both sides know. If even that lies below the caller's lowest, the ranges
    // do not meet.
    const DWORD offered = std::min(kHighestExtVersion, highVersion);
    if (offered < lowVersion) return PHONEERR_INCOMPATIBLEEXTVERSION;
    *version = offered;
    scope.Trace(kLevelDetailed, "Negotiated version=0x%08X", offered);
    return 0;
  }
  // The caller's range is enforced against the selected version only while the phone is open with
  // a callback.
  if (IsOpen() && m_PhoneEvent.load() != nullptr) {
    if (selected < lowVersion || selected > highVersion) return PHONEERR_INCOMPATIBLEEXTVERSION;
  }
  // A closed phone keeps its selection too; the caller learns it either way.
  *version = selected;
  return 0;
}

// Replaces the earlier text as a whole; null data leaves it empty. PhoneGetStatus copies it under
// the same lock.
void CQuenfelTSPDevice::SetPhoneDeviceData(const char* data, DWORD length) {
  std::lock_guard<std::mutex> guard(Phone().deviceStateLock);
  Phone().deviceData.clear();
  if (data == nullptr) return;
  // The text ends at its first zero and never beyond the data received.
  const size_t bounded = std::min<size_t>(length, kDeviceDataBytes);
  Phone().deviceData.assign(data, strnlen(data, bounded));
}
