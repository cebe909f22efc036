#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/threadpool/ThreadPool.h"
#include "platform/timers/TestClock.h"

using namespace halvo;

TEST(ThreadPool, RunsEveryItemFromManySubmitters) {
  ThreadPool pool(3);
  std::atomic<int> sum{0};
  std::vector<std::thread> submitters;
  for (int t = 0; t < 4; ++t)
    submitters.emplace_back([&] {
      for (int i = 1; i <= 500; ++i) ASSERT_TRUE(pool.Submit([&sum, i] { sum += i; }));
    });
  for (auto& t : submitters) t.join();
  pool.Drain();
  EXPECT_EQ(sum.load(), 4 * 500 * 501 / 2);
}

TEST(ThreadPool, ItemsRunOnPoolThreadsNotTheCaller) {
  ThreadPool pool(2);
  std::promise<bool> onPool;
  pool.Submit([&] { onPool.set_value(pool.OnPoolThread()); });
  EXPECT_TRUE(onPool.get_future().get());
  EXPECT_FALSE(pool.OnPoolThread());
  EXPECT_EQ(pool.ThreadCount(), 2u);
}

// Each thread of a pool has a place of its own among them, which another
// pool's threads and other threads do not have there.
TEST(ThreadPool, EachPoolThreadHasAPlaceOfItsOwn) {
  ThreadPool pool(3), other(2);
  EXPECT_EQ(pool.ThreadIndex(), -1);
  // Every thread of the pool held in an item at once, so each reports once.
  std::mutex lock;
  std::condition_variable all;
  int arrived = 0;
  std::set<int> places;
  std::vector<std::future<void>> done;
  for (unsigned i = 0; i < pool.ThreadCount(); ++i) {
    auto task = std::make_shared<std::packaged_task<void()>>([&] {
      std::unique_lock<std::mutex> guard(lock);
      places.insert(pool.ThreadIndex());
      ++arrived;
      all.notify_all();
      all.wait(guard, [&] { return arrived == static_cast<int>(pool.ThreadCount()); });
    });
    done.push_back(task->get_future());
    pool.Submit([task] { (*task)(); });
  }
  for (auto& d : done) d.get();
  EXPECT_EQ(places, (std::set<int>{0, 1, 2}));
  std::promise<int> elsewhere;
  other.Submit([&] { elsewhere.set_value(pool.ThreadIndex()); });
  EXPECT_EQ(elsewhere.get_future().get(), -1);
}

// The default size follows the processors the creating thread may run on
// (as under taskset), not the machine's count: 1 -> 2, 2 -> 2, 3 -> 3, 5 -> 4.
TEST(ThreadPool, DefaultSizeFollowsTheProcessorsTheProcessMayUse) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  const struct {
    int processors;
    unsigned threads;
  } cases[] = {{1, 2}, {2, 2}, {3, 3}, {5, 4}};
  int tried = 0;
  for (const auto& c : cases) {
    if (c.processors > static_cast<int>(cpus.size())) continue;
    ++tried;
    unsigned threads = 0;
    // Affinity is per thread: set on a thread of its own, which makes the pool.
    std::thread maker([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (int i = 0; i < c.processors; ++i) CPU_SET(cpus[static_cast<size_t>(i)], &some);
      ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
      ThreadPool pool;
      threads = pool.ThreadCount();
    });
    maker.join();
    EXPECT_EQ(threads, c.threads) << c.processors << " processors";
  }
  EXPECT_GT(tried, 0);
}

TEST(ThreadPool, ShutdownRunsQueuedItemsThenRefusesNewOnes) {
  ThreadPool pool(1);
  std::atomic<int> ran{0};
  std::promise<void> release;
  auto gate = release.get_future().share();
  pool.Submit([gate] { gate.wait(); });
  for (int i = 0; i < 10; ++i) pool.Submit([&] { ++ran; });
  std::thread closer([&] { pool.Shutdown(); });
  release.set_value();
  closer.join();
  EXPECT_EQ(ran.load(), 10);
  EXPECT_FALSE(pool.Submit([] {}));
  pool.Shutdown();  // a second shutdown is harmless
}

TEST(ThreadPool, WatchReportsReadinessAndRearms) {
  ThreadPool pool(2);
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::atomic<int> calls{0};
  std::promise<void> twice;
  const uint64_t id = pool.Watch(fd, EPOLLIN, [&](uint32_t events) {
    EXPECT_TRUE(events & EPOLLIN);
    uint64_t v;
    ASSERT_EQ(read(fd, &v, sizeof v), static_cast<ssize_t>(sizeof v));
    if (++calls == 2) twice.set_value();
  });
  ASSERT_NE(id, 0u);
  uint64_t one = 1;
  ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  while (calls.load() < 1) std::this_thread::yield();
  ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  twice.get_future().wait();
  EXPECT_TRUE(pool.Unwatch(id));
  EXPECT_FALSE(pool.Unwatch(id));
  close(fd);
}

TEST(ThreadPool, UnwatchWaitsForRunningCallback) {
  ThreadPool pool(2);
  const int fd = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);  // readable at once
  std::promise<void> entered;
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<bool> finished{false};
  const uint64_t id = pool.Watch(fd, EPOLLIN, [&, gate](uint32_t) {
    uint64_t v;
    ASSERT_EQ(read(fd, &v, sizeof v), static_cast<ssize_t>(sizeof v));  // readable once only
    entered.set_value();
    gate.wait();
    finished = true;
  });
  entered.get_future().wait();
  std::atomic<bool> unwatched{false};
  std::thread remover([&] {
    pool.Unwatch(id);
    unwatched = true;
    EXPECT_TRUE(finished.load());  // never returns while the callback runs
  });
  release.set_value();
  remover.join();
  EXPECT_TRUE(unwatched.load());
  close(fd);
}

TEST(ThreadPool, UnwatchFromItsOwnCallbackDoesNotWait) {
  ThreadPool pool(1);
  const int fd = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
  std::promise<bool> result;
  uint64_t id = 0;
  std::promise<uint64_t> idReady;
  auto idFuture = idReady.get_future().share();
  id = pool.Watch(fd, EPOLLIN, [&, idFuture](uint32_t) {
    uint64_t v;
    ASSERT_EQ(read(fd, &v, sizeof v), static_cast<ssize_t>(sizeof v));
    result.set_value(pool.Unwatch(idFuture.get()));
  });
  idReady.set_value(id);
  EXPECT_TRUE(result.get_future().get());
  close(fd);
}

TEST(ThreadPool, BadArgumentsAreRefused) {
  ThreadPool pool(1);
  EXPECT_FALSE(pool.Submit(nullptr));
  EXPECT_EQ(pool.Watch(-1, EPOLLIN, [](uint32_t) {}), 0u);
  EXPECT_EQ(pool.Watch(0, EPOLLIN, nullptr), 0u);
  EXPECT_FALSE(pool.Unwatch(12345));
}

namespace {
std::atomic<int> gWorkItems{0};
DWORD CountItem(void* context) {
  gWorkItems += *static_cast<int*>(context);
  return 0;
}
}  // namespace

TEST(ThreadPool, QueueUserWorkItemUsesTheProcessPool) {
  static int three = 3;
  gWorkItems = 0;  // counted from here, however often the test runs
  EXPECT_TRUE(QueueUserWorkItem(CountItem, &three, WT_EXECUTEINIOTHREAD));
  EXPECT_TRUE(QueueUserWorkItem(CountItem, &three, WT_EXECUTEDEFAULT));
  EXPECT_FALSE(QueueUserWorkItem(nullptr, nullptr, 0));
  ProcessThreadPool().Drain();
  EXPECT_EQ(gWorkItems.load(), 6);
  ShutdownProcessThreadPool();
  EXPECT_TRUE(QueueUserWorkItem(CountItem, &three, 0));  // a new pool starts on demand
  ShutdownProcessThreadPool();
  EXPECT_EQ(gWorkItems.load(), 9);
}

TEST(ThreadPool, ShutdownFromAWorkItemRunsTheOthersFirstAndTheOwnerJoinsItsThread) {
  auto pool = std::make_unique<ThreadPool>(2);
  std::promise<void> release, shuttingDown;
  auto gate = release.get_future().share();
  std::atomic<bool> slowDone{false};
  std::promise<bool> closed;
  pool->Submit([gate, &slowDone] {
    gate.wait();
    slowDone = true;
  });
  pool->Submit([&] {
    shuttingDown.set_value();
    pool->Shutdown();  // waits for the other item, not for itself
    closed.set_value(slowDone.load());
  });
  shuttingDown.get_future().wait();
  release.set_value();
  EXPECT_TRUE(closed.get_future().get()) << "the other item ran before the shutdown returned";
  EXPECT_FALSE(pool->Submit([] {}));
  EXPECT_EQ(pool->ThreadCount(), 1u) << "the item's own thread is left to the owner, not detached";
  pool->Shutdown();
  EXPECT_EQ(pool->ThreadCount(), 0u);
}

TEST(ThreadPool, ShutdownFromAWatchCallbackLeavesItsThreadToTheOwner) {
  ThreadPool pool(2);
  const int fd = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
  std::promise<void> closed;
  ASSERT_NE(pool.Watch(fd, EPOLLIN,
                       [&](uint32_t) {
                         pool.Shutdown();
                         closed.set_value();
                       }),
            0u);
  closed.get_future().wait();
  EXPECT_FALSE(pool.Submit([] {}));
  EXPECT_EQ(pool.ThreadCount(), 1u);
  pool.Shutdown();  // joins the callback's thread
  EXPECT_EQ(pool.ThreadCount(), 0u);
  close(fd);
}

TEST(ThreadPool, SetWatchEventsChangesWhatAWatchWaitsFor) {
  ThreadPool pool(2);
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::atomic<int> calls{0};
  // Watching for nothing but errors: a readable descriptor is not reported.
  const uint64_t id = pool.Watch(fd, EPOLLERR, [&](uint32_t events) {
    if ((events & EPOLLIN) == 0) return;
    uint64_t v;
    if (read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) ++calls;
  });
  ASSERT_NE(id, 0u);
  uint64_t one = 1;
  ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  pool.Submit([] {});
  pool.Drain();
  EXPECT_EQ(calls.load(), 0);
  ASSERT_TRUE(pool.SetWatchEvents(id, EPOLLIN));  // now the waiting count is reported
  while (calls.load() < 1) std::this_thread::yield();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(pool.SetWatchEvents(id + 1000, EPOLLIN));
  EXPECT_TRUE(pool.Unwatch(id));
  close(fd);
}

// Whether an epoll set of this process holds fd (its fdinfo lists each
// descriptor in the set as "tfd: N").
bool InAnEpollSet(int fd) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(fds)) {
    char link[64] = {};
    const std::string path = std::string("/proc/self/fd/") + e->d_name;
    if (readlink(path.c_str(), link, sizeof link - 1) <= 0 || std::string(link) != "anon_inode:[eventpoll]") continue;
    std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
    for (std::string line; std::getline(info, line);) {
      int listed = -1;
      if (std::sscanf(line.c_str(), "tfd: %d", &listed) == 1 && listed == fd) found = true;
    }
  }
  closedir(fds);
  return found;
}

// An edge watch with no events is out of the epoll set: nothing reports on
// it, from the start or after its events were taken away, and readiness that
// came meanwhile is reported once events are set again.
TEST(ThreadPool, AnEdgeWatchWithNoEventsIsReportedNothingUntilEventsAreSetAgain) {
  ThreadPool pool(2);
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::atomic<uint64_t> taken{0};
  std::atomic<int> calls{0};
  const uint64_t id = pool.Watch(
      fd, 0,
      [&](uint32_t) {
        uint64_t v = 0;
        while (read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) taken += v;
        ++calls;
      },
      ThreadPool::WatchMode::kEdge);
  ASSERT_NE(id, 0u);
  const uint64_t one = 1;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    // A report would be taken by a pool thread; the items below run after any such.
    for (int i = 0; i < 4; ++i) pool.Submit([] {});
    pool.Drain();
    EXPECT_EQ(taken.load(), static_cast<uint64_t>(round)) << "reported while watched for nothing";
    EXPECT_FALSE(InAnEpollSet(fd));
    ASSERT_TRUE(pool.SetWatchEvents(id, EPOLLIN));
    EXPECT_TRUE(InAnEpollSet(fd));
    while (taken.load() < static_cast<uint64_t>(round + 1)) std::this_thread::yield();
    ASSERT_TRUE(pool.SetWatchEvents(id, 0));
    ASSERT_TRUE(pool.SetWatchEvents(id, 0)) << "out of the set already: still known";
  }
  EXPECT_TRUE(pool.Unwatch(id));
  EXPECT_EQ(taken.load(), 3u);
  close(fd);
}

TEST(ThreadPool, EdgeWatchReportsDuringItsCallbackBecomeOneMoreCallNeverAnOverlap) {
  ThreadPool pool(3);
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::atomic<int> inside{0}, overlaps{0}, calls{0};
  std::atomic<uint64_t> taken{0};
  std::promise<void> entered, release;
  auto gate = release.get_future().share();
  const uint64_t id = pool.Watch(
      fd, EPOLLIN,
      [&, gate](uint32_t) {
        if (inside.fetch_add(1) != 0) ++overlaps;
        // An edge watch takes everything the descriptor holds.
        uint64_t v = 0;
        while (read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) taken += v;
        if (calls.fetch_add(1) == 0) {
          entered.set_value();
          gate.wait();
        }
        inside.fetch_sub(1);
      },
      ThreadPool::WatchMode::kEdge);
  ASSERT_NE(id, 0u);
  uint64_t one = 1;
  ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  entered.get_future().wait();
  // New edges while the first call is held: other threads take the reports.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  release.set_value();
  while (taken.load() < 6) std::this_thread::yield();
  EXPECT_TRUE(pool.Unwatch(id));
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GE(calls.load(), 2);
  EXPECT_EQ(taken.load(), 6u);
  close(fd);
}

TEST(ThreadPool, NotifyWatchRunsAnEdgeCallbackAndRefusesOthers) {
  ThreadPool pool(2);
  const int a = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), b = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::promise<uint32_t> told;
  const uint64_t edge = pool.Watch(a, EPOLLIN, [&](uint32_t events) { told.set_value(events); },
                                   ThreadPool::WatchMode::kEdge);
  const uint64_t oneShot = pool.Watch(b, EPOLLIN, [](uint32_t) {});
  ASSERT_NE(edge, 0u);
  ASSERT_NE(oneShot, 0u);
  EXPECT_TRUE(pool.NotifyWatch(edge, EPOLLOUT));
  EXPECT_EQ(told.get_future().get(), static_cast<uint32_t>(EPOLLOUT));  // nothing was readable
  EXPECT_FALSE(pool.NotifyWatch(oneShot, 0));
  EXPECT_FALSE(pool.NotifyWatch(edge + oneShot + 100, 0));
  EXPECT_TRUE(pool.Unwatch(edge));
  EXPECT_TRUE(pool.Unwatch(oneShot));
  close(a);
  close(b);
}

TEST(ThreadPool, UnwatchReleasesWhatTheCallbackHoldsAtOnce) {
  ThreadPool pool(2);
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  auto token = std::make_shared<int>(7);
  const uint64_t id = pool.Watch(fd, EPOLLIN, [token](uint32_t) {});
  ASSERT_NE(id, 0u);
  EXPECT_EQ(token.use_count(), 2);
  ASSERT_TRUE(pool.Unwatch(id));
  EXPECT_EQ(token.use_count(), 1);
  close(fd);
}

// Watches removed and added again while their descriptors keep reporting on
// every pool thread: a report taken just before a removal is dropped, never
// run after Unwatch has returned, and never touches a freed watch (the
// sanitizer builds check the last).
TEST(ThreadPool, WatchesRemovedWhileReportingNeverRunAfterUnwatchReturns) {
  ThreadPool pool(3);
  constexpr int kFds = 16;
  struct Slot {
    int fd = -1;
    std::atomic<uint64_t> id{0};
    std::atomic<bool> gone{false};
  };
  Slot slots[kFds];
  std::atomic<int> lateCalls{0}, calls{0};
  auto watch = [&](int i) {
    Slot& s = slots[i];
    s.gone = false;
    const auto mode = i % 2 == 0 ? ThreadPool::WatchMode::kEdge : ThreadPool::WatchMode::kOneShot;
    s.id = pool.Watch(
        s.fd, EPOLLIN,
        [&s, &lateCalls, &calls](uint32_t) {
          if (s.gone.load()) ++lateCalls;
          ++calls;
        },
        mode);
    ASSERT_NE(s.id.load(), 0u);
  };
  for (int i = 0; i < kFds; ++i) {
    slots[i].fd = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);  // stays readable: reported again and again
    ASSERT_GE(slots[i].fd, 0);
    watch(i);
  }
  std::atomic<bool> stop{false};
  std::thread poker([&] {
    const uint64_t one = 1;
    while (!stop)
      for (int i = 0; i < kFds; ++i) (void)!write(slots[i].fd, &one, sizeof one);  // new edges
  });
  // At least 400 rounds, and on until reports have run during them (a
  // starved machine may not have run a pool thread in the first 400).
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (int round = 0; round < 400 || (calls.load() == 0 && std::chrono::steady_clock::now() < limit); ++round) {
    const int i = round % kFds;
    ASSERT_TRUE(pool.Unwatch(slots[i].id));
    slots[i].gone = true;
    watch(i);
  }
  stop = true;
  poker.join();
  for (int i = 0; i < kFds; ++i) pool.Unwatch(slots[i].id);
  EXPECT_EQ(lateCalls.load(), 0);
  EXPECT_GT(calls.load(), 0);
  for (int i = 0; i < kFds; ++i) close(slots[i].fd);
}

// A report still queued for a removed watch reaches neither it nor a new
// watch that took its place in the pool.
TEST(ThreadPool, AReportOfARemovedWatchNeverReachesTheWatchAddedAfterIt) {
  ThreadPool pool(1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  ASSERT_TRUE(pool.Submit([gate] { gate.wait(); }));  // holds the only thread
  const int oldFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  const int newFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);  // never readable
  std::atomic<int> oldCalls{0}, newCalls{0};
  const uint64_t oldId = pool.Watch(oldFd, EPOLLIN, [&](uint32_t) { ++oldCalls; }, ThreadPool::WatchMode::kEdge);
  ASSERT_NE(oldId, 0u);
  ASSERT_TRUE(pool.NotifyWatch(oldId, EPOLLIN));  // queued behind the gate
  ASSERT_TRUE(pool.Unwatch(oldId));
  const uint64_t newId = pool.Watch(newFd, EPOLLIN, [&](uint32_t) { ++newCalls; }, ThreadPool::WatchMode::kEdge);
  ASSERT_NE(newId, 0u);
  release.set_value();
  pool.Drain();
  EXPECT_EQ(oldCalls.load(), 0);
  EXPECT_EQ(newCalls.load(), 0);
  ASSERT_TRUE(pool.NotifyWatch(newId, EPOLLIN));  // the new watch itself is reached
  pool.Drain();
  EXPECT_EQ(newCalls.load(), 1);
  pool.Unwatch(newId);
  close(oldFd);
  close(newFd);
}

namespace {
// Each step here (a report of a new descriptor, or a work item) is started
// only once the one before it runs, and holds its thread until every step
// runs, so the pool must bring every thread in: work posted while the other
// threads are busy, and a report that comes while they are held in
// callbacks, still reach a free thread. A lost wake-up shows as a step that
// never starts.
enum class Step { kReport, kWork };

bool EveryStepRunsAtOnce(unsigned threads, const std::vector<Step>& steps) {
  ThreadPool pool(threads);
  std::mutex lock;
  std::condition_variable changed;
  size_t started = 0;
  bool giveUp = false;
  auto hold = [&] {
    std::unique_lock<std::mutex> guard(lock);
    ++started;
    changed.notify_all();
    changed.wait(guard, [&] { return started == steps.size() || giveUp; });
  };
  std::vector<int> fds;
  std::vector<uint64_t> watches;
  bool all = true;
  for (size_t i = 0; i < steps.size() && all; ++i) {
    if (steps[i] == Step::kWork) {
      EXPECT_TRUE(pool.Submit(hold));
    } else {
      const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
      EXPECT_GE(fd, 0);
      fds.push_back(fd);
      watches.push_back(pool.Watch(fd, EPOLLIN, [&hold, fd](uint32_t) {
        uint64_t v = 0;
        if (read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) hold();  // once: the watch is re-armed
      }));
      const uint64_t one = 1;
      EXPECT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
    std::unique_lock<std::mutex> guard(lock);
    all = changed.wait_for(guard, std::chrono::seconds(20), [&] { return started == i + 1; });
    if (!all) {
      giveUp = true;  // released, so the pool can be shut down
      changed.notify_all();
    }
  }
  for (uint64_t id : watches) pool.Unwatch(id);
  pool.Shutdown();
  for (int fd : fds) close(fd);
  return all;
}
}  // namespace

TEST(ThreadPool, WorkAndReportsStillRunWhileEveryOtherThreadIsHeld) {
  using S = Step;
  const struct {
    unsigned threads;
    std::vector<Step> steps;
  } cases[] = {
      {2, {S::kReport, S::kReport}},  // a report while the other thread is held in a callback
      {2, {S::kReport, S::kWork}},    // work posted while a thread is held in a callback
      {2, {S::kWork, S::kWork}},      // two items: the second must not wait for the first
      {2, {S::kWork, S::kReport}},    // a report while a thread is held in a work item
      {4, {S::kReport, S::kReport, S::kReport, S::kReport}},  // every thread held in turn
      {4, {S::kWork, S::kReport, S::kWork, S::kReport}},
      {3, {S::kReport, S::kWork, S::kWork}},
  };
  for (const auto& c : cases) {
    std::string shape;
    for (Step s : c.steps) shape += s == S::kWork ? 'w' : 'r';
    EXPECT_TRUE(EveryStepRunsAtOnce(c.threads, c.steps)) << c.threads << " threads, steps " << shape;
  }
}

// Many items posted at once from outside, with reports among them: nothing
// is lost and Drain sees the end.
TEST(ThreadPool, ItemsAndReportsPostedTogetherAllRun) {
  std::atomic<uint64_t> taken{0};
  std::atomic<int> items{0};
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  // An edge watch takes everything the descriptor holds.
  auto takeAll = [&](uint32_t) {
    for (uint64_t v = 0; read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v);) taken += v;
  };
  ThreadPool pool(3);
  const uint64_t id = pool.Watch(fd, EPOLLIN, takeAll, ThreadPool::WatchMode::kEdge);
  ASSERT_NE(id, 0u);
  constexpr int kRounds = 2000;
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(pool.Submit([&] { ++items; }));
    const uint64_t one = 1;
    ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  }
  pool.Drain();
  EXPECT_EQ(items.load(), kRounds);
  while (taken.load() < static_cast<uint64_t>(kRounds)) std::this_thread::yield();
  EXPECT_TRUE(pool.Unwatch(id));
  close(fd);
}

// Items queued while many descriptors are ready run together, not one for
// each turn of the ready descriptors' reports (which would hold a tick's
// sends back for a turn of every ready socket apiece).
TEST(ThreadPool, QueuedItemsDoNotEachWaitATurnOfTheReadyDescriptors) {
  ThreadPool pool(1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  ASSERT_TRUE(pool.Submit([gate] { gate.wait(); }));  // holds the only thread while the rest is set up
  constexpr int kItems = 10;
  std::atomic<uint64_t> reports{0}, reportsBeforeLastItem{0};
  std::atomic<int> items{0};
  for (int i = 0; i < kItems; ++i)
    ASSERT_TRUE(pool.Submit([&] {
      if (++items == kItems) reportsBeforeLastItem = reports.load();
    }));
  // Always ready: each is reported again after every call, once a turn.
  constexpr int kReady = 200;
  std::vector<int> fds;
  std::vector<uint64_t> watches;
  for (int i = 0; i < kReady; ++i) {
    fds.push_back(eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC));
    ASSERT_GE(fds.back(), 0);
    watches.push_back(pool.Watch(fds.back(), EPOLLIN, [&](uint32_t) { ++reports; }));
    ASSERT_NE(watches.back(), 0u);
  }
  release.set_value();
  pool.Drain();
  EXPECT_EQ(items.load(), kItems);
  EXPECT_LT(reportsBeforeLastItem.load(), static_cast<uint64_t>(kReady)) << "the items waited a turn or more each";
  for (uint64_t id : watches) pool.Unwatch(id);
  for (int fd : fds) close(fd);
}

// Urgent items run ahead of the items queued before them, until those have
// waited the lead: then the older runs first.
TEST(ThreadPool, UrgentItemsGoAheadOfOtherWorkUntilItHasWaitedTheLead) {
  constexpr uint64_t kLead = ThreadPool::kUrgentLeadMs;
  const struct {
    const char* what;
    bool urgentSubmittedFirst;
    uint64_t betweenMs;  // between the two submissions
    uint64_t afterMs;    // from the second submission to the thread's release
    char expectedFirst;  // 'u' urgent, 'n' the other
  } cases[] = {
      {"other work just queued", false, 0, 0, 'u'},
      {"other work queued just under the lead ago", false, kLead - 1, 0, 'u'},
      {"other work queued the lead ago", false, kLead, 0, 'n'},
      {"both waited the lead", false, 1, kLead, 'n'},
      {"both waited just under the lead", false, 0, kLead - 1, 'u'},
      {"urgent item queued first", true, 0, 0, 'u'},
      {"urgent item queued first and late", true, kLead, 0, 'u'},
  };
  timers::TestClock clock;
  for (const auto& c : cases) {
    ThreadPool pool(1);
    std::promise<void> release, entered;
    auto gate = release.get_future().share();
    // Holds the only thread; the two items are queued only once it does, or
    // a thread slow to wake would find the urgent one ahead of the holder.
    ASSERT_TRUE(pool.Submit([gate, &entered] {
      entered.set_value();
      gate.wait();
    }));
    entered.get_future().wait();
    std::mutex lock;
    std::string order;
    auto note = [&](char what) {
      return [&lock, &order, what] {
        std::lock_guard<std::mutex> guard(lock);
        order += what;
      };
    };
    if (c.urgentSubmittedFirst) ASSERT_TRUE(pool.SubmitUrgent(note('u')));
    else ASSERT_TRUE(pool.Submit(note('n')));
    clock.Advance(c.betweenMs);
    if (c.urgentSubmittedFirst) ASSERT_TRUE(pool.Submit(note('n')));
    else ASSERT_TRUE(pool.SubmitUrgent(note('u')));
    clock.Advance(c.afterMs);
    release.set_value();
    pool.Drain();
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(order.size(), 2u) << c.what;
    EXPECT_EQ(order[0], c.expectedFirst) << c.what << ": ran " << order;
  }
}

// A thread handed a batch of readiness reports takes an urgent item queued
// meanwhile before its next report, not after the batch.
TEST(ThreadPool, AnUrgentItemOnTimeIsTakenBetweenTheReportsOfABusyThread) {
  timers::TestClock clock;  // still: the item stays on time
  ThreadPool pool(1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  ASSERT_TRUE(pool.Submit([gate] { gate.wait(); }));  // holds the thread while the watches are set up
  constexpr int kReady = 200;  // always ready: reported again after every call
  std::atomic<uint64_t> reports{0};
  std::atomic<int64_t> reportsWhenQueued{-1}, reportsWhenRun{-1};
  std::promise<void> ran;
  std::vector<int> fds;
  std::vector<uint64_t> watches;
  for (int i = 0; i < kReady; ++i) {
    fds.push_back(eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC));
    ASSERT_GE(fds.back(), 0);
    watches.push_back(pool.Watch(fds.back(), EPOLLIN, [&](uint32_t) {
      const uint64_t seen = ++reports;
      int64_t none = -1;
      // Queued from the first report, with more of its batch still to run.
      if (!reportsWhenQueued.compare_exchange_strong(none, static_cast<int64_t>(seen))) return;
      pool.SubmitUrgent([&] {
        reportsWhenRun = static_cast<int64_t>(reports.load());
        ran.set_value();
      });
    }));
    ASSERT_NE(watches.back(), 0u);
  }
  release.set_value();
  ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(reportsWhenRun.load(), reportsWhenQueued.load()) << "the urgent item waited for further reports";
  for (uint64_t id : watches) pool.Unwatch(id);
  pool.Shutdown();
  for (int fd : fds) close(fd);
}

// An urgent item is run by an idle thread as any item is, counted by Drain,
// and run before the pool stops; none is taken once it is shutting down.
TEST(ThreadPool, UrgentItemsAreDrainedAndRunBeforeShutdown) {
  ThreadPool pool(2);
  std::atomic<int> runs{0};
  constexpr int kItems = 500;
  for (int i = 0; i < kItems; ++i) {
    ASSERT_TRUE(pool.SubmitUrgent([&] { ++runs; }));
    ASSERT_TRUE(pool.Submit([&] { ++runs; }));
  }
  pool.Drain();
  EXPECT_EQ(runs.load(), 2 * kItems);
  ASSERT_TRUE(pool.SubmitUrgent([&] { ++runs; }));
  pool.Shutdown();
  EXPECT_EQ(runs.load(), 2 * kItems + 1);
  EXPECT_FALSE(pool.SubmitUrgent([&] { ++runs; }));
  EXPECT_FALSE(pool.SubmitUrgent(nullptr));
}
