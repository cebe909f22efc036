#pragma once
// The settings message that the configuration library exchanges with the
// provider: type 1 is filled with the instance's settings, type 2 is stored.
#include "platform/base/Types.h"

// 0; LINEERR_INVALPARAM for another object type, an unknown message type or
// a buffer of size bytes too small for its message (nothing is read or
// written past size); LINEERR_OPERATIONFAILED when the settings code failed.
LONG ProviderGenericDialogData(DWORD objectType, void* params, DWORD size);
