#pragma once
// Opens at the CTI server on their way to a map of handles. An open holds no
// map lock across its round trip and enters its handle only once the server
// has answered, so an event for the new handle can arrive first: a look-up
// that misses while an open is in flight waits for the opens to end and
// looks again. A hit never waits, and no wait outlasts the bound (an open
// that never ends must not hang the event thread); a wait cut off there is
// traced with what it waited for.
//
// The count lives under the owner's map lock: an open ends (after it entered
// its handle) under that lock, and a look-up checks the map and the count
// under it, so a miss cannot slip between the entry and the end.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/timers/Clock.h"

namespace halvo {

class OpensInFlight {
 public:
  // mapLock guards the map the opens fill in; boundMs is the longest a
  // look-up waits; what names the opens in the trace ("line open").
  OpensInFlight(std::mutex& mapLock, uint32_t boundMs, const char* what);
  OpensInFlight(const OpensInFlight&) = delete;
  OpensInFlight& operator=(const OpensInFlight&) = delete;

  // One open in flight, ended when the mark goes: an exception or an early
  // return cannot leave the count up. End it after the handle is entered.
  class [[nodiscard]] Mark {
   public:
    explicit Mark(OpensInFlight* opens) : opens_(opens) {}
    Mark(Mark&& other) noexcept : opens_(other.opens_) { other.opens_ = nullptr; }
    Mark& operator=(Mark&&) = delete;
    ~Mark() { End(); }
    // Ends the open now (the handle is in the map, or the open failed).
    void End() {
      if (opens_ != nullptr) opens_->End();
      opens_ = nullptr;
    }

   private:
    OpensInFlight* opens_;
  };
  // Takes the map lock.
  Mark Begin();

  // With guard holding the map lock: what find returns (a pointer-like
  // result, empty on a miss), waiting out the opens in flight on a miss.
  template <class Find>
  auto LookUp(std::unique_lock<std::mutex>& guard, Find find) -> decltype(find()) {
    auto found = find();
    if (found || inFlight_ == 0) return found;
    const timers::Deadline deadline(boundMs_);
    for (;;) {
      Waiter waiter;
      waiters_.push_back(&waiter);
      guard.unlock();
      deadline.SleepOnWord(waiter.woken);
      guard.lock();
      Forget(&waiter);
      found = find();
      if (found || inFlight_ == 0) return found;
      if (deadline.Passed()) {
        TraceBoundReached();
        return found;
      }
    }
  }

  // Look-ups waiting right now (takes the map lock; for tests that order a
  // look-up before the open it waits for).
  size_t Waiting() const;

 private:
  struct Waiter {
    std::atomic<uint32_t> woken{0};  // 1 once an open ended
  };
  void End();
  // Under the map lock.
  void Forget(Waiter* waiter);
  void TraceBoundReached() const;

  std::mutex& mapLock_;
  const uint32_t boundMs_;
  const char* const what_;
  int inFlight_ = 0;               // under mapLock_
  std::vector<Waiter*> waiters_;   // under mapLock_
};

}  // namespace halvo
