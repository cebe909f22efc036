/*
 * Hands a restart request to the installed hook or, without one, records it in a file and in the
 * event log. The hook is shared state behind hookMutex, held only while the hook is copied or
 * swapped.
 */
#include "platform/process/Reboot.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "platform/base/Paths.h"
#include "platform/eventlog/EventLog.h"
#include "platform/process/Process.h"

namespace halvo {
namespace {
std::mutex hookMutex;
RebootHook& Hook() {
  // Never deleted, so the hook can still be used while static objects are destroyed at exit.
  static RebootHook* hook = new RebootHook;
  return *hook;
}
}  // namespace

std::string RebootRecordPath() { return RootPath("run/halvo/reboot-requested"); }

RebootHook SetRebootHook(RebootHook hook) {
  std::lock_guard lock(hookMutex);
  RebootHook previous = std::move(Hook());
  Hook() = std::move(hook);
  return previous;
}

void RequestReboot(const std::string& reason) {
  RebootHook hook;
  {
    std::lock_guard lock(hookMutex);
    // Called from a copy after the lock is released: a hook that itself calls SetRebootHook would
    // otherwise deadlock.
    hook = Hook();
  }
  if (hook) {
    hook(reason);
    return;
  }
  const std::string path = RebootRecordPath();
  MakeDirectories(DirectoryOf(path));
  // O_APPEND keeps earlier requests. When the file can't be opened, the event is still reported.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const std::string line = reason + "\n";
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
  }
  if (HANDLE source = RegisterEventSource(nullptr, "Halvo TSP")) {
    const std::string text = "A restart of the machine was asked for and not made: " + reason;
    const char* strings[] = {text.c_str()};
    ReportEvent(source, EVENTLOG_WARNING_TYPE, 0, 0x80000002, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
  }
}

}  // namespace halvo
