#pragma once
// halvo-store-login: stores the login of a provider instance that an
// administrator left for the package's installation, through the password
// library's exports (the user name, and the password in its encrypted form),
// as the installer of the suite does. The file is read only when it belongs
// to the caller (or root), is a regular file and no one else may read it; it
// is removed once the login is stored.
//
//   File lines: Instance=001   (three digits; 001 when absent)
//               UserName=NAME
//               Password=SECRET
#include <optional>
#include <ostream>
#include <string>

namespace halvo::setup {

struct LoginRequest {
  std::string instance = "001";
  std::string userName;
  std::string password;  // wiped by the destructor
  ~LoginRequest();
};

// The request in the file, or nothing with *problem saying what is wrong
// (the file's owner, mode or content).
std::optional<LoginRequest> ReadLoginFile(const std::string& path, std::string* problem);

// The request in a file's text, or nothing with *problem saying what is wrong.
std::optional<LoginRequest> ParseLoginText(const std::string& text, std::string* problem);

// The password library in the provider directory: Credseal.so, else libCredseal.so.
std::string PasswordLibraryPath();

// Stores the login through the library at libraryPath; creates the instance
// key when missing. 0, or 1 with what failed written to err.
int StoreLogin(const LoginRequest& request, const std::string& libraryPath, std::ostream& err);

}  // namespace halvo::setup
