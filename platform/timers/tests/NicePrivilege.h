#pragma once
// Gives up the calling process's privilege to raise scheduling priority, for
// a test of what a process without it gets. Only system calls: safe in a
// child forked from a process with other threads.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace halvo::timers::testing {

inline bool DropNicePrivilege() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
  data[CAP_SYS_NICE / 32].permitted &= ~(1u << (CAP_SYS_NICE % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace halvo::timers::testing
