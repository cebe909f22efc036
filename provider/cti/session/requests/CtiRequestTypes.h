#pragma once
// Records the callers of the device, line and call request builders pass.
#include <cstdint>

#include "platform/base/Types.h"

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

// Result of a builder whose caller's data cannot be sent as one message.
inline constexpr DWORD kResultRequestTooLarge = 0x8CCC8003;
// A park request of a type the protocol does not know.
inline constexpr DWORD CTIERR_INVALID_PARK_TYPE = 0x8CCC0080;
