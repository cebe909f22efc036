#include "provider/certs/client/TolvTimer.h"

#include <system_error>

#include "platform/sync/Event.h"
#include "platform/sync/KernelObject.h"
#include "platform/sync/Wait.h"
#include "provider/trace/OVQScope.h"

TOLVtimer::TOLVtimer(Mode mode, std::function<void(Mode)> expired)
    : mode_(mode), expired_(std::move(expired)), event_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

TOLVtimer::~TOLVtimer() {
  stop();
  if (event_) CloseHandle(event_);
}

void TOLVtimer::stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
    armed_ = false;
  }
  if (event_) SetEvent(event_);
  if (thread_.joinable() && !onTimerThread()) thread_.join();
}

bool TOLVtimer::start(uint32_t ms) {
  OVQScope scope("TOLVtimer::start()", 1);
  if (!event_) return false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stop_) return false;
    armed_ = true;
    rearmed_ = true;
    waitMs_ = ms;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        armed_ = false;
        scope.Error("Failed to create timer thread: threadHandle=%d threadId=%d", -1, 0);
        return false;
      }
    }
  }
  SetEvent(event_);
  return true;
}

void TOLVtimer::cancel() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    armed_ = false;
  }
  if (event_) SetEvent(event_);
}

bool TOLVtimer::armed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return armed_;
}

void TOLVtimer::run() {
  while (true) {
    DWORD wait;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stop_) break;
      wait = armed_ ? waitMs_ : INFINITE;
      rearmed_ = false;
    }
    DWORD r = WaitForSingleObject(event_, wait);
    bool fire = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stop_) break;
      if (r == WAIT_TIMEOUT && armed_ && !rearmed_) {
        armed_ = false;
        fire = true;
      }
    }
    if (fire) {
      try {
        expired_(mode_);
      } catch (...) {
        OVQScope scope("TOLVtimer::expired()", 1);
        scope.ErrorText("Exception caught in timer thread");
      }
    }
  }
  OVQScope scope("TOLVtimer::run()", 1);
  scope.Trace(0x400000, "timer thread exiting ...");
}
