#pragma once
// Objects that WaitForSingleObject and WaitForMultipleObjects can wait on.
//
// All waitable state is guarded by one process-wide wait lock, so a wait on
// several objects sees them consistently and takes an auto-reset object's
// signal atomically. Each waiting thread sleeps on its own futex word and is
// woken only by the objects it waits on. The word is set under the lock, but
// the wake itself is issued after the lock is released (WakeBatch), so a
// woken thread does not at once block again on the lock its waker holds.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/sync/KernelObject.h"

namespace halvo::sync {

std::mutex& WaitLock();
// Frees the lock (made afresh on next use); only when no thread waits or signals.
void ReleaseWaitLock();

struct Waiter {
  // 0 while asleep, 1 once an object it waits on was signalled.
  std::atomic<uint32_t> woken{0};
};

// The wakes owed to waiters marked under the wait lock, issued when the
// batch is flushed or destroyed. Declare it before the lock guard, so that it
// flushes after the lock has been released. A wake that reaches a waiter
// which has already left (its wait timed out) is harmless: a futex wake on a
// private address only ever causes a spurious wake-up, which every futex user
// tolerates.
class WakeBatch {
 public:
  WakeBatch() = default;
  WakeBatch(const WakeBatch&) = delete;
  WakeBatch& operator=(const WakeBatch&) = delete;
  ~WakeBatch() { Flush(); }

  void Add(std::atomic<uint32_t>* word);
  void Flush();

 private:
  static constexpr size_t kInline = 4;
  std::atomic<uint32_t>* inline_[kInline] = {};
  size_t count_ = 0;
  std::vector<std::atomic<uint32_t>*> more_;
};

class Waitable : public KernelObject {
 public:
  // Both are called with WaitLock() held.
  virtual bool IsSignaledLocked() const = 0;
  // Takes the signal for the thread whose wait it satisfies (auto-reset objects clear it).
  virtual void ConsumeLocked() {}

  void AddWaiterLocked(Waiter* waiter) {
    if (first_ == nullptr) {
      first_ = waiter;
    } else {
      more_.push_back(waiter);
    }
  }
  void RemoveWaiterLocked(Waiter* waiter);
  // Marks every thread waiting on this object woken (they re-check under the
  // lock) and adds their wakes to the batch.
  void WakeWaitersLocked(WakeBatch& wakes);

  // Changes each time the object may have become signalled; a waiter that
  // spins before it sleeps reads it without the lock.
  uint32_t SignalCount() const { return signalCount_.load(std::memory_order_acquire); }

 private:
  // Most objects are waited on by one thread at a time, and many (a
  // request's completion event) only once: the first waiter is kept inline,
  // so such a wait allocates nothing.
  Waiter* first_ = nullptr;
  std::vector<Waiter*> more_;
  std::atomic<uint32_t> signalCount_{0};
};

}  // namespace halvo::sync
