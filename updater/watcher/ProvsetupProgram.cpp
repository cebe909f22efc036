// When the update policy asks first, --yes or --no is the answer a script
// gives; without either, the question waits for a person's answer on
// halvo-config's web page (see UpdatePage.h).
#include "updater/watcher/ProvsetupProgram.h"

#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "platform/process/Process.h"
#include "updater/procedure/UpdatePage.h"
#include "updater/procedure/UpdateProcedure.h"
#include "updater/watcher/OwnUnit.h"
#include "updater/watcher/Watcher.h"

namespace {

// Printed by --help and also ahead of each command line error.
constexpr const char* kUsage = "usage: Provsetup [--yes|--no] [INSTANCE]\n";

// Returns the exit status, so the parser can report and leave in one statement.
int BadCommandLine(const std::string& what) {
  std::cerr << kUsage << "Provsetup: " << what << " (see Provsetup --help)\n";
  return 2;
}

// The strict form matters because the text goes unchanged into a key name: "7" would name another
// key than "007". Three characters also pass through InstanceSuffix uncut.
bool ThreeDigits(const std::string& s) {
  return s.size() == 3 && s.find_first_not_of("0123456789") == std::string::npos && s != "000";
}

}  // namespace

namespace halvo::updater {

// Works in a fixed order: parse, check the instance, leave the caller's control group, then build
// the update objects and hand them to RunWatcher. Refusals come first, so a bad command line or an
// instance that is not installed ends before the watcher writes to the registry.
int ProvsetupMain(int argc, char** argv) {
  // SIGTERM and SIGINT are taken by the watcher's own thread (see
  // WatcherOptions::endOnStopSignals): blocked here, before any thread starts.
  sigset_t stopSignals;
  // Threads inherit the mask of the thread that creates them, so blocking here covers those
  // started later and leaves the signals to the watcher's sigwait.
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Each line reaches a log as it is written (and no copy of a pending
  // buffer goes into a child process).
  std::cout << std::unitbuf;
  int answer = 0;  // 1 yes, -1 no, 0 none
  std::string instance;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--yes" || a == "--no") {
      const int given = a == "--yes" ? 1 : -1;
      // Repeating the same answer is accepted; only the opposite one is refused.
      if (answer != 0 && answer != given) return BadCommandLine("give either --yes or --no, not both");
      answer = given;
    } else if (a == "--help" || a == "-h") {
      // Acts as soon as it is reached: "--help --bogus" prints the help and gives 0, "--bogus
      // --help" gives 2.
      std::cout << kUsage
                << "Watches the provider's update flags and installs the update the server offers when they call\n"
                   "for one; ends when TerminateAutoInstall is set. One copy runs per machine.\n"
                   "  INSTANCE  the provider instance (three digits, 001 when none) whose language is used\n"
                   "  --yes     agree to an update that the update policy asks about\n"
                   "  --no      refuse it\n"
                   "  without either, the question waits for an answer on halvo-config's web page\n"
                   "Exit status: 0 when it ends (TerminateAutoInstall, or another copy runs already); 1 for an\n"
                   "instance that is not installed, a registry it cannot write (after 10 tries, 30 s apart) or\n"
                   "its own unit that cannot be started; 2 for a bad command line. SIGTERM and SIGINT end it.\n";
      // Help returns before the instance check, so it works without any provider installed.
      return 0;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is not taken as an option; it falls through and is refused as an INSTANCE.
      return BadCommandLine("unknown option " + a);
    } else if (!instance.empty()) {
      // Tested before the digits, so a second word is reported as one too many whatever it looks
      // like.
      return BadCommandLine("give one INSTANCE, not '" + instance + "' and '" + a + "'");
    } else if (!ThreeDigits(a)) {
      return BadCommandLine("INSTANCE is the provider instance's three digits (001 to 999), not '" + a + "'");
    } else {
      instance = a;
    }
  }
  if (instance.empty()) instance = "001";
  const halvo::updater::ProviderKeyPaths paths = halvo::updater::KeyPaths(instance);
  DWORD count = 0;
  // Compares with false on purpose: an optional without a value is not equal to false, so an
  // unreadable registry does not end the program here. The watcher then makes its own tries and
  // reports the failure.
  if (halvo::updater::InstanceInstalled(paths, instance, &count) == false) {
    std::cerr << "Provsetup: there is no provider instance " << instance << ": it is above the instance count ("
              << count << ", NumTSPs of " << (paths.root == HKEY_USERS ? "HKEY_USERS\\" : "HKEY_LOCAL_MACHINE\\")
              << paths.providerKey << ") and has no key of its own (Halvo TSP" << instance
              << "); give an installed instance (halvo-config list shows them)\n";
    return 1;
  }

  // Out of the caller's control group before anything else: the service that
  // started it is restarted by the package it installs.
  std::vector<std::string> args(argv + 1, argv + argc);
  // args leaves out the program's name. A relaunched copy comes through this function again,
  // parses the same arguments, and gets Continue because it already runs in the unit.
  switch (halvo::updater::LeaveCallersControlGroup("halvo-provsetup.service", args, std::cerr)) {
    case halvo::updater::OwnUnitStep::Relaunched:
      std::cout << "Provsetup: runs on as the unit halvo-provsetup.service (see: systemctl status "
                   "halvo-provsetup.service)\n";
      return 0;
    case halvo::updater::OwnUnitStep::Failed:
      return 1;
    case halvo::updater::OwnUnitStep::Continue:
      break;
  }

  // Stays unset without --yes or --no, which leaves the question to the page.
  halvo::updater::UpdateDialogs::Answer given;
  if (answer != 0) {
    // answer is captured by value, so the callback does not depend on this local variable.
    given = [answer](halvo::updater::QuestionDialog& question) {
      if (answer > 0) question.PressOK();
      if (answer < 0) question.PressCancel();
    };
  }
  // The objects below hold pointers to one another, and options points to the procedure. They are
  // locals of this function, so they last until RunWatcher has returned.
  halvo::updater::UpdateDialogs dialogs(given, &std::cout);
  halvo::updater::UpdatePagePublisher page(paths);
  dialogs.ShowOnPage(&page);
  halvo::updater::UpdateProcedure procedure(
      halvo::updater::DefaultUpdateSettings(halvo::updater::InstallDirectory().value_or("")), &dialogs);
  halvo::updater::WatcherOptions options;
  // RunWatcher derives its suffix and paths from this text again; three digits come back
  // unchanged, so it watches the key named in the messages here.
  options.commandLine = instance;
  options.runner = &procedure;
  options.err = &std::cerr;
  options.endOnStopSignals = true;
  bool told = false;
  // Called at every arming of the watch, that is after each handled change too; told keeps the
  // message to the first.
  options.onWatching = [&] {
    if (told) return;
    told = true;
    std::cout << "Provsetup: waiting for an update offer to provider instance " << instance << " (the flags in "
              << (paths.root == HKEY_USERS ? "HKEY_USERS\\" : "HKEY_LOCAL_MACHINE\\") << paths.providerKey
              << "); set TerminateAutoInstall there to end\n"
              << std::flush;
  };
  // Terminated, AlreadyRunning and MutexFailed all give 0; only RegistryUnusable gives 1.
  return halvo::updater::RunWatcher(options) == halvo::updater::WatcherEnd::RegistryUnusable ? 1 : 0;
}

}  // namespace halvo::updater
