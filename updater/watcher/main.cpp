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
#include "updater/watcher/Watcher.h"

int main(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  int answer = 0;  // 1 yes, -1 no, 0 none
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--yes" || a == "--no") {
      const int given = a == "--yes" ? 1 : -1;
      if (answer != 0 && answer != given) {
        std::cerr << "Provsetup: give either --yes or --no, not both\n";
        return 2;
      }
      answer = given;
    } else if (a == "--help" || a == "-h") {
      std::cout << "usage: Provsetup [--yes|--no] [INSTANCE]\n"
                   "  INSTANCE  the provider instance whose language is used (001 when none)\n"
                   "  --yes     agree to an update that the update policy asks about\n"
                   "  --no      refuse it\n"
                   "  without either, the question waits for an answer on halvo-config's web page\n";
      return 0;
    } else if (a.size() > 1 && a[0] == '-') {
      std::cerr << "Provsetup: unknown option " << a << " (see Provsetup --help)\n";
      return 2;
    } else {
      rest.push_back(argv[i]);
    }
  }
  const std::string commandLine = halvo::JoinedCommandLine(static_cast<int>(rest.size()), rest.data());
  halvo::updater::UpdateDialogs::Answer given;
  if (answer != 0) {
    given = [answer](halvo::updater::QuestionDialog& question) {
      if (answer > 0) question.PressOK();
      if (answer < 0) question.PressCancel();
    };
  }
  halvo::updater::UpdateDialogs dialogs(given, &std::cout);
  halvo::updater::UpdatePagePublisher page(halvo::updater::KeyPaths(halvo::updater::InstanceSuffix(commandLine)));
  dialogs.ShowOnPage(&page);
  halvo::updater::UpdateProcedure procedure(
      halvo::updater::DefaultUpdateSettings(halvo::updater::InstallDirectory().value_or("")), &dialogs);
  halvo::updater::WatcherOptions options;
  options.commandLine = commandLine;
  options.runner = &procedure;
  options.err = &std::cerr;
  halvo::updater::RunWatcher(options);
  return 0;
}
