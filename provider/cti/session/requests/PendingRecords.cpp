#include "provider/cti/session/requests/PendingRecords.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/base/CpuRelax.h"
#include "platform/sync/Wait.h"
#include "platform/timers/Clock.h"
#include "provider/trace/OVQScope.h"

namespace {

// A response on a fast link comes back within tens of microseconds; watching
// for it that long costs less than putting the thread to sleep and waking
// it, but only while the responder gets a processor meanwhile. On a loaded
// machine the spin steals the time the answer needs. So the spin adapts:
// a wait answered within its spin keeps the spin; one that had to sleep
// anyway halves it, down to none; without a spin, every 64th wait tries a
// short one again.
constexpr unsigned kSyncSpinMaxMicroseconds = 100;
constexpr unsigned kSyncSpinRetryMicroseconds = 25;
constexpr unsigned kSyncSpinRetryEvery = 64;
std::atomic<unsigned> g_SpinMicroseconds{kSyncSpinMaxMicroseconds};
std::atomic<unsigned> g_WaitsWithoutSpin{0};

unsigned SpinForThisWait() {
  unsigned spin = g_SpinMicroseconds.load(std::memory_order_relaxed);
  if (spin != 0) return spin;
  return g_WaitsWithoutSpin.fetch_add(1, std::memory_order_relaxed) % kSyncSpinRetryEvery == 0
             ? kSyncSpinRetryMicroseconds
             : 0;
}

void LearnFromWait(unsigned spin, bool answeredWithinSpin) {
  if (spin == 0) return;
  g_SpinMicroseconds.store(answeredWithinSpin ? std::max(spin, kSyncSpinRetryMicroseconds) : spin / 2,
                           std::memory_order_relaxed);
}

}  // namespace

int16_t CSynchResponseObject::wait(DWORD milliseconds) {
  OVQScope scope("CSynchResponseObject::wait()", halvo::trace::kCategoryGeneral);
  scope.Trace(halvo::trace::kLevelDetailed, "Waiting to receive synchronous response or timeout %d", int(milliseconds));
  // Before the first sleep only a signaller can have stored the signal.
  if (m_State.load(std::memory_order_acquire) == kSignalled) return 0;
  if (milliseconds == 0) return kSyncWaitTimedOut;
  const halvo::timers::Deadline deadline(milliseconds);
  const unsigned spin = halvo::sync::SpinningHelps() ? SpinForThisWait() : 0;
  if (spin != 0) {
    const auto spinEnd = std::chrono::steady_clock::now() +
                         std::chrono::microseconds(std::min<uint64_t>(spin, uint64_t(deadline.RemainingMs()) * 1000));
    bool signalled = false;
    while (!(signalled = m_State.load(std::memory_order_acquire) == kSignalled) &&
           std::chrono::steady_clock::now() < spinEnd) {
      halvo::CpuRelax();
    }
    LearnFromWait(spin, signalled);
    if (signalled) return 0;
  }
  for (;;) {
    // From here on the signaller wakes this thread; a signal that came
    // first is taken without sleeping.
    uint32_t state = kPending;
    if (!m_State.compare_exchange_strong(state, kAsleep, std::memory_order_acq_rel) && state == kSignalled) return 0;
    if (deadline.Passed()) break;
    deadline.SleepOnWordWhile(m_State, kAsleep);
    const bool passed = deadline.Passed();
    if (m_State.load(std::memory_order_acquire) == kSignalled) {
      if (passed) break;
      return 0;
    }
    if (passed) break;
  }
  scope.Trace(halvo::trace::kLevelDetailed, "Response timed out. Sequence number %d", int(getSequenceNumber()));
  return kSyncWaitTimedOut;
}

int CSynchResponseObject::notify() {
  halvo::sync::WakeBatch wakes;
  return notify(wakes);
}

int CSynchResponseObject::notify(halvo::sync::WakeBatch& wakes) {
  // Uncounted first: the exchange is the last touch of the record; a
  // sender that is not asleep needs no wake-up (and no system call).
  Uncount();
  if (m_State.exchange(kSignalled, std::memory_order_acq_rel) == kAsleep) wakes.Add(&m_State);
  return 0;
}
