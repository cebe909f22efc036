#pragma once
// What every unit of the driver shares: the status queue, the gain tables,
// the next default local port and the sockets.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "wavedrv/media/GainTables.h"
#include "wavedrv/queue/StatusQueue.h"
#include "wavedrv/transport/TdiXfer.h"

namespace halvo::wavedrv {

inline constexpr uint16_t kFirstLocalPort = 28672;
inline constexpr uint16_t kLastLocalPort = 32764;

// Audio an input unit lost: bytes of recorded periods its reader was too
// late to take, datagrams that came while its packet buffers were full, and
// packets that broke the sender's sequence.
struct InputLoss {
  unsigned card = 0;
  uint64_t bytes = 0;
  uint64_t datagrams = 0;
  uint64_t outOfSequence = 0;
};

// The person running the driver sees every loss on its standard error.
inline void PrintInputLoss(const InputLoss& loss) {
  if (loss.bytes > 0)
    std::fprintf(stderr,
                 "halvo-kestrav: card %u: input overrun: %llu bytes of recorded audio lost because the reader "
                 "was late (check that the recording program keeps up)\n",
                 loss.card, static_cast<unsigned long long>(loss.bytes));
  if (loss.datagrams > 0)
    std::fprintf(stderr,
                 "halvo-kestrav: card %u: %llu received datagrams lost because the input unit could not take them "
                 "in time (check the machine's load)\n",
                 loss.card, static_cast<unsigned long long>(loss.datagrams));
  if (loss.outOfSequence > 0)
    std::fprintf(stderr,
                 "halvo-kestrav: card %u: %llu received datagrams not played because they broke the sender's "
                 "sequence (check the network path for loss and the sender for restarts)\n",
                 loss.card, static_cast<unsigned long long>(loss.outOfSequence));
}

struct DriverContext {
  explicit DriverContext(UdpPorts& udp) : ports(udp) {}
  StatusQueue statusQueue;
  // Called outside the unit's locks.
  std::function<void(const InputLoss&)> inputLoss = PrintInputLoss;
  GainTables gains;
  std::atomic<uint32_t> localPort{kFirstLocalPort};  // g_LocalPort
  UdpPorts& ports;
};

}  // namespace halvo::wavedrv
