#pragma once
// Thin helpers for the ACE threads and events that the provider uses directly.
#include <ace/Auto_Event.h>
#include <ace/Event.h>
#include <ace/Manual_Event.h>
#include <ace/Time_Value.h>

#include <cstdint>

#include "platform/base/Types.h"
#include "platform/base/WinError.h"

namespace halvo {

// A relative ACE time value of the given milliseconds.
ACE_Time_Value AceTimeFromMs(int64_t milliseconds);

// Waits on an ACE event for a relative time: a negative time or INFINITE waits
// without end. WAIT_OBJECT_0 when signalled, WAIT_TIMEOUT, else WAIT_FAILED.
DWORD AceWait(ACE_Event_Base& event, int64_t milliseconds);

}  // namespace halvo
