#pragma once
// What the device-specific area of a line's LINEDEVCAPS and LINEDEVSTATUS
// reports, taken as plain values so that the writers touch no live object.
#include <cstdint>
#include <string>

#include "platform/base/Types.h"

namespace halvo::caps {

// One intercom speed-dial setting; an empty DN means "none".
struct SpeedDialText {
  std::string dn;             // at most 48 characters
  std::string name;           // at most 100 characters
  std::u16string unicodeName; // at most 99 characters
  bool operator==(const SpeedDialText&) const = default;
};

// The line's device as its last registration left it; valid is false when
// the device is gone (every value then reads as zero, no texts).
struct DevCapsDeviceValues {
  bool valid = false;
  DWORD locale = 0;
  DWORD dndOption = 0;
  DWORD deviceIpAddrMode = 0;
  DWORD activeIpAddrMode = 0;
  DWORD ipV4Addr = 0;
  uint8_t ipV6Addr[16] = {};
  DWORD appPolicy = 0;
  DWORD userPolicy = 0;
};

// Bit 0 of the provider's BlockDynamicDevCapsData: the data-only encoding.
inline constexpr DWORD kDevCapsDataOnly = 0x1;

struct DevCapsExtSource {
  DWORD typeFlags = 0;        // 0x1 park DN, 0x2 intercom, 0x4 pickup group, 0 ordinary
  std::string partition;      // at most 63 characters
  DWORD lineRecordValueA = 0;
  DWORD lineRecordValueB = 0;
  bool speedDialOverridden = false;
  SpeedDialText speedDialDb;   // the database setting
  SpeedDialText speedDialCurr; // the current setting
  DWORD maxCalls = 0;
  DWORD busyTrigger = 0;
  std::string lineText;         // at most 99 characters
  std::u16string lineTextUnicode;
  std::string voiceMailPilotDn; // at most 48 characters
  std::string lineRecordTextC;  // at most 48 characters
  std::string lineRecordTextD;  // at most 63 characters
  bool hasDevice = false;       // park and pickup lines have none
  bool intercom = false;
  DevCapsDeviceValues device;
  DWORD blockDynamicDevCapsData = 0;  // the provider setting
};

}  // namespace halvo::caps
