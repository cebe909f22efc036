#pragma once
// The extension-version handshake of a line. Versions are compared without
// their two flag bits; the flags are granted only when both bounds ask.
#include "platform/base/Types.h"

namespace halvo::caps {

inline constexpr DWORD kHighestExtVersion = 0x000B0000;
inline constexpr DWORD kExtFlagUserRtpControl = 0x80000000;
inline constexpr DWORD kExtFlagDelayedDeviceOpen = 0x40000000;
inline constexpr DWORD kExtVersionMask = 0x3FFFFFFF;

inline constexpr DWORD ExtVersionOf(DWORD version) { return version & kExtVersionMask; }

struct NegotiationLine {
  DWORD selectedVersion = 0;
  bool open = false;
  bool parkOrPickup = false;
  bool userRtpControl = false;
};

struct NegotiationOutcome {
  LONG result = 0;
  DWORD version = 0;               // valid when result is 0
  bool setDelayedOpen = false;     // the line's delayed-device-open flag is to be set
  bool changeUserRtpControl = false;
  bool wantUserRtpControl = false;
};

NegotiationOutcome NegotiateExtVersion(const NegotiationLine& line, DWORD highVersion, DWORD lowVersion);

}  // namespace halvo::caps
