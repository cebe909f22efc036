#pragma once
// A UDP socket on 127.0.0.1 for tests and benchmarks, and addresses on it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "platform/net/tests/FreeUdpPorts.h"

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

// An even port no socket holds at the moment of asking, claimed for this
// process with the odd port above it (so that no other test program is given
// either before this one binds them); 0 when none was found.
inline uint16_t FreeUdpPort() { return ::halvo::testing::FreePortPair(); }

}  // namespace halvo::wavedrv::testing
