#pragma once
// The extension-version handshake of a line. Versions are compared without
// their two flag bits; the flags are granted only when both bounds ask.
#include "platform/base/Types.h"
#include "provider/foundation/ExtVersions.h"

namespace halvo::caps {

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
