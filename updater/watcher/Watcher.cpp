/*
 * Keeps one watcher per machine by a named mutex, then loops: arm a change notification on the
 * provider key, wait, read the values, decide, run the update, arm again. The update runs inside
 * the loop, on the same thread. A helper thread takes the stop signals, because the loop itself
 * waits without a time limit. Failures to open or arm are counted in a row and end the watcher at
 * the limit.
 */
#include "updater/watcher/Watcher.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include "platform/base/Paths.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/RegChangeEvent.h"
#include "platform/registry/Registry.h"
#include "platform/shm/NamedMutex.h"
#include "platform/timers/Clock.h"
#include "updater/watcher/ProviderKey.h"

namespace halvo::updater {
namespace {

// Copies find each other by this exact name.
constexpr const char* kMutexName = "Global\\HalvoProvsetupMutexObject";

DWORD EventId(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return 0xC0000003;
    case EVENTLOG_WARNING_TYPE: return 0x80000002;
    default: return 0x40000001;
  }
}

// Creates the key when it is missing, which is what lets the watch loop open it afterwards. A
// failure is only reported; the loop's own tries decide whether the program goes on.
void WriteUpdateAvailableZero(const ProviderKeyPaths& paths, std::ostream* err) {
  HKEY key = nullptr;
  LONG r = RegCreateKeyExA(paths.root, paths.providerKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr);
  if (r == 0) {
    const DWORD zero = 0;
    r = RegSetValueExA(key, "UpdateAvailable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero);
    RegCloseKey(key);
  }
  if (r != 0) {
    ReportToEventLog(EVENTLOG_WARNING_TYPE, "UpdateAvailable could not be reset (error " + std::to_string(r) + ")",
                     err);
  }
}

void RemoveOldInstance(std::ostream* err) {
  // Without a directory the unlink is skipped and the failure text is reported; neither outcome
  // stops the watcher.
  const auto dir = InstallDirectory();
  // Without an absolute install directory nothing is deleted anywhere.
  const bool removed = dir && unlink((*dir + "/bin/Provsetup_oldinstance").c_str()) == 0;
  ReportToEventLog(EVENTLOG_INFORMATION_TYPE,
                   removed ? "Provsetup_oldinstance.exe Removed successfully" : "Unable to delete Provsetup_oldinstance.exe",
                   err);
}

// Reads the value into *value; a value that cannot be read leaves it as it was.
void ReadInto(HKEY key, const char* name, DWORD* value) {
  // Read into a local first, so a wrong type or size cannot leave part of a value in the caller's
  // variable.
  DWORD v = 0, type = 0, size = sizeof v;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == 0 && type == REG_DWORD &&
      size == sizeof v) {
    *value = v;
  }
}

// While it lives, a thread takes SIGTERM and SIGINT (which the program
// blocks in all its threads) and ends the process with the signal, once
// the mutex's name is removed.
class StopSignalWatch {
 public:
  // The thread starts last, once the signal set it waits on is filled. The mutex must outlive this
  // object.
  explicit StopSignalWatch(shm::NamedMutex* mutex) : mutex_(mutex) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGINT);
    thread_ = std::thread([this] { Wait(); });
  }
  ~StopSignalWatch() {
    // Set before the signal is sent, so that the woken thread sees a normal end and returns
    // instead of ending the process. The SIGTERM goes to that thread alone, and the join keeps it
    // from using the members after they are gone.
    ending_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

 private:
  void Wait() {
    int which = 0;
    while (sigwait(&signals_, &which) != 0) {
    }
    if (ending_) return;
    // The name must go first, since the default action ends the process without running
    // destructors. The signal is then given its default action and unblocked in this thread, as a
    // blocked one would stay pending after raise. The parent so sees an end by that signal, not an
    // exit status.
    mutex_->RemoveName();
    signal(which, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
    raise(which);
  }

  shm::NamedMutex* mutex_;
  sigset_t signals_;
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

}  // namespace

void ResetUpdateAvailable(const ProviderKeyPaths& paths, std::ostream* err) { WriteUpdateAvailableZero(paths, err); }

void ReportToEventLog(unsigned short type, const std::string& text, std::ostream* err) {
  const std::string bounded = text.substr(0, 1023);
  // Written before the event source is opened, so the text reaches err even when the event log
  // cannot be used.
  if (err != nullptr) *err << "Provsetup: " << bounded << "\n";
  HANDLE source = RegisterEventSource(nullptr, "Halvo TSP");
  if (source == nullptr) return;
  const char* strings[] = {bounded.c_str()};
  ReportEvent(source, type, 0, EventId(type), nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

// Returns with the mutex released on every path that had acquired it.
WatcherEnd RunWatcher(const WatcherOptions& o) {
  shm::NamedMutex mutex;
  if (!mutex.Open(kMutexName)) {
    ReportToEventLog(EVENTLOG_INFORMATION_TYPE,
                     "Provsetup.exe already running, CreateGlobalMutex failed with " + std::to_string(errno), o.err);
    return WatcherEnd::MutexFailed;
  }
  // The copy that holds the mutex is the one that runs; a copy that died
  // leaves it abandoned to the next.
  const shm::LockResult locked = mutex.Lock(0);
  if (locked != shm::LockResult::Acquired && locked != shm::LockResult::Abandoned) {
    ReportToEventLog(EVENTLOG_INFORMATION_TYPE, "Provsetup.exe already running", o.err);
    return WatcherEnd::AlreadyRunning;
  }
  // Made only after the lock is held, so a refused second copy never removes the running copy's
  // mutex name. Declared after the mutex, it is destroyed first, and its thread has ended before
  // the mutex goes.
  std::unique_ptr<StopSignalWatch> stopSignals;
  if (o.endOnStopSignals) stopSignals = std::make_unique<StopSignalWatch>(&mutex);

  const std::string suffix = InstanceSuffix(o.commandLine);
  const ProviderKeyPaths paths = KeyPaths(suffix);
  RemoveOldInstance(o.err);
  // Done before the watch is armed, so this write is not taken for a change by the provider.
  WriteUpdateAvailableZero(paths, o.err);

  // Lives across rounds: protocolMismatch keeps its last value when a later read fails, while the
  // other two start each round at 0.
  UpdateFlags flags;
  unsigned failedTries = 0;
  for (;;) {
    HKEY key = nullptr;
    RegChangeEvent changed(true);
    LONG r = RegOpenKeyExA(paths.root, paths.providerKey.c_str(), 0, KEY_READ, &key);
    // FALSE limits the watch to the provider key's own values; changes in the instance keys below
    // do not wake it. A notification reports one change, so each round registers anew.
    if (r == 0) r = RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed.Handle(), TRUE);
    if (r != 0) {
      // The key is open here when only the arming failed.
      if (key != nullptr) RegCloseKey(key);
      // The limit is tested before the sleep: 10 tries at 30 s make nine waits, 270 s in all.
      if (++failedTries >= o.maxTries) {
        ReportToEventLog(EVENTLOG_ERROR_TYPE,
                         "The provider key " + std::string(paths.root == HKEY_USERS ? "HKEY_USERS\\" : "HKEY_LOCAL_MACHINE\\") +
                             paths.providerKey + " could not be made or watched in " + std::to_string(failedTries) +
                             " tries (error " + std::to_string(r) + "), so the program ends: check that " +
                             RootPath("var/lib/halvo/registry.db") + " exists and that this user may write it",
                         o.err);
        mutex.Unlock();
        return WatcherEnd::RegistryUnusable;
      }
      // Warns once per series of failures, not at each try.
      if (failedTries == 1) {
        ReportToEventLog(EVENTLOG_WARNING_TYPE,
                         "The provider key cannot be watched (error " + std::to_string(r) + "); trying again every " +
                             std::to_string(o.retryMs / 1000) + " s, " + std::to_string(o.maxTries) + " tries in all",
                         o.err);
      }
      timers::SleepMs(o.retryMs);
      continue;
    }
    // Only failures in a row count towards maxTries.
    failedTries = 0;
    if (o.onWatching) o.onWatching();
    changed.Wait(0xFFFFFFFF);

    // Starts at 0 each round, so a missing value means go on. It is looked at before the flags, so
    // a request to end wins over an offered update.
    DWORD terminate = 0;
    ReadInto(key, "TerminateAutoInstall", &terminate);
    if (terminate != 0) {
      RegCloseKey(key);
      break;
    }
    ReadInto(key, "UpdateAvailable", &flags.updateAvailable);
    ReadInto(key, "AutoUpdateSettings", &flags.autoUpdateSettings);
    ReadInto(key, "JYRProtocolVersionMismatchDetected", &flags.protocolMismatch);
    RegCloseKey(key);
    // All three flags are read again on any change, so their order of arrival does not matter:
    // with policy 2 and UpdateAvailable 1, a mismatch written later still leads to an update.
    const UpdateDecision decision = DecideUpdate(flags);
    if (decision != UpdateDecision::None && o.runner != nullptr) o.runner->RunUpdate(suffix, decision);
    // Only this round's copies are reset: the administrator's policy in the
    // registry stays as it is.
    flags.updateAvailable = 0;
    flags.autoUpdateSettings = 0;
  }
  mutex.Unlock();
  return WatcherEnd::Terminated;
}

}  // namespace halvo::updater
