#include "platform/timers/MmTimer.h"

#include "platform/timers/Clock.h"
#include "platform/timers/Timer.h"

MMRESULT timeSetEvent(UINT delay, UINT /*resolution*/, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
  if (callback == nullptr || delay < kTimerPeriodMin || delay > kTimerPeriodMax) return 0;
  if (flags & (TIME_CALLBACK_EVENT_SET | TIME_CALLBACK_EVENT_PULSE)) return 0;
  const auto kind = (flags & TIME_PERIODIC) ? halvo::timers::TimerKind::Periodic : halvo::timers::TimerKind::OneShot;
  return halvo::timers::StartTimerWithId(delay, kind, [callback, user](uint32_t id) { callback(id, 0, user, 0, 0); });
}

MMRESULT timeKillEvent(UINT timerId) {
  return halvo::timers::CancelTimer(timerId) ? TIMERR_NOERROR : MMSYSERR_INVALPARAM;
}

DWORD timeGetTime() { return static_cast<DWORD>(halvo::timers::NowMs()); }

MMRESULT timeGetDevCaps(TIMECAPS* caps, UINT size) {
  if (caps == nullptr || size < sizeof(TIMECAPS)) return TIMERR_STRUCT;
  caps->wPeriodMin = kTimerPeriodMin;
  caps->wPeriodMax = kTimerPeriodMax;
  return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT period) {
  return period >= kTimerPeriodMin && period <= kTimerPeriodMax ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

MMRESULT timeEndPeriod(UINT period) { return timeBeginPeriod(period); }
