#pragma once
// Waits for a child program the test started to end, woken by its pidfd
// (readable once the program ended) rather than by looking again and again.
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

namespace halvo::testing {

// Returns once running() is false (running reaps the child) or the deadline
// passed, whichever comes first.
template <class Running>
void AwaitProcessEnd(pid_t pid, std::chrono::steady_clock::time_point deadline, Running running) {
  const int pidfd = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
  while (running()) {
    // Rounded up: a part of a millisecond left is still time to wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pidfd, POLLIN, 0};
    if (pidfd < 0 || poll(&p, 1, static_cast<int>(left.count())) < 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // no pidfd: look again shortly
  }
  if (pidfd >= 0) close(pidfd);
}

// What the kernel says of the program's main thread: the processor time it
// used and the time it waited, runnable, for a processor (the first two fields
// of /proc/PID/schedstat), and whether it is runnable now (state R of
// /proc/PID/stat). Zeros and not runnable when the system does not say.
struct ThreadSchedule {
  std::chrono::nanoseconds used{0};
  std::chrono::nanoseconds waited{0};
  bool runnable = false;
};
inline ThreadSchedule ReadThreadSchedule(pid_t pid) {
  ThreadSchedule now;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream sched(proc + "/schedstat");
  uint64_t used = 0, waited = 0;
  if (sched >> used >> waited) {
    now.used = std::chrono::nanoseconds(used);
    now.waited = std::chrono::nanoseconds(waited);
  }
  std::ifstream stat(proc + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state follows the name, which is in brackets and may hold any character.
  const auto nameEnd = line.rfind(')');
  now.runnable = nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] == 'R';
  return now;
}

// The same, with a guard of the program's own time: the time its main thread
// waited for a processor does not count. A program that works or waits for
// input ends within the guard or is given up; one that a loaded machine
// starves of the processor is waited for as long as it is starved.
// The kernel adds a wait to the program's record only once the program runs
// again, so a program starved for a second looks, meanwhile, as if that
// second were its own. Its own time is therefore also counted from below, as
// the processor time it used plus the time it was seen not runnable (asleep or
// on a disk) when looked at, and the smaller of the two counts holds.
template <class Running>
void AwaitProcessEndWithinItsTime(pid_t pid, std::chrono::milliseconds guard, Running running) {
  using namespace std::chrono;
  const int pidfd = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
  const auto start = steady_clock::now();
  const ThreadSchedule first = ReadThreadSchedule(pid);
  auto looked = start;
  nanoseconds asleep{0};
  while (running()) {
    const auto now = steady_clock::now();
    const ThreadSchedule seen = ReadThreadSchedule(pid);
    if (!seen.runnable) asleep += now - looked;
    looked = now;
    const auto recorded = now - start - std::max(seen.waited - first.waited, nanoseconds(0));
    const auto fromBelow = std::max(seen.used - first.used, nanoseconds(0)) + asleep;
    const auto own = std::min<nanoseconds>(recorded, fromBelow);
    // Rounded up: a part of a millisecond left is still time to wait.
    const auto left = ceil<milliseconds>(guard - own);
    if (left.count() <= 0) break;
    // Looked at again at least each tenth of a second: what the program does
    // meanwhile moves the end.
    pollfd p{pidfd, POLLIN, 0};
    if (pidfd < 0 || poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100))) < 0)
      std::this_thread::sleep_for(milliseconds(10));  // no pidfd: look again shortly
  }
  if (pidfd >= 0) close(pidfd);
}

}  // namespace halvo::testing
