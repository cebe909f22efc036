#pragma once
// The threads of this process, from /proc/self/task.
#include <sys/types.h>

#include <compare>
#include <set>
#include <string>

namespace halvo::tapi {

// A thread as the census knows it. Thread ids are reused once the system's
// ids wrap (at 32768 by default, soon on a busy machine), so the id alone
// cannot tell a thread started after a census from one that was in it.
struct CensusThread {
  pid_t id = 0;
  unsigned long long startTicks = 0;  // when the thread started, in clock ticks since boot
  auto operator<=>(const CensusThread&) const = default;
};

std::set<CensusThread> ProcessThreads();
// The threads of `now` that `before` did not hold.
std::set<CensusThread> ThreadsNotIn(const std::set<CensusThread>& before, const std::set<CensusThread>& now);
// The name a thread gave itself; empty when it has ended.
std::string ThreadName(pid_t thread);

}  // namespace halvo::tapi
