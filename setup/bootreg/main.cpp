// Bootreg: adds the provider to the telephony service's provider list or
// removes it (see Bootreg.h; Bootreg --help shows the usage).
#include <iostream>
#include <string>

#include "platform/process/Process.h"
#include "platform/process/ServiceManager.h"
#include "setup/bootreg/Bootreg.h"

namespace {

// Lets RunBootreg drive the real service through the interface that tests replace with a recording
// one.
class RealService : public halvo::setup::TelephonyServiceControl {
 public:
  bool Stop() override { return manager_.Stop(); }
  halvo::ServiceState Query() override { return manager_.Query(); }
  bool Start() override { return manager_.Start(); }

 private:
  halvo::ServiceManager manager_ = halvo::ServiceManager::TelephonyService();
};

}  // namespace

int main(int argc, char** argv) {
  // Help is recognised only as the sole argument; with more arguments "--help" reaches RunBootreg
  // and is refused as an unknown option.
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << halvo::setup::kBootregUsageLine << halvo::setup::kBootregUsage << halvo::setup::kBootregHelp;
    return 0;
  }
  const std::string commandLine = halvo::JoinedCommandLine(argc, argv);
  // Declared before the context, which keeps only a pointer to it.
  RealService service;
  halvo::setup::BootregContext context;
  context.service = &service;
  // The notifier is looked for in the folder of the running Bootreg program.
  context.notifierProgram = halvo::DirectoryOf(halvo::OwnExecutablePath()) + "/HalvoTSPNotifier";
  context.out = &std::cout;
  context.err = &std::cerr;
  return halvo::setup::RunBootreg(commandLine, context);
}
