#pragma once
// One-shot and periodic timers on the process clock (Clock.h).
//
// Callbacks run one at a time on a timer thread ("halvo-timers"; under a
// test clock, the clock's named thread). A periodic timer fires at whole
// multiples of its period after it was started, however late a single tick
// runs. Cancelling waits for a running callback, so once CancelTimer has
// returned true the callback is not running and never runs again. Called
// from the callback itself it returns at once (the callback then ends on
// its own). A callback must not wait for something that only another timer
// callback would bring about: they share one thread.
#include <cstdint>
#include <functional>

namespace halvo::timers {

enum class TimerKind { OneShot, Periodic };

// Starts a timer that fires delayMs from now (periodic: every delayMs).
// Returns its id (never 0), or 0 for a periodic delay of 0 or an empty callback.
// A one-shot's id is released once its callback has returned.
uint32_t StartTimer(uint32_t delayMs, TimerKind kind, std::function<void()> callback);
// The same, for a callback that is told its timer's id.
uint32_t StartTimerWithId(uint32_t delayMs, TimerKind kind, std::function<void(uint32_t id)> callback);

// A periodic timer whose first tick comes firstDelayMs from now and the
// next ones every periodMs after it: timers of one period started together
// can tick at different phases instead of all at once. 0 as timeSetEvent's.
uint32_t StartPeriodicTimerWithId(uint32_t firstDelayMs, uint32_t periodMs, std::function<void(uint32_t id)> callback);

// Cancels a timer: false when the id is not armed (fired one-shot, cancelled, unknown).
bool CancelTimer(uint32_t id);

// A timer owned by a scope: cancelled when it is destroyed or started again.
class Timer {
 public:
  Timer() = default;
  ~Timer() { Cancel(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  bool Start(uint32_t delayMs, TimerKind kind, std::function<void()> callback) {
    Cancel();
    id_ = StartTimer(delayMs, kind, std::move(callback));
    return id_ != 0;
  }
  void Cancel() {
    if (id_ != 0) CancelTimer(id_);
    id_ = 0;
  }
  uint32_t Id() const { return id_; }

 private:
  uint32_t id_ = 0;
};

}  // namespace halvo::timers
