/*
 * Finds running copies of one program by walking /proc, and kills them on request. Both public
 * functions stat the program's file first and give up on a path that is empty, relative or
 * missing. RunsProgram then decides for each process, comparing it with that stat result. Killing
 * starts from the finder's list and repeats the same decision on each entry.
 */
#include "platform/process/ProcessFinder.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace halvo {
namespace {

bool RunsProgram(const std::string& procDir, const std::string& program, const struct stat& file,
                 std::optional<uid_t> owner) {
  char target[PATH_MAX + 1];
  const ssize_t n = readlink((procDir + "/exe").c_str(), target, PATH_MAX);
  // readlink writes no terminating zero, so the text is cut to the length n. A running file that
  // was deleted reads "<path> (deleted)" and fails here.
  if (n <= 0 || std::string(target, static_cast<size_t>(n)) != program) return false;
  struct stat running{};
  if (stat((procDir + "/exe").c_str(), &running) != 0) return false;
  // stat follows the exe link to the file being executed, so the path's present file must be that
  // same one.
  if (running.st_dev != file.st_dev || running.st_ino != file.st_ino) return false;
  if (!owner) return true;
  std::ifstream status(procDir + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) == 0) {
      // The first number after "Uid:" is the real user id: "Uid: 1000 0 0 0" gives 1000.
      std::istringstream fields(line.substr(4));
      long realUid = -1;
      fields >> realUid;
      return realUid == static_cast<long>(*owner);
    }
  }
  return false;
}

}  // namespace

std::vector<pid_t> FindProcessesOfProgram(const std::string& program, std::optional<uid_t> owner) {
  std::vector<pid_t> found;
  struct stat file{};
  if (program.empty() || program[0] != '/' || stat(program.c_str(), &file) != 0) return found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Entries such as "self" parse to 0 and are skipped, as is the calling process, which
    // therefore never ends itself.
    if (pid <= 0 || *end != '\0' || pid == getpid()) continue;
    if (RunsProgram(std::string("/proc/") + entry->d_name, program, file, owner)) {
      found.push_back(static_cast<pid_t>(pid));
    }
  }
  closedir(proc);
  return found;
}

int EndProcessesOfProgram(const std::string& program, std::optional<uid_t> owner) {
  struct stat file{};
  if (program.empty() || program[0] != '/' || stat(program.c_str(), &file) != 0) return 0;
  int ended = 0;
  for (pid_t pid : FindProcessesOfProgram(program, owner)) {
    // The pidfd pins this process: once it is open, the id cannot name
    // another one, so the second check and the signal hit the same process.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) continue;
    if (RunsProgram("/proc/" + std::to_string(pid), program, file, owner) &&
        syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) {
      ++ended;
    }
    close(pidfd);
  }
  return ended;
}

}  // namespace halvo
