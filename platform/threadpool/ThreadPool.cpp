#include "platform/threadpool/ThreadPool.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/base/LastError.h"
#include "platform/base/ModuleSingleton.h"
#include "platform/base/WinError.h"

namespace halvo {
namespace {
// epoll data for the wake-up descriptor; a watch's is its entry's address.
constexpr uint64_t kWakeId = 0;
// The pool whose work item the calling thread is running, if any.
thread_local const ThreadPool* tRunningWorkOf = nullptr;
}  // namespace

ThreadPool::ThreadPool(unsigned threads) {
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  if (epoll_ < 0 || wake_ < 0) {
    stopping_ = true;
    return;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeId;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0) {
    stopping_ = true;
    return;
  }
  passes_ = std::make_unique<std::atomic<uint64_t>[]>(threads);
  passCount_ = threads;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this, i] { Loop(i); });
}

ThreadPool::~ThreadPool() {
  Shutdown();
  // Left only when the pool is destroyed from one of its own threads, which
  // cannot join itself; callers must not do that.
  for (auto& t : threads_) t.detach();
  if (wake_ >= 0) close(wake_);
  if (epoll_ >= 0) close(epoll_);
}

bool ThreadPool::OnPoolThread() const {
  const auto self = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(),
                     [self](const std::thread& t) { return t.get_id() == self; });
}

bool ThreadPool::Submit(Work work) {
  if (!work) return false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return false;
    queue_.push_back(std::move(work));
  }
  const uint64_t one = 1;
  // The counter cannot overflow in practice; a failed write would only lose a
  // wake-up, which the next item or Drain's own wake-up makes good.
  (void)!write(wake_, &one, sizeof one);
  return true;
}

uint32_t ThreadPool::Armed(const WatchEntry& entry) {
  return entry.events | (entry.edge ? EPOLLET : EPOLLONESHOT);
}

uint64_t ThreadPool::Watch(int fd, uint32_t events, ReadyCallback callback, WatchMode mode) {
  if (fd < 0 || !callback) return 0;
  auto entry = std::make_shared<WatchEntry>();
  entry->fd = fd;
  entry->events = events;
  entry->edge = mode == WatchMode::kEdge;
  entry->callback = std::move(callback);
  std::lock_guard<std::mutex> guard(lock_);
  if (stopping_) return 0;
  std::lock_guard<std::mutex> watches(watchLock_);
  const uint64_t id = nextWatch_++;
  epoll_event ev{};
  ev.events = Armed(*entry);
  ev.data.ptr = entry.get();
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
  watches_.emplace(id, std::move(entry));
  return id;
}

void ThreadPool::Retire(std::shared_ptr<WatchEntry> entry) {
  Retired r{std::move(entry), std::vector<uint64_t>(passCount_)};
  for (unsigned i = 0; i < passCount_; ++i) r.passes[i] = passes_[i].load(std::memory_order_acquire);
  retired_.push_back(std::move(r));
  retiredCount_.store(retired_.size(), std::memory_order_release);
}

void ThreadPool::Reclaim() {
  std::vector<std::shared_ptr<WatchEntry>> freed;  // released after the lock
  std::lock_guard<std::mutex> guard(watchLock_);
  for (size_t k = 0; k < retired_.size();) {
    bool passed = true;
    for (unsigned i = 0; i < passCount_ && passed; ++i)
      passed = passes_[i].load(std::memory_order_acquire) != retired_[k].passes[i];
    if (passed) {
      freed.push_back(std::move(retired_[k].entry));
      retired_[k] = std::move(retired_.back());
      retired_.pop_back();
    } else {
      ++k;
    }
  }
  retiredCount_.store(retired_.size(), std::memory_order_release);
}

bool ThreadPool::Unwatch(uint64_t id) {
  std::shared_ptr<WatchEntry> entry;
  {
    std::lock_guard<std::mutex> guard(watchLock_);
    auto it = watches_.find(id);
    if (it == watches_.end()) return false;
    entry = std::move(it->second);
    watches_.erase(it);
    {
      std::lock_guard<std::mutex> own(entry->lock);
      entry->removed = true;
    }
    // After the removal no later wait reports the descriptor; one that
    // already did finds the entry marked and leaves it alone.
    epoll_ctl(epoll_, EPOLL_CTL_DEL, entry->fd, nullptr);
    Retire(entry);
  }
  ReadyCallback callback;  // released after the lock, as the table's copy was
  std::unique_lock<std::mutex> own(entry->lock);
  if (entry->running && entry->runner != std::this_thread::get_id())
    entry->done.wait(own, [&] { return !entry->running; });
  // Never called again: what it holds goes now, not when the entry is freed.
  // Called from the callback itself, it is running and stays until then.
  if (!entry->running) callback = std::move(entry->callback);
  own.unlock();
  return true;
}

bool ThreadPool::SetWatchEvents(uint64_t id, uint32_t events) {
  std::lock_guard<std::mutex> guard(watchLock_);
  auto it = watches_.find(id);
  if (it == watches_.end()) return false;
  WatchEntry& entry = *it->second;
  std::lock_guard<std::mutex> own(entry.lock);
  entry.events = events;
  // An edge watch is never re-armed by its callback: changed at once.
  if (!entry.running || entry.edge) {
    epoll_event ev{};
    ev.events = Armed(entry);
    ev.data.ptr = &entry;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, entry.fd, &ev);
  }
  return true;
}

bool ThreadPool::NotifyWatch(uint64_t id, uint32_t events) {
  {
    std::lock_guard<std::mutex> guard(watchLock_);
    auto it = watches_.find(id);
    if (it == watches_.end() || !it->second->edge) return false;
  }
  return Submit([this, id, events] {
    std::shared_ptr<WatchEntry> entry;
    {
      std::lock_guard<std::mutex> guard(watchLock_);
      auto it = watches_.find(id);
      if (it == watches_.end()) return;  // removed meanwhile
      entry = it->second;
    }
    RunWatch(entry.get(), events);
  });
}

void ThreadPool::Drain() {
  std::unique_lock<std::mutex> guard(lock_);
  idle_.wait(guard, [this] { return queue_.empty() && running_ == 0; });
}

void ThreadPool::Shutdown() {
  // Called from a work item, that item is still running and is not waited for.
  const size_t ownItem = tRunningWorkOf == this ? 1 : 0;
  {
    std::unique_lock<std::mutex> guard(lock_);
    if (threads_.empty()) return;
    // Items already queued still run: their owners count on them.
    idle_.wait(guard, [&] { return queue_.empty() && running_ == ownItem; });
    stopping_ = true;
  }
  const uint64_t wakeAll = threads_.size();
  (void)!write(wake_, &wakeAll, sizeof wakeAll);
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
  for (auto& [id, entry] : watches_) {
    {
      std::lock_guard<std::mutex> own(entry->lock);
      entry->removed = true;
    }
    epoll_ctl(epoll_, EPOLL_CTL_DEL, entry->fd, nullptr);
    // Kept until the pool is destroyed: a thread left listed above may
    // still be inside one of these callbacks.
    Retire(std::move(entry));
  }
  watches_.clear();
}

void ThreadPool::Loop(unsigned index) {
  // A few reports a wake-up: one wait per report would cost as much as a
  // short callback itself. Work items run last, so a long one never holds
  // back the readiness reports taken with it; a watch's callback is short.
  constexpr int kReports = 16;
  for (;;) {
    epoll_event ev[kReports];
    const int n = epoll_wait(epoll_, ev, kReports, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bool wake = false;
    for (int i = 0; i < n; ++i) {
      if (ev[i].data.u64 == kWakeId) wake = true;
      else RunWatch(static_cast<WatchEntry*>(ev[i].data.ptr), ev[i].events);
    }
    // This thread holds no report of a removed watch any more.
    passes_[index].fetch_add(1, std::memory_order_release);
    if (retiredCount_.load(std::memory_order_acquire) != 0) Reclaim();
    if (!wake) continue;
    uint64_t count = 0;
    if (read(wake_, &count, sizeof count) != sizeof count) continue;  // another thread took it
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stopping_ && queue_.empty()) return;
    }
    RunWork();
  }
}

void ThreadPool::RunWork() {
  Work work;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (queue_.empty()) return;
    work = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
  }
  const ThreadPool* outer = std::exchange(tRunningWorkOf, this);
  work();
  tRunningWorkOf = outer;
  work = nullptr;  // the item's captures are released before it counts as done
  std::lock_guard<std::mutex> guard(lock_);
  --running_;
  // One left may be an item that is shutting the pool down and waits for the rest.
  if (queue_.empty() && running_ <= 1) idle_.notify_all();
}

void ThreadPool::RunWatch(WatchEntry* entry, uint32_t events) {
  {
    std::lock_guard<std::mutex> guard(entry->lock);
    if (entry->removed) return;  // removed after the event was reported
    if (entry->edge && entry->running != 0) {
      entry->pending |= events;  // the running call goes round once more
      entry->again = true;
      return;
    }
    ++entry->running;
    entry->runner = std::this_thread::get_id();
  }
  if (entry->edge) {
    RunEdgeWatch(entry, events);
    return;
  }
  entry->callback(events);
  // Re-armed before the watch counts as idle but outside its lock: an
  // Unwatch meanwhile waits for this thread, and its descriptor stays open
  // until then (a re-arm after its removal fails harmlessly). Events
  // changed meanwhile are applied under the lock below.
  uint32_t armed = 0;
  bool removed = false;
  {
    std::lock_guard<std::mutex> guard(entry->lock);
    armed = entry->events;
    removed = entry->removed;
  }
  if (!removed) {
    epoll_event ev{};
    ev.events = armed | EPOLLONESHOT;
    ev.data.ptr = entry;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, entry->fd, &ev);
  }
  std::lock_guard<std::mutex> guard(entry->lock);
  --entry->running;
  if (entry->runner == std::this_thread::get_id()) entry->runner = {};
  // Events changed during the call, and no later call has begun (which
  // re-arms with them itself): applied now.
  if (!entry->removed && entry->running == 0 && entry->events != armed) {
    epoll_event ev{};
    ev.events = entry->events | EPOLLONESHOT;
    ev.data.ptr = entry;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, entry->fd, &ev);
  }
  entry->done.notify_all();
}

void ThreadPool::RunEdgeWatch(WatchEntry* entry, uint32_t events) {
  for (;;) {
    entry->callback(events);
    std::lock_guard<std::mutex> guard(entry->lock);
    if (!entry->again || entry->removed) {
      entry->again = false;
      entry->pending = 0;
      --entry->running;
      entry->runner = {};
      entry->done.notify_all();
      return;
    }
    events = std::exchange(entry->pending, 0);
    entry->again = false;
  }
}

namespace {
// Not a static object: a library's unload hook may shut the pool down after
// the static objects of the process have gone. Freed only by that hook.
struct ProcessPool {
  std::mutex lock;
  std::unique_ptr<ThreadPool> pool;
};
ModuleSingleton<ProcessPool> g_Process;

ProcessPool& Process() { return g_Process.Get(); }
}  // namespace

ThreadPool& ProcessThreadPool() {
  std::lock_guard<std::mutex> guard(Process().lock);
  if (!Process().pool) Process().pool = std::make_unique<ThreadPool>();
  return *Process().pool;
}

void ShutdownProcessThreadPool() {
  std::unique_ptr<ThreadPool> pool;
  {
    std::lock_guard<std::mutex> guard(Process().lock);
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
