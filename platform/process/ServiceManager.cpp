#include "platform/process/ServiceManager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/base/Paths.h"
#include "platform/process/Process.h"

namespace halvo {
namespace {

// The systemctl of the system at the root (never one found through the
// search path): /usr/bin/systemctl or /bin/systemctl for the root "/".
std::string Systemctl() {
  for (const char* p : {"usr/bin/systemctl", "bin/systemctl"}) {
    const std::string path = RootPath(p);
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// Whether a process holds the pid file's lock, and the pid written in it.
bool LockHeld(const std::string& pidFile, pid_t* pid) {
  const int fd = open(pidFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool held = false;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    held = errno == EWOULDBLOCK;
  } else {
    flock(fd, LOCK_UN);
  }
  if (held && pid != nullptr) {
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    *pid = n > 0 ? static_cast<pid_t>(std::strtol(text, nullptr, 10)) : 0;
  }
  close(fd);
  return held;
}

bool ExecutableIs(pid_t pid, const std::string& program) {
  char target[PATH_MAX + 1];
  const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, PATH_MAX);
  if (n <= 0) return false;
  // A service whose file an upgrade replaced runs on as "<program> (deleted)".
  const std::string running(target, static_cast<size_t>(n));
  return running == program || running == program + " (deleted)";
}

}  // namespace

const char* ServiceStateName(ServiceState state) {
  switch (state) {
    case ServiceState::Stopped: return "stopped";
    case ServiceState::StartPending: return "starting";
    case ServiceState::StopPending: return "stopping";
    case ServiceState::Running: return "running";
  }
  return "?";
}

ServiceManager::ServiceManager(ServiceConfig config) : config_(std::move(config)) {}

ServiceManager ServiceManager::TelephonyService() {
  ServiceConfig c;
  c.unit = "halvo-tapisrv.service";
  c.program = DirectoryOf(OwnExecutablePath()) + "/halvo-tapisrv";
  c.pidFile = RootPath("run/halvo/tapisrv.pid");
  return ServiceManager(std::move(c));
}

bool ServiceManager::UsesSystemd() const {
  const char* mode = std::getenv("HALVO_SERVICE_MANAGER");
  if (mode != nullptr && std::strcmp(mode, "pidfile") == 0) return false;
  // systemd runs the system at the root when its run folder is there. A
  // scratch root (an installation into another root) has none, so its
  // services never reach the machine's own systemd.
  struct stat st{};
  return stat(RootPath("run/systemd/system").c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !Systemctl().empty();
}

bool ServiceManager::Start() {
  if (UsesSystemd()) return RunProgram(Systemctl(), {"start", "--no-block", config_.unit}) == 0;
  if (LockHeld(config_.pidFile, nullptr)) return true;
  SpawnOptions options;
  options.quiet = true;
  // Never in its caller's folder, whose files it could otherwise pick up.
  options.workingDirectory = "/";
  return SpawnDetached(config_.program, config_.args, options);
}

bool ServiceManager::Stop() {
  if (UsesSystemd()) return RunProgram(Systemctl(), {"stop", "--no-block", config_.unit}) == 0;
  pid_t pid = 0;
  if (!LockHeld(config_.pidFile, &pid)) return true;
  // Only the service's own program is signalled, never whatever process
  // now carries a number some file names.
  if (pid <= 0 || !ExecutableIs(pid, config_.program)) return false;
  return kill(pid, SIGTERM) == 0;
}

ServiceState ServiceManager::Query() const {
  if (UsesSystemd()) {
    std::string out;
    RunProgram(Systemctl(), {"is-active", config_.unit}, &out);
    if (out.rfind("active", 0) == 0 || out.rfind("reloading", 0) == 0) return ServiceState::Running;
    if (out.rfind("activating", 0) == 0) return ServiceState::StartPending;
    if (out.rfind("deactivating", 0) == 0) return ServiceState::StopPending;
    return ServiceState::Stopped;
  }
  return LockHeld(config_.pidFile, nullptr) ? ServiceState::Running : ServiceState::Stopped;
}

pid_t ServiceManager::RunningPid() const {
  pid_t pid = 0;
  return !UsesSystemd() && LockHeld(config_.pidFile, &pid) ? pid : 0;
}

}  // namespace halvo
