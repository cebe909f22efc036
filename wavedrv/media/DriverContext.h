#pragma once
// What every unit of the driver shares: the status queue, the gain tables,
// the next default local port and the sockets.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "wavedrv/media/GainTables.h"
#include "wavedrv/media/UnitSrtp.h"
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
  uint64_t missed = 0;           // packets the sender's sequence numbers skipped: lost on the way
  uint64_t unauthenticated = 0;  // packets that failed the SRTP check
  uint64_t foreignSsrc = 0;      // packets of another source (SSRC) than the stream's, while it still sends
  // A payload that is no whole number of the unit's frames, told once per size: its size and the period's.
  uint32_t wrongSizeSeen = 0;
  uint32_t wrongSizeExpected = 0;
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
  if (loss.missed > 0)
    std::fprintf(stderr,
                 "halvo-kestrav: card %u: %llu packets never arrived (gaps in the sender's sequence numbers); "
                 "silence played in their place (check the network path for loss)\n",
                 loss.card, static_cast<unsigned long long>(loss.missed));
  if (loss.unauthenticated > 0)
    std::fprintf(stderr,
                 "halvo-kestrav: card %u: %llu received packets failed the SRTP check and were not played "
                 "(check that the sender uses this call's key and a %d-byte authentication tag, "
                 "AES_CM_128_HMAC_SHA1_32, and for traffic that is not the call's)\n",
                 loss.card, static_cast<unsigned long long>(loss.unauthenticated), kDriverTagLength);
  if (loss.foreignSsrc > 0)
    std::fprintf(stderr,
                 "halvo-kestrav: card %u: %llu received packets of another source (SSRC) than the call's were not "
                 "played (check for a second sender on the far end's address)\n",
                 loss.card, static_cast<unsigned long long>(loss.foreignSsrc));
  if (loss.wrongSizeExpected > 0)
    std::fprintf(stderr,
                 "halvo-kestrav: card %u: received packets of %u audio bytes cannot be played: the unit plays "
                 "%u bytes a period (check the sender's packet time, e.g. ffmpeg's -frame_size)\n",
                 loss.card, loss.wrongSizeSeen, loss.wrongSizeExpected);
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
