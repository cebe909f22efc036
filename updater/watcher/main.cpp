// Provsetup [--yes|--no] [INSTANCE]: the auto-update program the provider
// starts when it has found a newer provider on the server (see Watcher.h and
// UpdateProcedure.h). When the update policy asks first, --yes or --no is the
// answer a script gives; without either, the question waits for a person's
// answer on halvo-config's web page (see UpdatePage.h).
#include <iostream>
#include <string>
#include <vector>

#include "platform/process/Process.h"
#include "updater/procedure/UpdatePage.h"
#include "updater/procedure/UpdateProcedure.h"
#include "updater/watcher/OwnUnit.h"
#include "updater/watcher/Watcher.h"

namespace {

constexpr const char* kUsage = "usage: Provsetup [--yes|--no] [INSTANCE]\n";

int BadCommandLine(const std::string& what) {
  std::cerr << kUsage << "Provsetup: " << what << " (see Provsetup --help)\n";
  return 2;
}

bool ThreeDigits(const std::string& s) {
  return s.size() == 3 && s.find_first_not_of("0123456789") == std::string::npos && s != "000";
}

}  // namespace

int main(int argc, char** argv) {
  // Each line reaches a log as it is written (and no copy of a pending
  // buffer goes into a child process).
  std::cout << std::unitbuf;
  int answer = 0;  // 1 yes, -1 no, 0 none
  std::string instance;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--yes" || a == "--no") {
      const int given = a == "--yes" ? 1 : -1;
      if (answer != 0 && answer != given) return BadCommandLine("give either --yes or --no, not both");
      answer = given;
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage
                << "Watches the provider's update flags and installs the update the server offers when they call\n"
                   "for one; ends when TerminateAutoInstall is set. One copy runs per machine.\n"
                   "  INSTANCE  the provider instance (three digits, 001 when none) whose language is used\n"
                   "  --yes     agree to an update that the update policy asks about\n"
                   "  --no      refuse it\n"
                   "  without either, the question waits for an answer on halvo-config's web page\n";
      return 0;
    } else if (a.size() > 1 && a[0] == '-') {
      return BadCommandLine("unknown option " + a);
    } else if (!instance.empty()) {
      return BadCommandLine("give one INSTANCE, not '" + instance + "' and '" + a + "'");
    } else if (!ThreeDigits(a)) {
      return BadCommandLine("INSTANCE is the provider instance's three digits (001 to 999), not '" + a + "'");
    } else {
      instance = a;
    }
  }
  if (instance.empty()) instance = "001";

  // Out of the caller's control group before anything else: the service that
  // started it is restarted by the package it installs.
  std::vector<std::string> args(argv + 1, argv + argc);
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

  halvo::updater::UpdateDialogs::Answer given;
  if (answer != 0) {
    given = [answer](halvo::updater::QuestionDialog& question) {
      if (answer > 0) question.PressOK();
      if (answer < 0) question.PressCancel();
    };
  }
  const halvo::updater::ProviderKeyPaths paths = halvo::updater::KeyPaths(instance);
  halvo::updater::UpdateDialogs dialogs(given, &std::cout);
  halvo::updater::UpdatePagePublisher page(paths);
  dialogs.ShowOnPage(&page);
  halvo::updater::UpdateProcedure procedure(
      halvo::updater::DefaultUpdateSettings(halvo::updater::InstallDirectory().value_or("")), &dialogs);
  halvo::updater::WatcherOptions options;
  options.commandLine = instance;
  options.runner = &procedure;
  options.err = &std::cerr;
  bool told = false;
  options.onWatching = [&] {
    if (told) return;
    told = true;
    std::cout << "Provsetup: waiting for an update offer to provider instance " << instance << " (the flags in "
              << (paths.root == HKEY_USERS ? "HKEY_USERS\\" : "HKEY_LOCAL_MACHINE\\") << paths.providerKey
              << "); set TerminateAutoInstall there to end\n"
              << std::flush;
  };
  halvo::updater::RunWatcher(options);
  return 0;
}
