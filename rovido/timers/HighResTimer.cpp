#include "rovido/timers/HighResTimer.h"
#include "rovido/timers/LatenessTrace.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/threadpool/ThreadPool.h"
#include "platform/base/ModuleSingleton.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/base/trace/Trace.h"
#include "platform/timers/Clock.h"
#include "platform/timers/MmTimer.h"
#include "platform/timers/Timer.h"

namespace RTP::Internal {
struct QueuedBatch;

namespace {

constexpr int kWarning = 2, kDebug = 4;

// The locks of the records handed to the pool and of those whose callback
// runs: one of a few dozen by the record's address, so the pool threads,
// each taking a record's lock at the start and the end of its turn, do not
// all meet on one lock (each meeting a system call on both sides). Taken
// inside a timer's lock, never the other way round.
struct QueuedRecords {
  struct alignas(64) Stripe {
    std::mutex lock;
    std::condition_variable done;  // a record of the stripe ended its turn
    // Threads waiting on done: a turn's end takes the lock and wakes them
    // only when there are some.
    std::atomic<unsigned> waiting{0};

    // Waits, the lock held by guard, until ended() is true: for the end of
    // a record's turn. The count goes up before ended() is looked at, and a
    // turn's end clears the record's running slot before it reads the count
    // (both in the single total order), so one of the two sees the other.
    template <class Ended>
    void WaitForTurnEnd(std::unique_lock<std::mutex>& guard, Ended ended) {
      if (ended()) return;
      waiting.fetch_add(1);
      done.wait(guard, ended);
      waiting.fetch_sub(1);
    }
    // The end of a turn (its running slot cleared): wakes whoever waits.
    void TurnEnded() {
      if (waiting.load() == 0) return;
      // Through the lock: a waiter between its count and its wait holds it.
      { std::lock_guard<std::mutex> pass(lock); }
      done.notify_all();
    }
  };
  static constexpr unsigned kStripes = 64;
  Stripe stripes[kStripes];
  // Work items' batches once run, for the next ticks: a batch is 2.6 KB,
  // which the heap would otherwise hand out and take back for every item.
  // Given back one at a time by the pool threads that ran them and taken
  // all at once, so no taker races another for a batch.
  std::atomic<QueuedBatch*> spareBatches{nullptr};
  ~QueuedRecords();

  Stripe& Of(const _clTimerCallback* record) {
    const uint64_t key = reinterpret_cast<uintptr_t>(record) >> 4;
    return stripes[(key * 0x9E3779B97F4A7C15ull) >> 58];  // the top six bits: 64 stripes
  }
};
static_assert(QueuedRecords::kStripes == 64);

// Used by pool threads up to the end.
ModuleSingleton<QueuedRecords> gQueued;

// The record whose callback runs on this thread: its destruction from that
// callback does not wait for the turn it is in.
thread_local const _clTimerCallback* tRunningHere = nullptr;

QueuedRecords& Queued() { return gQueued.Get(); }

// The timer's lock for a record's insertion from a pool thread. The pool
// threads share a tick's records out and each lists its records again in
// the same timer, holding its lock a fraction of a microsecond each time:
// a short spin then gets it without the system calls a sleeping wait costs
// both sides; a holder that stays (a tick's walk) is waited for asleep.
std::unique_lock<std::recursive_mutex> LockForInsertion(std::recursive_mutex& lock) {
  constexpr int kSpins = 64;
  for (int i = 0; i < kSpins; ++i) {
    if (lock.try_lock()) return std::unique_lock<std::recursive_mutex>(lock, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return std::unique_lock<std::recursive_mutex>(lock);
}

// The processors this process may run on, looked at once.
unsigned UsableProcessors() {
  static const unsigned count = [] {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1u;
    return std::max(1u, static_cast<unsigned>(CPU_COUNT(&cpus)));
  }();
  return count;
}

}  // namespace

// One due record of a work item; record is null once the record is gone
// (changed under the record's lock, read first without it). The record's
// look-ahead is taken when it is queued, so the item never reads a record
// that may be gone to ask for it.
struct QueuedSlot {
  std::atomic<_clTimerCallback*> record{nullptr};
  _clTimerCallback::Prefetcher prefetch = nullptr;
  const void* owner = nullptr;
};

// The records one tick hands to one work item, kept for another once the item ends.
struct QueuedBatch {
  static constexpr size_t kCapacity = 64;
  QueuedSlot slots[kCapacity];
  size_t count = 0;
  bool first = false;      // records that run first (for the trace build)
  int home = -1;           // the pool home of its records, -1 for any thread
  uint64_t queuedNs = 0;   // handed to the pool then (the trace build's clock)
  QueuedBatch* next = nullptr;  // the next item of a tick, until handed to the pool
};

QueuedRecords::~QueuedRecords() {
  for (QueuedBatch* b = spareBatches.exchange(nullptr); b != nullptr;) {
    QueuedBatch* const next = b->next;
    delete b;
    b = next;
  }
}

namespace {
// Adds a chain of batches, first to last, to the spare ones.
void GiveBackBatches(QueuedBatch* first, QueuedBatch* last) {
  std::atomic<QueuedBatch*>& spare = Queued().spareBatches;
  last->next = spare.load(std::memory_order_relaxed);
  while (!spare.compare_exchange_weak(last->next, first, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

// An empty batch: a spare one if there is one, else a new one.
QueuedBatch* TakeBatch() {
  QueuedBatch* const batch = Queued().spareBatches.exchange(nullptr, std::memory_order_acquire);
  if (batch == nullptr) return new QueuedBatch();
  if (QueuedBatch* const rest = batch->next) {
    QueuedBatch* last = rest;
    while (last->next != nullptr) last = last->next;
    GiveBackBatches(rest, last);
  }
  // Only the slots below count are ever read: those are filled anew.
  batch->count = 0;
  batch->first = false;
  batch->home = -1;
  batch->queuedNs = 0;
  batch->next = nullptr;
  return batch;
}
}  // namespace

// Insertions for a time pushed by one pool thread (the ring of its place in
// the pool) and placed under the timer's lock: a push is seen once the tail
// passes it, and its place is free again once the head does.
struct IncomingRing {
  static constexpr uint32_t kRings = 8;
  static constexpr uint32_t kCapacity = 256;
  struct Entry {
    _clTimerCallback* record;
    uint64_t dueNs;
  };
  // The writer's line.
  alignas(64) std::atomic<uint32_t> tail{0};
  uint32_t headSeen = 0;  // the head as the writer last read it
  // The placer's.
  alignas(64) std::atomic<uint32_t> head{0};
  alignas(64) Entry entries[kCapacity];
};

// The work items of one or more ticks, in the order they go to the pool.
struct DueBatches {
  QueuedBatch* head = nullptr;
  QueuedBatch* tail = nullptr;
  void Append(QueuedBatch* batch) {
    if (tail != nullptr) tail->next = batch;
    else head = batch;
    tail = batch;
  }
  void Append(DueBatches& other) {
    if (other.head == nullptr) return;
    if (tail != nullptr) tail->next = other.head;
    else head = other.head;
    tail = other.tail;
    other.head = other.tail = nullptr;
  }
};

_clTimerCallback::_clTimerCallback(int period, Function callback, bool periodic)
    : m_period(period), m_periodic(periodic), m_callback(callback) {}

_clTimerCallback::_clTimerCallback(const _clTimerCallback& other)
    : m_signature(other.m_signature),
      m_timer(other.m_timer.load()),
      m_period(other.m_period),
      m_remaining(other.m_remaining),
      m_periodic(other.m_periodic),
      m_runsFirst(other.m_runsFirst),
      m_home(other.m_home.load(std::memory_order_relaxed)),
      m_callback(other.m_callback),
      m_prefetcher(other.m_prefetcher),
      m_prefetchOwner(other.m_prefetchOwner) {
  // A copy is in no list: the source's links stay the source's.
  m_timer = nullptr;
}

_clTimerCallback& _clTimerCallback::operator=(const _clTimerCallback& other) {
  if (this != &other) {
    m_signature = other.m_signature;
    m_period = other.m_period;
    m_remaining = other.m_remaining;
    m_periodic = other.m_periodic;
    m_runsFirst = other.m_runsFirst;
    m_home.store(other.m_home.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_callback = other.m_callback;
    m_prefetcher = other.m_prefetcher;
    m_prefetchOwner = other.m_prefetchOwner;
  }
  return *this;
}

_clTimerCallback::~_clTimerCallback() {
  QueuedRecords::Stripe& q = Queued().Of(this);
  for (;;) {
    if (_clHighResTimer* timer = m_timer.load()) {
      timer->RemoveTimerCallback(this);
      continue;
    }
    // Pushed by its callback and not yet placed: placed, then removed. Not
    // while that callback runs on another thread, which may be between its
    // mark and its push: its turn's end is waited for first.
    if (_clHighResTimer* timer = m_incoming.load();
        timer != nullptr && (m_running.load() == nullptr || tRunningHere == this)) {
      timer->RemoveTimerCallback(this);
      continue;
    }
    std::unique_lock<std::mutex> guard(q.lock);
    if (m_timer.load() != nullptr) continue;  // inserted again meanwhile
    if (QueuedSlot* queued = m_queued.load()) {
      queued->record = nullptr;  // skipped when its turn comes
      m_queued = nullptr;
    }
    QueuedSlot* const running = m_running.load();
    if (running != nullptr && tRunningHere != this) {
      q.WaitForTurnEnd(guard, [&] { return m_running.load() == nullptr; });
      continue;
    }
    if (running != nullptr) {  // destroyed by its own callback
      running->record = nullptr;
      m_running = nullptr;
    }
    // A turn that ended since the first looks may have pushed the record
    // (its push comes before its end); a placement sets the timer before it
    // clears the incoming mark, so the two are read in the other order.
    if (m_incoming.load() != nullptr || m_timer.load() != nullptr) continue;
    break;
  }
  m_signature = 0;
}

int _clTimerCallback::Resolution(int v) {
  if (v != 0) m_period = v;
  return m_period;
}

int _clTimerCallback::Elapsed(int v) {
  if (v != -1) m_remaining = v;
  return m_remaining;
}

_clTimerCallback::Function _clTimerCallback::Callback(Function fn) {
  if (fn != nullptr) m_callback = fn;
  return m_callback;
}

_clHighResTimer* _clTimerCallback::SetTimer(_clHighResTimer* timer) {
  m_timer = timer;
  return timer;
}

void RunQueuedRecords(QueuedSlot* slots, size_t count) {
  QueuedRecords& queued = Queued();
  for (size_t i = 0; i < count; ++i) {
    // While this record runs, the next one's state is on its way into the
    // cache: a tick's records belong to different owners, each cold.
    if (i + 1 < count && slots[i + 1].prefetch != nullptr) slots[i + 1].prefetch(slots[i + 1].owner);
    QueuedSlot* slot = &slots[i];
    _clTimerCallback* record = slot->record.load();
    if (record == nullptr) {
      cltrace(kWarning, "_clTimerCallback not found.");
      continue;
    }
    // The record is alive while it is still in its slot under its lock.
    QueuedRecords::Stripe& q = queued.Of(record);
    {
      std::unique_lock<std::mutex> guard(q.lock);
      // Still running from an earlier turn on another thread: this turn waits.
      q.WaitForTurnEnd(guard, [&] { return slot->record.load() != record || record->m_running.load() == nullptr; });
      if (slot->record.load() != record || !record->sigok()) {
        cltrace(kWarning, "_clTimerCallback not found.");
        continue;
      }
      record->m_queued = nullptr;
      record->m_running = slot;
    }
    if (record->m_runsFirst) HALVO_LATENESS(item, record->m_firedNs);
    const _clTimerCallback* const outer = std::exchange(tRunningHere, record);
    if (record->m_callback != nullptr) record->m_callback(record);
    tRunningHere = outer;
    // Gone if its own callback destroyed it (which emptied the slot); else
    // alive while its turn is marked, which only this thread clears, and not
    // touched once it is cleared (its destructor may be waiting for that).
    if (_clTimerCallback* still = slot->record.load(); still != nullptr && still->m_running.load() == slot)
      still->m_running.store(nullptr);
    q.TurnEnded();
    // A batch of receive turns does not hold back the sends that fell due
    // for this thread meanwhile.
    if (i + 1 < count) halvo::ThreadPool::RunUrgentNow();
  }
}

_clHighResTimer::_clHighResTimer()
    : m_incomingRings(std::make_unique<IncomingRing[]>(IncomingRing::kRings)), m_head(0, nullptr, false) {
  ResolutionDefault();
}

_clHighResTimer::_clHighResTimer(unsigned resolution, eTimerType type)
    : m_type(type), m_incomingRings(std::make_unique<IncomingRing[]>(IncomingRing::kRings)), m_head(0, nullptr, false) {
  if (resolution != 0) Resolution(resolution);
}

_clHighResTimer::~_clHighResTimer() {
  Stop();
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  PlaceIncoming();
  for (_clTimerCallback* r = TakeAll(); r != nullptr;) {
    _clTimerCallback* next = r->m_next;
    r->m_next = nullptr;
    r->m_timer = nullptr;
    r = next;
  }
  m_head.m_signature = 0;
}

void _clHighResTimer::Detach(_clTimerCallback* r) {
  const unsigned index = static_cast<unsigned>(r->m_dueTick & (kSlots - 1));
  std::vector<_clTimerCallback*>& slot = m_slots[index];
  slot[r->m_slotIndex] = nullptr;
  // A slot left with no record starts afresh; empty places are closed up
  // by the slot's next walk otherwise.
  if (--m_slotCount[index] == 0) slot.clear();
  --m_count;
}

_clTimerCallback* _clHighResTimer::TakeAll() {
  // A chain through m_next, null-ended, each slot's records last listed
  // first; the records keep their timer.
  _clTimerCallback* chain = nullptr;
  for (unsigned index = 0; index < kSlots; ++index) {
    for (_clTimerCallback* r : m_slots[index]) {
      if (r == nullptr) continue;
      r->m_next = chain;
      chain = r;
      --m_count;
    }
    m_slots[index].clear();
    m_slotCount[index] = 0;
  }
  return chain;
}

void _clHighResTimer::Schedule(_clTimerCallback* r) {
  // The tick whose step takes the remaining time to zero or below, at least the next.
  const int step = m_head.m_period > 0 ? m_head.m_period : 1;
  const int64_t remaining = r->m_remaining;
  const int64_t ticks = remaining <= 0 ? 1 : (remaining + step - 1) / step;
  r->m_dueTick = m_tick + static_cast<uint64_t>(ticks);
  r->m_left = static_cast<int>(remaining - ticks * step);
  m_scheduledStep = step;
  // Listed at the end: records due together run in the order they were
  // listed, so a periodic record that lists itself again keeps its place
  // among the others tick after tick (at the front one tick and the back
  // the next, a stream's packets would be early and late by the time the
  // others take).
  std::vector<_clTimerCallback*>& slot = m_slots[r->m_dueTick & (kSlots - 1)];
  r->m_slotIndex = static_cast<uint32_t>(slot.size());
  slot.push_back(r);
  ++m_slotCount[r->m_dueTick & (kSlots - 1)];
  ++m_count;
}

unsigned _clHighResTimer::Clamp(unsigned requested, bool libraryRule) const {
  TIMECAPS caps{};
  if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR) return 0;
  const unsigned minimum = caps.wPeriodMin, maximum = caps.wPeriodMax;
  const unsigned wanted = libraryRule ? std::max(4u, minimum) : std::max(requested, minimum);
  return std::min(wanted, maximum);
}

unsigned _clHighResTimer::Resolution(unsigned v) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (v != 0) {
    const unsigned clamped = Clamp(v, false);
    if (clamped != 0 && static_cast<int>(clamped) != m_head.m_period) {
      PlaceIncoming();  // by the old step, with the others
      m_head.m_period = static_cast<int>(clamped);
      // Listed records were placed by the old step: placed again by their
      // time still to run.
      const int old = m_scheduledStep;
      for (_clTimerCallback* r = TakeAll(); r != nullptr;) {
        _clTimerCallback* next = r->m_next;
        r->m_remaining = r->m_left + static_cast<int>(r->m_dueTick - m_tick) * old;
        Schedule(r);
        r = next;
      }
    }
    m_resolution = static_cast<unsigned>(m_head.m_period);
  }
  return static_cast<unsigned>(m_head.m_period);
}

void _clHighResTimer::ResolutionDefault() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  const unsigned clamped = Clamp(0, true);
  if (clamped != 0) Resolution(clamped);
}

bool _clHighResTimer::Start(unsigned resolution, unsigned phaseMs) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (resolution != 0) Resolution(resolution);
  const unsigned period = static_cast<unsigned>(m_head.m_period);
  if (m_type == MMTimer) {
    if (m_id.load() != 0) {
      clerror("MM Timer started already.");
      return false;
    }
    if (period == 0) {
      clerror("Cannot start MM Timer (resolution=0).");
      return false;
    }
    if (timeBeginPeriod(period) != TIMERR_NOERROR) {
      clerror("Cannot start MM Timer (timeBeginPeriod).");
      return false;
    }
    const auto user = reinterpret_cast<DWORD_PTR>(this);
    // The ticks are counted from here: the first comes one period (and the
    // phase) later.
    m_startNs = halvo::timers::NowNs() + uint64_t{phaseMs} * 1000000;
    m_startTick = m_tick;
    m_runStepNs = uint64_t{period} * 1000000;
    MMRESULT id = 0;
    if (phaseMs == 0) {
      id = timeSetEvent(period, 0, hrTimerCallback, user, TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    } else {
      id = halvo::timers::StartPeriodicTimerWithId(period + phaseMs, period,
                                                   [user](uint32_t timer) { hrTimerCallback(timer, 0, user, 0, 0); });
    }
    if (id == 0) {
      m_startNs -= uint64_t{phaseMs} * 1000000;
      id = timeSetEvent(period, 0, hrTimerCallback, user, TIME_PERIODIC);
    }
    if (id == 0) {
      clerror("Cannot start MM Timer (timeSetEvent).");
      timeEndPeriod(period);
      return false;
    }
    m_id = id;
    cltrace(kDebug, "MM Timer started, resolution: %d ms.", resolution != 0 ? resolution : period);
    return true;
  }
  if (m_handle.load() != 0 || period == 0) return false;
  m_startNs = halvo::timers::NowNs();
  m_startTick = m_tick;
  m_runStepNs = uint64_t{period} * 1000000;
  // Timer-queue and waitable timers both become a periodic timer of the process clock.
  const MMRESULT handle = timeSetEvent(period, 0, hrTimerCallback, reinterpret_cast<DWORD_PTR>(this), TIME_PERIODIC);
  m_handle = handle;
  return handle != 0;
}

bool _clHighResTimer::Stop() {
  // Not under the timer lock: the stop waits for a tick that takes it.
  const uint32_t id = m_id.exchange(0);
  const uint32_t handle = m_handle.exchange(0);
  if (id != 0) {
    timeKillEvent(id);  // waits for a tick in progress
    timeEndPeriod(Resolution());
  }
  if (handle != 0) timeKillEvent(handle);
  return id != 0 || handle != 0;
}

bool _clHighResTimer::AddTimerCallback(_clTimerCallback* record) {
  if (record == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  PlaceIncoming();
  // A record is in one list at a time. Queued records lose their timer only
  // after they are marked queued, so a record that has neither is free; the
  // queued records' lock is not needed for that (every pool thread takes it).
  if (record->m_timer.load() != nullptr || record->m_queued.load() != nullptr) return false;
  Schedule(record);
  record->m_timer = this;
  return true;
}

bool _clHighResTimer::AddTimerCallbackSpread(_clTimerCallback* record, int withinMs) {
  if (record == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  PlaceIncoming();
  if (record->m_timer.load() != nullptr || record->m_queued.load() != nullptr) return false;
  const int step = m_head.m_period > 0 ? m_head.m_period : 1;
  const uint64_t span = std::clamp<uint64_t>(withinMs > 0 ? static_cast<uint64_t>(withinMs / step) : 1, 1, kSlots);
  // A few records more on the next tick than on the emptiest are not worth
  // a later first run: only a real pile-up moves the record.
  constexpr uint32_t kSlack = 4;
  uint32_t least = UINT32_MAX;
  for (uint64_t t = 1; t <= span; ++t) least = std::min(least, m_slotCount[(m_tick + t) & (kSlots - 1)]);
  uint64_t ticks = 1;
  while (m_slotCount[(m_tick + ticks) & (kSlots - 1)] > least + kSlack) ++ticks;
  record->m_remaining = static_cast<int>(ticks) * step;
  Schedule(record);
  record->m_timer = this;
  return true;
}

uint64_t _clHighResTimer::TickTimeNs(uint64_t tick) const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return TickTimeNsLocked(tick);
}

uint64_t _clHighResTimer::TickTimeNsLocked(uint64_t tick) const {
  const uint64_t step = StepNs();
  // Ticks counted from the start; a timer ticked by hand counts from zero.
  if (m_runStepNs == 0) return tick * step;
  return tick >= m_startTick ? m_startNs + (tick - m_startTick) * step : m_startNs - (m_startTick - tick) * step;
}

uint64_t _clHighResTimer::StepNs() const {
  if (m_runStepNs != 0) return m_runStepNs;
  return uint64_t{static_cast<unsigned>(m_head.m_period > 0 ? m_head.m_period : 1)} * 1000000;
}

bool _clHighResTimer::AddTimerCallbackAt(_clTimerCallback* record, uint64_t dueNs) {
  if (record == nullptr) return false;
  if (tRunningHere == record) {
    // From its own callback: pushed, not listed under the lock. The pool
    // threads share a tick's records out and each lists its own again: one
    // by one under the lock, each moved the lock and its slot's lines
    // between their processors. The push makes the record listed before
    // its callback goes on (to hand reads back, say), so a tick due
    // meanwhile finds it and a removal meanwhile takes it out.
    // Only this thread marks the record now (one turn runs at a time), and
    // its turn's end publishes the mark to a destructor waiting for it.
    if (record->m_timer.load() != nullptr || record->m_queued.load() != nullptr ||
        record->m_incoming.load(std::memory_order_relaxed) != nullptr)
      return false;
    record->m_incoming.store(this, std::memory_order_relaxed);
    if (PushIncoming(record, dueNs)) return true;
    record->m_incoming.store(nullptr, std::memory_order_relaxed);  // no ring for it: listed under the lock
  }
  const std::unique_lock<std::recursive_mutex> guard = LockForInsertion(m_lock);
  PlaceIncoming();
  return InsertAtLocked(record, dueNs);
}

bool _clHighResTimer::PushIncoming(_clTimerCallback* record, uint64_t dueNs) {
  // The pool's threads run the records; each pushes on the ring of its
  // place, which no other live thread writes: no locked instruction, whose
  // wait for the stores before it cost as much as the lock it replaces.
  const int place = halvo::ProcessThreadPool().ThreadIndex();
  if (place < 0 || place >= static_cast<int>(IncomingRing::kRings)) return false;
  IncomingRing& ring = m_incomingRings[place];
  const uint32_t tail = ring.tail.load(std::memory_order_relaxed);
  if (tail - ring.headSeen >= IncomingRing::kCapacity) ring.headSeen = ring.head.load(std::memory_order_acquire);
  if (tail - ring.headSeen >= IncomingRing::kCapacity) return false;
  ring.entries[tail % IncomingRing::kCapacity] = {record, dueNs};
  ring.tail.store(tail + 1, std::memory_order_release);
  return true;
}

bool _clHighResTimer::InsertAtLocked(_clTimerCallback* record, uint64_t dueNs) {
  if (record->m_timer.load() != nullptr || record->m_queued.load() != nullptr) return false;
  const uint64_t step = StepNs();
  const uint64_t last = TickTimeNsLocked(m_tick);
  const uint64_t ticks = dueNs <= last ? 1 : std::max<uint64_t>(1, (dueNs - last + step - 1) / step);
  const int stepMs = m_head.m_period > 0 ? m_head.m_period : 1;
  record->m_remaining = static_cast<int>(std::min<uint64_t>(ticks, INT32_MAX / stepMs)) * stepMs;
  Schedule(record);
  record->m_timer = this;
  return true;
}

void _clHighResTimer::PlaceIncoming() {
  for (uint32_t k = 0; k < IncomingRing::kRings; ++k) {
    IncomingRing& ring = m_incomingRings[k];
    const uint32_t head = ring.head.load(std::memory_order_relaxed);
    const uint32_t tail = ring.tail.load(std::memory_order_acquire);
    if (head == tail) continue;
    // The records are cold here (their callbacks ran on other processors):
    // asked for a few ahead of the one placed.
    const auto ask = [&](uint32_t i) {
      const auto* r = reinterpret_cast<const char*>(ring.entries[i % IncomingRing::kCapacity].record);
      __builtin_prefetch(r, 1);
      __builtin_prefetch(r + sizeof(_clTimerCallback) - 1, 1);
    };
    for (uint32_t i = head; i != tail && i - head < kWalkAhead; ++i) ask(i);
    for (uint32_t i = head; i != tail; ++i) {
      if (tail - i > kWalkAhead) ask(i + static_cast<uint32_t>(kWalkAhead));
      const IncomingRing::Entry entry = ring.entries[i % IncomingRing::kCapacity];
      // One listed meanwhile by another insertion keeps that listing.
      InsertAtLocked(entry.record, entry.dueNs);
      // Unmarked only once listed: a destructor that finds neither mark finds the record free.
      entry.record->m_incoming.store(nullptr);
    }
    ring.head.store(tail, std::memory_order_release);
  }
}

bool _clHighResTimer::RemoveTimerCallback(_clTimerCallback* record) {
  if (record == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  PlaceIncoming();
  if (record->m_timer.load() != this) return false;  // not in this timer's list
  // What the record has still to wait, as a counted-down record would show.
  record->m_remaining = record->m_left + static_cast<int>(record->m_dueTick - m_tick) * m_scheduledStep;
  Detach(record);
  record->m_timer = nullptr;
  return true;
}

unsigned _clHighResTimer::GetCallbacksNmb() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  const_cast<_clHighResTimer*>(this)->PlaceIncoming();  // the timers themselves are never const
  return m_count;
}

unsigned _clHighResTimer::Elapsed(unsigned v) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (v != 0xFFFFFFFF) m_head.m_remaining = static_cast<int>(v);
  return static_cast<unsigned>(m_head.m_remaining);
}

void _clHighResTimer::hrTimerCallback(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  reinterpret_cast<_clHighResTimer*>(user)->TicksDueNow();
}

void _clHighResTimer::TicksDueNow() {
  DueBatches due;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_runStepNs == 0) return;
    const uint64_t now = halvo::timers::NowNs();
    const uint64_t dueTick = m_startTick + (now > m_startNs ? (now - m_startNs) / m_runStepNs : 0);
    if (dueTick <= m_tick) return;  // made good already by an earlier late tick
    HALVO_LATENESS(wake, TickTimeNsLocked(m_tick + 1));
    // After a stall of more than a turn of the slots, one turn walks every
    // slot once: each record then runs once, late, rather than once a lap.
    if (dueTick - m_tick > kSlots) m_tick = dueTick - kSlots;
    while (m_tick < dueTick) TakeDueRecords(due);
    MarkQueued(due);
  }
  SubmitDue(due);
}

void _clHighResTimer::hrQUeuedTimerCallback(bool) {
  DueBatches due;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    TakeDueRecords(due);
    MarkQueued(due);
  }
  SubmitDue(due);
}

void _clHighResTimer::TakeDueRecords(DueBatches& out) {
  // Placed as of the last tick, as they would have been had they taken the lock.
  PlaceIncoming();
  m_head.m_remaining = m_head.m_period;
  ++m_tick;
  const unsigned index = static_cast<unsigned>(m_tick & (kSlots - 1));
  // Records a lap or more ahead share the slot: its count is what is due at most.
  const size_t listed = m_slotCount[index];
  if (listed == 0) return;
  const uint64_t tickNs = TickTimeNsLocked(m_tick);
  // Due records go to the pool many to a work item: one wake-up of a pool
  // thread per record would cost more than most records' own work. Those of
  // a crowded tick are shared out over the processors the pool can run on,
  // so the last does not wait for all the others on one thread; a good few
  // at least to an item, since each item costs a wake-up.
  constexpr size_t kFewest = 16;
  const size_t ways = std::max(1u, std::min(halvo::ProcessThreadPool().ThreadCount(), UsableProcessors()));
  const size_t share = std::clamp((listed + ways - 1) / ways, kFewest, QueuedBatch::kCapacity);
  // One walk of the slot (its records are cold in the cache): the records
  // that run first go to the pool in items of their own, ahead of the rest;
  // each group keeps its listed order. Records with a home go in items of
  // that home's, a few to an item, so one busy home's items can be served
  // by another thread in parts.
  DueBatches first, rest;
  QueuedBatch* open[2] = {nullptr, nullptr};  // filling: [0] the rest, [1] those that run first
  QueuedBatch* openHome[kHomes][2] = {};
  std::vector<_clTimerCallback*>& slot = m_slots[index];
  const size_t places = slot.size();
  // Both lines of a record (it sits inside its owner, on no line boundary).
  const auto ask = [&slot, places](size_t i) {
    if (i >= places || slot[i] == nullptr) return;
    __builtin_prefetch(slot[i], 1);
    __builtin_prefetch(reinterpret_cast<const char*>(slot[i]) + sizeof(_clTimerCallback) - 1, 1);
  };
  for (size_t i = 0; i < kWalkAhead; ++i) ask(i);
  size_t kept = 0;  // records a lap or more ahead, closed up in their order
  for (size_t i = 0; i < places; ++i) {
    ask(i + kWalkAhead);
    _clTimerCallback* const r = slot[i];
    if (r == nullptr) continue;
    if (r->m_dueTick > m_tick) {
      r->m_slotIndex = static_cast<uint32_t>(kept);
      slot[kept++] = r;
      continue;
    }
    const bool runsFirst = r->m_runsFirst;
    const int home = r->m_home.load(std::memory_order_relaxed);
    const bool homed = home >= 0 && home < kHomes;
    QueuedBatch*& batch = homed ? openHome[home][runsFirst ? 1 : 0] : open[runsFirst ? 1 : 0];
    if (batch == nullptr) {
      batch = TakeBatch();
      batch->first = runsFirst;
      batch->home = homed ? home : -1;
    }
    --m_slotCount[index];
    --m_count;
    r->m_remaining = r->m_period + r->m_left;  // an overshoot is carried into the next interval
    r->m_firedNs = tickNs;
    QueuedSlot& queued = batch->slots[batch->count++];
    queued.record.store(r, std::memory_order_relaxed);
    queued.prefetch = r->m_prefetcher;
    queued.owner = r->m_prefetchOwner;
    if (batch->count == (homed ? kFewest : share)) {
      (runsFirst ? first : rest).Append(batch);
      batch = nullptr;
    }
  }
  slot.resize(kept);
  for (auto& home : openHome) {
    if (home[1] != nullptr) first.Append(home[1]);
    if (home[0] != nullptr) rest.Append(home[0]);
  }
  if (open[1] != nullptr) first.Append(open[1]);
  if (open[0] != nullptr) rest.Append(open[0]);
  out.Append(first);
  out.Append(rest);
}

void _clHighResTimer::MarkQueued(DueBatches& due) {
  // Queued before it loses its timer: whoever finds the timer gone finds the
  // record queued. A record's destructor meanwhile waits for this timer's
  // lock (the record still names the timer), so no record's lock is needed.
  for (QueuedBatch* items = due.head; items != nullptr; items = items->next) {
    for (size_t i = 0; i < items->count; ++i) {
      _clTimerCallback* r = items->slots[i].record.load(std::memory_order_relaxed);
      r->m_queued = &items->slots[i];
      r->m_timer = nullptr;
    }
  }
}

void _clHighResTimer::SubmitDue(DueBatches& due) {
  // No timer lock is held here: a pool thread that finishes a record, or
  // lists one again, does not wait for the system call that wakes another.
  // Each home is woken once, for all the items it got.
  if (due.head == nullptr) return;
  halvo::ThreadPool& pool = halvo::ProcessThreadPool();
  const halvo::ThreadPool::WakeLater wakes(pool);
  for (QueuedBatch* items = due.head; items != nullptr;) {
    QueuedBatch* const next = items->next;
    items->next = nullptr;
    items->queuedNs = HALVO_LATENESS_NOW();
    // The items of records that run first do not queue behind the pool's
    // other work nor behind the socket reports a busy thread was handed.
    auto run = [items] {
      if (items->first) HALVO_LATENESS(handoffFirst, items->queuedNs);
      else HALVO_LATENESS(handoff, items->queuedNs);
      RunQueuedRecords(items->slots, items->count);
      // Nothing refers to its slots any more: a record leaves its slot before its turn ends.
      GiveBackBatches(items, items);
    };
    const bool submitted = items->home >= 0 ? pool.SubmitTo(items->home, run, items->first)
                                            : (items->first ? pool.SubmitUrgent(run) : pool.Submit(run));
    if (!submitted) {
      // The pool is gone: the records are free again.
      for (size_t i = 0; i < items->count; ++i) {
        _clTimerCallback* r = items->slots[i].record.load();
        if (r == nullptr) continue;
        QueuedRecords::Stripe& q = Queued().Of(r);
        std::lock_guard<std::mutex> records(q.lock);
        // Still in its slot under its lock: not destroyed meanwhile.
        if (items->slots[i].record.load() == r) r->m_queued = nullptr;
      }
      delete items;
    }
    items = next;
  }
  due.head = due.tail = nullptr;
}

void _clHighResTimer::RunAllNow() {
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    std::unique_ptr<QueuedBatch> batch;
    {
      std::lock_guard<std::recursive_mutex> guard(m_lock);
      PlaceIncoming();
      if (m_count == 0) return;
      batch = std::make_unique<QueuedBatch>();
      for (unsigned i = 0; i < kSlots && batch->count < QueuedBatch::kCapacity; ++i) {
        // A detach that empties the slot clears it, which ends this walk of it.
        for (size_t j = 0; j < m_slots[i].size() && batch->count < QueuedBatch::kCapacity; ++j) {
          _clTimerCallback* r = m_slots[i][j];
          if (r == nullptr) continue;
          Detach(r);
          r->m_firedNs = TickTimeNsLocked(m_tick);
          QueuedSlot& slot = batch->slots[batch->count++];
          slot.record = r;
          slot.prefetch = r->m_prefetcher;
          slot.owner = r->m_prefetchOwner;
          r->m_queued = &slot;  // queued before it loses its timer, as MarkQueued does
          r->m_timer = nullptr;
        }
      }
    }
    RunQueuedRecords(batch->slots, batch->count);
    if (batch->count == QueuedBatch::kCapacity) --round;  // a full batch is not a round
  }
}

namespace {
std::recursive_mutex gSetLock;  // guards the set's cursor with the library lock
_clHighResTimer* gTimers = nullptr;
int gCursor = 0;
std::atomic<int> gMaxTimers{4};
}  // namespace

_clHighResTimer& LibraryTimer(int index) {
  std::lock_guard<std::recursive_mutex> guard(gSetLock);
  if (gTimers == nullptr) gTimers = new _clHighResTimer[kLibraryTimers];  // lives as long as the library
  return gTimers[index & (kLibraryTimers - 1)];
}

int RtpTimerCursor() {
  std::lock_guard<clThreadSync> guard(RtpGlobalLock());
  return gCursor;
}

void RtpTimersSetDefaultResolution() {
  for (int i = 0; i < kLibraryTimers; ++i) LibraryTimer(i).ResolutionDefault();
}

}  // namespace RTP::Internal

using RTP::Internal::_clHighResTimer;
using RTP::Internal::_clTimerCallback;
using RTP::Internal::LibraryTimer;

int RovIdoSetNmbTimersMax(int count) {
  if (count >= 1 && count <= RTP::Internal::kLibraryTimers) RTP::Internal::gMaxTimers = count;
  return RTP::Internal::gMaxTimers;
}

int RovIdoGetNmbTimersMax() { return RTP::Internal::gMaxTimers; }

bool RtpTimersStart() {
  std::lock_guard<clThreadSync> guard(RtpGlobalLock());
  int running = 0;
  const int wanted = RTP::Internal::gMaxTimers;
  for (int i = 0; i < wanted; ++i) {
    // Their ticks evenly apart within the 4 ms, not all at one instant: the
    // streams' work is spread over as many instants as there are timers.
    if (LibraryTimer(i).Start(4, static_cast<unsigned>(i * 4 / wanted))) ++running;
    else clerror("Cannot start timer #%d", i);
  }
  if (running > 0) cltrace(1, "RTP Library started with %d active timers.", running);
  else clerror("RTP Library cannot start - no timers available.");
  return running > 0;
}

void RtpTimersStop() {
  std::lock_guard<clThreadSync> guard(RtpGlobalLock());
  for (int i = 0; i < RTP::Internal::kLibraryTimers; ++i) LibraryTimer(i).Stop();
}

void RtpTimersRelease() {
  RTP::Internal::_clHighResTimer* timers = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(RTP::Internal::gSetLock);
    timers = std::exchange(RTP::Internal::gTimers, nullptr);
  }
  delete[] timers;  // each stops first
  RTP::Internal::gQueued.Release();
}

void RtpTimersRunPending() {
  for (int i = 0; i < RTP::Internal::kLibraryTimers; ++i) LibraryTimer(i).RunAllNow();
}

_clHighResTimer* RtpTimerGetNext() {
  std::lock_guard<clThreadSync> guard(RtpGlobalLock());
  for (int looked = 0; looked < RTP::Internal::kLibraryTimers; ++looked) {
    _clHighResTimer& timer = LibraryTimer(RTP::Internal::gCursor);
    RTP::Internal::gCursor = (RTP::Internal::gCursor + 1) % RTP::Internal::kLibraryTimers;
    if (timer.TimerId() != 0) return &timer;
  }
  return nullptr;
}

int RtpTimerAddCallback(_clTimerCallback* record) {
  if (record == nullptr) {
    cltrace(2, "RTP_ERR_PARAM_INVALID: cannot add timer callback: %p", static_cast<void*>(record));
    return RTP_ERR_PARAM_INVALID;
  }
  std::lock_guard<clThreadSync> guard(RtpGlobalLock());
  _clHighResTimer* timer = RtpTimerGetNext();
  if (timer == nullptr) return RTP_ERR_NO_TIMER;
  return timer->AddTimerCallback(record) ? 0 : RTP_ERR_TIMER_CALLBACK;
}
