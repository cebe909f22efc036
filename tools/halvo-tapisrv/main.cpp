// halvo-tapisrv: the telephony service. Loads every provider on the provider
// list, runs until SIGTERM or SIGINT, and keeps its status in a file that
// `halvo-tapisrv --status` shows.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/Paths.h"
#include "platform/cli/Cli11Usage.h"
#include "platform/process/PidFile.h"
#include "platform/process/Process.h"
#include "platform/process/ServiceManager.h"
#include "tools/halvo-tapisrv/Service.h"
#include "tools/halvo-tapisrv/ServiceStatus.h"

namespace {

using namespace halvo::tapisrv;

// The status as one JSON line of type "status", as other programs print what
// programs read.
int ShowStatus() {
  halvo::ServiceManager manager = halvo::ServiceManager::TelephonyService();
  const halvo::ServiceState state = manager.Query();
  const auto status = ReadStatus();
  nlohmann::ordered_json line = {{"type", "status"}};
  if (state != halvo::ServiceState::Running || !status) {
    line["state"] = halvo::ServiceStateName(state);
    line["error"] = "the telephony service does not run";
    line["check"] = "start it (systemctl start halvo-tapisrv, or halvo-tapisrv as root), then its log";
    std::puts(line.dump().c_str());
    return 3;  // not running
  }
  // The status file's object on one line, "type" first; a provider that did
  // not start tells it as every failure is told, with what to check.
  nlohmann::ordered_json object = nlohmann::ordered_json::parse(ToJson(*status));
  for (auto& provider : object["providers"]) {
    if (provider.value("loaded", true)) continue;
    provider["error"] = provider.value("problem", "");
    provider["check"] = "that the file listed is a provider module built for this machine (halvo-config list), "
                        "its settings (halvo-config --instance N get) and the service's log";
  }
  line.update(object);
  std::puts(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  return 0;
}

// Takes the pid file and its lock, which the service holds while it runs.
int TakePidFile() {
  const std::string path = PidFilePath();
  const halvo::PidFileClaim claim = halvo::TakePidFile(path);
  if (claim.heldByAnother) {
    std::fprintf(stderr, "halvo-tapisrv: the service runs already (process %s holds %s locked); stop that one first\n",
                 claim.holder.c_str(), path.c_str());
  } else if (claim.fd < 0) {
    std::fprintf(stderr, "halvo-tapisrv: %s\n", claim.error.c_str());
  }
  return claim.fd;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"halvo-tapisrv: the telephony service; loads the providers on the provider list and runs them"};
  bool status = false;
  size_t journalCapacity = 10000;
  unsigned statusSeconds = 60;
  app.add_flag("--status", status, "show the running service's status (JSON); exit 3 when it does not run");
  app.add_option("--journal-entries", journalCapacity, "journal entries kept per provider, and as many ended lines, calls and finished requests "
                 "(the oldest go first)")
      ->check(halvo::cli::Range(size_t{100}, size_t{10000000}));
  app.add_option("--status-interval", statusSeconds, "seconds between refreshes of the status file")
      ->check(halvo::cli::Range(1u, 3600u));
  halvo::cli::SetUsage(app, "usage: halvo-tapisrv [--status] [--journal-entries N] [--status-interval S]");
  app.footer("Exit status: 0 after SIGTERM or SIGINT (with --status: it runs); 1 when the service cannot start;\n"
             "2 for a bad command line; 3 with --status when the service does not run.");
  if (const int rc = halvo::cli::ParseCommandLine(app, argc, argv); rc >= 0) return rc;
  if (status) return ShowStatus();

  // The signals that end the service are taken synchronously by this thread;
  // every thread started from here on (the providers' too) keeps them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const int pidFd = TakePidFile();
  if (pidFd < 0) return 1;
  Service service(journalCapacity);
  WriteStatus(service.Status("starting"));
  if (!service.Start()) {
    WriteStatus(service.Status("stopped"));
    return 1;
  }
  if (!WriteStatus(service.Status("running"))) {
    std::fprintf(stderr, "halvo-tapisrv: cannot write %s\n", StatusFilePath().c_str());
  }
  for (;;) {
    const timespec interval{static_cast<time_t>(statusSeconds), 0};
    const int sig = sigtimedwait(&stopSignals, nullptr, &interval);
    if (sig == SIGTERM || sig == SIGINT) break;
    WriteStatus(service.Status("running"));  // a refresh, or SIGHUP asking for one
  }
  WriteStatus(service.Status("stopping"));
  service.Stop();
  WriteStatus(service.Status("stopped"));
  close(pidFd);
  return 0;
}
