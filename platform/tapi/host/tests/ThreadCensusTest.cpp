// The thread census the host's leftover check relies on.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/tapi/host/ThreadCensus.h"

namespace {

using halvo::tapi::ProcessThreads;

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
      if (ProcessThreads().count(id) == 0) ++missed;
    for (auto& t : ending) t.join();
    stayPromise.set_value();
    later.join();
  }
  EXPECT_EQ(missed, 0) << "censuses that left out a running thread";
}

}  // namespace
