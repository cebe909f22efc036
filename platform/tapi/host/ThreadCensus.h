#pragma once
// The threads of this process, from /proc/self/task.
#include <sys/types.h>

#include <set>
#include <string>

namespace halvo::tapi {

std::set<pid_t> ProcessThreads();
// The name a thread gave itself; empty when it has ended.
std::string ThreadName(pid_t thread);

}  // namespace halvo::tapi
