#include "updater/watcher/Watcher.h"

#include <unistd.h>

#include <cerrno>

#include "platform/eventlog/EventLog.h"
#include "platform/registry/RegChangeEvent.h"
#include "platform/registry/Registry.h"
#include "platform/shm/NamedMutex.h"
#include "platform/timers/Clock.h"
#include "updater/watcher/ProviderKey.h"

namespace halvo::updater {
namespace {

constexpr const char* kMutexName = "Global\\HalvoProvsetupMutexObject";

DWORD EventId(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return 0xC0000003;
    case EVENTLOG_WARNING_TYPE: return 0x80000002;
    default: return 0x40000001;
  }
}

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
  const auto dir = InstallDirectory();
  // Without an absolute install directory nothing is deleted anywhere.
  const bool removed = dir && unlink((*dir + "/bin/Provsetup_oldinstance").c_str()) == 0;
  ReportToEventLog(EVENTLOG_INFORMATION_TYPE,
                   removed ? "Provsetup_oldinstance.exe Removed successfully" : "Unable to delete Provsetup_oldinstance.exe",
                   err);
}

// Reads the value into *value; a value that cannot be read leaves it as it was.
void ReadInto(HKEY key, const char* name, DWORD* value) {
  DWORD v = 0, type = 0, size = sizeof v;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == 0 && type == REG_DWORD &&
      size == sizeof v) {
    *value = v;
  }
}

}  // namespace

void ResetUpdateAvailable(const ProviderKeyPaths& paths, std::ostream* err) { WriteUpdateAvailableZero(paths, err); }

void ReportToEventLog(unsigned short type, const std::string& text, std::ostream* err) {
  const std::string bounded = text.substr(0, 1023);
  if (err != nullptr) *err << "Provsetup: " << bounded << "\n";
  HANDLE source = RegisterEventSource(nullptr, "Halvo TSP");
  if (source == nullptr) return;
  const char* strings[] = {bounded.c_str()};
  ReportEvent(source, type, 0, EventId(type), nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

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

  const std::string suffix = InstanceSuffix(o.commandLine);
  const ProviderKeyPaths paths = KeyPaths(suffix);
  RemoveOldInstance(o.err);
  WriteUpdateAvailableZero(paths, o.err);

  UpdateFlags flags;
  bool reportedUnopened = false;
  for (;;) {
    HKEY key = nullptr;
    RegChangeEvent changed(true);
    LONG r = RegOpenKeyExA(paths.root, paths.providerKey.c_str(), 0, KEY_READ, &key);
    if (r == 0) r = RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed.Handle(), TRUE);
    if (r != 0) {
      if (key != nullptr) RegCloseKey(key);
      if (!reportedUnopened) {
        ReportToEventLog(EVENTLOG_WARNING_TYPE,
                         "The provider key cannot be watched (error " + std::to_string(r) + "); trying again every " +
                             std::to_string(o.retryMs / 1000) + " s",
                         o.err);
        reportedUnopened = true;
      }
      timers::SleepMs(o.retryMs);
      continue;
    }
    reportedUnopened = false;
    if (o.onWatching) o.onWatching();
    changed.Wait(0xFFFFFFFF);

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
