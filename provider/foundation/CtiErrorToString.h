#pragma once
// The name of a CTI result code, for traces beside the code.
#include "platform/base/Types.h"
#include "provider/foundation/CtiResultCodes.h"

// "Unknown value" for a code without a name.
const char* CtiErrorToString(DWORD code);
