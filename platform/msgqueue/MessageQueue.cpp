#include "platform/msgqueue/MessageQueue.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/LastError.h"
#include "platform/base/Tick.h"
#include "platform/base/WinError.h"
#include "platform/sync/Thread.h"
#include "platform/timers/Clock.h"

namespace {

// Bounds a queue that nobody reads, as the system does.
constexpr size_t kMaxQueued = 10000;

struct Queue {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<MSG> messages;
  // Set and woken by every post; the timed wait sleeps on it, on the process
  // clock, so that a test clock decides when the wait times out.
  std::atomic<uint32_t> posted{0};
};

void WakeWord(std::atomic<uint32_t>& word) {
  word.store(1);
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

struct Window {
  std::string className;
  WNDPROC procedure = nullptr;
  DWORD ownerThread = 0;
};

struct Registry {
  std::mutex lock;
  std::map<DWORD, std::shared_ptr<Queue>> queues;
  std::map<std::string, WNDPROC> classes;
  std::map<uintptr_t, Window> windows;
  uintptr_t nextWindow = 0x10000;
};

Registry& Reg() {
  static Registry* registry = new Registry();  // outlives every thread's exit hook
  return *registry;
}

// Removes the thread's queue when the thread ends.
struct QueueOwner {
  DWORD thread = 0;
  std::shared_ptr<Queue> queue;
  ~QueueOwner() {
    if (!queue) return;
    std::lock_guard<std::mutex> guard(Reg().lock);
    Reg().queues.erase(thread);
  }
};

std::shared_ptr<Queue> OwnQueue() {
  thread_local QueueOwner owner;
  if (!owner.queue) {
    owner.thread = GetCurrentThreadId();
    owner.queue = std::make_shared<Queue>();
    std::lock_guard<std::mutex> guard(Reg().lock);
    Reg().queues[owner.thread] = owner.queue;
  }
  return owner.queue;
}

BOOL PostTo(DWORD threadId, HWND window, UINT message, WPARAM first, LPARAM second) {
  std::shared_ptr<Queue> queue;
  {
    std::lock_guard<std::mutex> guard(Reg().lock);
    auto it = Reg().queues.find(threadId);
    if (it != Reg().queues.end()) queue = it->second;
  }
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> guard(queue->lock);
    if (queue->messages.size() >= kMaxQueued) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return FALSE;
    }
    queue->messages.push_back(MSG{window, message, first, second, GetTickCount()});
  }
  queue->ready.notify_one();
  WakeWord(queue->posted);
  return TRUE;
}

bool Unfiltered(HWND window, UINT first, UINT last) { return window == nullptr && first == 0 && last == 0; }

}  // namespace

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM first, LPARAM second) {
  return PostTo(threadId, nullptr, message, first, second);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM first, LPARAM second) {
  DWORD owner = 0;
  {
    std::lock_guard<std::mutex> guard(Reg().lock);
    auto it = Reg().windows.find(reinterpret_cast<uintptr_t>(window));
    if (it != Reg().windows.end()) owner = it->second.ownerThread;
  }
  if (owner == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return PostTo(owner, window, message, first, second);
}

void PostQuitMessage(int exitCode) {
  OwnQueue();
  PostTo(GetCurrentThreadId(), nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0);
}

BOOL PeekMessageA(MSG* message, HWND window, UINT first, UINT last, UINT remove) {
  if (message == nullptr || !Unfiltered(window, first, last)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto queue = OwnQueue();
  std::lock_guard<std::mutex> guard(queue->lock);
  if (queue->messages.empty()) return FALSE;
  *message = queue->messages.front();
  if (remove & PM_REMOVE) queue->messages.pop_front();
  return TRUE;
}

BOOL GetMessageA(MSG* message, HWND window, UINT first, UINT last) {
  if (message == nullptr || !Unfiltered(window, first, last)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto queue = OwnQueue();
  std::unique_lock<std::mutex> guard(queue->lock);
  queue->ready.wait(guard, [&] { return !queue->messages.empty(); });
  *message = queue->messages.front();
  queue->messages.pop_front();
  return message->message == WM_QUIT ? FALSE : TRUE;
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* /*handles*/, DWORD milliseconds, DWORD /*wakeMask*/,
                                  DWORD /*flags*/) {
  if (count != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  auto queue = OwnQueue();
  if (milliseconds == INFINITE) {
    std::unique_lock<std::mutex> guard(queue->lock);
    queue->ready.wait(guard, [&] { return !queue->messages.empty(); });
    return WAIT_OBJECT_0;
  }
  const halvo::timers::Deadline deadline(milliseconds);
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(queue->lock);
      if (!queue->messages.empty()) return WAIT_OBJECT_0;
      queue->posted.store(0);  // a post after this wakes the sleep below
    }
    if (deadline.Passed()) return WAIT_TIMEOUT;
    deadline.SleepOnWord(queue->posted);
  }
}

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
  if (windowClass == nullptr || windowClass->lpszClassName == nullptr || windowClass->lpfnWndProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> guard(Reg().lock);
  auto [it, added] = Reg().classes.emplace(windowClass->lpszClassName, windowClass->lpfnWndProc);
  if (!added) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // Atoms of registered classes lie in 0xC000..0xFFFF.
  return static_cast<ATOM>(0xC000 + (std::hash<std::string>{}(it->first) & 0x3FFF));
}

BOOL UnregisterClassA(const char* className, HANDLE /*instance*/) {
  if (className == nullptr) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(Reg().lock);
  auto it = Reg().classes.find(className);
  if (it == Reg().classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  for (const auto& [handle, window] : Reg().windows)
    if (window.className == className) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
  Reg().classes.erase(it);
  return TRUE;
}

HWND CreateWindowExA(DWORD, const char* className, const char*, DWORD, int, int, int, int, HWND parent, HANDLE,
                     HANDLE, void*) {
  if (parent != HWND_MESSAGE || className == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  OwnQueue();
  std::lock_guard<std::mutex> guard(Reg().lock);
  auto cls = Reg().classes.find(className);
  if (cls == Reg().classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return nullptr;
  }
  const uintptr_t handle = Reg().nextWindow++;
  Reg().windows[handle] = Window{className, cls->second, GetCurrentThreadId()};
  return reinterpret_cast<HWND>(handle);
}

BOOL DestroyWindow(HWND window) {
  WNDPROC procedure = nullptr;
  {
    std::lock_guard<std::mutex> guard(Reg().lock);
    auto it = Reg().windows.find(reinterpret_cast<uintptr_t>(window));
    if (it == Reg().windows.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (it->second.ownerThread != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    procedure = it->second.procedure;
    Reg().windows.erase(it);
  }
  procedure(window, WM_DESTROY, 0, 0);
  return TRUE;
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }
