// Carryover: saves the settings of an earlier installation and removes it
// (see Carryover.h).
#include <iostream>
#include <string>

#include "platform/process/Process.h"
#include "setup/carryover/Carryover.h"

namespace {

// Begins both the help text and each refusal; the tests expect the next message to follow directly
// after its line break.
constexpr const char* kUsage = "usage: Carryover [-t]\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string first = argv[1];
    if (first == "--help" || first == "-h") {
      std::cout << kUsage
                << "Prepares the machine for a new installation when an earlier one is present: saves the\n"
                   "provider's and the media library's settings as _Temp copies of their keys, moves the earlier\n"
                   "installation's Resources folder aside, ends its notifier and removes its Debian package (the\n"
                   "value PreviousPackage of the App Paths key HalvoTSP.TSP, halvotsp-legacy when none). Nothing is\n"
                   "removed unless the settings were saved.\n"
                   "  -t  do nothing (a command line beginning with -t)\n";
      return 0;
    }
    // A command line beginning with -t does nothing; every other argument is refused.
    if (first.rfind("-t", 0) != 0) {
      std::cerr << kUsage << "Carryover: " << (first[0] == '-' ? "unknown option " : "unexpected argument ") << first
                << " (see Carryover --help)\n";
      return 2;
    }
  }
  // With no argument the steps are carried out; a leading -t is acted on by RunCarryover itself.
  const std::string commandLine = halvo::JoinedCommandLine(argc, argv);
  halvo::setup::CarryoverContext context;
  // The registry tool is taken from the program's own directory, so neither PATH nor the current
  // directory affects which one runs.
  context.registryTool = halvo::DirectoryOf(halvo::OwnExecutablePath()) + "/halvo-reg";
  context.packageManager = "/usr/bin/dpkg";
  context.out = &std::cout;
  context.err = &std::cerr;
  return halvo::setup::RunCarryover(commandLine, context);
}
