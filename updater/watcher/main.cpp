// Provsetup [INSTANCE]: the auto-update program the provider starts when it
// has found a newer provider on the server (see Watcher.h).
#include <iostream>
#include <string>

#include "platform/eventlog/EventLog.h"
#include "platform/process/Process.h"
#include "updater/watcher/Watcher.h"

namespace {

// The download and installation step is not part of this build: an update
// the flags call for is reported, and nothing is changed.
class UnavailableUpdate : public halvo::updater::UpdateRunner {
 public:
  void RunUpdate(const std::string& instanceSuffix, halvo::updater::UpdateDecision decision) override {
    halvo::updater::ReportToEventLog(EVENTLOG_WARNING_TYPE,
                                     "An update is due for instance " + instanceSuffix + " (" +
                                         halvo::updater::UpdateDecisionName(decision) +
                                         "), but this build has no update procedure; nothing was changed",
                                     &std::cerr);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string commandLine = halvo::JoinedCommandLine(argc, argv);
  UnavailableUpdate runner;
  halvo::updater::WatcherOptions options;
  options.commandLine = commandLine;
  options.runner = &runner;
  options.err = &std::cerr;
  halvo::updater::RunWatcher(options);
  return 0;
}
