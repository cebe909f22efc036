#pragma once
// Per-thread message queues and message-only windows, the part of the Windows
// message system that worker threads use: a thread gets a queue when it first
// looks at it; other threads post to it by thread id or through a window that
// the thread created.
#include "platform/base/Types.h"

using HWND = void*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using ATOM = WORD;
using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM first, LPARAM second);

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
};

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HANDLE hInstance;
  HANDLE hIcon;
  HANDLE hCursor;
  HANDLE hbrBackground;
  const char* lpszMenuName;
  const char* lpszClassName;
};

inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr DWORD QS_ALLINPUT = 0x04FF;
inline constexpr DWORD MWMO_ALERTABLE = 0x0002;
inline constexpr DWORD MWMO_INPUTAVAILABLE = 0x0004;
inline constexpr DWORD WAIT_IO_COMPLETION = 0x000000C0;
inline HWND const HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<intptr_t>(-3));

inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
inline constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

// Posting fails with ERROR_INVALID_THREAD_ID until the thread has a queue.
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM first, LPARAM second);
// Posts to the queue of the thread that created the window.
BOOL PostMessageA(HWND window, UINT message, WPARAM first, LPARAM second);
void PostQuitMessage(int exitCode);

// Message filters are not supported: window must be null and the range 0, 0.
BOOL PeekMessageA(MSG* message, HWND window, UINT first, UINT last, UINT remove);
// Waits for a message; 0 for WM_QUIT, 1 otherwise.
BOOL GetMessageA(MSG* message, HWND window, UINT first, UINT last);
// Waits until the calling thread's queue holds a message (WAIT_OBJECT_0) or
// the time runs out (WAIT_TIMEOUT). Only the form without handles exists.
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags);

ATOM RegisterClassA(const WNDCLASSA* windowClass);
BOOL UnregisterClassA(const char* className, HANDLE instance);
// Only message-only windows (parent HWND_MESSAGE) exist.
HWND CreateWindowExA(DWORD exStyle, const char* className, const char* title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HANDLE menu, HANDLE instance, void* parameter);
// Calls the window procedure with WM_DESTROY; only the creating thread may destroy.
BOOL DestroyWindow(HWND window);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM first, LPARAM second);
