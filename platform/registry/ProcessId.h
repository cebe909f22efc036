#pragma once
// This process's id, remembered: the registry's per-process tables compare
// it on every call (a child after fork starts afresh), and asking the kernel
// each time cost a system call per registry call. A forked child forgets it.
#include <sys/types.h>

namespace halvo::registry {

pid_t ProcessId();

}  // namespace halvo::registry
