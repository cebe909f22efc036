/*
 * Opens or creates the file without emptying it, then tries for an exclusive lock without waiting.
 * If the lock is held elsewhere, the number in the file is reported as the holder; otherwise this
 * process writes its own id and passes the locked descriptor to the caller. Failing paths close
 * the descriptor before returning.
 */
#include "platform/process/PidFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/Paths.h"
#include "platform/process/Process.h"

namespace halvo {

PidFileClaim TakePidFile(const std::string& path) {
  PidFileClaim claim;
  const std::string dir = DirectoryOf(path);
  if (!MakeDirectories(dir)) {
    claim.error = "cannot create " + dir + ": " + std::strerror(errno) + "; check that it may be written";
    return claim;
  }
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    claim.error = "cannot open " + path + ": " + std::strerror(errno);
    return claim;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      claim.error = "cannot lock " + path + ": " + std::strerror(errno);
      close(fd);
      return claim;
    }
    // The holder writes its number once it has the lock: until then there is none.
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    const std::string number = n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
    const size_t end = number.find_first_not_of("0123456789");
    claim.holder = number.substr(0, end);
    if (claim.holder.empty()) claim.holder = "?";
    claim.heldByAnother = true;
    close(fd);
    return claim;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  // Emptied only under the lock, so a running holder's number is not wiped. Without the
  // truncation, writing 99 over 12345 would leave 45 on a second line.
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    claim.error = "cannot write " + path + ": " + std::strerror(errno);
    close(fd);
    return claim;
  }
  claim.fd = fd;
  return claim;
}

}  // namespace halvo
