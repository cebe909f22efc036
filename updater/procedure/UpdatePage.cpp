#include "updater/procedure/UpdatePage.h"

#include <algorithm>
#include <cstring>

#include "platform/base/WinError.h"
#include "platform/registry/RegChangeEvent.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryWriteTransaction.h"
#include "updater/watcher/Watcher.h"

namespace halvo::updater {
namespace {

std::string DialogKey(const ProviderKeyPaths& paths) { return paths.providerKey + "\\UpdateDialog"; }

// The key of the run, closed when it goes out of scope.
class Key {
 public:
  // Opened for reading, or created and opened for writing.
  LONG Open(const ProviderKeyPaths& paths, bool write) {
    const std::string path = DialogKey(paths);
    return write ? RegCreateKeyExA(paths.root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key_, nullptr)
                 : RegOpenKeyExA(paths.root, path.c_str(), 0, KEY_READ, &key_);
  }
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY Get() const { return key_; }
  LONG SetDword(const char* name, DWORD value) {
    return RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  LONG SetText(const char* name, const std::string& value) {
    return RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
  }
  std::optional<DWORD> Dword(const char* name) const {
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != 0 ||
        type != REG_DWORD || size != sizeof value) {
      return std::nullopt;
    }
    return value;
  }
  // At most maxChars of the value; "" when it cannot be read.
  std::string Text(const char* name, size_t maxChars) const {
    std::string buffer(4096, '\0');
    DWORD type = 0, size = static_cast<DWORD>(buffer.size());
    if (RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != 0 ||
        type != REG_SZ) {
      return "";
    }
    buffer.resize(strnlen(buffer.data(), std::min<size_t>(size, maxChars)));
    return buffer;
  }

 private:
  HKEY key_ = nullptr;
};

constexpr DWORD kNoStatus = 0xFFFFFFFF;
constexpr DWORD kYes = 1, kNo = 2;  // the answer: the dialog's OK or Cancel

}  // namespace

bool UpdatePagePublisher::Ask(const UpdateInfo& info, DWORD language) {
  {
    Key key;
    if (const LONG r = key.Open(paths_, true); r != 0) {
      ReportToEventLog(EVENTLOG_WARNING_TYPE, "The update question could not be put on halvo-config's page (error " +
                                                  std::to_string(r) + "); the update is cancelled");
      return false;
    }
    run_ = key.Dword("Run").value_or(0) + 1;
    if (run_ == 0) run_ = 1;
    // The question is complete before its run number and phase announce it.
    LONG r = key.SetDword("Language", language);
    if (r == 0) r = key.SetText("PreviousVersion", info.previousVersion);
    if (r == 0) r = key.SetText("NewVersion", info.newVersion);
    if (r == 0) r = key.SetText("Location", info.location);
    if (r == 0) r = key.SetDword("Status", kNoStatus);
    if (r == 0) r = key.SetDword("Result", 0);
    if (r == 0) r = key.SetDword("Answer", 0);
    if (r == 0) r = key.SetDword("Run", run_);
    if (r == 0) r = key.SetDword("Phase", static_cast<DWORD>(PagePhase::Asking));
    if (r != 0) {
      ReportToEventLog(EVENTLOG_WARNING_TYPE, "The update question could not be put on halvo-config's page (error " +
                                                  std::to_string(r) + "); the update is cancelled");
      run_ = 0;
      return false;
    }
  }
  for (;;) {
    // Armed before the values are read, so an answer written in between is
    // not missed.
    RegChangeEvent changed(true);
    Key dialog;
    HKEY provider = nullptr;
    if (dialog.Open(paths_, false) != 0 ||
        RegNotifyChangeKeyValue(dialog.Get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed.Handle(), TRUE) != 0) {
      return false;
    }
    if (RegOpenKeyExA(paths_.root, paths_.providerKey.c_str(), 0, KEY_READ, &provider) == 0) {
      RegNotifyChangeKeyValue(provider, FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed.Handle(), TRUE);
    }
    const DWORD answer = dialog.Dword("AnsweredRun").value_or(0) == run_ ? dialog.Dword("Answer").value_or(0) : 0;
    DWORD terminate = 0, type = 0, size = sizeof terminate;
    if (provider != nullptr) {
      if (RegQueryValueExA(provider, "TerminateAutoInstall", nullptr, &type, reinterpret_cast<BYTE*>(&terminate),
                           &size) != 0 ||
          type != REG_DWORD) {
        terminate = 0;
      }
    }
    if (answer == kYes || answer == kNo || terminate != 0) {
      if (provider != nullptr) RegCloseKey(provider);
      return answer == kYes && terminate == 0;
    }
    changed.Wait(INFINITE);
    if (provider != nullptr) RegCloseKey(provider);
  }
}

void UpdatePagePublisher::Publish(const char* name, DWORD value, PagePhase phase) {
  if (run_ == 0) return;
  Key key;
  if (key.Open(paths_, true) != 0) return;
  key.SetDword(name, value);
  key.SetDword("Phase", static_cast<DWORD>(phase));
}

void UpdatePagePublisher::Status(int slot) { Publish("Status", static_cast<DWORD>(slot), PagePhase::Running); }

void UpdatePagePublisher::Result(int result) {
  Publish("Result", static_cast<DWORD>(result), PagePhase::Finished);
  // The run has ended: a later run that does not ask is not shown.
  run_ = 0;
}

std::optional<PageRun> ReadPageRun(const ProviderKeyPaths& paths) {
  Key key;
  if (key.Open(paths, false) != 0) return std::nullopt;
  PageRun run;
  run.run = key.Dword("Run").value_or(0);
  const DWORD phase = key.Dword("Phase").value_or(0);
  if (run.run == 0 || phase < 1 || phase > 3) return std::nullopt;
  run.phase = static_cast<PagePhase>(phase);
  run.language = key.Dword("Language").value_or(0x0409) & 0xFFFF;
  // Cut to what the question dialog holds.
  run.info.previousVersion = key.Text("PreviousVersion", 24);
  run.info.newVersion = key.Text("NewVersion", 24);
  run.info.location = key.Text("Location", 1023);
  const DWORD status = key.Dword("Status").value_or(kNoStatus);
  run.statusSlot = status < kTextCount ? static_cast<int>(status) : -1;
  run.result = static_cast<int>(key.Dword("Result").value_or(0));
  return run;
}

namespace {

// Opens the key for writing; kPageRunNotWaiting unless run is shown in phase.
LONG OpenRunIn(const ProviderKeyPaths& paths, DWORD run, PagePhase phase, Key* key) {
  const LONG r = key->Open(paths, true);
  if (r != 0) return r;
  if (run == 0 || key->Dword("Run").value_or(0) != run || key->Dword("Phase").value_or(0) != static_cast<DWORD>(phase)) {
    return kPageRunNotWaiting;
  }
  return 0;
}

}  // namespace

// The page's answer and its dismissal check the run and write in one
// transaction: Provsetup's next question stored between the check and the
// write would otherwise be answered or hidden in its place.
LONG AnswerPageRun(const ProviderKeyPaths& paths, DWORD run, bool yes) {
  registry::WriteTransaction transaction;
  if (const LONG r = transaction.Status(); r != 0) return r;
  Key key;
  if (const LONG r = OpenRunIn(paths, run, PagePhase::Asking, &key); r != 0) return r;
  // The answer and the running phase first, then the run they belong to:
  // once Provsetup sees its run answered, the answer is there, and nothing
  // the page writes afterwards can overwrite the result Provsetup may write
  // at once (after No, at once: a phase written last left the run running
  // and its result never shown).
  LONG w = key.SetDword("Answer", yes ? kYes : kNo);
  if (w == 0) w = key.SetDword("Phase", static_cast<DWORD>(PagePhase::Running));
  if (w == 0) w = key.SetDword("AnsweredRun", run);
  return w == 0 ? transaction.Commit() : w;
}

LONG DismissPageRun(const ProviderKeyPaths& paths, DWORD run) {
  registry::WriteTransaction transaction;
  if (const LONG r = transaction.Status(); r != 0) return r;
  Key key;
  if (const LONG r = OpenRunIn(paths, run, PagePhase::Finished, &key); r != 0) return r;
  const LONG w = key.SetDword("Phase", static_cast<DWORD>(PagePhase::None));
  return w == 0 ? transaction.Commit() : w;
}

}  // namespace halvo::updater
