// halvo-store-login FILE: stores the login in FILE through the password
// library and removes FILE (see StoreLogin.h).
#include <unistd.h>

#include <iostream>
#include <string>

#include "setup/login/StoreLogin.h"

namespace {

// Printed to standard output for help and to standard error for a refused command line.
constexpr const char* kUsage = "usage: halvo-store-login FILE\n";

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (argc == 2 && (first == "--help" || first == "-h")) {
    std::cout << kUsage
              << "Stores the provider instance's login in FILE (lines Instance=001, UserName=NAME,\n"
                 "Password=SECRET; mode 0600) through the password library, then removes FILE.\n";
    return 0;
  }
  // A leading '-' is taken as an option, so a file with such a name has to be given as "./-name".
  // The count is tested before the text below, which keeps a missing argument apart from an empty
  // one.
  if (argc != 2 || first.empty() || first[0] == '-') {
    std::cerr << kUsage << "halvo-store-login: "
              << (argc < 2 ? std::string("FILE is missing")
                  : argc > 2 ? std::string("give one FILE")
                  : first.empty() ? std::string("FILE is empty")
                              : "unknown option " + first)
              << " (see halvo-store-login --help)\n";
    return 2;
  }
  std::string problem;
  const auto request = halvo::setup::ReadLoginFile(argv[1], &problem);
  if (!request) {
    std::cerr << "halvo-store-login: " << problem << "\n";
    return 1;
  }
  // Leaving here keeps the file, so the same command can be repeated once the cause is put right.
  if (halvo::setup::StoreLogin(*request, halvo::setup::PasswordLibraryPath(), std::cerr) != 0) return 1;
  // The login is already stored at this point, but the result is still 1, because the file with
  // the plain password remains.
  if (unlink(argv[1]) != 0) {
    std::cerr << "halvo-store-login: the login was stored, but " << argv[1] << " could not be removed; remove it\n";
    return 1;
  }
  // Names the instance and the user but not the password, which a test checks.
  std::cout << "Stored the login of instance " << request->instance << " (user " << request->userName
            << "); removed " << argv[1] << "\n";
  return 0;
}
