#pragma once
// A UDP port on loopback that passes what it receives on: a thread of its own
// hands each datagram and its source to a rule that may change it and names
// the loopback port it goes to (0: dropped). Tests put it between a unit and
// a peer that cannot speak to the unit directly.
#include <poll.h>
#include <sys/eventfd.h>

#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "wavedrv/tests/LoopbackUdp.h"

namespace halvo::wavedrv::testing {

class UdpRelay {
 public:
  using Rule = std::function<uint16_t(std::vector<uint8_t>* packet, const sockaddr_in& from)>;

  explicit UdpRelay(Rule rule) : rule_(std::move(rule)) {
    fd_ = BindLoopbackUdp(0, &port_);
    stop_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
  }
  ~UdpRelay() {
    const uint64_t one = 1;
    if (write(stop_, &one, sizeof one) < 0) std::abort();
    thread_.join();
    close(fd_);
    close(stop_);
  }
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;
  uint16_t Port() const { return port_; }

 private:
  void Run() {
    pollfd fds[2] = {{stop_, POLLIN, 0}, {fd_, POLLIN, 0}};
    while (poll(fds, 2, -1) > 0 && fds[0].revents == 0) {
      std::vector<uint8_t> packet(2048);
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = recvfrom(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) continue;
      packet.resize(static_cast<size_t>(n));
      const uint16_t to = rule_(&packet, from);
      if (to == 0 || packet.empty()) continue;
      const sockaddr_in address = LoopbackAddress(to);
      sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
  }

  Rule rule_;
  int fd_ = -1;
  int stop_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace halvo::wavedrv::testing
