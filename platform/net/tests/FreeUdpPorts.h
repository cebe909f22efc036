#pragma once
// Loopback UDP ports for tests: a block for a library opened on a port range,
// a pair for a peer's RTP and RTCP, a single port. Test programs run side by
// side (CI runs several at once, and the same program in parallel copies), and
// a test hands its ports to code that binds them later, so choosing a port
// that is free now is not enough: another program could choose it too before
// either binds it. Every port handed out is therefore claimed first, for the
// life of this process, under a name in the abstract socket namespace that
// only one process can hold at a time; the kernel gives the name back when
// the process ends, however it ends. Blocks come from a range where no
// socket bound to port 0 lands and no program under test picks ports itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

namespace halvo::testing {

namespace port_claims {

inline std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

// Claims the loopback UDP port for this process among the processes that
// claim ports this way: false when another process (or this one) holds it.
inline bool Claim(uint16_t port) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Abstract name: a leading zero byte, then the text (not zero-terminated).
  const int n = std::snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "halvo-test-udp-port-%u", port);
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0) {
    close(fd);
    return false;
  }
  // Held until the process ends: the port may be bound and closed several
  // times over the process's tests.
  return true;
}

// Whether the loopback UDP port can be bound now (no socket of any process holds it).
inline bool Bindable(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return free;
}

// The ports this process claimed; a claimed port is never handed out twice.
inline std::vector<bool>& Claimed() {
  static std::vector<bool> claimed(65536, false);
  return claimed;
}

// Claims [first, first + count) whole, or nothing: a port of the block that
// another process claimed, or that some socket holds, fails the block. What
// was claimed of a failed block stays claimed (and unused), so that no
// claim is ever given back while another process might rely on its absence.
inline bool ClaimBlock(uint16_t first, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    const auto port = static_cast<uint16_t>(first + i);
    if (Claimed()[port] || !Claim(port)) return false;
    Claimed()[port] = true;
    if (!Bindable(port)) return false;
  }
  return true;
}

}  // namespace port_claims

// Below the ephemeral range (32768 up on Linux), where the kernel never
// places a socket bound to port 0, and clear of the ports programs under test
// pick by themselves (the wave driver's units from 28672 on) or tests name
// (20000 and above).
constexpr uint16_t kPortBlocksLow = 10000;
constexpr uint16_t kPortBlocksHigh = 20000;

namespace port_claims {

// A new block of count ports, its first port even, claimed for this process
// and bound by no socket now; 0 when none was found.
inline uint16_t NewBlock(unsigned count) {
  const unsigned stride = (count + 1) & ~1u;
  const unsigned slots = (kPortBlocksHigh - kPortBlocksLow) / stride;
  const unsigned start = static_cast<unsigned>(getpid()) % slots;
  for (unsigned k = 0; k < slots; ++k) {
    const auto first = static_cast<uint16_t>(kPortBlocksLow + ((start + k) % slots) * stride);
    if (ClaimBlock(first, count)) return first;
  }
  return 0;
}

}  // namespace port_claims

// A block of count ports for a library's port range, its first port even,
// claimed for this process and bound by no socket now; 0 when none was found.
// A block of that size this process was given before comes back when none of
// its ports is bound any more (its library closed), so that test after test
// reuses the same ports.
inline uint16_t FreePortBlock(unsigned count) {
  struct Block {
    uint16_t first;
    unsigned count;
  };
  static std::vector<Block> given;
  std::lock_guard guard(port_claims::Lock());
  for (const Block& b : given) {
    if (b.count != count) continue;
    bool idle = true;
    for (unsigned i = 0; i < count && idle; ++i) idle = port_claims::Bindable(static_cast<uint16_t>(b.first + i));
    if (idle) return b.first;
  }
  const uint16_t first = port_claims::NewBlock(count);
  if (first != 0) given.push_back({first, count});
  return first;
}

// A loopback UDP port pair (RTP on the even port, RTCP above it) for a peer,
// claimed for this process and bound by no socket now; never one handed out
// before, since the peer it went to may not have bound it yet. 0 when none
// was found.
inline uint16_t FreePortPair() {
  std::lock_guard guard(port_claims::Lock());
  return port_claims::NewBlock(2);
}

}  // namespace halvo::testing
