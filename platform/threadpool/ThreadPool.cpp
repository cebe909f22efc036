#include "platform/threadpool/ThreadPool.h"

#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/base/LastError.h"
#include "platform/base/ModuleSingleton.h"
#include "platform/base/WinError.h"
#include "platform/timers/Clock.h"

namespace halvo {
namespace {
// epoll data for the wake-up descriptors of the work any thread may take
// and of a home's own; a watch's is its slot's index and its generation,
// which is never 0.
constexpr uint64_t kWakeId = 0;
constexpr uint64_t kHomeWakeId = 1;
// A few reports a wake-up: one wait per report would cost as much as a
// short callback itself.
constexpr int kReports = 16;
// The pool whose work item the calling thread is running, if any.
thread_local const ThreadPool* tRunningWorkOf = nullptr;
// The pool whose thread this is, and its place there.
thread_local ThreadPool* tThreadOf = nullptr;
thread_local int tThreadIndex = -1;
// Inside an urgent item: RunUrgentNow does not nest another.
thread_local bool tInUrgentWork = false;
// The innermost WakeLater open on this thread, of whichever pool.
thread_local ThreadPool::WakeLater* tWakeLater = nullptr;

// Whether a home's thread is held up is judged on the real clock: a test
// clock moved by hand says nothing about a thread stuck in a callback.
uint64_t RealNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

int NewWake() { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE); }

bool AddWake(int epoll, int wake, uint64_t id, uint32_t extra) {
  epoll_event ev{};
  ev.events = EPOLLIN | extra;
  ev.data.u64 = id;
  return epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &ev) == 0;
}

// The processors this process may run on (its affinity), not all the
// machine has: threads past them only take turns on the same processors, and
// every report a surplus thread is woken for costs a switch there.
unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}
}  // namespace

ThreadPool::ThreadPool(unsigned threads) {
  // Two at least, so one long work item never holds back the reports.
  if (threads == 0) threads = std::clamp(UsableProcessors(), 2u, 4u);
  shared_.wake = NewWake();
  if (shared_.wake < 0) {
    stopping_ = true;
    return;
  }
  homes_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    auto home = std::make_unique<Home>();
    home->epoll = epoll_create1(EPOLL_CLOEXEC);
    home->queues.wake = NewWake();
    home->queues.home = static_cast<int>(i);
    homes_.push_back(std::move(home));
    Home& h = *homes_.back();
    // The shared count wakes one waiting thread, not every home's.
    if (h.epoll < 0 || h.queues.wake < 0 || !AddWake(h.epoll, h.queues.wake, kHomeWakeId, 0) ||
        !AddWake(h.epoll, shared_.wake, kWakeId, EPOLLEXCLUSIVE)) {
      stopping_ = true;
      return;
    }
  }
  chunks_ = std::make_unique<std::atomic<SlotChunk*>[]>(kMaxChunks);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this, i] { Loop(static_cast<int>(i)); });
}

ThreadPool::~ThreadPool() {
  Shutdown();
  // Left only when the pool is destroyed from one of its own threads, which
  // cannot join itself; callers must not do that.
  for (auto& t : threads_) t.detach();
  for (auto& home : homes_) {
    if (home->queues.wake >= 0) close(home->queues.wake);
    if (home->epoll >= 0) close(home->epoll);
  }
  if (shared_.wake >= 0) close(shared_.wake);
  if (chunks_)
    for (uint32_t c = 0; c < kMaxChunks; ++c) delete chunks_[c].load();
}

bool ThreadPool::OnPoolThread() const {
  const auto self = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(),
                     [self](const std::thread& t) { return t.get_id() == self; });
}

int ThreadPool::ThreadIndex() const { return tThreadOf == this ? tThreadIndex : -1; }

bool ThreadPool::Submit(Work work) { return Enqueue(shared_, std::move(work), false); }

bool ThreadPool::SubmitUrgent(Work work) { return Enqueue(shared_, std::move(work), true); }

int ThreadPool::HomeOf(int fd) const {
  if (fd < 0) return -1;
  if (homes_.size() <= 1) return 0;
  // Descriptors come in runs (a stream's two sockets, streams opened one
  // after another): a multiplicative hash spreads any run over the homes.
  return static_cast<int>(((static_cast<uint32_t>(fd) * 0x9E3779B1u) >> 16) % homes_.size());
}

bool ThreadPool::SubmitTo(int home, Work work, bool urgent) {
  if (home < 0 || static_cast<size_t>(home) >= homes_.size() || homes_.size() < 2 ||
      watchCount_.load(std::memory_order_relaxed) == 0)
    return Enqueue(shared_, std::move(work), urgent);
  if (urgent && homes_[home]->busySinceNs.load(std::memory_order_relaxed) != 0) {
    for (const auto& other : homes_)
      if (other->busySinceNs.load(std::memory_order_relaxed) == 0) return Enqueue(shared_, std::move(work), true);
  }
  return Enqueue(homes_[home]->queues, std::move(work), urgent);
}

void ThreadPool::RunUrgentNow() {
  ThreadPool* pool = tThreadOf;
  if (pool == nullptr || tInUrgentWork || tThreadIndex < 0) return;
  pool->RunUrgentWork(*pool->homes_[tThreadIndex]);
}

bool ThreadPool::QueueEmpty() const {
  if (!shared_.Empty()) return false;
  return std::all_of(homes_.begin(), homes_.end(), [](const auto& home) { return home->queues.Empty(); });
}

void ThreadPool::WakeEveryHome(uint64_t count) {
  for (auto& home : homes_) (void)!write(home->queues.wake, &count, sizeof count);
}

bool ThreadPool::Enqueue(Queues& queues, Work work, bool urgent) {
  if (!work) return false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return false;
    const uint64_t now = timers::NowNs();
    if (urgent) {
      queues.urgent.push_back({now, std::move(work)});
      NoteUrgentFront(queues);
    } else {
      queues.queue.push_back({now, std::move(work)});
      if (queues.queue.size() == 1) NoteUrgentFront(queues);
    }
  }
  Wake(queues);
  return true;
}

void ThreadPool::Wake(Queues& queues) {
  // A home's descriptor is in its home's set alone, so one count or many
  // wake the same thread. The shared queue's are counted one by one: each
  // wakes another of the threads that wait.
  if (queues.home >= 0) {
    for (WakeLater* later = tWakeLater; later != nullptr; later = later->outer_) {
      if (&later->pool_ != this) continue;
      ++later->owed_[static_cast<size_t>(queues.home)];
      return;
    }
  }
  const uint64_t one = 1;
  // The counter cannot overflow in practice; a failed write would only lose a
  // wake-up, which the next item or Drain's own wake-up makes good.
  (void)!write(queues.wake, &one, sizeof one);
}

ThreadPool::WakeLater::WakeLater(ThreadPool& pool) : pool_(pool), outer_(tWakeLater), owed_(pool.homes_.size(), 0) {
  tWakeLater = this;
}

ThreadPool::WakeLater::~WakeLater() {
  tWakeLater = outer_;
  for (size_t home = 0; home < owed_.size(); ++home)
    if (owed_[home] != 0) (void)!write(pool_.homes_[home]->queues.wake, &owed_[home], sizeof owed_[home]);
}

uint32_t ThreadPool::Armed(const WatchEntry& entry) {
  return entry.events | (entry.edge ? EPOLLET : EPOLLONESHOT);
}

bool ThreadPool::PlaceEdgeWatch(uint64_t key, WatchEntry& entry) {
  const bool out = entry.events == 0;
  if (out) {
    if (entry.outOfSet) return true;
    entry.outOfSet = epoll_ctl(entry.epoll, EPOLL_CTL_DEL, entry.fd, nullptr) == 0;
    return entry.outOfSet;
  }
  epoll_event ev{};
  ev.events = Armed(entry);
  ev.data.u64 = key;
  if (!entry.outOfSet) return epoll_ctl(entry.epoll, EPOLL_CTL_MOD, entry.fd, &ev) == 0;
  if (epoll_ctl(entry.epoll, EPOLL_CTL_ADD, entry.fd, &ev) != 0) return false;
  entry.outOfSet = false;
  return true;
}

ThreadPool::WatchEntry& ThreadPool::Slot(uint32_t index) const {
  return chunks_[index / kSlotsPerChunk].load(std::memory_order_acquire)->slots[index % kSlotsPerChunk];
}

void ThreadPool::PrefetchWatch(uint32_t index) const {
  // Any index a report carries has its chunk (slots are never freed); the
  // entry itself is only asked for.
  const auto* entry = reinterpret_cast<const char*>(&Slot(index));
  for (size_t at = 0; at < sizeof(WatchEntry); at += 64) __builtin_prefetch(entry + at, 1);
  __builtin_prefetch(entry + sizeof(WatchEntry) - 1, 1);
}

void ThreadPool::PrefetchHint(uint32_t index) const {
  if (const auto* at = static_cast<const char*>(Slot(index).hint.load(std::memory_order_relaxed))) {
    __builtin_prefetch(at, 1);
    __builtin_prefetch(at + 64, 1);
  }
}

uint64_t ThreadPool::Watch(int fd, uint32_t events, ReadyCallback callback, WatchMode mode, const void* hint) {
  if (fd < 0 || !callback) return 0;
  ReadyCallback previous;  // a reused slot's last callback, dropped after the locks
  std::lock_guard<std::mutex> guard(lock_);
  if (stopping_) return 0;
  std::lock_guard<std::mutex> watches(watchLock_);
  uint32_t index = 0;
  if (!freeSlots_.empty()) {
    index = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    if (slotsUsed_ == kSlotsPerChunk * kMaxChunks) return 0;
    index = slotsUsed_++;
    std::atomic<SlotChunk*>& chunk = chunks_[index / kSlotsPerChunk];
    if (chunk.load(std::memory_order_relaxed) == nullptr) chunk.store(new SlotChunk(), std::memory_order_release);
  }
  WatchEntry& entry = Slot(index);
  uint64_t key = 0;
  {
    std::lock_guard<std::mutex> own(entry.lock);
    if (++entry.generation == 0) entry.generation = 1;
    entry.fd = fd;
    entry.epoll = homes_[HomeOf(fd)]->epoll;
    entry.edge = mode == WatchMode::kEdge;
    previous = std::exchange(entry.callback, std::move(callback));
    entry.hint.store(hint, std::memory_order_relaxed);
    entry.events = events;
    entry.runner = {};
    entry.removed = entry.freed = entry.again = entry.outOfSet = false;
    entry.pending = 0;
    key = Key(index, entry.generation);
  }
  epoll_event ev{};
  ev.events = Armed(entry);
  ev.data.u64 = key;
  if (epoll_ctl(entry.epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
    std::lock_guard<std::mutex> own(entry.lock);
    entry.removed = entry.freed = true;
    previous = std::move(entry.callback);  // nothing the refused callback holds stays behind
    entry.callback = nullptr;
    freeSlots_.push_back(index);
    return 0;
  }
  if (entry.edge && events == 0) {
    // Added first all the same: the system checks the descriptor then.
    std::lock_guard<std::mutex> own(entry.lock);
    PlaceEdgeWatch(key, entry);
  }
  const uint64_t id = nextWatch_++;
  watches_.emplace(id, index);
  // The threads waited with no time limit while nothing was watched: from
  // now on they look after each other's homes.
  if (watchCount_.fetch_add(1, std::memory_order_relaxed) == 0) WakeEveryHome(1);
  return id;
}

bool ThreadPool::ReleaseSlot(WatchEntry& entry, ReadyCallback* callback) {
  if (!entry.removed || entry.running != 0 || entry.freed) return false;
  entry.freed = true;
  *callback = std::move(entry.callback);
  entry.callback = nullptr;
  return true;
}

void ThreadPool::FreeSlot(uint32_t index) {
  std::lock_guard<std::mutex> guard(watchLock_);
  freeSlots_.push_back(index);
}

void ThreadPool::EndCall(uint32_t index, WatchEntry& entry, std::unique_lock<std::mutex>& guard) {
  --entry.running;
  if (entry.runner == std::this_thread::get_id()) entry.runner = {};
  if (entry.waiters != 0) entry.done.notify_all();
  ReadyCallback callback;
  const bool free = ReleaseSlot(entry, &callback);
  guard.unlock();
  callback = nullptr;  // what a removed watch's callback held goes with no lock held
  if (free) FreeSlot(index);
}

bool ThreadPool::Unwatch(uint64_t id) {
  uint32_t index = 0;
  {
    std::lock_guard<std::mutex> guard(watchLock_);
    auto it = watches_.find(id);
    if (it == watches_.end()) return false;
    index = it->second;
    watches_.erase(it);
    watchCount_.fetch_sub(1, std::memory_order_relaxed);
  }
  WatchEntry& entry = Slot(index);
  ReadyCallback callback;  // dropped after the lock, as the table's copy was
  bool free = false;
  {
    std::unique_lock<std::mutex> own(entry.lock);
    entry.removed = true;
    // After the removal no later wait reports the descriptor; one that
    // already did finds the watch removed and leaves it alone.
    epoll_ctl(entry.epoll, EPOLL_CTL_DEL, entry.fd, nullptr);
    if (entry.running && entry.runner != std::this_thread::get_id()) {
      ++entry.waiters;
      entry.done.wait(own, [&] { return !entry.running; });
      --entry.waiters;
    }
    // Called from the callback itself, the call is still running: the slot
    // is released when it ends.
    free = ReleaseSlot(entry, &callback);
  }
  callback = nullptr;
  if (free) FreeSlot(index);
  return true;
}

bool ThreadPool::SetWatchEvents(uint64_t id, uint32_t events) {
  std::lock_guard<std::mutex> guard(watchLock_);
  auto it = watches_.find(id);
  if (it == watches_.end()) return false;
  WatchEntry& entry = Slot(it->second);
  std::lock_guard<std::mutex> own(entry.lock);
  entry.events = events;
  // An edge watch is never re-armed by its callback: changed at once.
  if (entry.edge) {
    PlaceEdgeWatch(Key(it->second, entry.generation), entry);
    return true;
  }
  if (!entry.running) {
    epoll_event ev{};
    ev.events = Armed(entry);
    ev.data.u64 = Key(it->second, entry.generation);
    epoll_ctl(entry.epoll, EPOLL_CTL_MOD, entry.fd, &ev);
  }
  return true;
}

bool ThreadPool::NotifyWatch(uint64_t id, uint32_t events) {
  uint64_t key = 0;
  int home = -1;
  {
    std::lock_guard<std::mutex> guard(watchLock_);
    auto it = watches_.find(id);
    if (it == watches_.end()) return false;
    WatchEntry& entry = Slot(it->second);
    std::lock_guard<std::mutex> own(entry.lock);
    if (!entry.edge) return false;
    key = Key(it->second, entry.generation);
    home = HomeOf(entry.fd);
  }
  // Run as a report of this watch, in its home: dropped if it is removed meanwhile.
  return SubmitTo(home, [this, key, events] { RunWatch(key, events); }, false);
}

void ThreadPool::Drain() {
  std::unique_lock<std::mutex> guard(lock_);
  idle_.wait(guard, [this] { return QueueEmpty() && running_ == 0; });
}

void ThreadPool::Shutdown() {
  // Called from a work item, that item is still running and is not waited for.
  const size_t ownItem = tRunningWorkOf == this ? 1 : 0;
  {
    std::unique_lock<std::mutex> guard(lock_);
    if (threads_.empty()) return;
    // Items already queued still run: their owners count on them.
    idle_.wait(guard, [&] { return QueueEmpty() && running_ == ownItem; });
    stopping_ = true;
  }
  // Through every home's own descriptor, which no other home's wait takes
  // all of (the shared count wakes only some of the waiting threads).
  const uint64_t wakeAll = threads_.size();
  (void)!write(shared_.wake, &wakeAll, sizeof wakeAll);
  WakeEveryHome(wakeAll);
  // A pool thread cannot join itself: it stays listed, and the owner's next
  // Shutdown (or the destructor) joins it once it has left its loop.
  std::thread self;
  for (auto& t : threads_) {
    if (t.get_id() == std::this_thread::get_id()) self = std::move(t);
    else t.join();
  }
  threads_.clear();
  if (self.joinable()) threads_.push_back(std::move(self));
  std::lock_guard<std::mutex> guard(lock_);
  std::lock_guard<std::mutex> watches(watchLock_);
  // The slots stay until the pool is destroyed: a thread left listed above
  // may still be inside one of their callbacks.
  for (auto& [id, index] : watches_) {
    WatchEntry& entry = Slot(index);
    std::lock_guard<std::mutex> own(entry.lock);
    entry.removed = true;
    epoll_ctl(entry.epoll, EPOLL_CTL_DEL, entry.fd, nullptr);
  }
  watches_.clear();
  watchCount_.store(0, std::memory_order_relaxed);
}

void ThreadPool::Loop(int index) {
  tThreadOf = this;
  tThreadIndex = index;
  Home& home = *homes_[index];
  uint64_t lookedAroundNs = RealNowNs();
  for (;;) {
    // While descriptors are watched, a thread with nothing of its own to do
    // comes back every kHeldMs to see whether another home is held up.
    const bool lookAround = homes_.size() > 1 && watchCount_.load(std::memory_order_relaxed) != 0;
    home.busySinceNs.store(0, std::memory_order_relaxed);
    epoll_event ev[kReports];
    const int n = epoll_wait(home.epoll, ev, kReports, lookAround ? static_cast<int>(kHeldMs) : -1);
    home.busySinceNs.store(RealNowNs(), std::memory_order_relaxed);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (n > 0 && !ServeReports(home, ev, n)) return;
    if (n == 0) {
      std::lock_guard<std::mutex> guard(lock_);
      if (stopping_ && QueueEmpty()) return;
    }
    if (!lookAround) continue;
    const uint64_t now = RealNowNs();
    if (n == 0 || now - lookedAroundNs >= kHeldMs * 1000000) {
      lookedAroundNs = now;
      if (!ServeHeldHomes(index, now)) return;
    }
  }
}

bool ThreadPool::ServeHeldHomes(int self, uint64_t now) {
  for (size_t i = 0; i < homes_.size(); ++i) {
    if (static_cast<int>(i) == self) continue;
    Home& held = *homes_[i];
    const uint64_t since = held.busySinceNs.load(std::memory_order_relaxed);
    if (since == 0 || now < since || now - since < kHeldMs * 1000000) continue;
    // Its set is waited on here as its own thread would: a one-shot or edge
    // report goes to one waiter only, and a watch's calls never overlap.
    epoll_event ev[kReports];
    const int n = epoll_wait(held.epoll, ev, kReports, 0);
    if (n > 0 && !ServeReports(held, ev, n)) return false;
  }
  return true;
}

bool ThreadPool::ServeReports(Home& home, const epoll_event* ev, int n) {
  // Work items run last, so a long one never holds back the readiness
  // reports taken with it; a watch's callback is short. Urgent items are
  // the exception: looked for before each report, they wait for one
  // callback at most.
  // Each report's watch is another socket's, cold in the cache: all of
  // them are asked for at once, not missed one after another.
  for (int i = 0; i < n; ++i)
    if (ev[i].data.u64 > kHomeWakeId) PrefetchWatch(static_cast<uint32_t>(ev[i].data.u64));
  // What their callbacks read first: the entries' lines, asked for
  // together, arrive together.
  for (int i = 0; i < n; ++i)
    if (ev[i].data.u64 > kHomeWakeId) PrefetchHint(static_cast<uint32_t>(ev[i].data.u64));
  bool wake = false, homeWake = false;
  for (int i = 0; i < n; ++i) {
    if (ev[i].data.u64 == kWakeId) {
      wake = true;
      continue;
    }
    if (ev[i].data.u64 == kHomeWakeId) {
      homeWake = true;
      continue;
    }
    RunUrgentWork(home);
    RunWatch(ev[i].data.u64, ev[i].events);
  }
  RunUrgentWork(home);
  if (homeWake && !RunCountedWork(home.queues)) return false;
  return !wake || RunCountedWork(shared_);
}

bool ThreadPool::RunCountedWork(Queues& queues) {
  // A wake-up descriptor takes its turn among the ready descriptors: with
  // many sockets ready it is reported again only after a few hundred
  // reports, so one item a turn would leave a tick's sends waiting in the
  // queue for milliseconds. Items queued meanwhile run now, as many as the
  // reports a wait takes; the other threads take the reports.
  for (int items = 0; items < kReports; ++items) {
    if (items != 0) {
      std::lock_guard<std::mutex> guard(lock_);
      if (queues.Empty()) break;
    }
    uint64_t count = 0;
    if (read(queues.wake, &count, sizeof count) != sizeof count) break;  // another thread took it
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stopping_ && QueueEmpty()) return false;
    }
    RunWork(queues);
  }
  return true;
}

void ThreadPool::NoteUrgentFront(Queues& queues) {
  queues.urgentQueued.store(!queues.urgent.empty(), std::memory_order_relaxed);
  queues.urgentFrontNs.store(queues.urgent.empty() ? 0 : queues.urgent.front().atNs, std::memory_order_relaxed);
  // The other work's turn, as RunWork tells it, without the lock: the
  // submission time of its first item when that came before the first
  // urgent one (0 when it did not).
  queues.otherFrontNs.store(queues.OtherWorkFirst() ? queues.queue.front().atNs : 0, std::memory_order_relaxed);
}

bool ThreadPool::LeadPassed(uint64_t atNs) { return timers::NowNs() - atNs >= kUrgentLeadMs * 1000000; }

void ThreadPool::RunUrgentWork(Home& home) {
  RunUrgentFrom(home.queues);
  RunUrgentFrom(shared_);
  if (homes_.size() < 2) return;
  // Another home's thread may be deep in a batch of work: its sends that
  // have waited too long go out from here.
  for (auto& other : homes_) {
    if (other.get() == &home || !other->queues.urgentQueued.load(std::memory_order_relaxed)) continue;
    const uint64_t since = other->queues.urgentFrontNs.load(std::memory_order_relaxed);
    const uint64_t now = timers::NowNs();
    if (now >= since && now - since >= kUrgentWaitUs * 1000) RunUrgentFrom(other->queues);
  }
}

void ThreadPool::RunUrgentFrom(Queues& queues) {
  while (queues.urgentQueued.load(std::memory_order_relaxed)) {
    // The other work's turn (it has waited the lead) is taken in the
    // reports' rotation: no count is read and given back for each report.
    const uint64_t other = queues.otherFrontNs.load(std::memory_order_relaxed);
    if (other != 0 && LeadPassed(other)) return;
    // Every item has its count: with none left to take, the threads that
    // took them run the items.
    uint64_t count = 0;
    if (read(queues.wake, &count, sizeof count) != sizeof count) return;
    const bool outer = std::exchange(tInUrgentWork, true);
    const bool ran = RunWork(queues, true);
    tInUrgentWork = outer;
    if (ran) continue;
    // Nothing came with the count (another thread ran the item first, the
    // other work's turn came, or it is a shutdown's): it goes back for the
    // thread that takes that.
    const uint64_t one = 1;
    (void)!write(queues.wake, &one, sizeof one);
    return;
  }
}

bool ThreadPool::RunWork(Queues& queues, bool urgentOnly) {
  Work work;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (queues.Empty()) return false;
    // Urgent items first, unless the other work has waited its limit and
    // came before them.
    const bool urgent = !queues.urgent.empty() && !(queues.OtherWorkFirst() && LeadPassed(queues.queue.front().atNs));
    if (urgentOnly && !urgent) return false;
    std::deque<Queued>& from = urgent ? queues.urgent : queues.queue;
    work = std::move(from.front().work);
    from.pop_front();
    NoteUrgentFront(queues);
    ++running_;
  }
  const ThreadPool* outer = std::exchange(tRunningWorkOf, this);
  work();
  tRunningWorkOf = outer;
  work = nullptr;  // the item's captures are released before it counts as done
  std::lock_guard<std::mutex> guard(lock_);
  --running_;
  // One left may be an item that is shutting the pool down and waits for the rest.
  if (QueueEmpty() && running_ <= 1) idle_.notify_all();
  return true;
}

void ThreadPool::RunWatch(uint64_t key, uint32_t events) {
  const auto index = static_cast<uint32_t>(key);
  const auto generation = static_cast<uint32_t>(key >> 32);
  WatchEntry& entry = Slot(index);
  {
    std::lock_guard<std::mutex> guard(entry.lock);
    // Removed (or the slot reused) after the event was reported.
    if (entry.generation != generation || entry.removed) return;
    if (entry.edge && entry.running != 0) {
      entry.pending |= events;  // the running call goes round once more
      entry.again = true;
      return;
    }
    ++entry.running;
    entry.runner = std::this_thread::get_id();
  }
  if (entry.edge) {
    RunEdgeWatch(index, entry, events);
    return;
  }
  entry.callback(events);
  // Re-armed before the watch counts as idle but outside its lock: an
  // Unwatch meanwhile waits for this thread, and its descriptor stays open
  // until then (a re-arm after its removal fails harmlessly). Events
  // changed meanwhile are applied under the lock below.
  uint32_t armed = 0;
  bool removed = false;
  {
    std::lock_guard<std::mutex> guard(entry.lock);
    armed = entry.events;
    removed = entry.removed;
  }
  if (!removed) {
    epoll_event ev{};
    ev.events = armed | EPOLLONESHOT;
    ev.data.u64 = key;
    epoll_ctl(entry.epoll, EPOLL_CTL_MOD, entry.fd, &ev);
  }
  std::unique_lock<std::mutex> guard(entry.lock);
  // Events changed during the call, and no later call has begun (which
  // re-arms with them itself): applied now.
  if (!entry.removed && entry.running == 1 && entry.events != armed) {
    epoll_event ev{};
    ev.events = entry.events | EPOLLONESHOT;
    ev.data.u64 = key;
    epoll_ctl(entry.epoll, EPOLL_CTL_MOD, entry.fd, &ev);
  }
  EndCall(index, entry, guard);
}

void ThreadPool::RunEdgeWatch(uint32_t index, WatchEntry& entry, uint32_t events) {
  for (;;) {
    entry.callback(events);
    std::unique_lock<std::mutex> guard(entry.lock);
    if (!entry.again || entry.removed) {
      entry.again = false;
      entry.pending = 0;
      EndCall(index, entry, guard);
      return;
    }
    events = std::exchange(entry.pending, 0);
    entry.again = false;
  }
}

namespace {
// Not a static object: a library's unload hook may shut the pool down after
// the static objects of the process have gone. Freed only by that hook.
struct ProcessPool {
  std::mutex lock;
  std::unique_ptr<ThreadPool> pool;
  // The pool once made, for the callers of every timer tick and socket
  // report: no lock taken to find it (the lock only makes and ends it).
  std::atomic<ThreadPool*> made{nullptr};
};
ModuleSingleton<ProcessPool> g_Process;

ProcessPool& Process() { return g_Process.Get(); }
}  // namespace

ThreadPool& ProcessThreadPool() {
  ProcessPool& process = Process();
  if (ThreadPool* pool = process.made.load(std::memory_order_acquire)) return *pool;
  std::lock_guard<std::mutex> guard(process.lock);
  if (!process.pool) {
    process.pool = std::make_unique<ThreadPool>();
    process.made.store(process.pool.get(), std::memory_order_release);
  }
  return *process.pool;
}

void ShutdownProcessThreadPool() {
  std::unique_ptr<ThreadPool> pool;
  {
    std::lock_guard<std::mutex> guard(Process().lock);
    Process().made.store(nullptr, std::memory_order_release);
    pool = std::move(Process().pool);
  }
  pool.reset();
}

void ReleaseProcessThreadPool() {
  ShutdownProcessThreadPool();
  g_Process.Release();
}
}  // namespace halvo

BOOL QueueUserWorkItem(LPTHREAD_START_ROUTINE_POOL function, void* context, ULONG /*flags*/) {
  if (function == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!halvo::ProcessThreadPool().Submit([function, context] { function(context); })) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}
