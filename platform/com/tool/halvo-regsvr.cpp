// halvo-regsvr: registers (or with --unregister removes) the classes of an
// in-process server module, as the package's scripts do at installation.
#include <cstdio>
#include <string>

#include "platform/cli/Cli11Usage.h"
#include "platform/com/ServerRegistration.h"

int main(int argc, char** argv) {
  CLI::App app{"halvo-regsvr: runs a server module's own registration, which writes its classes (class id,\n"
               "ProgIDs, module path) into the registry under $HALVO_ROOT; --unregister removes them."};
  std::string module;
  bool unregister = false;
  app.add_option("module", module, "the server module's absolute path")->required();
  app.add_flag("-u,--unregister", unregister, "remove the module's classes instead");
  halvo::cli::SetUsage(app, "usage: halvo-regsvr [--unregister] MODULE");
  app.footer("Exit status: 0 when the classes were written or removed; 1 when the module's registration\n"
             "failed; 2 for a bad command line.");
  if (const int status = halvo::cli::ParseCommandLine(app, argc, argv); status >= 0) return status;

  std::string problem;
  const HRESULT hr = halvo::com::RunServerRegistration(module, unregister, &problem);
  if (FAILED(hr)) {
    std::fprintf(stderr, "halvo-regsvr: %s: %s\n", module.c_str(), problem.c_str());
    return 1;
  }
  std::printf("halvo-regsvr: %s: %s\n", module.c_str(), unregister ? "classes removed" : "classes registered");
  return 0;
}
