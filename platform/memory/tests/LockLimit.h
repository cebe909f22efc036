#pragma once
// Test helpers for locked memory: the VmLck count of this process and a way to
// make page locking fail for real (in a child process).
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace halvo::test {

// Kilobytes of locked memory of this process, from /proc/self/status; -1 when unreadable.
inline long LockedKilobytes() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::sscanf(line, "VmLck: %ld kB", &kb) == 1) break;
  std::fclose(status);
  return kb;
}

// Drops the capabilities that let a process lock memory and raise its limits
// past the hard limit, then sets RLIMIT_MEMLOCK. Meant for a forked child.
inline bool RestrictMemoryLocking(rlim_t soft, rlim_t hard) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2];
  std::memset(data, 0, sizeof data);
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned drop = (1u << CAP_IPC_LOCK) | (1u << CAP_SYS_RESOURCE);
  data[0].effective &= ~drop;
  data[0].permitted &= ~drop;
  data[0].inheritable &= ~drop;
  if (syscall(SYS_capset, &header, data) != 0) return false;
  rlimit limit{soft, hard};
  return setrlimit(RLIMIT_MEMLOCK, &limit) == 0;
}

}  // namespace halvo::test
