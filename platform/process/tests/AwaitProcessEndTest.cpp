// The wait for a peer program's end whose guard is the program's own time.
#include "platform/process/tests/AwaitProcessEnd.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// The last processor this process may run on.
int OneProcessor() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  sched_getaffinity(0, sizeof cpus, &cpus);
  int last = 0;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &cpus)) last = i;
  return last;
}

// A child on the given processor at the given niceness, spinning until it
// has used cpuMs of processor time (forever when cpuMs is 0).
pid_t Spinner(int processor, int niceness, long cpuMs) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(processor, &one);
  sched_setaffinity(0, sizeof one, &one);
  setpriority(PRIO_PROCESS, 0, niceness);
  for (;;) {
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    if (cpuMs != 0 && used.tv_sec * 1000 + used.tv_nsec / 1000000 >= cpuMs) _exit(0);
  }
}

struct Child {
  pid_t pid;
  bool Running() {
    if (pid <= 0) return false;
    if (waitpid(pid, nullptr, WNOHANG) != pid) return true;
    pid = -1;
    return false;
  }
};

// A program that shares its processor with a busier one gets a small part of
// it: 200 ms of work take seconds. That time is not held against it.
TEST(AwaitProcessEndTest, AProgramStarvedOfTheProcessorIsWaitedForPastTheGuard) {
  const int processor = OneProcessor();
  const pid_t rival = Spinner(processor, 0, 0);
  ASSERT_GT(rival, 0);
  Child starved{Spinner(processor, 10, 200)};
  ASSERT_GT(starved.pid, 0);
  const auto start = std::chrono::steady_clock::now();
  halvo::testing::AwaitProcessEndWithinItsTime(starved.pid, 1s, [&] { return starved.Running(); });
  const auto took = std::chrono::steady_clock::now() - start;
  kill(rival, SIGKILL);
  waitpid(rival, nullptr, 0);
  const bool ended = !starved.Running();
  if (!ended) {
    kill(starved.pid, SIGKILL);
    waitpid(starved.pid, nullptr, 0);
  }
  EXPECT_TRUE(ended) << "given up after "
                     << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_GT(took, 1s) << "the starved program was not starved: the case shows nothing";
}

// A program that waits for something that never comes is given up once its
// guard has passed.
TEST(AwaitProcessEndTest, AProgramThatWaitsIsGivenUpAfterTheGuard) {
  Child waiting{fork()};
  if (waiting.pid == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(waiting.pid, 0);
  const auto start = std::chrono::steady_clock::now();
  halvo::testing::AwaitProcessEndWithinItsTime(waiting.pid, 300ms, [&] { return waiting.Running(); });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(waiting.Running());
  EXPECT_GE(took, 300ms);
  kill(waiting.pid, SIGKILL);
  waitpid(waiting.pid, nullptr, 0);
}

}  // namespace
