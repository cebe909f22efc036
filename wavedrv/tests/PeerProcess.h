#pragma once
// Programs from Debian as peers of a test: started without a shell, their
// output kept, ended with a signal or awaited.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/tests/AwaitProcessEnd.h"

namespace halvo::wavedrv::testing {

inline std::string FindProgram(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/bin/", "/usr/local/bin/"}) {
    const std::string path = dir + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

class PeerProcess {
 public:
  // Output (stdout and stderr) goes to logPath.
  bool Start(const std::vector<std::string>& args, const std::string& logPath) {
    pid_ = fork();
    if (pid_ == 0) {
      FILE* log = std::fopen(logPath.c_str(), "w");
      if (log != nullptr) {
        dup2(fileno(log), 1);
        dup2(fileno(log), 2);
      }
      std::vector<std::string> copy = args;
      std::vector<char*> argv;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid_ > 0;
  }
  // Waits for the program to end within timeout of its own time (what it
  // waited for a processor on a loaded machine does not count); its exit
  // code, or -1 (then it is killed).
  int Wait(std::chrono::milliseconds timeout) {
    halvo::testing::AwaitProcessEndWithinItsTime(pid_, timeout, [this] { return Running(); });
    if (pid_ <= 0) return exitCode_;
    Kill(SIGKILL);
    return -1;
  }
  // True while the program has not ended (its exit code is kept for Wait).
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  void Kill(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    if (signal == SIGKILL) {
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  ~PeerProcess() { Kill(SIGKILL); }

 private:
  pid_t pid_ = -1;
  int exitCode_ = -1;
};

}  // namespace halvo::wavedrv::testing
