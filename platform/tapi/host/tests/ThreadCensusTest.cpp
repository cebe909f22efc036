// The thread census the host's leftover check relies on: a thread is new
// when its id, or its id and start, were not in the earlier census, and a
// running thread is always listed.
#include "platform/tapi/host/ThreadCensus.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace halvo::tapi;

bool Lists(const std::set<CensusThread>& census, pid_t id) {
  for (const CensusThread& t : census) {
    if (t.id == id) return true;
  }
  return false;
}

TEST(ThreadCensusTest, AThreadIsNewByItsIdAndItsStart) {
  const std::set<CensusThread> before{{100, 5000}, {101, 5001}};
  struct Row {
    const char* name;
    std::set<CensusThread> now;
    std::set<CensusThread> expected;
  } rows[] = {
      {"nothing changed", {{100, 5000}, {101, 5001}}, {}},
      {"a thread ended", {{100, 5000}}, {}},
      {"a new id", {{100, 5000}, {101, 5001}, {102, 6000}}, {{102, 6000}}},
      // Thread 101 ended and the system gave its id to a thread started later.
      {"an id reused after it wrapped", {{100, 5000}, {101, 7000}}, {{101, 7000}}},
  };
  for (const Row& row : rows) EXPECT_EQ(ThreadsNotIn(before, row.now), row.expected) << row.name;
}

TEST(ThreadCensusTest, TheLiveCensusFindsAThreadStartedAfterIt) {
  // Some runtimes (the thread sanitizer's) start a thread of their own at the
  // first thread creation: let that happen before the census.
  std::thread([] {}).join();
  const auto before = ProcessThreads();
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  bool selfListed = false;
  for (const CensusThread& t : before) selfListed |= t.id == self && t.startTicks > 0;
  EXPECT_TRUE(selfListed);

  std::mutex mutex;
  std::condition_variable changed;
  pid_t started = 0;
  bool release = false;
  std::thread other([&] {
    std::unique_lock lock(mutex);
    started = static_cast<pid_t>(syscall(SYS_gettid));
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started != 0; });
  }
  const auto fresh = ThreadsNotIn(before, ProcessThreads());
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  other.join();
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh.begin()->id, started);
}

// Threads made earlier end while the census is taken, as a provider's workers
// end while the host looks for the thread it left running. A listing of the
// system's task folder stops at a thread that ends as it is listed, leaving
// out every thread made after it; the census still lists the later thread.
TEST(ThreadCensusTest, AThreadMadeAfterThreadsThatEndMeanwhileIsAlwaysListed) {
  constexpr int kRounds = 40, kEnding = 48;
  int missed = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::promise<void> endPromise, stayPromise;
    std::shared_future<void> end = endPromise.get_future().share(), stay = stayPromise.get_future().share();
    std::vector<std::thread> ending;
    for (int i = 0; i < kEnding; ++i) ending.emplace_back([end] { end.wait(); });
    std::promise<pid_t> laterId;
    std::thread later([&laterId, stay] {
      laterId.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
      stay.wait();
    });
    const pid_t id = laterId.get_future().get();
    endPromise.set_value();
    // Censuses taken while the earlier threads end.
    for (int i = 0; i < 200; ++i)
      if (!Lists(ProcessThreads(), id)) ++missed;
    for (auto& t : ending) t.join();
    stayPromise.set_value();
    later.join();
  }
  EXPECT_EQ(missed, 0) << "censuses that left out a running thread";
}

}  // namespace
