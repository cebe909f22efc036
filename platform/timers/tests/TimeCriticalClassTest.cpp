// The real-time class of the time-critical timer thread: granted at our
// priority with the privilege, at the process's real-time priority limit
// without it when that is lower, refused (the thread left as it was) when
// the limit is 0. Each case runs in a child process that gives up the
// privilege, so the test means the same as root or not.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/timers/TimeCriticalClass.h"
#include "platform/timers/tests/NicePrivilege.h"

using halvo::timers::detail::EnterTimeCriticalClass;
using halvo::timers::detail::kTimeCriticalPriority;
using halvo::timers::testing::DropNicePrivilege;

namespace {

struct Outcome {
  int refused = -1;
  int policy = -1;
  int priority = -1;
  bool resetOnFork = false;
};

constexpr rlim_t kLimitAsItIs = RLIM_INFINITY;

// Runs the class request in a child that keeps the privilege or not, with
// the given real-time priority limit (kLimitAsItIs: the one it inherits);
// false when the child could not be set up.
bool EnterInChild(bool keepPrivilege, rlim_t limit, Outcome* outcome) {
  int channel[2];
  if (pipe(channel) != 0) return false;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    close(channel[0]);
    bool ready = keepPrivilege || DropNicePrivilege();
    if (ready && limit != kLimitAsItIs) {
      rlimit now{};
      // Raising the hard limit takes a privilege of its own: without it only
      // limits up to the hard one can be tried.
      ready = getrlimit(RLIMIT_RTPRIO, &now) == 0;
      now.rlim_cur = limit;
      if (limit > now.rlim_max) now.rlim_max = limit;
      ready = ready && setrlimit(RLIMIT_RTPRIO, &now) == 0;
    }
    Outcome seen;
    if (ready) {
      seen.refused = EnterTimeCriticalClass();
      seen.policy = sched_getscheduler(0);
      seen.resetOnFork = (seen.policy & SCHED_RESET_ON_FORK) != 0;
      seen.policy &= ~SCHED_RESET_ON_FORK;
      sched_param param{};
      sched_getparam(0, &param);
      seen.priority = param.sched_priority;
    }
    _exit(ready && write(channel[1], &seen, sizeof seen) == sizeof seen ? 0 : 1);
  }
  close(channel[1]);
  const bool got = read(channel[0], outcome, sizeof *outcome) == sizeof *outcome;
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(TimeCriticalClass, GrantedByTheLimitWithoutThePrivilegeRefusedAtZero) {
  struct Case {
    rlim_t limit;
    int refused;
    int policy;
    int priority;
  } const cases[] = {
      {0, EPERM, SCHED_OTHER, 0},
      {1, 0, SCHED_FIFO, 1},
      {kTimeCriticalPriority - 1, 0, SCHED_FIFO, kTimeCriticalPriority - 1},
      {kTimeCriticalPriority, 0, SCHED_FIFO, kTimeCriticalPriority},
      {99, 0, SCHED_FIFO, kTimeCriticalPriority},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit);
    Outcome seen;
    if (!EnterInChild(false, c.limit, &seen)) {
      // Only a limit above the hard one, without the privilege to raise it, cannot be set.
      rlimit now{};
      ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &now), 0);
      ASSERT_GT(c.limit, now.rlim_max) << "the child could not be set up";
      continue;
    }
    if (c.refused == 0 && seen.refused == EPERM) {
      // Some containers give no real-time time at all, whatever the limit.
      Outcome privileged;
      if (EnterInChild(true, kLimitAsItIs, &privileged) && privileged.refused == EPERM) continue;
    }
    EXPECT_EQ(seen.refused, c.refused);
    EXPECT_EQ(seen.policy, c.policy);
    EXPECT_EQ(seen.priority, c.priority);
    EXPECT_EQ(seen.resetOnFork, c.refused == 0) << "what the thread starts runs in the ordinary class";
  }
}
