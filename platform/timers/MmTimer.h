#pragma once
// Multimedia timers: the Windows interface over the timers of Timer.h, so
// they run on the process clock (and on a test clock in tests).
//
// Differences that callers may meet: the resolution is accepted and not
// used (timers fire as precisely as the system allows); only callback
// functions are supported (the event-setting flags are refused); every kill
// waits for a running callback, as if TIME_KILL_SYNCHRONOUS were always given.
#include "platform/base/Types.h"

using MMRESULT = UINT;
using LPTIMECALLBACK = void (*)(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1, DWORD_PTR reserved2);

struct TIMECAPS {
  UINT wPeriodMin;
  UINT wPeriodMax;
};

inline constexpr MMRESULT TIMERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT TIMERR_NOCANDO = 97;
inline constexpr MMRESULT TIMERR_STRUCT = 129;

inline constexpr UINT TIME_ONESHOT = 0x0000;
inline constexpr UINT TIME_PERIODIC = 0x0001;
inline constexpr UINT TIME_CALLBACK_FUNCTION = 0x0000;
inline constexpr UINT TIME_CALLBACK_EVENT_SET = 0x0010;
inline constexpr UINT TIME_CALLBACK_EVENT_PULSE = 0x0020;
inline constexpr UINT TIME_KILL_SYNCHRONOUS = 0x0100;

// The shortest and longest delay (milliseconds) that timeSetEvent accepts.
inline constexpr UINT kTimerPeriodMin = 1;
inline constexpr UINT kTimerPeriodMax = 1000000;

// The timer's id, or 0 when it could not be started (a delay outside the
// device range, no callback, an event-setting flag).
MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags);
// TIMERR_NOERROR, or MMSYSERR_INVALPARAM for an id that is not running.
MMRESULT timeKillEvent(UINT timerId);
// Milliseconds on the process clock (the tick count).
DWORD timeGetTime();
MMRESULT timeGetDevCaps(TIMECAPS* caps, UINT size);
// TIMERR_NOERROR for a period within the device range, else TIMERR_NOCANDO.
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);
