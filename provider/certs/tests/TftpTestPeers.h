#pragma once
// TFTP peers of the tests on loopback: a UDP socket the test drives by hand
// (a scripted server, or a stranger), and the Debian tftpd-hpa server started
// in the foreground on a free port with a folder of the test's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "provider/certs/tftp/TftpPacket.h"

extern char** environ;

namespace certs_test {

struct Datagram {
  std::vector<uint8_t> bytes;
  sockaddr_in source{};
  uint16_t Op() const { return bytes.size() >= 2 ? tftp::ReadU16(bytes.data()) : 0; }
  uint16_t Block() const { return bytes.size() >= 4 ? tftp::ReadU16(bytes.data() + 2) : 0; }
};

class UdpPeer {
 public:
  explicit UdpPeer(const char* address = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(address);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof address_;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length);
  }
  ~UdpPeer() { close(fd_); }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  uint16_t Port() const { return ntohs(address_.sin_port); }
  uint32_t Address() const { return address_.sin_addr.s_addr; }

  // The next datagram, waited for in real time (a guard for a failing test).
  std::optional<Datagram> Receive(int timeoutMs = 5000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return std::nullopt;
    Datagram d;
    d.bytes.resize(70000);
    socklen_t length = sizeof d.source;
    const ssize_t n = recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&d.source), &length);
    if (n < 0) return std::nullopt;
    d.bytes.resize(static_cast<size_t>(n));
    return d;
  }
  void SendTo(const sockaddr_in& to, const std::vector<uint8_t>& bytes) {
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

 private:
  int fd_ = -1;
  sockaddr_in address_{};
};

inline std::vector<uint8_t> DataPacket(uint16_t block, const uint8_t* data, size_t length) {
  std::vector<uint8_t> p(4 + length);
  p[1] = 3;
  p[2] = uint8_t(block >> 8);
  p[3] = uint8_t(block);
  if (length > 0) memcpy(p.data() + 4, data, length);
  return p;
}

inline std::vector<uint8_t> DataPacket(uint16_t block, const std::vector<uint8_t>& file) {
  const size_t offset = size_t(block - 1) * 512;
  const size_t length = offset >= file.size() ? 0 : std::min<size_t>(512, file.size() - offset);
  return DataPacket(block, file.data() + offset, length);
}

// tftpd-hpa in the foreground serving folder on a loopback address and
// port: by default 127.0.0.1 and a free port; a fixed port (the standard 69,
// for a provider that asks there) on an address of the test's own.
class Tftpd {
 public:
  static bool Usable() { return geteuid() == 0 && access("/usr/sbin/in.tftpd", X_OK) == 0; }

  explicit Tftpd(const std::string& folder, const std::string& host = "127.0.0.1", uint16_t fixedPort = 0)
      : host_(host) {
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
      if (fixedPort != 0) {
        port_ = fixedPort;
      } else {
        UdpPeer probe(host.c_str());
        port_ = probe.Port();
      }
      const std::string address = host + ":" + std::to_string(port_);
      const passwd* user = getpwuid(geteuid());
      const std::string pidFile = folder + ".pid";
      std::vector<std::string> args = {"/usr/sbin/in.tftpd", "--foreground", "--address", address, "--secure",
                                       "--user", user != nullptr ? user->pw_name : "root", "--pidfile", pidFile,
                                       folder};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
      if (pid_ > 0 && !Answers()) Stop();
    }
  }
  ~Tftpd() { Stop(); }
  bool Running() const { return pid_ > 0; }
  uint16_t Port() const { return port_; }

 private:
  // Asks for a file that is not there until the server answers with an error.
  bool Answers() {
    UdpPeer client;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = inet_addr(host_.c_str());
    server.sin_port = htons(port_);
    for (int i = 0; i < 50; ++i) {
      client.SendTo(server, tftp::BuildReadRequest("no-such-file"));
      auto reply = client.Receive(100);
      if (reply && reply->Op() == tftp::kOpError) return true;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
    }
    return false;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::string host_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace certs_test
