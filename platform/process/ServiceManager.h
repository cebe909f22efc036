#pragma once
// A stand-in for the service control manager, for one service: it starts,
// stops and queries it. When systemd runs the system at $HALVO_ROOT (for the
// root "/": the machine), the service is its unit and that system's
// systemctl does the work. Otherwise the
// service is a program of ours that, while it runs, holds an exclusive lock
// on its pid file (so a pid file left by a crash never counts as running);
// it is started detached and stopped with SIGTERM, sent only to a process
// whose executable is the service's program.
#include <sys/types.h>

#include <string>
#include <vector>

namespace halvo {

// The values of the service manager's status record.
enum class ServiceState : unsigned {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
};
const char* ServiceStateName(ServiceState state);

struct ServiceConfig {
  std::string unit;     // the systemd unit
  std::string program;  // absolute path of the program (pid-file mode)
  std::vector<std::string> args;
  std::string pidFile;  // absolute path
};

class ServiceManager {
 public:
  explicit ServiceManager(ServiceConfig config);

  // The telephony service: halvo-tapisrv beside the running program, its
  // pid file $HALVO_ROOT/run/halvo/tapisrv.pid, unit halvo-tapisrv.service.
  static ServiceManager TelephonyService();

  // $HALVO_ROOT/run/systemd/system is a folder, $HALVO_ROOT/usr/bin/systemctl
  // (or bin/systemctl) can be run, and HALVO_SERVICE_MANAGER is not "pidfile".
  bool UsesSystemd() const;
  const ServiceConfig& Config() const { return config_; }

  // Starts the service unless it runs; false when it could not be started.
  bool Start();
  // Asks the service to stop; false when the request could not be made
  // (a service that is not running is not an error).
  bool Stop();
  ServiceState Query() const;
  // The pid of the running service (pid-file mode); 0 when none.
  pid_t RunningPid() const;

 private:
  ServiceConfig config_;
};

}  // namespace halvo
