#pragma once
// A pool of worker threads, each around an epoll set of its own (its home):
// queued work items and readiness callbacks for file descriptors (the
// sockets of the media streams) run on the same threads, in place of the
// system thread pool and its I/O completion binding. A descriptor is watched
// in one home, and work for it can be queued there, so what one socket's
// reports and timer turns touch stays in one processor's cache; a thread
// that sits idle serves a home whose thread is held up.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/Types.h"

struct epoll_event;

namespace halvo {

class ThreadPool {
 public:
  using Work = std::function<void()>;
  // Called with the epoll event bits that were reported for the descriptor.
  using ReadyCallback = std::function<void(uint32_t events)>;
  // kOneShot: the descriptor is reported while it is ready, and re-armed
  // after each call (one system call per report). kEdge: reported when it
  // becomes ready again (new data, new room, a new error); the callback must
  // take everything the descriptor holds, and is not re-armed. Either way a
  // watch's calls never overlap: a report for an edge watch whose callback
  // is running is merged into one more call after it returns.
  enum class WatchMode { kOneShot, kEdge };

  // 0: one thread for each processor the process may run on, two to four.
  explicit ThreadPool(unsigned threads = 0);
  ~ThreadPool();                              // Shutdown()
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues work for a pool thread; false once the pool is shutting down.
  bool Submit(Work work);
  // Queues work whose lateness shows (a tick's paced sends): it runs ahead
  // of the work queued by Submit, and a thread busy with readiness reports
  // takes it between two reports instead of after all it was handed. Not
  // for ever: once the oldest other item has waited kUrgentLeadMs, the two
  // queues run oldest first, so a processor with more work than it can do
  // falls behind on all of it alike instead of starving the other work.
  bool SubmitUrgent(Work work);
  // Half the media's usual 20 ms packet time: a periodic record, queued
  // again only once it has run, keeps its rate while it waits less than its
  // period (a receiving stream held back longer must move several packets
  // in one turn, and hands its audio on that much later).
  static constexpr uint64_t kUrgentLeadMs = 10;
  // Queues work in a home (HomeOf a descriptor), for the thread that takes
  // that descriptor's reports; as Submit or SubmitUrgent while the pool has
  // one thread or watches nothing, or for a home out of range. An urgent
  // item for a home whose thread is busy goes to whichever thread waits
  // instead, if one does: its lateness shows.
  bool SubmitTo(int home, Work work, bool urgent);
  // The home whose thread a descriptor's reports go to (0 up to
  // ThreadCount()), -1 for no descriptor.
  int HomeOf(int fd) const;
  // Work queued in a home on this thread while one is open wakes that
  // home's thread as the scope closes, one system call a home however many
  // items it got (a timer tick hands several to each): the items wait for
  // the wake-up only as long as the submitting loop runs. Work for any
  // thread wakes one at once, as ever.
  class WakeLater {
   public:
    explicit WakeLater(ThreadPool& pool);
    ~WakeLater();
    WakeLater(const WakeLater&) = delete;
    WakeLater& operator=(const WakeLater&) = delete;

   private:
    friend class ThreadPool;
    ThreadPool& pool_;
    WakeLater* outer_;
    std::vector<uint64_t> owed_;  // counts owed to each home's queue
  };
  // From a long work item on a pool thread: runs the urgent items that
  // became due meanwhile (a tick's sends behind a batch of receive turns),
  // as a thread does between two reports; nothing elsewhere or when
  // already inside an urgent item.
  static void RunUrgentNow();
  // A home whose thread has not come back to its wait for this long is
  // served by another thread (its reports and the work queued there).
  static constexpr uint64_t kHeldMs = 2;
  // A home's urgent item that has waited this long is taken by any thread
  // between two reports, not only by its home's.
  static constexpr uint64_t kUrgentWaitUs = 250;

  // Runs callback on a pool thread whenever fd reports one of events
  // (EPOLLIN, EPOLLOUT, ...). A descriptor is handled by one thread at a time.
  // Returns a watch id (never 0), or 0 when the descriptor cannot be added.
  // hint, when given, is where what the callback reads first begins: its
  // first two cache lines are asked for with the other reports of a wait
  // (never read; it may be gone by then).
  uint64_t Watch(int fd, uint32_t events, ReadyCallback callback, WatchMode mode = WatchMode::kOneShot,
                 const void* hint = nullptr);
  // Stops a watch. When its callback runs on another thread, waits for it to
  // return, so nothing the callback uses is freed under it; called from the
  // callback itself, it does not wait.
  bool Unwatch(uint64_t id);
  // Changes the events a watch waits for. Applied at once when its callback
  // is not running, else when the callback returns; false for an unknown id.
  // An edge watch is changed at once; the descriptor's readiness is looked
  // at again, so setting the same events reports it anew if it is ready.
  // An edge watch set to no events at all leaves the epoll set until events
  // are set again (then readiness that came meanwhile is reported): while
  // out, the descriptor's own wake-ups (a socket's room freed after each
  // datagram it sent) cost the system no call into the set.
  bool SetWatchEvents(uint64_t id, uint32_t events);
  // Runs an edge watch's callback with events on a pool thread as if the
  // descriptor had been reported (for data its owner holds outside the
  // descriptor); false for an unknown or one-shot watch.
  bool NotifyWatch(uint64_t id, uint32_t events);

  // Waits until no work is queued or running (watches are not counted).
  void Drain();
  // Runs what is queued, then stops and joins the threads. Idempotent.
  // Called on one of the pool's own threads (from a work item or a callback),
  // it stops the pool and joins the other threads; that thread is joined by
  // the owner's next Shutdown or the destructor, never detached.
  void Shutdown();

  unsigned ThreadCount() const { return static_cast<unsigned>(threads_.size()); }
  // True on one of this pool's threads.
  bool OnPoolThread() const;
  // The calling thread's place among this pool's threads (0 up to
  // ThreadCount()), -1 on any other thread: a place is one live thread's
  // at a time, so what is kept by place needs no lock between them.
  int ThreadIndex() const;

 private:
  // A watch's slot. Its epoll registration carries the slot's index and the
  // generation of the watch in it, so a readiness report reaches it without
  // the watch table or its lock. Slots are never freed while the pool lives
  // and are reused only once no call runs in them; a report taken before its
  // watch was removed finds it removed, or another generation, and is dropped.
  struct WatchEntry {
    std::mutex lock;  // the fields below
    int epoll = -1;  // the set of the watch's home
    std::condition_variable done;  // a call ended (Unwatch waits on it)
    unsigned waiters = 0;  // threads waiting on done: a call's end tells only them
    uint32_t generation = 0;  // of the watch in the slot (never 0 once used)
    int fd = -1;
    bool edge = false;
    bool outOfSet = false;  // an edge watch with no events, taken out of the epoll set
    ReadyCallback callback;
    std::atomic<const void*> hint{nullptr};  // read without the lock by the look-ahead
    uint32_t events = 0;
    std::thread::id runner;  // the thread that last began the callback
    // Threads inside RunWatch for this watch: the callback is re-armed just
    // before its thread leaves, so a second thread may begin the next call
    // while the first is on its way out (the calls themselves never overlap).
    unsigned running = 0;
    bool removed = false;
    bool freed = false;  // back in the free list (or on its way there)
    // Reports for an edge watch while its callback runs: one more call.
    bool again = false;
    uint32_t pending = 0;
  };
  static constexpr uint32_t kSlotsPerChunk = 256;
  static constexpr uint32_t kMaxChunks = 4096;  // a million watches
  struct SlotChunk {
    WatchEntry slots[kSlotsPerChunk];
  };

  struct Queued {
    uint64_t atNs;  // when submitted, on the process clock
    Work work;
  };
  // Work queued for the pool's threads (the deques under lock_), with the
  // eventfd that counts its items (semaphore mode: one count per item).
  struct Queues {
    int wake = -1;
    int home = -1;  // whose queues these are; -1: any thread's
    std::deque<Queued> queue;
    std::deque<Queued> urgent;
    // Looked at without the lock between reports: whether urgent holds an
    // item and since when, and when the other work's first item was
    // submitted if it came before urgent's first (else 0).
    std::atomic<bool> urgentQueued{false};
    std::atomic<uint64_t> urgentFrontNs{0};
    std::atomic<uint64_t> otherFrontNs{0};
    bool Empty() const { return queue.empty() && urgent.empty(); }
    // Whether both deques hold work and the other work's first item came
    // before the first urgent one (lock_ held).
    bool OtherWorkFirst() const {
      return !urgent.empty() && !queue.empty() && queue.front().atNs < urgent.front().atNs;
    }
  };
  // A thread's epoll set and the work queued for it.
  struct alignas(64) Home {
    int epoll = -1;
    Queues queues;
    // When (real monotonic time) the home's thread left its wait; 0 while
    // it waits.
    std::atomic<uint64_t> busySinceNs{0};
  };

  void Loop(int index);
  // Runs the reports a wait of home's set returned; false when the pool
  // has stopped and this thread is to leave.
  bool ServeReports(Home& home, const epoll_event* ev, int n);
  // Runs the items counted on queues' descriptor, as many as a wait's
  // reports; false when the pool has stopped and this thread is to leave.
  bool RunCountedWork(Queues& queues);
  // Serves the other homes whose thread has been away from its wait for
  // kHeldMs as of now (real monotonic time); false when the pool has stopped.
  bool ServeHeldHomes(int self, uint64_t now);
  // Runs one queued item of queues, urgent ones first; false when none was
  // queued (or, urgentOnly, when the next is not an urgent one: the other
  // work keeps its place behind the reports ready before it, so a receiving
  // stream's tick does not overtake the reading of its packet).
  bool RunWork(Queues& queues, bool urgentOnly = false);
  // Between two readiness reports: runs the urgent items queued meanwhile
  // for home and for any thread, and those of other homes that have waited
  // kUrgentWaitUs, each for a count of its queues' descriptor.
  void RunUrgentWork(Home& home);
  void RunUrgentFrom(Queues& queues);
  // Publishes the queues' state for RunUrgentWork (lock_ held).
  static void NoteUrgentFront(Queues& queues);
  bool Enqueue(Queues& queues, Work work, bool urgent);
  // Counts one item for queues' threads: now, or as the thread's open
  // WakeLater closes.
  void Wake(Queues& queues);
  bool QueueEmpty() const;  // every queue (lock_ held)
  // Wakes every thread once through its home's descriptor: the pool stops,
  // or its threads are to look at the other homes from now on.
  void WakeEveryHome(uint64_t count);
  // Whether work submitted at atNs has waited its lead over urgent work.
  static bool LeadPassed(uint64_t atNs);
  void RunWatch(uint64_t key, uint32_t events);
  // Asks the cache for the watch entry in slot index; then, once its line
  // is there, for what the watch's hint names.
  void PrefetchWatch(uint32_t index) const;
  void PrefetchHint(uint32_t index) const;
  void RunEdgeWatch(uint32_t index, WatchEntry& entry, uint32_t events);
  static uint32_t Armed(const WatchEntry& entry);
  // Puts an edge watch's descriptor in or out of the epoll set as its events
  // say (the entry's lock held); false when the system refused.
  bool PlaceEdgeWatch(uint64_t key, WatchEntry& entry);
  WatchEntry& Slot(uint32_t index) const;
  static uint64_t Key(uint32_t index, uint32_t generation) { return (uint64_t{generation} << 32) | index; }
  // Ends a call: the slot goes back to the free list when its watch was
  // removed and this was the last call (the entry's lock held by guard).
  void EndCall(uint32_t index, WatchEntry& entry, std::unique_lock<std::mutex>& guard);
  // Marks a removed slot's watch done (its lock held): the callback is
  // handed to the caller to drop outside the lock; true when the slot is to
  // go back to the free list.
  static bool ReleaseSlot(WatchEntry& entry, ReadyCallback* callback);
  void FreeSlot(uint32_t index);

  // One per thread; the work that any thread may take is counted on
  // shared_'s descriptor, which is in every home's set (each wake-up goes
  // to one waiting thread).
  std::vector<std::unique_ptr<Home>> homes_;
  Queues shared_;
  std::atomic<size_t> watchCount_{0};
  mutable std::mutex lock_;  // the work queues and the pool's state
  // The watch table and the slots: taken to add, change or remove a watch,
  // never for a readiness report. Taken after lock_ when both are needed,
  // never before it; a slot's own lock is taken after it.
  mutable std::mutex watchLock_;
  std::condition_variable idle_;
  size_t running_ = 0;
  bool stopping_ = false;
  uint64_t nextWatch_ = 1;
  std::unordered_map<uint64_t, uint32_t> watches_;  // watch id -> slot
  std::unique_ptr<std::atomic<SlotChunk*>[]> chunks_;
  uint32_t slotsUsed_ = 0;
  std::vector<uint32_t> freeSlots_;
  std::vector<std::thread> threads_;
};

// The process's pool, started on first use. ShutdownProcessThreadPool joins
// its threads (the media library's unload does so); a later use starts a new one.
ThreadPool& ProcessThreadPool();
void ShutdownProcessThreadPool();
// Shuts the pool down and frees what keeps it: the unload of a library that
// holds its own copy of this code, as its last use.
void ReleaseProcessThreadPool();

}  // namespace halvo

// The Windows work-item call on the process pool. Both flags run the item on
// an ordinary pool thread: the pool's threads never end while the process
// uses it, which is what the I/O-thread flag asks for.
inline constexpr ULONG WT_EXECUTEDEFAULT = 0x00000000;
inline constexpr ULONG WT_EXECUTEINIOTHREAD = 0x00000001;
using LPTHREAD_START_ROUTINE_POOL = DWORD (*)(void* context);
BOOL QueueUserWorkItem(LPTHREAD_START_ROUTINE_POOL function, void* context, ULONG flags);
