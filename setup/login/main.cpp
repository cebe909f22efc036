// halvo-store-login FILE: stores the login in FILE through the password
// library and removes FILE (see StoreLogin.h).
#include <unistd.h>

#include <iostream>

#include "setup/login/StoreLogin.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::cerr << "Usage: halvo-store-login FILE\n"
                 "Stores the provider instance's login in FILE (lines Instance=001, UserName=NAME,\n"
                 "Password=SECRET; mode 0600) through the password library, then removes FILE.\n";
    return 2;
  }
  std::string problem;
  const auto request = halvo::setup::ReadLoginFile(argv[1], &problem);
  if (!request) {
    std::cerr << "halvo-store-login: " << problem << "\n";
    return 1;
  }
  if (halvo::setup::StoreLogin(*request, halvo::setup::PasswordLibraryPath(), std::cerr) != 0) return 1;
  if (unlink(argv[1]) != 0) {
    std::cerr << "halvo-store-login: the login was stored, but " << argv[1] << " could not be removed; remove it\n";
    return 1;
  }
  std::cout << "Stored the login of instance " << request->instance << " (user " << request->userName
            << "); removed " << argv[1] << "\n";
  return 0;
}
