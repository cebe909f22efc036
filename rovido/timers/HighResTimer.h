#pragma once
// High-resolution timers of the media library. A timer callback is a record
// linked into one periodic timer; at every tick the timer hands the records
// that are due to the thread pool, which runs them once. A record that must
// run again inserts itself again. The records wait in slots by the tick they
// are due at, so a tick looks only at its own slot, not at every record.
//
// A record handed to the pool is known to it through a slot of the work
// item, never by reading the record: its destructor empties that slot (or
// waits while its callback runs on another thread), so a record destroyed
// before its turn is skipped without any read of freed memory. One record's
// callback runs on one thread at a time.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/Types.h"

namespace RTP::Internal {

class _clHighResTimer;
struct QueuedSlot;
struct DueBatches;
struct IncomingRing;

inline constexpr uint32_t kTimerCallbackSignature = 0x21122112;

class _clTimerCallback {
 public:
  using Function = void (*)(_clTimerCallback* record);
  // Asks the cache for what the record's callback touches first, while the
  // record before it in its work item runs (a tick's records belong to
  // different owners, each cold in the cache). Given the owner named with
  // it, which may be gone by then: it reads nothing, only computes addresses.
  using Prefetcher = void (*)(const void* owner);

  _clTimerCallback(int period = 0, Function callback = nullptr, bool periodic = false);
  _clTimerCallback(const _clTimerCallback& other);
  _clTimerCallback& operator=(const _clTimerCallback& other);
  virtual ~_clTimerCallback();

  bool sigok() const { return m_signature == kTimerCallbackSignature; }
  int Resolution(int v = 0);
  int Elapsed(int v = -1);
  Function Callback(Function fn = nullptr);
  bool IsPeriodic() const { return m_periodic; }
  // A record whose lateness shows (a sending pump, or a receiving one the
  // pool held back far enough to endanger its queue): its tick hands it to
  // the pool ahead of the others due with it, as urgent work (ahead of the
  // pool's other work and of the socket reports a busy thread holds).
  // Changed only while the record is not listed, or under its timer's lock.
  void SetRunsFirst(bool first) { m_runsFirst = first; }
  bool RunsFirst() const { return m_runsFirst; }
  void SetPeriodic(bool periodic) { m_periodic = periodic; }
  // The pool home (ThreadPool::HomeOf) of what the callback works on, -1
  // for none: its turns are queued there, for the thread that takes that
  // socket's reports, so the owner's state stays in one processor's cache.
  void SetHome(int home) { m_home.store(home, std::memory_order_relaxed); }
  // Set before the record is first inserted.
  void SetPrefetcher(Prefetcher prefetcher, const void* owner) {
    m_prefetcher = prefetcher;
    m_prefetchOwner = owner;
  }
  _clHighResTimer* SetTimer(_clHighResTimer* timer);
  // The timer the record is listed in, or waits to be listed in (inserted
  // for a time by its own callback and not yet placed in a slot).
  _clHighResTimer* Timer() const {
    _clHighResTimer* const listed = m_timer.load();
    return listed != nullptr ? listed : m_incoming.load();
  }
  // When the tick that last queued the record was due, on its timer's clock
  // in nanoseconds (not when the pool got round to running it).
  uint64_t FiredAtNs() const { return m_firedNs; }

 private:
  friend class _clHighResTimer;
  friend void RunQueuedRecords(QueuedSlot* slots, size_t count);

  // While listed, its place in its slot; the link of a chain of records
  // taken out of the timer together (both guarded by the timer's lock).
  uint32_t m_slotIndex = 0;
  _clTimerCallback* m_next = nullptr;
  uint32_t m_signature = kTimerCallbackSignature;
  std::atomic<_clHighResTimer*> m_timer{nullptr};
  int m_period = 0;
  int m_remaining = 0;
  // While listed: the tick the record is due at, and what is left of its
  // time then (zero or less: the overshoot carried into the next interval).
  uint64_t m_dueTick = 0;
  int m_left = 0;
  uint64_t m_firedNs = 0;
  bool m_periodic = false;
  bool m_runsFirst = false;
  std::atomic<int> m_home{-1};
  Function m_callback = nullptr;
  Prefetcher m_prefetcher = nullptr;
  const void* m_prefetchOwner = nullptr;
  // The work item's slot while the record waits for the pool (read without
  // a lock by an insertion), and while its callback runs (set under the
  // record's lock among those of the queued records; cleared at the end of
  // the turn without it, so that a turn nobody waits for takes that lock once).
  std::atomic<QueuedSlot*> m_queued{nullptr};
  std::atomic<QueuedSlot*> m_running{nullptr};
  // An insertion for a time made by the record's own callback: the timer
  // it waits for, from before it is pushed on that timer's incoming records
  // until it is placed (under the timer's lock).
  std::atomic<_clHighResTimer*> m_incoming{nullptr};
};

// The pool wrapper: runs each queued record of a work item in turn, those
// still the ones queued.
void RunQueuedRecords(QueuedSlot* slots, size_t count);

enum eTimerType { MMTimer = 0, QueueTimer = 1, WaitableTimer = 2 };

class _clHighResTimer {
 public:
  _clHighResTimer();  // the device minimum with the 4 ms rule, multimedia type
  explicit _clHighResTimer(unsigned resolution, eTimerType type = MMTimer);
  _clHighResTimer(const _clHighResTimer&) = delete;
  _clHighResTimer& operator=(const _clHighResTimer&) = delete;
  virtual ~_clHighResTimer();

  unsigned Resolution(unsigned v = 0);
  // The resolution without the timer's lock (which every tick holds while
  // it walks its records): for callers that only read it.
  unsigned CurrentResolution() const { return m_resolution.load(std::memory_order_relaxed); }
  // Sets the resolution by the library rule: max(4, device minimum) capped.
  void ResolutionDefault();
  // phaseMs puts the ticks that much after whole periods from the start, so
  // timers of one resolution can tick at different instants.
  bool Start(unsigned resolution = 0, unsigned phaseMs = 0);
  bool Stop();
  bool AddTimerCallback(_clTimerCallback* record);
  // Inserts a new periodic record at the next tick, unless that tick already
  // carries more records than another within the next withinMs: then at the
  // earliest of the least laden ones. Streams started together then spread
  // their work over their packet time instead of all falling on one tick.
  bool AddTimerCallbackSpread(_clTimerCallback* record, int withinMs);
  // Inserts a record at the first tick due at or after dueNs (the timer's
  // clock, nanoseconds), at the next tick when that one has passed: a
  // record that keeps its own schedule this way is not moved by a tick when
  // the pool runs it late. Asked by the record's own callback, the record
  // is pushed on the timer's incoming records without the timer's lock (on
  // the ring of the calling pool thread, when it has room) and
  // placed by whoever takes the lock next (the next tick at the latest),
  // as if inserted then: it counts as listed from the push on (Timer(),
  // removal and the record's destruction see it), and true means it waits
  // there; one listed meanwhile by another insertion keeps that listing.
  bool AddTimerCallbackAt(_clTimerCallback* record, uint64_t dueNs);
  // When the given tick is (or was) due, on the timer's clock in nanoseconds.
  uint64_t TickTimeNs(uint64_t tick) const;
  bool RemoveTimerCallback(_clTimerCallback* record);
  unsigned GetCallbacksNmb() const;
  eTimerType TimerType() const { return m_type; }
  uint32_t TimerId() const { return m_id.load(); }
  uint32_t TimerHandle() const { return m_handle.load(); }
  unsigned Elapsed(unsigned v = 0xFFFFFFFF);
  bool IsRunning() const { return m_id.load() != 0 || m_handle.load() != 0; }

  // Takes every record out of the list and runs it now on the calling
  // thread, as if it were due (a stopped timer's records at the library's
  // close); records that insert themselves again run again, a few rounds at most.
  void RunAllNow();
  // One tick: counts every record down and queues the due ones.
  void hrQUeuedTimerCallback(bool fired = true);
  // The running timer's procedure: as many ticks as the clock says are due
  // since the start, so a tick that came late (its thread held up for more
  // than a resolution) makes good the ones it missed instead of every record
  // slipping by them.
  void TicksDueNow();
  // The multimedia timer procedure; user is the timer.
  static void hrTimerCallback(UINT id, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR);

 private:
  unsigned Clamp(unsigned requested, bool libraryRule) const;
  // The step between ticks in nanoseconds: the running one, else the resolution's.
  uint64_t StepNs() const;
  // TickTimeNs for a caller that holds the timer's lock.
  uint64_t TickTimeNsLocked(uint64_t tick) const;
  // AddTimerCallbackAt for a caller that holds the timer's lock.
  bool InsertAtLocked(_clTimerCallback* record, uint64_t dueNs);
  // Pushes an insertion of the record's own callback on the incoming ring
  // of the calling pool thread; false on another thread or when it is full.
  bool PushIncoming(_clTimerCallback* record, uint64_t dueNs);
  // Places the incoming records, each ring's in the order they were pushed
  // (the timer's lock held): each locked operation starts with it, so it
  // sees them listed.
  void PlaceIncoming();
  // One tick (the timer's lock held): the due records leave the list for
  // work items appended to out. They keep their timer until MarkQueued, so
  // nothing takes them for free in between.
  void TakeDueRecords(DueBatches& out);
  // Marks the records of the items queued (the timer's lock held).
  void MarkQueued(DueBatches& due);
  // Hands the work items to the pool; called with no timer lock held.
  static void SubmitDue(DueBatches& due);
  // Lists a record in the slot of the tick its remaining time ends at.
  void Schedule(_clTimerCallback* record);
  // Takes a listed record out of its slot and off its slot's and the timer's counts.
  void Detach(_clTimerCallback* record);
  // Takes every listed record out, for a new step or the timer's end.
  _clTimerCallback* TakeAll();
  // Slots by tick, a power of two: a record due further ahead than the
  // wheel holds waits for its lap in its slot.
  static constexpr unsigned kSlots = 256;
  // Records a tick's walk asks the cache for ahead of the one it looks at.
  static constexpr size_t kWalkAhead = 4;
  // Pool homes a tick keeps items apart for (a record with a home past
  // them goes to any thread).
  static constexpr int kHomes = 8;

  eTimerType m_type = MMTimer;
  std::atomic<uint32_t> m_id{0};      // multimedia type
  std::atomic<uint32_t> m_handle{0};  // the other types
  mutable std::recursive_mutex m_lock;
  // Records inserted by their own callbacks, waiting to be placed: a ring
  // for each pool thread, so that a push touches no line another pool
  // thread writes.
  std::unique_ptr<IncomingRing[]> m_incomingRings;
  _clTimerCallback m_head;  // its period is the resolution, its remaining the last step
  // The records of each slot in the order they were listed, as pointers:
  // a tick's walk reads them from one array and asks for the records ahead
  // of the one it looks at, and a listing touches no other record (each is
  // another stream's, cold in the cache). A record taken out of turn leaves
  // an empty place that the slot's next walk closes up.
  std::vector<_clTimerCallback*> m_slots[kSlots];
  uint64_t m_tick = 0;               // ticks so far
  int m_scheduledStep = 0;           // the step the listed records were placed with
  std::atomic<unsigned> m_resolution{0};  // the head's period, for readers without the lock
  unsigned m_count = 0;
  uint32_t m_slotCount[kSlots] = {};  // records listed in each slot
  // While running: the clock's time of tick m_startTick and the step the
  // periodic timer runs at, in nanoseconds.
  uint64_t m_startNs = 0;
  uint64_t m_startTick = 0;
  uint64_t m_runStepNs = 0;
};

// The library's four timers.
inline constexpr int kLibraryTimers = 4;
_clHighResTimer& LibraryTimer(int index);
int RtpTimerCursor();
// Applies the library rule to the resolution of all four (engine open).
void RtpTimersSetDefaultResolution();

}  // namespace RTP::Internal

// The number of timers each open starts (1 to 4; other values leave it).
int RovIdoSetNmbTimersMax(int count);
int RovIdoGetNmbTimersMax();
bool RtpTimersStart();
void RtpTimersStop();
// Frees the four timers and the lock of the queued records: the library's
// unload, after the timers stopped and the pool's threads ended.
void RtpTimersRelease();
// Runs every record still listed in the library's timers now, on the calling
// thread (which holds no library lock): after the timers stopped, the
// deferred deletions of closed objects would otherwise never run.
void RtpTimersRunPending();
RTP::Internal::_clHighResTimer* RtpTimerGetNext();
// 0, or 16004 (null record), 16300 (no running timer), 16301 (not inserted).
int RtpTimerAddCallback(RTP::Internal::_clTimerCallback* record);
