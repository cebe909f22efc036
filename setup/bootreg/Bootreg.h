#pragma once
// Bootreg: adds a provider to the telephony service's provider list or
// removes it from there, and with -r restarts the service so that the change
// takes effect.
//
//   Bootreg -i|-r [-d] NAME     (the switch character may also be '/')
//
// The arguments are read as one command line (joined with single blanks):
// "-d" counts only as the fourth and fifth characters, and the command line
// split at blanks must have exactly two pieces, or three with -d; any other
// count is refused. NAME is the provider's file name without ".tsp", looked
// up in the provider folder (or given with its folder).
#include <sys/types.h>

#include <optional>
#include <ostream>
#include <string>

#include "platform/process/ServiceManager.h"

namespace halvo::setup {

// The telephony service as Bootreg drives it.
class TelephonyServiceControl {
 public:
  virtual ~TelephonyServiceControl() = default;
  virtual bool Stop() = 0;
  virtual ServiceState Query() = 0;
  virtual bool Start() = 0;
};

struct BootregContext {
  TelephonyServiceControl* service = nullptr;
  // The installed notifier program (absolute path); its processes are ended
  // on removal. Only processes of this very file are ended, and, unless
  // Bootreg runs as root, only those of its own user.
  std::string notifierProgram;
  std::ostream* out = nullptr;  // the usage text and what was done
  std::ostream* err = nullptr;  // what failed
};

// Exit codes: 0 done (or nothing to do); 1 with -r when the service did not
// stop (a restart of the machine was asked for, never made); 2 when the
// provider could not be added or removed, or the command line is not a
// request (the usage's first line and what is wrong go to err).
inline constexpr int kBootregOk = 0;
inline constexpr int kBootregServiceDidNotStop = 1;
inline constexpr int kBootregProviderFailed = 2;
inline constexpr int kBootregBadCommandLine = 2;

int RunBootreg(const std::string& commandLine, const BootregContext& context);

// The usage's first line, the tool's own usage text (line by line) and what
// the tool does, as --help shows them.
extern const char* const kBootregUsageLine;
extern const char* const kBootregUsage;
extern const char* const kBootregHelp;

}  // namespace halvo::setup
