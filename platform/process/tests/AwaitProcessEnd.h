#pragma once
// Waits for a child program the test started to end, woken by its pidfd
// (readable once the program ended) rather than by looking again and again.
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace halvo::testing {

// Returns once running() is false (running reaps the child) or the deadline
// passed, whichever comes first.
template <class Running>
void AwaitProcessEnd(pid_t pid, std::chrono::steady_clock::time_point deadline, Running running) {
  const int pidfd = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
  while (running()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pidfd, POLLIN, 0};
    if (pidfd < 0 || poll(&p, 1, static_cast<int>(left.count())) < 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // no pidfd: look again shortly
  }
  if (pidfd >= 0) close(pidfd);
}

}  // namespace halvo::testing
