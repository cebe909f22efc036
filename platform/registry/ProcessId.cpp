#include "platform/registry/ProcessId.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace halvo::registry {
namespace {

std::atomic<pid_t> g_pid{0};

void ForgetInChild() { g_pid.store(0, std::memory_order_relaxed); }

}  // namespace

pid_t ProcessId() {
  // A static's guarded first use rather than std::call_once: after the first
  // call the check is one load, and every registry call passes here.
  [[maybe_unused]] static const bool registered = pthread_atfork(nullptr, nullptr, &ForgetInChild) == 0;
  pid_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = getpid();
    g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

}  // namespace halvo::registry
