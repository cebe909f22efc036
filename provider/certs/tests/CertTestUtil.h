#pragma once
// Helpers of the certificate tests: programs run without a shell, loopback
// ports, a private $HALVO_ROOT per test, and certificates made by the
// openssl command (a CA the client trusts, a server it issued, and a
// server of another CA that the client does not trust).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace certs_test {

namespace fs = std::filesystem;

// Runs a program (no shell), its output to outputFile or nowhere: its exit status, -1 when it did not run.
inline int RunTool(const std::vector<std::string>& args, const std::string& outputFile = "/dev/null") {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline void EndProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::string s = ReadText(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

inline void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A loopback TCP port nobody listens on (at the moment of asking).
inline uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

inline fs::path MakeTempDir(const char* prefix) {
  const char* base = std::getenv("HALVO_TEST_TMP");
  fs::path root = base ? base : "/tmp";
  fs::create_directories(root);
  std::string templ = (root / (std::string(prefix) + "-XXXXXX")).string();
  if (!mkdtemp(templ.data())) return {};
  return templ;
}

// A fresh $HALVO_ROOT for one test, removed afterwards.
class ScopedRoot {
 public:
  ScopedRoot() : dir_(MakeTempDir("certs-root")) { setenv("HALVO_ROOT", dir_.c_str(), 1); }
  ~ScopedRoot() {
    unsetenv("HALVO_ROOT");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// The certificates of a test suite, made once.
struct TestPki {
  fs::path dir;
  bool made = false;

  fs::path P(const char* name) const { return dir / name; }

  void Make() {
    dir = MakeTempDir("certs-pki");
    auto p = [this](const char* n) { return P(n).string(); };
    made = RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"), "-out",
                p("ca.pem"), "-days", "2", "-subj", "/CN=Halvo Test Cluster CA"}) == 0 &&
           RunTool({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", p("server.key"), "-out",
                p("server.csr"), "-subj", "/CN=127.0.0.1"}) == 0 &&
           RunTool({"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
                "-set_serial", "2", "-days", "2", "-out", p("server.pem")}) == 0 &&
           RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("other.key"), "-out",
                p("other.pem"), "-days", "2", "-subj", "/CN=127.0.0.1"}) == 0;
  }

  // A certificate directory that trusts the CA, as the trust list leaves it.
  bool FillTrustDir(const fs::path& target) const {
    fs::create_directories(target);
    fs::copy_file(P("ca.pem"), target / "ca.pem", fs::copy_options::overwrite_existing);
    return RunTool({"openssl", "rehash", target.string()}) == 0;
  }
};

}  // namespace certs_test
