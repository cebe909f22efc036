#pragma once
// Filling an application's PHONECAPS from what a device knows: the fixed
// part, three texts, and the device-specific part whose words grow with the
// negotiated extension version (standard form with descriptors, or the
// packed data-only form the BlockDynamicPhoneCapsData setting asks for).
//
// Nothing is written at or beyond dwTotalSize; dwNeededSize always ends as
// the size the whole structure needs.
#include <string>

#include "platform/base/Types.h"
#include "provider/foundation/ExtVersions.h"

struct PHONECAPS;

namespace halvo::devices {

struct PhoneCapsSource {
  // Fixed-part fields that depend on the device.
  DWORD permanentPhoneId = 0;
  DWORD phoneStates = 0;
  DWORD hookSwitchDevs = 0;
  DWORD handsetHookSwitchModes = 0;
  DWORD monitoredHandsetHookSwitchModes = 0;
  DWORD displayNumRows = 0;
  DWORD displayNumColumns = 0;
  DWORD numRingModes = 0;
  DWORD phoneFeatures = 0;
  // Texts, UTF-8 (stored as UTF-16).
  std::string phoneInfo;     // the device type name
  std::string phoneName;     // "Halvo Phone: [name]"
  std::string providerInfo;  // the provider's information text
  // Device-specific words.
  DWORD locale = 0;
  bool routePoint = false;
  DWORD activeIpAddrMode = 3;
  DWORD ipv4Address = 0;
  BYTE ipv6Address[16] = {};
  DWORD applicationPolicy = 0;
  DWORD userPolicy = 0;
  DWORD blockDynamicPhoneCapsData = 0;
};

// 0, PHONEERR_OPERATIONFAILED (null caps) or PHONEERR_STRUCTURETOOSMALL.
LONG FillPhoneCaps(PHONECAPS* caps, DWORD extVersion, const PhoneCapsSource& source);

// The masked-version tiers of the device-specific part.
inline constexpr DWORD MaskExtVersion(DWORD version) { return version & kExtVersionMask; }

}  // namespace halvo::devices
