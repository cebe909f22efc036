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
  // Waits up to timeout for the program to end; its exit code, or -1 (then it is killed).
  int Wait(std::chrono::milliseconds timeout) {
    // Woken by the program's end (its pidfd turns readable), not by polling.
    const int pidfd = pid_ > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)) : -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{pidfd, POLLIN, 0};
      if (pidfd < 0 || poll(&p, 1, static_cast<int>(left.count())) < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // no pidfd: look again shortly
    }
    if (pidfd >= 0) close(pidfd);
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
