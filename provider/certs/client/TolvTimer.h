#pragma once
// The certificate client's retry timer: one thread of its own that waits on
// the process clock (so tests drive it with the test clock) and calls the
// client when the wait runs out. It can be armed again from its own
// callback; it is stopped and joined only by its owner's thread.
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/base/Types.h"

class TOLVtimer {
 public:
  enum Mode { Retry = 0, ReceiveTimeout = 1 };

  TOLVtimer(Mode mode, std::function<void(Mode)> expired);
  ~TOLVtimer();
  TOLVtimer(const TOLVtimer&) = delete;
  TOLVtimer& operator=(const TOLVtimer&) = delete;

  // Arms (or re-arms) the timer to fire once after ms: false when its thread cannot start.
  bool start(uint32_t ms);
  // Disarms it; a callback already running finishes.
  void cancel();
  // Ends the thread and waits for it (a running callback finishes first);
  // the timer cannot be armed again. Never called on the timer's own thread.
  void stop();
  bool armed() const;
  bool onTimerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run();

  Mode mode_;
  std::function<void(Mode)> expired_;
  HANDLE event_;
  mutable std::mutex lock_;
  std::thread thread_;
  bool stop_ = false;
  bool armed_ = false;
  bool rearmed_ = false;
  uint32_t waitMs_ = 0;
};
