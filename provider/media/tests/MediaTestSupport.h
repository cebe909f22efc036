#pragma once
// The media library's settings a test's own root gives the provider: the
// media-library path, a port range of this test process's own and the
// loopback address, so that no stream leaves 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"

namespace mediatest {

inline constexpr uint16_t kPairs = 20;

// Whether every UDP port of [first, first + count) on loopback is free now.
inline bool PortsFree(uint16_t first, uint16_t count) {
  for (uint16_t p = first; p < first + count; ++p) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(p);
    const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    if (!ok) return false;
  }
  return true;
}

// A block of the pool's ports that nothing on this machine holds, below the
// kernel's ephemeral range; where this process starts looking depends on its
// id, so that parallel tests spread out.
inline uint16_t FirstPort() {
  static const uint16_t chosen = [] {
    constexpr unsigned kBlocks = 300, kBase = 20000, kSize = 2 * kPairs;
    for (unsigned i = 0; i < kBlocks; ++i) {
      const uint16_t first = uint16_t(kBase + ((unsigned(getpid()) + i) % kBlocks) * kSize);
      if (PortsFree(first, kSize)) return first;
    }
    return uint16_t(kBase);
  }();
  return chosen;
}

inline void WriteMediaLibrarySettings(uint16_t first = FirstPort(), uint16_t pairs = kPairs) {
  InitRegistryPaths();
  CRegistry reg(HalvoTSP_HKEY);
  reg.CreateSubkey(RovIdoKey);
  ASSERT_EQ(reg.OpenSubkey(RovIdoKey), 0);
  ASSERT_EQ(reg.SetDWORD(1, "WaveDriverType"), 0);
  ASSERT_EQ(reg.SetDWORD(first, "UDPPortRangeStart"), 0);
  // The end is the last port: a pair per channel direction.
  ASSERT_EQ(reg.SetDWORD(first + 2 * pairs - 1, "UDPPortRangeEnd"), 0);
  ASSERT_EQ(reg.SetString("127.0.0.1", "RTPDefaultAddr", false), 0);
}

}  // namespace mediatest
