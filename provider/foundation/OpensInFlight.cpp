/*
 * Counts the opens in flight and wakes the look-ups that wait for them. Begin raises the count and
 * hands out a mark; ending the mark lowers it and wakes every listed waiter, even while other
 * opens remain. Each woken look-up then searches the map again under the owner's lock.
 */
#include "provider/foundation/OpensInFlight.h"

#include <algorithm>

#include "platform/sync/Waitable.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

namespace halvo {

OpensInFlight::OpensInFlight(std::mutex& mapLock, uint32_t boundMs, const char* what)
    : mapLock_(mapLock), boundMs_(boundMs), what_(what) {}

OpensInFlight::Mark OpensInFlight::Begin() {
  std::lock_guard<std::mutex> guard(mapLock_);
  ++inFlight_;
  return Mark(this);
}

void OpensInFlight::End() {
  // Woken after the lock is let go: each waiter wants it at once.
  sync::WakeBatch wakes;
  // Declared after wakes, so it is destroyed first and the lock is released before the batch goes.
  std::lock_guard<std::mutex> guard(mapLock_);
  --inFlight_;
  for (Waiter* waiter : waiters_) {
    waiter->woken.store(1, std::memory_order_release);
    wakes.Add(&waiter->woken);
  }
  waiters_.clear();
}

void OpensInFlight::Forget(Waiter* waiter) {
  // Finds nothing if End has cleared the list; after a time-out it removes the pointer before the
  // look-up's local Waiter dies.
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
}

size_t OpensInFlight::Waiting() const {
  std::lock_guard<std::mutex> guard(mapLock_);
  return waiters_.size();
}

void OpensInFlight::TraceBoundReached() const {
  OVQScope scope("OpensInFlight::LookUp()", trace::kCategoryGeneral);
  scope.Error(
      "Waited %u ms for a %s in flight to enter its handle (%d still in flight): the handle is taken as "
      "unknown. Check the link to the CTI server and its synchronous message time-out.",
      boundMs_, what_, inFlight_);
}

}  // namespace halvo
