#pragma once
// The real-time scheduling class for the thread that paces media: its ticks
// must not wait behind ordinary work on a busy processor. Not for use outside
// platform/timers (Timer.h says which timers run on such a thread).
namespace halvo::timers::detail {

// The first-in-first-out priority asked for: above every ordinary thread,
// well below the system's own real-time threads (interrupt threads run at 50).
inline constexpr int kTimeCriticalPriority = 10;

// Moves the calling thread into the first-in-first-out class at
// kTimeCriticalPriority, or at the process's real-time priority limit
// (RLIMIT_RTPRIO) when that is lower but not zero; children it forks start
// in the ordinary class. 0 when it moved, else the errno of the refusal (the
// thread then stays as it was).
int EnterTimeCriticalClass();

}  // namespace halvo::timers::detail
