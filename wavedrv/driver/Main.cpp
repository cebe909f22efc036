// halvo-kestrav: the wave driver's host daemon, one per machine.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/Paths.h"
#include "platform/cli/Cli11Usage.h"
#include "platform/kernel/DeviceHost.h"
#include "platform/kernel/DeviceProtocol.h"
#include "platform/process/PidFile.h"
#include "wavedrv/driver/KestravDriver.h"
#include "wavedrv/transport/UdpPortTable.h"

namespace {

// The service group by name or number; false when no such group exists.
bool ResolveGroup(const std::string& text, gid_t* gid) {
  if (text.empty()) return false;
  // Text made of digits alone is taken as a group number and is not looked up by name.
  if (text.find_first_not_of("0123456789") == std::string::npos) {
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // strtoul reports overflow only through errno, hence the reset above. 2147483647 is the
    // highest number accepted.
    if (errno != 0 || *end != '\0' || value > 0x7FFFFFFFul) return false;
    *gid = static_cast<gid_t>(value);
    return true;
  }
  const group* entry = getgrnam(text.c_str());
  if (entry == nullptr) return false;
  *gid = entry->gr_gid;
  return true;
}

// Takes the daemon's pid file and its lock, held while it runs: a second
// daemon on the same root would replace the first one's device sockets and
// delete them when it ends. The open descriptor, or -1 with the reason said.
int TakePidFile() {
  const std::string path = halvo::RootPath("run/halvo/kestrav.pid");
  const halvo::PidFileClaim claim = halvo::TakePidFile(path);
  if (claim.heldByAnother) {
    std::fprintf(stderr,
                 "halvo-kestrav: another halvo-kestrav serves this root (process %s holds %s); "
                 "stop that one first\n",
                 claim.holder.c_str(), path.c_str());
  } else if (claim.fd < 0) {
    std::fprintf(stderr, "halvo-kestrav: %s\n", claim.error.c_str());
  }
  return claim.fd;
}

}  // namespace

// Settles the command line and group first, then takes the pid file, blocks the signals, builds
// the driver and starts the host. The main thread then sleeps until a signal arrives and undoes
// these steps in reverse.
int main(int argc, char** argv) {
  CLI::App app{"halvo-kestrav: the wave driver's host. Creates the wave units, network devices and control\n"
               "device of every card configured in the registry, as sockets under $HALVO_ROOT/run/halvo/dev,\n"
               "open to root and the service group."};
  std::string serviceKey = halvo::wavedrv::kDefaultServiceKey;
  std::string groupText;
  app.add_option("--service-key", serviceKey, "the driver's key under HKEY_LOCAL_MACHINE")->capture_default_str();
  app.add_option("--group", groupText,
                 "the service group (name or number) whose members may use the devices; "
                 "default: the group 'halvo' when it exists, else this process's group");
  const std::string usageLine = "usage: halvo-kestrav [--service-key KEY] [--group GROUP]";
  halvo::cli::SetUsage(app, usageLine);
  app.footer("Exit status: 0 after SIGTERM, SIGINT or SIGHUP; 1 when the driver cannot start;\n"
             "2 for a bad command line.");
  // A negative result means carry on; zero or more is the exit status to end with.
  if (const int rc = halvo::cli::ParseCommandLine(app, argc, argv); rc >= 0) return rc;

  // The fallback when --group is not given and no group 'halvo' exists. A --group that cannot be
  // resolved ends the program instead of falling back.
  gid_t group = getgid();
  if (!groupText.empty()) {
    if (!ResolveGroup(groupText, &group)) {
      halvo::cli::ReportBadCommandLine(
          usageLine, "no group '" + groupText + "': give an existing group name or number with --group");
      return halvo::cli::kExitBadCommandLine;
    }
  } else if (const struct group* entry = getgrnam("halvo")) {
    group = entry->gr_gid;
  }

  // Claimed before any device is created, so a second daemon ends here without touching the first
  // one's sockets.
  const int pidFd = TakePidFile();
  if (pidFd < 0) return 1;

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  // Has to come before DriverEntry, whose network devices start their worker threads as they are
  // built. A thread with these signals unblocked could take one by its default action and end the
  // process before sigwait sees it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every thread after this one inherits it

  // Declared before the driver, whose context refers to it, so that it outlives the driver on the
  // early returns too.
  halvo::wavedrv::UdpPortTable ports;
  halvo::kernel::DeviceHost host(group);
  std::unique_ptr<halvo::wavedrv::KestravDriver> driver;
  const NTSTATUS status = halvo::wavedrv::KestravDriver::DriverEntry(serviceKey, host, ports, &driver);
  if (!NT_SUCCESS(status)) {
    host.Stop();
    if (status == STATUS_DEVICE_CONFIGURATION_ERROR)
      std::fprintf(stderr,
                   "halvo-kestrav: no card configured: add one subkey per card under "
                   "HKEY_LOCAL_MACHINE\\%s\\Parameters\n",
                   serviceKey.c_str());
    else
      std::fprintf(stderr, "halvo-kestrav: the driver did not start (status 0x%08X); check %s\n",
                   static_cast<unsigned>(status), halvo::kernel::DeviceDirectory().c_str());
    return 1;
  }
  if (!host.Start()) {
    std::fprintf(stderr, "halvo-kestrav: cannot accept on the devices (%m)\n");
    return 1;
  }
  std::printf("halvo-kestrav: ready, %zu card(s), devices in %s, group %u\n", driver->Cards(),
              halvo::kernel::DeviceDirectory().c_str(), static_cast<unsigned>(group));
  // Output to a pipe or file is buffered, and the ready line would otherwise stay unseen while
  // sigwait blocks.
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  // The host stops first, so that no request arrives while Unload ends the workers and streams.
  host.Stop();
  driver->Unload();
  driver.reset();
  std::printf("halvo-kestrav: stopped\n");
  // Closed last: the lock is held until the driver is gone, and only then can another daemon take
  // over this root.
  close(pidFd);
  return 0;
}
