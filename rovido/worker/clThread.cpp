#include "rovido/worker/clThread.h"

#include <sched.h>

#include <cstdio>
#include <cstring>

#include "platform/base/LastError.h"
#include "platform/base/Tick.h"
#include "platform/base/WinError.h"
#include "platform/sync/KernelObject.h"
#include "platform/sync/Thread.h"
#include "platform/sync/Wait.h"
#include "rovido/base/locks/GLock.h"
#include "rovido/base/locks/Mutex.h"
#include "rovido/base/trace/EventReport.h"
#include "rovido/base/trace/Trace.h"

namespace RTP {
namespace {

constexpr int kError = 0, kWarning = 2, kInfo = 3, kDebug = 4;

unsigned Hex(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

const char* SysText(DWORD error) {
  const char* text = error != 0 ? std::strerror(static_cast<int>(error)) : nullptr;
  return text != nullptr ? text : "Error description not available";
}

}  // namespace

clThread::clThread(int period, bool useWindow) : m_useWindow(useWindow), m_period(period) {}

clThread::~clThread() {
  // Without limit: a thread still running on a freed object would crash.
  StopThread(INFINITE);
}

HANDLE clThread::GetThreadHandle() const {
  clBlockerMutex guard(&RtpGLockMutex());
  return m_thread;
}

bool clThread::IsStarted() const {
  const clThreadState s = m_state.load();
  return s == ThreadStarting || s == ThreadBooted || s == ThreadRunning;
}

bool clThread::StartThread(bool useWindow) { return Start(useWindow, false); }
bool clThread::StartThread2(bool useWindow) { return Start(useWindow, true); }

bool clThread::Start(bool useWindow, bool second) {
  const char* name = second ? "clThread::StartThread2" : "clThread::StartThread";
  if (IsStarted()) return true;
  if (useWindow) m_useWindow = true;
  // A thread that stopped itself earlier has ended or is ending: wait for it.
  if (m_unjoined != nullptr) {
    WaitForSingleObject(m_unjoined, INFINITE);
    CloseHandle(m_unjoined);
    m_unjoined = nullptr;
  }
  m_state = ThreadStarting;
  DWORD id = 0;
  HANDLE handle = CreateThread(nullptr, 0, second ? Boot2 : Boot, this, 0, &id);
  if (handle == nullptr) {
    cltrace(kWarning, "%s this = 0x%x FAILED", name, Hex(this));
    m_state = ThreadIdle;
    return false;
  }
  {
    clBlockerMutex guard(&RtpGLockMutex());
    m_thread = handle;
  }
  m_threadId = id;
  cltrace(kDebug, "%s this = 0x%x SUCCESS H=0x%x ID=0x%x", name, Hex(this), Hex(handle), id);
  while (!PostThreadMessageA(id, IMSG_THREAD_START, 0, 0)) sched_yield();
  return true;
}

HANDLE clThread::RemoveThreadHandle() {
  clBlockerMutex guard(&RtpGLockMutex());
  HANDLE handle = m_thread;
  m_thread = nullptr;
  return handle;
}

bool clThread::StopThread(DWORD milliseconds) {
  const DWORD id = m_threadId.load();
  cltrace(kInfo, "clThread::StopThread this=0x%x H=0x%x ID=0x%x BEGIN", Hex(this), Hex(GetThreadHandle()), id);
  bool result = true;
  HANDLE handle = RemoveThreadHandle();
  if (handle != nullptr) {
    if (!PostThreadMessageA(id, IMSG_THREAD_TERMINATE, 0, 0))
      cltrace(kWarning, "clThread::StopThread this=0x%x H=0x%x ID=0x%x send IMSG_THREAD_TERMINATE FAILED",
              Hex(this), Hex(handle), id);
    m_state = ThreadStopping;
    if (id == GetCurrentThreadId()) {
      cltrace(kWarning, "clThread::StopThread this=0x%x call from the same thread H=0x%x ID=0x%x", Hex(this),
              Hex(handle), id);
      m_unjoined = handle;  // awaited by the next start or the destructor
    } else {
      if (WaitForSingleObject(handle, milliseconds) == WAIT_TIMEOUT) {
        cltrace(kWarning, "clThread::StopThread this=0x%x TIMEDOUT H=0x%x ID=0x%x", Hex(this), Hex(handle), id);
        result = false;
        // The object no longer names the thread, but its end is still awaited
        // before the object goes: it runs on this object.
        m_unjoined = handle;
      } else if (CloseHandle(handle)) {
        m_threadId = 0;
      } else {
        const DWORD err = GetLastError();
        cltrace(kDebug, "clThread::StopThread this = 0x%x H=0x%x ID=0x%x err=%d(0x%x)", Hex(this), Hex(handle), id,
                err, err);
      }
    }
  } else if (m_unjoined != nullptr && id != GetCurrentThreadId()) {
    if (WaitForSingleObject(m_unjoined, milliseconds) == WAIT_OBJECT_0) {
      CloseHandle(m_unjoined);
      m_unjoined = nullptr;
      m_threadId = 0;
    } else {
      result = false;
    }
  }
  cltrace(kInfo, "clThread::StopThread this=0x%x H=0x%x ID=0x%x END", Hex(this), Hex(handle), id);
  m_state = ThreadIdle;
  return result;
}

bool clThread::RestartThread() {
  const DWORD id = m_threadId.load();
  HANDLE handle = GetThreadHandle();
  cltrace(kInfo, "clThread::RestartThread this=0x%x H=0x%x ID=0x%x BEGIN", Hex(this), Hex(handle), id);
  if (handle == nullptr || id == 0) return true;
  if (PostThreadMessageA(id, IMSG_THREAD_RESTART, 0, 0)) return true;
  cltrace(kWarning, "clThread::RestartThread this=0x%x H=0x%x ID=0x%x send IMSG_THREAD_RESTART FAILED", Hex(this),
          Hex(handle), id);
  return false;
}

bool clThread::SetTimer(int milliseconds) {
  m_period = milliseconds;
  return RestartThread();
}

bool clThread::StopTimer() {
  m_period = -1;
  return RestartThread();
}

bool clThread::SendMessageA(UINT message, WPARAM first, LPARAM second) {
  const DWORD id = m_threadId.load();
  if (GetThreadHandle() == nullptr || id == 0) return false;
  return PostThreadMessageA(id, message, first, second) != FALSE;
}

bool clThread::SendMessageA(DWORD threadId, HWND window, UINT message, WPARAM first, LPARAM second) {
  if (window != nullptr) return PostMessageA(window, message, first, second) != FALSE;
  if (threadId != 0) return PostThreadMessageA(threadId, message, first, second) != FALSE;
  return false;
}

bool clThread::CreateMessageQueue() {
  MSG message{};
  for (;;) {
    MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) && message.message != WM_QUIT) return true;
  }
}

void clThread::ClearMessageQueue() {
  MSG message{};
  int left = 0;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ++left;
  cltrace(kInfo, "clThread::ClearMessageQueue %d message(s) left", left);
}

bool clThread::OnMessage(UINT message, WPARAM, LPARAM) {
  cltrace(kWarning, "clThread::OnMessage this = 0x%x BASE METHOD CALLED", Hex(this));
  return message != IMSG_THREAD_TERMINATE;
}

bool clThread::OnTimer(DWORD) {
  cltrace(kWarning, "clThread::OnTimer this = 0x%x BASE METHOD CALLED (DISABLE TIMER)", Hex(this));
  m_period = -1;
  return true;
}

DWORD clThread::Boot(void* object) {
  auto* self = static_cast<clThread*>(object);
  if (self == nullptr) return 0xFFFFFFFF;
  clThreadState booting = ThreadStarting;
  self->m_state.compare_exchange_strong(booting, ThreadBooted);
  return self->Logic();
}

DWORD clThread::Boot2(void* object) { return Boot(object); }

void clThread::ClassName(char (&name)[32]) const { std::snprintf(name, sizeof name, "ANC%p", static_cast<const void*>(this)); }

LRESULT clThread::WindowProcedure(HWND window, UINT message, WPARAM first, LPARAM second) {
  if (message == WM_DESTROY) return 0;
  return DefWindowProcA(window, message, first, second);
}

bool clThread::StartWindow() {
  char name[32];
  ClassName(name);
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.lpszClassName = name;
  m_windowClass = RegisterClassA(&windowClass);
  if (m_windowClass == 0) {
    const DWORD err = GetLastError();
    cltrace(kError, "clThread::StartWindow this=0x%x RegisterClass %s failed with error=%d(0x%x) - %s", Hex(this),
            name, err, err, SysText(err));
    ReportError("Unrecoverable internal error, VM can not continue, please refer to VM.LOG for details.", 0, nullptr);
    return false;
  }
  m_window = CreateWindowExA(0, name, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  return m_window.load() != nullptr;
}

bool clThread::StopWindow() {
  char name[32];
  ClassName(name);
  HWND window = m_window.load();
  const bool ok = StopWindow(&window, &m_windowClass, name);
  m_window = window;
  return ok;
}

bool clThread::StopWindow(HWND* window, ATOM* windowClass, const char* className) {
  bool ok = true;
  if (window != nullptr && *window != nullptr) {
    if (DestroyWindow(*window)) {
      *window = nullptr;
    } else {
      const DWORD err = GetLastError();
      cltrace(kError, "clThread::StopWindow DestroyWindow failed with error=%d(0x%x) - %s", err, err, SysText(err));
      ok = false;
    }
  }
  if (ok && windowClass != nullptr && *windowClass != 0) {
    if (UnregisterClassA(className, nullptr)) {
      *windowClass = 0;
    } else {
      const DWORD err = GetLastError();
      cltrace(kError, "clThread::StopWindow UnregisterClass failed with error=%d(0x%x) - %s", err, err, SysText(err));
      ok = false;
    }
  }
  return ok;
}

DWORD clThread::Logic() {
  CreateMessageQueue();  // the starter's IMSG_THREAD_START arrives here
  if (m_useWindow) m_useWindow = StartWindow();
  clThreadState booted = ThreadBooted;
  m_state.compare_exchange_strong(booted, ThreadRunning);
  DWORD exitCode = static_cast<DWORD>(-1);
  DWORD lastTick = GetTickCount();
  DWORD waitFlags = MWMO_ALERTABLE | MWMO_INPUTAVAILABLE;
  bool alive = true;
  bool running = true;
  const DWORD self = GetCurrentThreadId();

  const auto timerDue = [&](bool force) {
    const int period = m_period.load();
    if (period == -1) return true;
    const DWORD now = GetTickCount();
    const DWORD elapsed = now - lastTick;
    if (!force && elapsed < static_cast<DWORD>(period)) return true;
    bool keep = true;
    if (alive) keep = OnTimer(elapsed < static_cast<DWORD>(period) ? static_cast<DWORD>(period) : elapsed);
    lastTick = now;
    return keep;
  };

  while (running) {
    const int period = m_period.load();
    const DWORD timeout = period < 0 ? INFINITE : static_cast<DWORD>(period);
    const DWORD result = MsgWaitForMultipleObjectsEx(0, nullptr, timeout, QS_ALLINPUT, waitFlags);
    if (m_state.load() != ThreadRunning) alive = false;
    if (result == WAIT_IO_COMPLETION) continue;
    if (result == WAIT_FAILED) {
      if (waitFlags & MWMO_INPUTAVAILABLE) {
        waitFlags &= ~MWMO_INPUTAVAILABLE;
        continue;
      }
      exitCode = GetLastError();
      cltrace(kError, "clThread::Logic this=0x%x MsgWaitForMultipleObjectsEx failed with error=%d(0x%x) - %s",
              Hex(this), exitCode, exitCode, SysText(exitCode));
      ReportError("Unrecoverable internal error, can not continue, please refer to VM.LOG for details.", 0, nullptr);
      break;
    }
    if (result == WAIT_TIMEOUT) {
      if (period < 0) continue;  // the timer was switched off while waiting
      if (!timerDue(true)) break;
      continue;
    }
    bool keepGoing = true;
    MSG message{};
    while (running && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      switch (message.message) {
        case IMSG_THREAD_START:
          break;
        case IMSG_THREAD_RESTART:
          cltrace(kInfo, "clThread::Logic this=0x%x H=0x%x ID=0x%x IMSG_THREAD_RESTART received", Hex(this),
                  Hex(GetThreadHandle()), self);
          break;
        case IMSG_THREAD_FINISHED:
          StopWindow();
          if (m_useWindow) PostQuitMessage(0);
          cltrace(kInfo, "clThread::Logic this=0x%x IMSG_THREAD_FINISHED received", Hex(this));
          running = false;
          break;
        default:
          if (message.message == IMSG_THREAD_TERMINATE || !keepGoing) {
            StopWindow();
            exitCode = static_cast<DWORD>(message.wParam);
            cltrace(kInfo, "clThread::Logic this=0x%x IMSG_THREAD_TERMINATE received RC=%d(0x%x)", Hex(this),
                    exitCode, exitCode);
            PostThreadMessageA(self, IMSG_THREAD_FINISHED, 0, 0);
          } else if (alive) {
            keepGoing = OnMessage(message.message, message.wParam, message.lParam);
          }
          break;
      }
    }
    if (!running || !keepGoing) break;
    if (!timerDue(false)) break;
  }

  ClearMessageQueue();
  StopWindow();
  return exitCode;
}

}  // namespace RTP
