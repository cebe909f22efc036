#pragma once
// halvo-kestrav started on a registry fixture under the test's own root.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistryTestSupport.h"

namespace halvo::wavedrv::testing {

inline constexpr const char* kTestServiceKey = "SYSTEM\\CurrentControlSet\\Services\\Kestrav";

// One subkey of Parameters per card, in the given names.
inline bool WriteCardFixture(const std::vector<std::string>& cards) {
  for (const auto& card : cards) {
    HKEY key = nullptr;
    const std::string path = std::string(kTestServiceKey) + "\\Parameters\\" + card;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
  }
  if (cards.empty()) {
    HKEY key = nullptr;
    const std::string path = std::string(kTestServiceKey) + "\\Parameters";
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
  }
  return true;
}

class Daemon {
 public:
  // Starts the daemon and waits for its ready line; false (with its output in Output()) when it ends instead.
  bool Start(const std::vector<std::string>& extraArgs = {}) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      std::vector<std::string> args{HALVO_KESTRAV};
      args.insert(args.end(), extraArgs.begin(), extraArgs.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[512];
    while (std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      output_.append(buffer, static_cast<size_t>(n));
      if (output_.find("ready") != std::string::npos) return true;
    }
    lastExit_ = Stop();
    return false;
  }
  pid_t Pid() const { return pid_; }
  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    char buffer[512];
    ssize_t n;
    while (fd_ >= 0 && (n = read(fd_, buffer, sizeof buffer)) > 0) output_.append(buffer, static_cast<size_t>(n));
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Runs the daemon to its end (a start that must fail); its exit code.
  int RunToEnd(const std::vector<std::string>& extraArgs = {}) {
    if (Start(extraArgs)) return Stop();
    return lastExit_;
  }
  ~Daemon() { Stop(); }
  const std::string& Output() const { return output_; }
  // What the running daemon has written so far (read without waiting).
  const std::string& OutputSoFar() {
    char buffer[512];
    pollfd ready{fd_, POLLIN, 0};
    while (fd_ >= 0 && poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      output_.append(buffer, static_cast<size_t>(n));
    }
    return output_;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int lastExit_ = 0;
  std::string output_;
};

}  // namespace halvo::wavedrv::testing
