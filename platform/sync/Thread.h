#pragma once
// Threads with waitable handles: a thread's handle is signalled when its
// function has returned, so WaitForSingleObject on it is a join with a time-out.
#include "platform/base/Types.h"
#include "platform/sync/KernelObject.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

inline constexpr DWORD STILL_ACTIVE = 259;

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// Starts start(parameter) on a new thread. Security attributes are ignored;
// stackSize 0 takes the default (1 MB); creation flags must be 0 (no suspended start).
// threadId (optional) receives the system thread id of the new thread.
HANDLE CreateThread(void* securityAttributes, size_t stackSize, LPTHREAD_START_ROUTINE start,
                    void* parameter, DWORD creationFlags, DWORD* threadId);

// The system thread id of the calling thread (the id that CreateThread reports).
DWORD GetCurrentThreadId();

// The thread's result, or STILL_ACTIVE while it runs.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

// Priorities are recorded and reported back but do not change scheduling:
// an unprivileged process may not raise priorities, and nothing here relies on them.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
