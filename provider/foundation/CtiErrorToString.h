#pragma once
// The name of a CTI result code, for traces beside the code.
#include "platform/base/Types.h"

// "Unknown value" for a code without a name.
const char* CtiErrorToString(DWORD code);

// Codes of the CTI server's space that the session itself hands out.
inline constexpr DWORD CTIERR_TIMEOUT = 0x8CCC0001;
inline constexpr DWORD CTIERR_INCOMPATIBLE_PROTOCOL_VERSION = 0x8CCC0050;
// A park request of a type the protocol does not know.
inline constexpr DWORD CTIERR_INVALID_PARK_TYPE = 0x8CCC0080;
