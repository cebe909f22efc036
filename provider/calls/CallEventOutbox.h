#pragma once
// TAPI callbacks must never run while the thread holds a call's lock (or a
// call list's): an application may call back into the provider from them.
//
// Code that holds such a lock hands the line's event firing and request
// completion over as deferred work; the work runs, in the order it was
// handed over, when the thread's outermost OutboxScope ends. Without an open
// scope the work runs at once.
#include <functional>
#include <mutex>

namespace halvo::calls {

class OutboxScope {
 public:
  OutboxScope();
  ~OutboxScope();
  OutboxScope(const OutboxScope&) = delete;
  OutboxScope& operator=(const OutboxScope&) = delete;
};

// Runs work now when the thread has no open scope, else when its outermost scope ends.
void DeferToOutbox(std::function<void()> work);
// True while the calling thread has an open scope.
bool OutboxScopeOpen();

// A call's (or list's) lock held inside an outbox scope: the lock is released
// first, then the work gathered meanwhile runs.
class DeferredLock {
 public:
  explicit DeferredLock(std::recursive_mutex& mutex) : m_Lock(mutex) {}
  void unlock() { m_Lock.unlock(); }

 private:
  OutboxScope m_Scope;  // declared first: ends last
  std::unique_lock<std::recursive_mutex> m_Lock;
};

}  // namespace halvo::calls
