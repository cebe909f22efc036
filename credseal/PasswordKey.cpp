#include "credseal/PasswordKey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/Paths.h"
#include "platform/memory/SecureWipe.h"

namespace halvo::credseal {
namespace {

// The installation default: the same bytes in every program that stores or
// reads passwords.
constexpr char kDefaultKey[kKeyBytes] = "halvotspsealkey";

}  // namespace

std::string PasswordKeyPath() { return RootPath("etc/halvo/password-key"); }

bool LoadPasswordKey(unsigned char key[kKeyBytes], std::string* error) {
  const std::string path = PasswordKeyPath();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) {
      std::memcpy(key, kDefaultKey, kKeyBytes);
      return true;
    }
    *error = "cannot read the password key " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  char text[kKeyLetters + 3] = {};
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = read(fd, text, sizeof text);
  close(fd);
  bool ok = false;
  if (n < 0) {
    *error = "cannot read the password key " + path;
  } else if ((st.st_mode & 077) != 0) {
    *error = "the password key " + path + " may be read or changed by others (it must be mode 0600)";
  } else {
    size_t len = static_cast<size_t>(n);
    if (len > 0 && text[len - 1] == '\n') --len;
    ok = len == kKeyLetters;
    for (size_t i = 0; ok && i < len; ++i) ok = text[i] >= 'a' && text[i] <= 'z';
    if (ok) {
      std::memcpy(key, text, kKeyLetters);
      key[kKeyLetters] = 0;
    } else {
      *error = "the password key " + path + " must hold exactly 15 lowercase letters";
    }
  }
  SecureWipe(text, sizeof text);
  return ok;
}

}  // namespace halvo::credseal
