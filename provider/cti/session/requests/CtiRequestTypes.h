#pragma once
// Records the callers of the device, line and call request builders pass.
#include <cstdint>

#include "platform/base/Types.h"
#include "provider/cti/session/SessionResult.h"

// The address record of the call requests that create a call.
struct CtiCallAddressInfo {
  char CallingAddress[50] = {};
  char DestAddress[50] = {};
  DWORD dwUserDataSize = 0;
  BYTE UserData[1024] = {};
  DWORD dwFeaturePriority = 1;
};

// One entry of the forwarding a line asks for: the forward type (the line
// passes only 1, forward all) and the destination (at most 30 characters).
struct CtiForwardEntry {
  DWORD dwForwardType = 0;
  char Destination[52] = {};
};

