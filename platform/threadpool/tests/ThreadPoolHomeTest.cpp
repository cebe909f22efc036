// A descriptor's reports and the work queued in its home go to one thread
// while that thread is free, and to another when it is held up.
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "platform/threadpool/ThreadPool.h"

using namespace halvo;

namespace {
constexpr auto kPatience = std::chrono::seconds(20);

// Eventfds until one lands in home; the others are closed.
int EventFdInHome(const ThreadPool& pool, int home) {
  std::vector<int> others;
  int found = -1;
  for (int i = 0; i < 256 && found < 0; ++i) {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) break;
    if (pool.HomeOf(fd) == home) found = fd;
    else others.push_back(fd);
  }
  for (int fd : others) close(fd);
  return found;
}

// Whether done() came true within kPatience.
template <typename Done>
bool Eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

void Signal(int fd) {
  const uint64_t one = 1;
  ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
}

// Holds the thread of a home in a work item until released. The item is
// run by the home's thread unless that thread was itself held up when it was
// queued: on the thread named by on.
struct HeldHome {
  std::promise<void> entered, release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> on{-1};
  bool Hold(ThreadPool& pool, int home) {
    // The gate is the item's own copy: the holder may still be on its way
    // out of the wait when the test's HeldHome is gone.
    return pool.SubmitTo(home, [this, &pool, gate = gate] {
      on = pool.ThreadIndex();
      entered.set_value();
      gate.wait();
    }, false) && entered.get_future().wait_for(kPatience) == std::future_status::ready;
  }
};
}  // namespace

TEST(ThreadPoolHome, DescriptorsAreSpreadOverEveryHome) {
  for (unsigned threads : {1u, 2u, 3u, 4u}) {
    ThreadPool pool(threads);
    std::set<int> homes;
    // A run of descriptor numbers, as sockets opened one after another get.
    for (int fd = 10; fd < 10 + 64; ++fd) {
      const int home = pool.HomeOf(fd);
      ASSERT_GE(home, 0);
      ASSERT_LT(home, static_cast<int>(threads));
      homes.insert(home);
    }
    EXPECT_EQ(homes.size(), threads) << threads << " threads";
    EXPECT_EQ(pool.HomeOf(-1), -1);
  }
}

TEST(ThreadPoolHome, ReportsAndHomeWorkRunOnTheHomeThreadWhileItIsFree) {
  ThreadPool pool(3);
  for (int home = 0; home < 3; ++home) {
    const int fd = EventFdInHome(pool, home);
    ASSERT_GE(fd, 0);
    std::atomic<int> atHome{0}, calls{0};
    const uint64_t id = pool.Watch(fd, EPOLLIN, [&](uint32_t) {
      uint64_t v = 0;
      (void)!read(fd, &v, sizeof v);
      if (pool.ThreadIndex() == home) ++atHome;
      ++calls;
    });
    ASSERT_NE(id, 0u);
    constexpr int kRounds = 40;
    std::atomic<int> itemsAtHome{0};
    for (int i = 0; i < kRounds; ++i) {
      Signal(fd);
      while (calls.load() <= i) std::this_thread::yield();
      std::promise<void> done;
      ASSERT_TRUE(pool.SubmitTo(home, [&] {
        if (pool.ThreadIndex() == home) ++itemsAtHome;
        done.set_value();
      }, false));
      ASSERT_EQ(done.get_future().wait_for(kPatience), std::future_status::ready);
    }
    // Another thread steps in only for a home held kHeldMs: a slow machine
    // may do that now and then, not as a rule.
    EXPECT_GE(atHome.load(), kRounds * 3 / 4) << "home " << home;
    EXPECT_GE(itemsAtHome.load(), kRounds * 3 / 4) << "home " << home;
    EXPECT_TRUE(pool.Unwatch(id));
    close(fd);
  }
}

TEST(ThreadPoolHome, AHeldHomesReportsAndWorkAreServedByAnotherThread) {
  for (unsigned threads : {2u, 4u}) {
    ThreadPool pool(threads);
    const int home = static_cast<int>(threads) - 1;
    const int fd = EventFdInHome(pool, home);
    ASSERT_GE(fd, 0);
    std::promise<int> reportedOn;
    std::atomic<bool> once{false};
    const uint64_t id = pool.Watch(fd, EPOLLIN, [&](uint32_t) {
      if (!once.exchange(true)) reportedOn.set_value(pool.ThreadIndex());
    });
    ASSERT_NE(id, 0u);
    HeldHome held;
    ASSERT_TRUE(held.Hold(pool, home));
    std::promise<int> itemOn;
    ASSERT_TRUE(pool.SubmitTo(home, [&] { itemOn.set_value(pool.ThreadIndex()); }, false));
    Signal(fd);
    auto report = reportedOn.get_future();
    auto item = itemOn.get_future();
    EXPECT_EQ(report.wait_for(kPatience), std::future_status::ready) << threads << " threads: report waited for the home";
    EXPECT_EQ(item.wait_for(kPatience), std::future_status::ready) << threads << " threads: work waited for the home";
    held.release.set_value();
    if (report.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      EXPECT_NE(report.get(), held.on.load());
    }
    EXPECT_TRUE(pool.Unwatch(id));
    pool.Drain();
    close(fd);
  }
}

// An urgent item for a home whose thread is busy is run by a waiting
// thread, not left for the busy one.
TEST(ThreadPoolHome, AnUrgentItemIsNotLeftBehindItsBusyHome) {
  ThreadPool pool(2);
  const int fd = EventFdInHome(pool, 0);  // something watched: work goes to homes
  ASSERT_GE(fd, 0);
  const uint64_t id = pool.Watch(fd, EPOLLIN, [](uint32_t) {});
  ASSERT_NE(id, 0u);
  HeldHome held;
  ASSERT_TRUE(held.Hold(pool, 0));
  std::promise<int> ranOn;
  ASSERT_TRUE(pool.SubmitTo(0, [&] { ranOn.set_value(pool.ThreadIndex()); }, true));
  auto ran = ranOn.get_future();
  ASSERT_EQ(ran.wait_for(kPatience), std::future_status::ready);
  EXPECT_NE(ran.get(), held.on.load());
  held.release.set_value();
  pool.Drain();
  EXPECT_TRUE(pool.Unwatch(id));
  close(fd);
}

TEST(ThreadPoolHome, WorkQueuedUnderAWakeLaterRunsOnceEachOnceTheScopesClose) {
  constexpr int kEach = 20;
  // kEach plain and kEach urgent items for any thread, as many for each
  // home, and kEach more over the homes after the inner scope. What the
  // items touch outlives the pools.
  std::vector<std::atomic<int>> runs(2 * kEach + 3 * 2 * kEach + kEach);
  std::atomic<bool> otherRan{false};
  ThreadPool pool(3), other(2);
  // A watch, so work for a home goes to that home's queue.
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  const uint64_t id = pool.Watch(fd, EPOLLIN, [](uint32_t) {});
  ASSERT_NE(id, 0u);
  int submitted = 0;
  auto item = [&runs](int n) { return [&runs, n] { runs[static_cast<size_t>(n)].fetch_add(1); }; };
  {
    const ThreadPool::WakeLater outer(pool);
    for (int i = 0; i < kEach; ++i) {
      ASSERT_TRUE(pool.Submit(item(submitted++)));
      ASSERT_TRUE(pool.SubmitUrgent(item(submitted++)));
    }
    {
      // A scope inside another owes its counts to the inner one; both pay.
      const ThreadPool::WakeLater inner(pool);
      for (int home = 0; home < 3; ++home)
        for (int i = 0; i < kEach; ++i) {
          ASSERT_TRUE(pool.SubmitTo(home, item(submitted++), false));
          ASSERT_TRUE(pool.SubmitTo(home, item(submitted++), true));
        }
    }
    for (int i = 0; i < kEach; ++i) ASSERT_TRUE(pool.SubmitTo(i % 3, item(submitted++), i % 2 == 0));
    // Another pool's work is not held back by this pool's scope.
    ASSERT_TRUE(other.Submit([&otherRan] { otherRan = true; }));
    EXPECT_TRUE(Eventually([&otherRan] { return otherRan.load(); }));
  }
  ASSERT_EQ(static_cast<size_t>(submitted), runs.size());
  // An item left without its count would never run: the pool's shutdown
  // would then wait for it for ever, so the failure is told first.
  ASSERT_TRUE(Eventually([&runs] {
    return std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& n) { return n.load() != 0; });
  }));
  pool.Drain();
  for (int n = 0; n < submitted; ++n) EXPECT_EQ(runs[static_cast<size_t>(n)].load(), 1) << n;
  pool.Unwatch(id);
  close(fd);
}
