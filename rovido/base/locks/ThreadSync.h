#pragma once
// The library's in-process lock: re-entrant for its owning thread.
#include <mutex>

#include "rovido/base/Export.h"

class ROVIDO_API clThreadSync {
 public:
  clThreadSync() = default;
  clThreadSync(const clThreadSync&) = delete;
  clThreadSync& operator=(const clThreadSync&) = delete;
  virtual ~clThreadSync() = default;

  bool Enter() {
    lock_.lock();
    return true;
  }
  bool Leave() {
    lock_.unlock();
    return true;
  }
  bool TryEnter() { return lock_.try_lock(); }
  bool IsValid() const { return true; }

  // For std::lock_guard and friends.
  void lock() { lock_.lock(); }
  void unlock() { lock_.unlock(); }

 private:
  std::recursive_mutex lock_;
};

// Holds s entered for its own lifetime (nothing for a null s).
class ROVIDO_API clBlocker {
 public:
  explicit clBlocker(clThreadSync* s) : s_(s) {
    if (s_) s_->Enter();
  }
  ~clBlocker() {
    if (s_) s_->Leave();
  }
  clBlocker(const clBlocker&) = delete;
  clBlocker& operator=(const clBlocker&) = delete;

 private:
  clThreadSync* s_;
};
