#include "platform/registry/ProcessId.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace halvo::registry {
namespace {

std::atomic<pid_t> g_pid{0};

void ForgetInChild() { g_pid.store(0, std::memory_order_relaxed); }

}  // namespace

pid_t ProcessId() {
  static std::once_flag registered;
  std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, &ForgetInChild); });
  pid_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = getpid();
    g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

}  // namespace halvo::registry
