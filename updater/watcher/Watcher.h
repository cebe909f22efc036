#pragma once
// The auto-update watcher: one per machine (a second copy ends at once). It
// watches the provider key for changes to its values, made by any process,
// and runs the update procedure each time the update flags call for one
// (see UpdateDecision.h); it ends when TerminateAutoInstall is set non-zero.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "updater/watcher/ProviderKey.h"
#include "updater/watcher/UpdateDecision.h"

namespace halvo::updater {

// The update procedure, run on the watcher's thread.
class UpdateRunner {
 public:
  virtual ~UpdateRunner() = default;
  virtual void RunUpdate(const std::string& instanceSuffix, UpdateDecision decision) = 0;
};

struct WatcherOptions {
  std::string commandLine;   // its first word is the instance suffix
  UpdateRunner* runner = nullptr;
  // A provider key that cannot be opened or watched is tried again after
  // this long (on the process clock) instead of leaving the watch hanging,
  // up to maxTries tries in a row; then the watcher ends (RegistryUnusable).
  uint32_t retryMs = 30000;
  unsigned maxTries = 10;
  // For the program: SIGTERM and SIGINT, blocked by the caller in every
  // thread, end the process as they would, after the single-instance
  // mutex's name is removed (a named mutex outlives a process killed
  // holding it).
  bool endOnStopSignals = false;
  std::ostream* err = nullptr;  // what a person running it is told
  // Called each time the watch is armed, just before the wait (for tests,
  // which change the key only once the watcher listens).
  std::function<void()> onWatching;
};

enum class WatcherEnd {
  Terminated,      // TerminateAutoInstall was set
  AlreadyRunning,  // another copy runs
  MutexFailed,     // the single-instance mutex could not be had
  RegistryUnusable,  // the provider key could not be made or watched in maxTries tries
};

// The whole life of the watcher; returns when it ends.
WatcherEnd RunWatcher(const WatcherOptions& options);

// Writes UpdateAvailable = 0 in the provider key (creating the key when
// missing); a failure is reported.
void ResetUpdateAvailable(const ProviderKeyPaths& paths, std::ostream* err);

// Writes one report of the program to the event log (source "Halvo TSP",
// ids 0x40000001, 0x80000002, 0xC0000003 by type) and to err when given.
void ReportToEventLog(unsigned short type, const std::string& text, std::ostream* err = nullptr);

}  // namespace halvo::updater
