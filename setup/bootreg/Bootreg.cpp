/*
 * Turns one command line into a change of the telephony provider list and an exit code. RunBootreg
 * checks the whole command line before anything is touched, then calls Remove or Add, and calls
 * RestartService only for -r and only if that step returned kBootregOk. The helpers share no state
 * beyond the BootregContext passed to them, whose out and err streams are written through without
 * a null check, so both must be set. A null service or an empty notifier path just skips the step
 * that needs it.
 */
#include "setup/bootreg/Bootreg.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/process/ProcessFinder.h"
#include "platform/process/Reboot.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/Names.h"
#include "platform/tapi/providers/LineProviders.h"
#include "platform/timers/Clock.h"

namespace halvo::setup {

const char* const kBootregUsageLine = "usage: Bootreg -i|-r [-d] TspName\n";

const char* const kBootregHelp =
    "Adds the provider TspName.tsp (looked up in the provider folder, unless given with its folder) to the\n"
    "telephony service's provider list, or with -d removes it from there and ends the installed notifier's\n"
    "processes; -r does the same, then restarts the telephony service so that the change takes effect.\n"
    "Exit status: 0 done, 1 the service did not stop (a restart of the machine is needed), 2 a bad command\n"
    "line or a provider that could not be added or removed.\n";

const char* const kBootregUsage =
    "Command line Paramaters:\n"
    "\n"
    "-i [-d] \"TspName\" \n"
    "-r [-d] \"TspName\"\n"
    "-i Install TSP during TAPI installation. \n"
    "-r Install TAPI after a reboot.\n"
    "-d Optional - delete provider from ProviderList\n"
    " \"TspName\" - Name of the TSP file without .tsp extension\n";

namespace {

constexpr const char* kCaption = "Halvo Telephony Service Provider Setup";
// The failure message prints the number of tries as seconds, which holds only while one wait is
// 1000 ms.
constexpr int kStopTries = 10;
constexpr uint32_t kStopWaitMs = 1000;

// Runs of blanks count as one separator and no piece is ever empty, so callers may read a piece's
// first character. Quotes have no meaning here: a name with a blank in it becomes two pieces.
std::vector<std::string> SplitAtBlanks(const std::string& text) {
  std::vector<std::string> pieces;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = text.find_first_not_of(' ', pos);
    if (start == std::string::npos) break;
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(start, end - start));
    pos = end;
  }
  return pieces;
}

bool IsSwitch(char c) { return c == '-' || c == '/'; }

// The file name after its last separator.
std::string BaseName(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// Expects a bare file name with its extension. A provider that is not listed counts as success,
// and the notifier's processes are ended whatever became of the list entry.
int Remove(const std::string& fileName, const BootregContext& c) {
  int result = kBootregOk;
  // The first call has room for the fixed part only; dwNeededSize then tells how much the entries
  // take.
  std::vector<uint8_t> buffer(sizeof(LINEPROVIDERLIST));
  auto* list = reinterpret_cast<LINEPROVIDERLIST*>(buffer.data());
  list->dwTotalSize = static_cast<DWORD>(buffer.size());
  LONG r = lineGetProviderListA(0x00020000, list);
  // A loop and not a single retry, because the list may grow between two calls.
  while (r == 0 && list->dwNeededSize > list->dwTotalSize) {
    // Copied out first, because list points into the buffer that assign overwrites and may move.
    const DWORD needed = list->dwNeededSize;
    buffer.assign(needed, 0);
    list = reinterpret_cast<LINEPROVIDERLIST*>(buffer.data());
    list->dwTotalSize = needed;
    r = lineGetProviderListA(0x00020000, list);
  }
  if (r != 0) {
    *c.err << "Bootreg: the provider list cannot be read (" << tapi::ResultText(r) << "); " << fileName
           << " was not removed\n";
    result = kBootregProviderFailed;
  } else {
    bool found = false;
    // Stops at the first match, so one run removes at most one entry.
    for (DWORD i = 0; i < list->dwNumProviders && !found; ++i) {
      LINEPROVIDERENTRY entry;
      // Offsets count from the start of the buffer. The entry is copied out, so it need not be
      // aligned there.
      std::memcpy(&entry, buffer.data() + list->dwProviderListOffset + i * sizeof entry, sizeof entry);
      // strnlen keeps the read within the stated size and drops a closing NUL if the size includes
      // one.
      const std::string listed(reinterpret_cast<const char*>(buffer.data() + entry.dwProviderFilenameOffset),
                               strnlen(reinterpret_cast<const char*>(buffer.data() + entry.dwProviderFilenameOffset),
                                       entry.dwProviderFilenameSize));
      // The listed name may carry a folder, so only its last part is compared, ignoring case:
      // "/x/HalvoTSP002.tsp" matches "halvotsp002.tsp".
      if (strcasecmp(BaseName(listed).c_str(), fileName.c_str()) != 0) continue;
      // Set before the removal is tried, so a failed removal is not also reported as a provider
      // missing from the list.
      found = true;
      if (LONG removed = lineRemoveProvider(entry.dwPermanentProviderID, nullptr); removed != 0) {
        *c.err << "\aBootreg: provider " << entry.dwPermanentProviderID << " (" << listed
               << ") could not be removed: " << tapi::ResultText(removed) << "\n";
        result = kBootregProviderFailed;
      } else {
        *c.out << "Removed provider " << entry.dwPermanentProviderID << " (" << listed << ")\n";
      }
    }
    if (!found) *c.out << fileName << " is not on the provider list; nothing removed\n";
  }
  if (!c.notifierProgram.empty()) {
    const std::optional<uid_t> owner = geteuid() == 0 ? std::nullopt : std::optional<uid_t>(getuid());
    const int ended = EndProcessesOfProgram(c.notifierProgram, owner);
    if (ended > 0) *c.out << "Ended " << ended << " notifier process(es) of " << c.notifierProgram << "\n";
  }
  return result;
}

int Add(const std::string& fileName, const BootregContext& c) {
  DWORD id = 0;
  const LONG r = lineAddProviderA(fileName.c_str(), nullptr, &id);
  if (r == 0) {
    *c.out << "Added provider " << id << " (" << fileName << ")\n";
    return kBootregOk;
  }
  // Counts as success, so -r still restarts the service for a provider that was listed before.
  if (r == LINEERR_NOMULTIPLEINSTANCE) {
    *c.out << fileName << " is on the provider list already\n";
    return kBootregOk;
  }
  *c.err << "Bootreg: " << fileName << " could not be added: " << tapi::ResultText(r)
         << (r == LINEERR_NODRIVER ? " (no such provider file; check the name and the provider directory)" : "")
         << "\n";
  return kBootregProviderFailed;
}

// Stops the service (ten tries a second apart) and starts it again.
int RestartService(const BootregContext& c) {
  if (c.service == nullptr) return kBootregOk;
  *c.out << kCaption << ": Attempting to shut down the Telephony Service....\n";
  bool stopped = false;
  for (int i = 0; i < kStopTries && !stopped; ++i) {
    // The result of Stop is not used; the state queried after the wait decides. A service that
    // stops at the third request costs three waits, about 3 seconds.
    c.service->Stop();
    timers::SleepMs(kStopWaitMs);
    stopped = c.service->Query() == ServiceState::Stopped;
  }
  int result = kBootregOk;
  if (!stopped) {
    *c.err << kCaption << ": the telephony service did not stop within " << kStopTries
           << " seconds; the machine needs a restart for the change to take effect (it is not restarted)\n";
    RequestReboot("Bootreg: the telephony service did not stop for a provider change");
    result = kBootregServiceDidNotStop;
  }
  // Start is called even if the service never reported itself stopped. A failed start is only
  // reported; the exit code still tells how the stop went.
  if (!c.service->Start()) *c.err << kCaption << ": the telephony service could not be started again\n";
  return result;
}

}  // namespace

int RunBootreg(const std::string& commandLine, const BootregContext& c) {
  const std::string& cmd = commandLine;
  const std::vector<std::string> pieces = SplitAtBlanks(cmd);
  const auto bad = [&c](const std::string& what) {
    *c.err << kBootregUsageLine << "Bootreg: " << what << " (see Bootreg --help)\n";
    return kBootregBadCommandLine;
  };
  if (pieces.empty()) return bad("give -i or -r and the provider's name");
  const std::string& mode = pieces[0];
  // Exactly two characters, in lower case: "-id", "--bogus" and "-I" all end here.
  if (mode.size() != 2 || !IsSwitch(mode[0]) || (mode[1] != 'i' && mode[1] != 'r'))
    return bad("unknown option " + mode);
  const bool restart = mode[1] == 'r';
  // Judged by position in the raw text, not by pieces. In "-i -d X" the switch sits at indexes 3
  // and 4; in "-i  -d X" index 3 is a blank, so this is no removal although it has three pieces.
  const bool removal = cmd.size() >= 5 && IsSwitch(cmd[3]) && cmd[4] == 'd';
  const size_t expected = removal ? 3u : 2u;
  // An option Bootreg does not know is named before the count of names is
  // judged (a -d out of place is told below). A name with its folder may begin
  // with '/', so only a '/' and one letter reads as an option there.
  for (size_t i = 1; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    // "/usr/lib/X" passes as a name, while "/x" and "-xyz" are options.
    const bool option = (piece.size() > 1 && piece[0] == '-') || (piece.size() == 2 && piece[0] == '/');
    const bool removalSwitch = piece.size() == 2 && piece[1] == 'd';
    if (option && !removalSwitch) return bad("unknown option " + piece);
  }
  if (pieces.size() < expected) return bad("the provider's name (its file name without .tsp) is missing");
  if (pieces.size() > expected) {
    // Reached by "-i  -d X", where the extra blank moved -d out of its place.
    if (!removal && pieces.size() == 3 && pieces[1].size() == 2 && IsSwitch(pieces[1][0]) && pieces[1][1] == 'd')
      return bad(pieces[1] + " must follow " + mode + " after one blank");
    return bad("give one provider name, not '" + pieces[removal ? 2 : 1] + "' and more");
  }
  const std::string& name = pieces.back();
  // Catches a -d standing where the name belongs, as in "-i -d -d", which the loop above lets
  // through.
  if (IsSwitch(name[0]) && name.size() == 2) return bad("unknown option " + name);

  // A removal finds the listed entry by its file name, also when the name is
  // given with the folder it lies in.
  int result = removal ? Remove(BaseName(name) + ".tsp", c) : Add(name + ".tsp", c);
  // A list that did not change needs no restart of the service.
  if (restart && result == kBootregOk) result = RestartService(c);
  return result;
}

}  // namespace halvo::setup
