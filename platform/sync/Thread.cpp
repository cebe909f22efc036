#include "platform/sync/Thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>

#include "platform/base/LastError.h"
#include "platform/base/PlatformThread.h"
#include "platform/base/WinError.h"
#include "platform/sync/Waitable.h"

namespace {

constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

class Thread final : public halvo::sync::Waitable {
 public:
  Thread(LPTHREAD_START_ROUTINE start, void* parameter) : start_(start), parameter_(parameter) {}

  ~Thread() override {
    // Runs when the last holder lets go: either the thread itself (after its
    // function returned) or a closer after the thread has finished, when the
    // join only waits for the last few instructions of the thread.
    if (!started_) return;
    if (GetCurrentThreadId() == id_) {
      pthread_detach(pthread_self());
      return;
    }
    std::unique_lock<std::mutex> lock(halvo::sync::WaitLock());
    bool finished = finished_;
    lock.unlock();
    if (finished)
      pthread_join(thread_, nullptr);
    else
      pthread_detach(thread_);
  }

  bool IsSignaledLocked() const override { return finished_; }

  bool Start(size_t stackSize, std::shared_ptr<Thread> self) {
    self_ = std::move(self);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Without a size, the platform default (not the C library's 8 MB): see PlatformThread.h.
    pthread_attr_setstacksize(&attr, stackSize != 0 ? stackSize : halvo::kThreadStackBytes);
    int rc = pthread_create(&thread_, &attr, &Thread::Entry, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      self_.reset();
      SetLastError(WinErrorFromErrno(rc));
      return false;
    }
    started_ = true;
    std::unique_lock<std::mutex> lock(halvo::sync::WaitLock());
    idKnown_.wait(lock, [this] { return id_ != 0; });
    return true;
  }

  DWORD Id() const { return id_; }
  DWORD ExitCode() {
    std::lock_guard<std::mutex> guard(halvo::sync::WaitLock());
    return finished_ ? exitCode_ : STILL_ACTIVE;
  }
  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};

 private:
  static void* Entry(void* arg) {
    auto* thread = static_cast<Thread*>(arg);
    {
      std::lock_guard<std::mutex> guard(halvo::sync::WaitLock());
      thread->id_ = GetCurrentThreadId();
      thread->idKnown_.notify_all();
    }
    DWORD code = thread->start_(thread->parameter_);
    {
      halvo::sync::WakeBatch wakes;  // flushed after the lock is released
      std::lock_guard<std::mutex> guard(halvo::sync::WaitLock());
      thread->exitCode_ = code;
      thread->finished_ = true;
      thread->WakeWaitersLocked(wakes);
      // Let go under the lock. Whoever sees this thread finished takes the
      // lock after this and, holding a handle, then holds the last reference:
      // closing it joins, which orders what this thread still does (the flush,
      // its exit) before the closer goes on, e.g. to unload the module this
      // stack's memory may be reused for. Only a thread nobody holds a handle
      // to is the last holder here, and detaches itself.
      std::shared_ptr<Thread> self = std::move(thread->self_);
    }
    return nullptr;
  }

  LPTHREAD_START_ROUTINE start_;
  void* parameter_;
  pthread_t thread_{};
  bool started_ = false;
  std::shared_ptr<Thread> self_;  // keeps the object alive while the thread runs
  std::condition_variable idKnown_;
  DWORD id_ = 0;
  DWORD exitCode_ = 0;
  bool finished_ = false;
};

}  // namespace

HANDLE CreateThread(void* /*securityAttributes*/, size_t stackSize, LPTHREAD_START_ROUTINE start,
                    void* parameter, DWORD creationFlags, DWORD* threadId) {
  if (start == nullptr || creationFlags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<Thread>(start, parameter);
  if (!thread->Start(stackSize, thread)) return nullptr;
  if (threadId != nullptr) *threadId = thread->Id();
  return halvo::sync::RegisterHandle(thread);
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
  auto thread = halvo::sync::LookupHandleAs<Thread>(handle);
  if (!thread || exitCode == nullptr) {
    SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = thread->ExitCode();
  return TRUE;
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
  auto thread = halvo::sync::LookupHandleAs<Thread>(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  thread->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE handle) {
  auto thread = halvo::sync::LookupHandleAs<Thread>(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return thread->priority;
}
