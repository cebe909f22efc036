#pragma once
// Who reads the link. Normally the receive thread. While a caller runs a
// long series of synchronous exchanges (a lease), the receive thread lends
// its turn once it has nothing read ahead, and sleeps: a sender waiting for
// its answer then reads the link itself, so that the answer reaches it with
// no hand-off between threads (on one processor, one thread switch less per
// exchange). Whoever holds the turn reads and routes every message, in
// order, exactly as the receive thread would.
//
// States: the receive thread's; lent and idle (nobody reads; any sender may
// take it); lent and taken (one sender reads). A sender gives the turn back
// to the receive thread when the lease has ended, the receive thread is
// stopping, another sender sleeps waiting for its answer meanwhile (nobody
// else would read it), or the reader met something only the receive thread
// handles (a broken link, the server closing the provider).
#include <atomic>
#include <cstdint>

class CReadingTurn {
 public:
  // The receive thread's, at the start of every session.
  void Reset();

  // Receive thread: lends the turn when a lease is held; false otherwise.
  bool Lend();
  // Receive thread: sleeps until the turn is back. On a stop the turn is
  // taken back at once when nobody reads, else when the reader gives it.
  void AwaitReturn();
  // A stop: wakes the receive thread if it waits for its turn.
  void Stop();

  // Sender: takes the lent, idle turn; false when the receive thread has it
  // or another sender reads.
  bool TryTake();
  // Sender: gives the turn up after reading; to the receive thread when it
  // must, else lent and idle for the next sender.
  void Give(bool toReceiveThread);

  // The scope of a series of exchanges whose senders may read.
  void BeginLease();
  void EndLease();

  // A sender that sleeps waiting for its answer (counted until its answer
  // comes): the turn is not lent, and a reader gives it back, rather than
  // leave that answer unread. The sender looks for an idle turn once more
  // after announcing itself (see CCtiInterface::SynchronousWait).
  void WaiterSleeps() { m_SleepingWaiters.fetch_add(1); }
  void WaiterWoke() { m_SleepingWaiters.fetch_sub(1); }

  bool HeldByReceiveThread() const { return m_State.load() == kReceiveThread; }
  bool TakenBySender() const { return m_State.load() == kLentTaken; }
  bool Stopping() const { return m_Stopping.load(); }

 private:
  static constexpr uint32_t kReceiveThread = 0, kLentIdle = 1, kLentTaken = 2;
  // A lease is held, nobody sleeps waiting for an answer, no stop.
  bool WorthLending() const;
  // Back to the receive thread from lent and idle, with a wake-up.
  void ReturnIdle();

  std::atomic<uint32_t> m_State{kReceiveThread};
  std::atomic<int> m_Leases{0};
  std::atomic<int> m_SleepingWaiters{0};
  std::atomic<bool> m_Stopping{false};
};
