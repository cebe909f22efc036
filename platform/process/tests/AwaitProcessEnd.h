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

// How long the program's main thread has waited, runnable, for a processor
// (the second field of /proc/PID/schedstat); 0 when the system does not say.
inline std::chrono::nanoseconds ProcessorWait(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  uint64_t running = 0, waiting = 0;
  if (!(in >> running >> waiting)) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(waiting);
}

// The same, with a guard of the program's own time: the time its main thread
// waited for a processor does not count. A program that works or waits for
// input ends within the guard or is given up; one that a loaded machine
// starves of the processor is waited for as long as it is starved.
template <class Running>
void AwaitProcessEndWithinItsTime(pid_t pid, std::chrono::milliseconds guard, Running running) {
  const int pidfd = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
  const auto start = std::chrono::steady_clock::now();
  const std::chrono::nanoseconds startWait = ProcessorWait(pid);
  while (running()) {
    const auto starved = std::max(ProcessorWait(pid) - startWait, std::chrono::nanoseconds(0));
    const auto own = std::chrono::steady_clock::now() - start - starved;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(guard - own);
    if (left.count() <= 0) break;
    // Looked at again at least each second: the starved time moves the end.
    pollfd p{pidfd, POLLIN, 0};
    if (pidfd < 0 || poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000))) < 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // no pidfd: look again shortly
  }
  if (pidfd >= 0) close(pidfd);
}

}  // namespace halvo::testing
