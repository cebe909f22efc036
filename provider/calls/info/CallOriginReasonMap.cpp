/*
 * Turns the CTI server's origin and reason codes into TAPI values, stores them through the
 * caller's pointers and returns a LINECALLINFOSTATE bit when a change is to be reported. Origin is
 * a plain table applied at each update. Reason depends on what is already stored: 0 means not yet
 * mapped and opens the full table, after which two narrow rules alone can move it.
 */
#include "provider/calls/info/CallOriginReasonMap.h"

#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "provider/cti/wire/JyrCallStates.h"

namespace halvo::calls {

DWORD MapCtiCallOrigin(DWORD ctiOrigin) {
  switch (ctiOrigin) {
    case 1:
    case 2:
      return LINECALLORIGIN_INTERNAL;
    case 3:
      return LINECALLORIGIN_EXTERNAL;
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
      return LINECALLORIGIN_OUTBOUND;
    case kCtiUnknownOrigin:
      return LINECALLORIGIN_UNAVAIL;
    case 100:
      return LINECALLORIGIN_CONFERENCE;
    default:
      return LINECALLORIGIN_UNKNOWN;
  }
}

DWORD UpdateTapiCallOrigin(DWORD* dwOrigin, DWORD ctiOrigin) {
  const DWORD mapped = MapCtiCallOrigin(ctiOrigin);
  // Codes 1 and 2 both map to INTERNAL, so going from one to the other reports nothing.
  if (*dwOrigin == mapped) return 0;
  *dwOrigin = mapped;
  return LINECALLINFOSTATE_ORIGIN;
}

namespace {

DWORD MapFirstReason(DWORD ctiReason, const CallReasonContext& context) {
  switch (ctiReason) {
    case 1:
      return LINECALLREASON_DIRECT;
    case 2:
      return context.updatingFromExistingCall ? LINECALLREASON_DIRECT : LINECALLREASON_TRANSFER;
    case 3:
      return LINECALLREASON_FWDNOANSWER;
    case 4:
      return LINECALLREASON_FWDBUSY;
    case 5:
      return LINECALLREASON_FWDUNCOND;
    case 6:
    case 21:
    case 26:
      return LINECALLREASON_REDIRECT;
    case 7:
      return LINECALLREASON_TRANSFER;
    case 10:
      return context.parkedReasonEnabled ? LINECALLREASON_PARKED : LINECALLREASON_DIRECT;
    case 11:
      return LINECALLREASON_PICKUP;
    case 15:
    case 28:
      return LINECALLREASON_REMINDER;
    case 16:
    case 29:
      return LINECALLREASON_UNPARK;
    case 27:
      return LINECALLREASON_PARKED;
    default:
      return LINECALLREASON_UNKNOWN;
  }
}

}  // namespace

DWORD UpdateTapiCallReason(DWORD* dwReason, DWORD ctiReason, const CallReasonContext& context) {
  DWORD next = *dwReason;
  // Reason 99 leaves the field at 0, so a later known code still gets the full mapping.
  if (*dwReason == 0 && ctiReason != kCtiUnknownReason) {
    // Judged against the interim UNKNOWN: mapping to UNKNOWN is no change.
    *dwReason = LINECALLREASON_UNKNOWN;
    // This happens once: code 42 stores UNKNOWN and returns 0, and a following code 3 no longer
    // gives FWDNOANSWER.
    next = MapFirstReason(ctiReason, context);
  } else if (ctiReason == 16 || ctiReason == 29) {
    next = LINECALLREASON_UNPARK;
  } else if ((context.ctiCallState == JyrCallState::Idle || context.ctiCallState == JyrCallState::Disconnected) && (ctiReason == 2 || ctiReason == 7) &&
             context.idleTransferReasonEnabled) {
    next = LINECALLREASON_TRANSFER;
  }
  if (next == *dwReason) return 0;
  *dwReason = next;
  return LINECALLINFOSTATE_REASON;
}

}  // namespace halvo::calls
