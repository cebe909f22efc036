#include "provider/lines/caps/ExtVersionNegotiation.h"

#include "platform/tapi/LineErr.h"

namespace halvo::caps {

NegotiationOutcome NegotiateExtVersion(const NegotiationLine& line, DWORD highVersion, DWORD lowVersion) {
  NegotiationOutcome out;
  const DWORD high = ExtVersionOf(highVersion);
  const DWORD low = ExtVersionOf(lowVersion);
  if (line.selectedVersion != 0) {
    // A version already chosen stands; it is offered again when the range holds it.
    const DWORD selected = ExtVersionOf(line.selectedVersion);
    if (high < selected || selected < low) {
      out.result = LINEERR_INCOMPATIBLEEXTVERSION;
      return out;
    }
    out.version = line.selectedVersion;
    return out;
  }
  DWORD offer = kHighestExtVersion;
  if (high < offer) offer = high;
  if (offer < low) {
    out.result = LINEERR_INCOMPATIBLEEXTVERSION;
    return out;
  }
  if ((highVersion & lowVersion & kExtFlagUserRtpControl) != 0) offer |= kExtFlagUserRtpControl;
  if ((highVersion & lowVersion & kExtFlagDelayedDeviceOpen) != 0) offer |= kExtFlagDelayedDeviceOpen;
  out.version = offer;
  if (!line.parkOrPickup) {
    out.setDelayedOpen = (offer & kExtFlagDelayedDeviceOpen) != 0;
    out.wantUserRtpControl = (offer & kExtFlagUserRtpControl) != 0;
    out.changeUserRtpControl = out.wantUserRtpControl != line.userRtpControl;
    // The user-RTP state of an open line cannot change under its media.
    if (out.changeUserRtpControl && line.open) {
      out.result = LINEERR_INCOMPATIBLEEXTVERSION;
      out.version = 0;
    }
  }
  return out;
}

}  // namespace halvo::caps
