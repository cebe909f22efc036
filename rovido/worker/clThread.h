#pragma once
// The media library's exported worker-thread base class: a thread driven by
// its own message queue, with an optional periodic timer handler and an
// optional message-only window. A derived class overrides OnMessage, OnTimer
// and, when it must, Logic, and stops the thread in its own destructor (the
// base destructor runs after the derived parts are gone).
#include <atomic>
#include <mutex>

#include "platform/base/Types.h"
#include "platform/msgqueue/MessageQueue.h"

namespace RTP {

inline constexpr UINT IMSG_THREAD_START = 2026;
inline constexpr UINT IMSG_THREAD_TERMINATE = 2027;
inline constexpr UINT IMSG_THREAD_RESTART = 2028;
inline constexpr UINT IMSG_THREAD_FINISHED = 2029;

enum clThreadState { ThreadIdle = 0, ThreadStarting = 1, ThreadBooted = 2, ThreadRunning = 3, ThreadStopping = 4 };

class clThread {
 public:
  explicit clThread(int period = -1, bool useWindow = false);
  virtual ~clThread();
  clThread(const clThread&) = delete;
  clThread& operator=(const clThread&) = delete;

  virtual bool StartThread(bool useWindow = false);
  virtual bool StartThread2(bool useWindow = false);
  // False only when the wait for the thread's end timed out.
  virtual bool StopThread(DWORD milliseconds);
  virtual bool OnMessage(UINT message, WPARAM first, LPARAM second);
  virtual bool OnTimer(DWORD elapsed);
  virtual DWORD Logic();

  bool RestartThread();
  bool SetTimer(int milliseconds);
  bool StopTimer();
  bool SendMessageA(UINT message, WPARAM first, LPARAM second);
  static bool SendMessageA(DWORD threadId, HWND window, UINT message, WPARAM first, LPARAM second);
  static bool CreateMessageQueue();
  static void ClearMessageQueue();
  static DWORD Boot(void* object);
  static DWORD Boot2(void* object);

  clThreadState GetState() const { return m_state.load(); }
  void SetState(clThreadState state) { m_state.store(state); }
  HANDLE GetThreadHandle() const;
  DWORD GetThreadId() const { return m_threadId.load(); }
  HWND GetWindow() const { return m_window.load(); }
  bool IsStarted() const;
  int GetPeriod() const { return m_period.load(); }

 protected:
  bool StartWindow();
  bool StopWindow();
  static bool StopWindow(HWND* window, ATOM* windowClass, const char* className);
  HANDLE RemoveThreadHandle();
  static LRESULT WindowProcedure(HWND window, UINT message, WPARAM first, LPARAM second);

 private:
  bool Start(bool useWindow, bool second);
  void ClassName(char (&name)[32]) const;

  std::atomic<DWORD> m_threadId{0};
  HANDLE m_thread = nullptr;  // guarded by the gLock mutex
  std::atomic<HWND> m_window{nullptr};
  ATOM m_windowClass = 0;
  std::atomic<bool> m_useWindow{false};
  std::atomic<clThreadState> m_state{ThreadIdle};
  std::atomic<int> m_period{-1};
  // A thread that stopped itself or outlived a stop's wait: its handle is
  // kept so that its end is still awaited before a restart or the object's end.
  std::atomic<HANDLE> m_unjoined{nullptr};
};

}  // namespace RTP
