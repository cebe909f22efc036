#pragma once
// The library's mutex, optionally named and then shared by every process
// that opens the name. Re-entrant for its owning thread; a holder that died
// leaves it acquired by the next waiter (abandoned counts as acquired).
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/shm/NamedMutex.h"
#include "rovido/base/Export.h"

class ROVIDO_API clMutex {
 public:
  // Unnamed (one process) when name is null.
  explicit clMutex(const char* name = nullptr);
  virtual ~clMutex();
  // One mutex, one owner of its handle: no copies.
  clMutex(const clMutex&) = delete;
  clMutex& operator=(const clMutex&) = delete;

  bool IsValid() const { return mutex_.IsValid(); }
  // Waits without limit; the new depth, 0 when invalid or the wait failed.
  int Lock();
  // The same within ms milliseconds; 0 on time-out.
  int TryToLock(unsigned ms);
  // Releases once; the new depth, 0 when invalid or not held by the caller.
  int Unlock();

  int GetCount() const { return depth_.load(std::memory_order_relaxed); }
  unsigned long GetThreadId() const { return ownerId_.load(std::memory_order_relaxed); }
  void* GetThreadHandle() const { return ownerHandle_; }
  // True when the last acquisition found the holder dead.
  bool WasAbandoned() const { return abandoned_.load(std::memory_order_relaxed); }

  // For a named mutex: two words its users share (null when unnamed or
  // broken), whether the name still refers to it, and removing the name.
  uint64_t* SharedWords() { return mutex_.SharedWords(); }
  bool NameIsCurrent() const { return mutex_.NameIsCurrent(); }
  void RemoveName() { mutex_.RemoveName(); }

 private:
  int Acquired(halvo::shm::LockResult result);

  halvo::shm::NamedMutex mutex_;
  std::atomic<int> depth_{0};
  std::atomic<unsigned long> ownerId_{0};
  std::atomic<bool> abandoned_{false};
  void* ownerHandle_ = nullptr;
};

// Holds m for its own lifetime.
class ROVIDO_API clBlockerMutex {
 public:
  explicit clBlockerMutex(clMutex* m) : m_(m), depth_(m ? m->Lock() : 0) {}
  ~clBlockerMutex() {
    if (m_ && depth_ > 0) m_->Unlock();
  }
  clBlockerMutex(const clBlockerMutex&) = delete;
  clBlockerMutex& operator=(const clBlockerMutex&) = delete;
  // The depth the acquisition returned; 0 when nothing is held.
  int Depth() const { return depth_; }

 private:
  clMutex* m_;
  int depth_;
};
