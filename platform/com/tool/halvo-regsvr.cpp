// halvo-regsvr: registers (or with --unregister removes) the classes of an
// in-process server module, as the package's scripts do at installation.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/cli/Cli11Usage.h"
#include "platform/com/ServerRegistration.h"
#include "platform/tapi/providers/ProviderList.h"

namespace {

// A bare file name is a module of the suite, in its library folder (as the
// provider list takes a provider's); a path must be absolute, as the classes
// record it for every program that loads them. The name becomes the path.
std::string ModulePath(std::string& name) {
  const std::string folder = halvo::tapi::ProviderDirectory();
  if (name.empty() || name == "." || name == "..") return "no module's file name: '" + name + "'";
  if (name[0] != '/' && name.find('/') != std::string::npos)
    return name + ": give the module's file name (looked for in " + folder + ") or its absolute path";
  const std::string path = halvo::tapi::ResolveProviderPath(name);
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return name[0] == '/' ? name + ": no such file"
                          : name + ": no such module in the suite's library folder " + folder +
                                "; check the name, or give the module's absolute path";
  }
  name = path;
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"halvo-regsvr: runs a server module's own registration, which writes its classes (class id,\n"
               "ProgIDs, module path) into the registry under $HALVO_ROOT; --unregister removes them."};
  std::string module;
  bool unregister = false;
  app.add_option("module", module,
                 "the server module: its file name in the suite's library folder (lib/halvo beside bin/, or\n"
                 "$HALVO_PROVIDER_DIR), or its absolute path")
      ->required()
      ->transform(CLI::Validator(ModulePath, "MODULE"));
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
