#pragma once
// Objects that WaitForSingleObject and WaitForMultipleObjects can wait on.
//
// All waitable state is guarded by one process-wide wait lock, so a wait on
// several objects sees them consistently and takes an auto-reset object's
// signal atomically. Each waiting thread has its own condition variable and
// is woken only by the objects it waits on.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/sync/KernelObject.h"

namespace halvo::sync {

std::mutex& WaitLock();

struct Waiter {
  std::condition_variable wake;
};

class Waitable : public KernelObject {
 public:
  // Both are called with WaitLock() held.
  virtual bool IsSignaledLocked() const = 0;
  // Takes the signal for the thread whose wait it satisfies (auto-reset objects clear it).
  virtual void ConsumeLocked() {}

  void AddWaiterLocked(Waiter* waiter) { waiters_.push_back(waiter); }
  void RemoveWaiterLocked(Waiter* waiter);
  // Wakes every thread waiting on this object; they re-check under the lock.
  void WakeWaitersLocked();

 private:
  std::vector<Waiter*> waiters_;
};

}  // namespace halvo::sync
