#pragma once
// The update dialogs of a run shown on halvo-config's web page when the
// update policy asks first. Provsetup publishes the run under the provider
// key's "UpdateDialog" key: the question with the values it shows and the
// language of its texts, then the status and the result; the page shows
// them with the same texts (from the same strings files) and writes the
// person's answer back. Answering takes the right to write the provider's
// settings, as every other change made through the page does.
#include <optional>
#include <string>

#include "platform/base/Types.h"
#include "updater/procedure/UpdateDialogs.h"
#include "updater/watcher/ProviderKey.h"

namespace halvo::updater {

enum class PagePhase : DWORD {
  None = 0,      // nothing to show
  Asking = 1,    // the question waits for an answer
  Running = 2,   // the update runs; the status window shows its step
  Finished = 3,  // the result dialog waits for its OK
};

struct PageRun {
  DWORD run = 0;  // the number of the run shown
  PagePhase phase = PagePhase::None;
  DWORD language = 0x0409;
  UpdateInfo info;
  int statusSlot = -1;  // the status window's text; -1 before the first step
  int result = 0;       // Finished: the update's result
};

// Provsetup's side.
class UpdatePagePublisher {
 public:
  explicit UpdatePagePublisher(ProviderKeyPaths paths) : paths_(std::move(paths)) {}
  // Shows the question and waits for the page's answer: true for Yes. No,
  // when the provider ends the program (TerminateAutoInstall) while it
  // waits, or when the question cannot be written.
  bool Ask(const UpdateInfo& info, DWORD language);
  // Only for a run that was asked on the page.
  void Status(int slot);
  void Result(int result);
  bool Asked() const { return run_ != 0; }

 private:
  void Publish(const char* name, DWORD value, PagePhase phase);

  ProviderKeyPaths paths_;
  DWORD run_ = 0;
};

// The page's side: the run shown, nothing when none is.
std::optional<PageRun> ReadPageRun(const ProviderKeyPaths& paths);
// Windows' ERROR_INVALID_STATE: the run named no longer waits for that.
inline constexpr LONG kPageRunNotWaiting = 5023;

// Answers the question of run: 0, ERROR_ACCESS_DENIED without the right to
// write the settings, kPageRunNotWaiting when that run no longer asks.
LONG AnswerPageRun(const ProviderKeyPaths& paths, DWORD run, bool yes);
// The result dialog of run was closed with OK: nothing is shown any more.
LONG DismissPageRun(const ProviderKeyPaths& paths, DWORD run);

}  // namespace halvo::updater
