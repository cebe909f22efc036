#pragma once
// A UDP socket on 127.0.0.1 for tests and benchmarks, and addresses on it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace halvo::wavedrv::testing {

inline sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A socket bound to the port on loopback (0: one the system picks), the port
// in *bound; -1 when it cannot be bound.
inline int BindLoopbackUdp(uint16_t port, uint16_t* bound) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = LoopbackAddress(port);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  *bound = ntohs(a.sin_port);
  return fd;
}

// A port no socket holds at the moment of asking.
inline uint16_t FreeUdpPort() {
  uint16_t port = 0;
  const int fd = BindLoopbackUdp(0, &port);
  if (fd >= 0) close(fd);
  return port;
}

}  // namespace halvo::wavedrv::testing
