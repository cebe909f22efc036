#pragma once
// Filling an application's PHONESTATUS: the fixed part, the owner name (the
// provider library's path) and a device-specific part that carries the last
// device data the phone sent. Nothing is written at or beyond dwTotalSize.
#include <string>

#include "platform/base/Types.h"

struct PHONESTATUS;

namespace halvo::devices {

struct PhoneStatusSource {
  std::string ownerName;
  DWORD extVersion = 0;
  DWORD encoding = 0;
  std::string deviceData;  // text, without its terminator
  bool inService = false;
  DWORD ctiRingMode = 1;
};

// 0 or PHONEERR_STRUCTURETOOSMALL (the fixed part is still filled when it fits).
LONG FillPhoneStatus(PHONESTATUS* status, const PhoneStatusSource& source);

}  // namespace halvo::devices
