/*
 * Gets the program out of its caller's control group by starting it again with the given arguments
 * as a transient systemd unit. The new process finds its unit's name in an environment marker and
 * continues instead of starting yet another. Without systemd or systemd-run the program continues
 * in place, in a session of its own.
 */
#include "updater/watcher/OwnUnit.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/base/Paths.h"
#include "platform/process/Process.h"
#include "platform/process/ServiceManager.h"

extern char** environ;

namespace halvo::updater {
namespace {

constexpr const char* kInOwnUnit = "HALVO_PROVSETUP_UNIT";

// The systemd-run of the system at the root, never one from the search path.
std::string SystemdRun() {
  for (const char* p : {"usr/bin/systemd-run", "bin/systemd-run"}) {
    const std::string path = RootPath(p);
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

}  // namespace

OwnUnitStep LeaveCallersControlGroup(const std::string& unitName, const std::vector<std::string>& args,
                                     std::ostream& err) {
  const char* marker = std::getenv(kInOwnUnit);
  // The marker has to name this very unit; one left by a different unit does not count.
  const bool inOwnUnit = marker != nullptr && unitName == marker;
  ServiceManager manager(ServiceConfig{unitName, "", {}, ""});
  const std::string systemdRun = SystemdRun();
  if (!inOwnUnit && manager.UsesSystemd() && !systemdRun.empty()) {
    std::vector<std::string> runArgs = {"--unit=" + unitName, "--collect", "--quiet",
                                        "--property=WorkingDirectory=/", "--setenv=" + std::string(kInOwnUnit) + "=" + unitName};
    for (char** e = environ; *e != nullptr; ++e) {
      // A transient unit does not inherit the caller's environment, so the HALVO_ settings are
      // handed over one by one. An inherited marker is left out, as it would compete with the one
      // set above.
      if (std::strncmp(*e, "HALVO_", 6) == 0 && std::strncmp(*e, kInOwnUnit, std::strlen(kInOwnUnit)) != 0)
        runArgs.push_back(std::string("--setenv=") + *e);
    }
    // Ends systemd-run's own options, so arguments beginning with a dash reach the program.
    runArgs.push_back("--");
    runArgs.push_back(OwnExecutablePath());
    runArgs.insert(runArgs.end(), args.begin(), args.end());
    std::string output;
    const int rc = RunProgram(systemdRun, runArgs, &output);
    if (rc == 0) return OwnUnitStep::Relaunched;
    err << "Provsetup: " << systemdRun << " could not start the unit " << unitName << " (exit code " << rc
        << "); an update run by it may already be running: see systemctl status " << unitName << "\n";
    return OwnUnitStep::Failed;
  }
  // Its own session and process group: no signal meant for the caller's
  // group reaches it (a process group leader has one already).
  if (getpgrp() != getpid()) setsid();
  return OwnUnitStep::Continue;
}

}  // namespace halvo::updater
