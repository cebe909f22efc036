#pragma once
// The media library's settings a test's own root gives the provider: the
// media-library path, a port range of this test process's own and the
// loopback address, so that no stream leaves 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/net/tests/FreeUdpPorts.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"

namespace mediatest {

inline constexpr uint16_t kPairs = 20;

// A block of the pool's ports claimed for this test process and held by no
// socket now, in the tests' own port range; the same block for every
// test of the process.
inline uint16_t FirstPort() {
  static const uint16_t chosen = halvo::testing::FreePortBlock(2 * kPairs);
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
