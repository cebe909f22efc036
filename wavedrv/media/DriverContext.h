#pragma once
// What every unit of the driver shares: the status queue, the gain tables,
// the next default local port and the sockets.
#include <atomic>
#include <cstdint>

#include "wavedrv/media/GainTables.h"
#include "wavedrv/queue/StatusQueue.h"
#include "wavedrv/transport/TdiXfer.h"

namespace halvo::wavedrv {

inline constexpr uint16_t kFirstLocalPort = 28672;
inline constexpr uint16_t kLastLocalPort = 32764;

struct DriverContext {
  explicit DriverContext(UdpPorts& udp) : ports(udp) {}
  StatusQueue statusQueue;
  GainTables gains;
  std::atomic<uint32_t> localPort{kFirstLocalPort};  // g_LocalPort
  UdpPorts& ports;
};

}  // namespace halvo::wavedrv
