#include "platform/timers/TimeCriticalClass.h"

#include <sched.h>
#include <sys/resource.h>

#include <cerrno>

namespace halvo::timers::detail {

namespace {
int EnterAt(int priority) {
  sched_param param{};
  param.sched_priority = priority;
  return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0 ? 0 : errno;
}
}  // namespace

int EnterTimeCriticalClass() {
  const int refused = EnterAt(kTimeCriticalPriority);
  if (refused != EPERM) return refused;
  // Without the privilege the limit decides: a lower one still gives the class.
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0 || limit.rlim_cur >= kTimeCriticalPriority)
    return refused;
  return EnterAt(static_cast<int>(limit.rlim_cur));
}

}  // namespace halvo::timers::detail
