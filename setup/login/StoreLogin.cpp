/*
 * Takes a login from a file to the registry by way of a password library loaded at run time.
 * ReadLoginFile checks the opened file and hands its text to ParseLoginText; the resulting request
 * then goes to StoreLogin together with the path from PasswordLibraryPath. Problems with the file
 * come back through *problem, while those with the library or the registry are written to err.
 */
#include "setup/login/StoreLogin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/base/Paths.h"
#include "platform/memory/SecureWipe.h"
#include "platform/module/Module.h"
#include "platform/registry/OsVersion.h"
#include "platform/registry/Registry.h"
#include "platform/tapi/providers/ProviderList.h"

namespace halvo::setup {
namespace {

// The refusal text in ReadLoginFile spells this limit out as 4096, so the two must be changed
// together.
constexpr size_t kMaxFile = 4096;

// clear() alone only sets the length to zero and leaves the characters in memory, so they are
// overwritten first.
void Wipe(std::string& s) {
  if (!s.empty()) SecureWipe(s.data(), s.size());
  s.clear();
}

}  // namespace

LoginRequest::~LoginRequest() { Wipe(password); }

std::optional<LoginRequest> ReadLoginFile(const std::string& path, std::string* problem) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, and
  // O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *problem = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st{};
  // The checks use the open descriptor, so they apply to the very file that is read, even if the
  // path is replaced meanwhile. The mask 077 covers all group and other bits: 0640 leaves 040 and
  // is refused, 0600 leaves 0.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0) ||
      (st.st_mode & 077) != 0 || st.st_size > static_cast<off_t>(kMaxFile)) {
    close(fd);
    *problem = path + " must be a regular file of at most 4096 bytes, owned by you or root, with mode 0600";
    return std::nullopt;
  }
  std::string text(kMaxFile, '\0');
  const ssize_t n = read(fd, text.data(), text.size());
  close(fd);
  if (n < 0) {
    Wipe(text);
    *problem = "cannot read " + path;
    return std::nullopt;
  }
  // Cuts off the unused zero bytes, which would otherwise be parsed as part of the last line.
  text.resize(static_cast<size_t>(n));
  auto request = ParseLoginText(text, problem);
  // Wiped before the result is looked at, so the text is cleared for accepted and refused files
  // alike.
  Wipe(text);
  if (!request) *problem = path + ": " + *problem;
  return request;
}

// A key given twice takes its last value, and the last line needs no line break. Spaces are not
// trimmed, so " UserName=x" is refused.
std::optional<LoginRequest> ParseLoginText(const std::string& text, std::string* problem) {
  LoginRequest request;
  size_t pos = 0;
  bool ok = true;
  while (pos < text.size() && ok) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    // Only the first '=' separates, so "Password=a=b" gives the password "a=b". A line without one
    // has an empty value, which none of the branches below accepts.
    const std::string key = eq == std::string::npos ? line : line.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    // The instance becomes the end of a registry key name, so exactly three digits are accepted:
    // "003" passes, "7" and "0a1" do not.
    if (key == "Instance" && value.size() == 3 && std::isdigit(static_cast<unsigned char>(value[0])) &&
        std::isdigit(static_cast<unsigned char>(value[1])) && std::isdigit(static_cast<unsigned char>(value[2]))) {
      request.instance = value;
    } else if (key == "UserName" && !value.empty() && value.size() < 512) {
      request.userName = value;
    } else if (key == "Password" && !value.empty()) {
      // Clears the password of an earlier line before the new one takes its place.
      Wipe(request.password);
      request.password = value;
    } else {
      *problem = "a line is not Instance=NNN, UserName=NAME (1 to 511 bytes) or Password=SECRET";
      ok = false;
    }
    Wipe(value);
    Wipe(line);
  }
  if (!ok) return std::nullopt;
  if (request.userName.empty() || request.password.empty()) {
    *problem = "UserName= and Password= are both needed";
    return std::nullopt;
  }
  // LoginRequest declares a destructor and so has no implicit move: the result is a copy, and the
  // local password is wiped on leaving.
  return request;
}

std::string PasswordLibraryPath() {
  const std::string dir = tapi::ProviderDirectory();
  struct stat st{};
  if (stat((dir + "/Credseal.so").c_str(), &st) == 0) return dir + "/Credseal.so";
  // Returned without a check, so a library missing under both names shows up as a load failure in
  // StoreLogin.
  return dir + "/libCredseal.so";
}

int StoreLogin(const LoginRequest& request, const std::string& libraryPath, std::ostream& err) {
  using StoreFunction = int (*)(const char*, const char*);
  HMODULE library = LoadLibraryA(libraryPath.c_str());
  if (library == nullptr) {
    err << "halvo-store-login: the password library " << libraryPath << " cannot be loaded\n";
    return 1;
  }
  auto addUser = reinterpret_cast<StoreFunction>(GetProcAddress(library, "AddUserNameToReg"));
  auto encrypt = reinterpret_cast<StoreFunction>(GetProcAddress(library, "PasswordEncrypt"));
  if (addUser == nullptr || encrypt == nullptr) {
    FreeLibrary(library);
    err << "halvo-store-login: " << libraryPath << " lacks AddUserNameToReg or PasswordEncrypt\n";
    return 1;
  }
  // The library writes into an existing instance key only, below the root
  // this system's version selects (the provider's rule: the network
  // service's hive under HKEY_USERS on major version 6, else
  // HKEY_LOCAL_MACHINE), and takes the key's path below that root.
  const std::string subKey = "Software\\Halvo Systems, Inc.\\Halvo TSP\\Halvo TSP" + request.instance;
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  const bool six = GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 6;
  HKEY root = six ? HKEY_USERS : HKEY_LOCAL_MACHINE;
  const std::string path = six ? "S-1-5-20\\" + subKey : subKey;
  const std::string shown = (six ? "HKEY_USERS\\" : "HKEY_LOCAL_MACHINE\\") + path;
  HKEY key = nullptr;
  // Creating a key that already exists just opens it, so a login can be stored again for the same
  // instance.
  if (const LONG r = RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                     &key, nullptr);
      r != 0) {
    FreeLibrary(library);
    err << "halvo-store-login: the instance key " << shown << " cannot be created (error " << r
        << "); check that the registry under " << RootPath("var/lib/halvo") << " may be written\n";
    return 1;
  }
  // The handle is not needed further, since the library is given the path.
  RegCloseKey(key);
  const bool userStored = addUser(request.userName.c_str(), path.c_str()) == 1;
  // The password is tried only after the name was stored. Both results are kept first, so that the
  // library can be unloaded at one place before either is reported.
  const bool passwordStored = userStored && encrypt(request.password.c_str(), path.c_str()) == 1;
  FreeLibrary(library);
  if (!userStored) {
    err << "halvo-store-login: the password library did not store the user name in " << shown
        << "; check the name (at most 511 characters of UTF-8) and that the registry may be written\n";
    return 1;
  }
  if (!passwordStored) {
    err << "halvo-store-login: the password library did not store the password in " << shown
        << "; check the password (1 to 95 bytes) and the password key " << RootPath("etc/halvo/password-key")
        << "\n";
    return 1;
  }
  return 0;
}

}  // namespace halvo::setup
