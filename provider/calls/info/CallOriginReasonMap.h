#pragma once
// How the CTI server's call origin and call reason become TAPI's dwOrigin and
// dwReason, with the LINECALLINFOSTATE bit each change reports.
#include "platform/base/Types.h"

namespace halvo::calls {

// The CTI origin still unknown, and the CTI reason still unknown.
inline constexpr DWORD kCtiUnknownOrigin = 99;
inline constexpr DWORD kCtiUnknownReason = 99;

DWORD MapCtiCallOrigin(DWORD ctiOrigin);

// Stores the mapped origin in *dwOrigin; LINECALLINFOSTATE_ORIGIN when it changed.
DWORD UpdateTapiCallOrigin(DWORD* dwOrigin, DWORD ctiOrigin);

// What the reason rules need to know of the call and its line.
struct CallReasonContext {
  DWORD ctiCallState = 0;                 // 1 idle, 14 disconnected, ...
  bool updatingFromExistingCall = false;  // the values come from a snapshot of a call
  bool parkedReasonEnabled = false;       // park DN line, or park status events on
  bool idleTransferReasonEnabled = false;
};

// The full mapping is made once (while *dwReason is 0 and the CTI reason is
// known); later only the unpark and idle-transfer rules move it. Returns
// LINECALLINFOSTATE_REASON when *dwReason changed (the first mapping to
// LINECALLREASON_UNKNOWN reports nothing).
DWORD UpdateTapiCallReason(DWORD* dwReason, DWORD ctiReason, const CallReasonContext& context);

}  // namespace halvo::calls
