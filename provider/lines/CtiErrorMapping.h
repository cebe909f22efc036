#pragma once
// The one translation of what the CTI server reports into what TAPI
// understands: a CTI error into the result of a TAPI request, and the cause
// of an ending event into a disconnect mode.
#include "platform/base/Types.h"

// The TAPI result of a CTI error, or 0 when the error has no mapping (the
// caller then completes with its own default failure, never with 0).
DWORD MapCtiToTspErrorCode(DWORD ctiError);
// The mapped result, or defaultResult when the error has no mapping.
LONG MapCtiErrorOr(DWORD ctiError, LONG defaultResult);
// What a line request that the server refused completes with on the line's
// general response path: the few refusals it names, else LINEERR_INVALLINESTATE.
LONG LineRequestFailureResult(DWORD ctiError);
// The LINEDISCONNECTMODE_ of a cause; clear type 1 means a temporary failure.
DWORD MapCtiCauseCodetoTspErrorCode(DWORD cause, DWORD clearType);
