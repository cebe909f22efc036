#pragma once
// Loopback UDP ports that no socket holds now: a block for a library opened
// on a port range, a pair for a peer's RTP and RTCP. Test programs run side
// by side, each with ports of its own; a port that another program holds
// fails the stream that takes it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace halvo::testing {

// Whether every port of [first, first + count) can be bound on loopback now.
inline bool PortBlockFree(uint16_t first, unsigned count) {
  std::vector<int> held;
  bool free = true;
  for (unsigned i = 0; i < count && free; ++i) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(first + i));
    free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    held.push_back(fd);
  }
  for (int fd : held) close(fd);
  return free;
}

// The first free block of count ports among the blocks at low, low + stride,
// ... below high, tried from the one this process's id picks; the picked one
// when none is free.
inline uint16_t FreePortBlock(uint16_t low, uint16_t high, unsigned stride, unsigned count) {
  const unsigned slots = (high - low) / stride;
  const unsigned start = static_cast<unsigned>(getpid()) % slots;
  for (unsigned k = 0; k < slots; ++k) {
    const auto first = static_cast<uint16_t>(low + ((start + k) % slots) * stride);
    if (PortBlockFree(first, count)) return first;
  }
  return static_cast<uint16_t>(low + start * stride);
}

// A loopback UDP port pair (RTP on the even port, RTCP above it) that
// nobody holds now, outside [avoidFirst, avoidFirst + avoidCount); 0 when
// none was found.
inline uint16_t FreePortPair(uint16_t avoidFirst = 0, unsigned avoidCount = 0) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    if (probe < 0) return 0;
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof s;
    const bool bound = bind(probe, reinterpret_cast<sockaddr*>(&s), sizeof s) == 0 &&
                       getsockname(probe, reinterpret_cast<sockaddr*>(&s), &len) == 0;
    close(probe);
    const auto port = static_cast<uint16_t>(ntohs(s.sin_port) & ~1u);
    if (!bound || port <= 1024 || (port + 1 >= avoidFirst && port < avoidFirst + avoidCount)) continue;
    if (PortBlockFree(port, 2)) return port;
  }
  return 0;
}

}  // namespace halvo::testing
