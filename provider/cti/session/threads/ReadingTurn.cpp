#include "provider/cti/session/threads/ReadingTurn.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace {

// The receive thread sleeps on the state word's futex itself: std::atomic's
// wait first spins, yielding the processor some ten times, and a receive
// thread that lent its turn for a whole series of exchanges would keep
// yielding beside the sender that reads them, a system call and often a
// thread switch each time, instead of sleeping until the turn comes back.
void SleepWhile(std::atomic<uint32_t>& state, uint32_t value) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void WakeSleepers(std::atomic<uint32_t>& state) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the futex is the state word itself");

}  // namespace

// Every access is sequentially consistent: a giver's store of the idle
// state and its later look at the leases, waiters and stop must not pass
// the other side's change of those and its look at the state, or the turn
// would stay lent with nobody to read.

void CReadingTurn::Reset() {
  m_Stopping.store(false);
  m_State.store(kReceiveThread);
}

bool CReadingTurn::Lend() {
  if (!WorthLending()) return false;
  m_State.store(kLentIdle);
  // A lease that ended, a sender that went to sleep or a stop that came
  // meanwhile saw the turn still at home; it is not left lent.
  if (!WorthLending()) {
    uint32_t idle = kLentIdle;
    if (m_State.compare_exchange_strong(idle, kReceiveThread)) return false;
  }
  return true;
}

void CReadingTurn::AwaitReturn() {
  for (;;) {
    const uint32_t state = m_State.load();
    if (state == kReceiveThread) return;
    if (m_Stopping.load() && state == kLentIdle) {
      uint32_t idle = kLentIdle;
      if (m_State.compare_exchange_strong(idle, kReceiveThread)) return;
      continue;
    }
    // Woken only by a return to the receive thread or a stop.
    SleepWhile(m_State, state);
  }
}

void CReadingTurn::Stop() {
  m_Stopping.store(true);
  ReturnIdle();
  // A receive thread asleep while a sender reads wakes to see the stop; it
  // then waits for the reader, who gives the turn back as it sees the stop.
  WakeSleepers(m_State);
}

bool CReadingTurn::TryTake() {
  uint32_t idle = kLentIdle;
  return m_State.compare_exchange_strong(idle, kLentTaken);
}

void CReadingTurn::Give(bool toReceiveThread) {
  if (toReceiveThread || m_Stopping.load()) {
    m_State.store(kReceiveThread);
    WakeSleepers(m_State);
    return;
  }
  m_State.store(kLentIdle);
  if (m_Leases.load() == 0 || m_SleepingWaiters.load() > 0 || m_Stopping.load()) ReturnIdle();
}

bool CReadingTurn::WorthLending() const {
  return m_Leases.load() > 0 && m_SleepingWaiters.load() == 0 && !m_Stopping.load();
}

void CReadingTurn::BeginLease() { m_Leases.fetch_add(1); }

void CReadingTurn::EndLease() {
  if (m_Leases.fetch_sub(1) == 1) ReturnIdle();
}

void CReadingTurn::ReturnIdle() {
  uint32_t idle = kLentIdle;
  if (m_State.compare_exchange_strong(idle, kReceiveThread)) WakeSleepers(m_State);
}
