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

// What an input unit lost or dropped, by kind: bytes of recorded periods its
// reader was too late to take, datagrams that came while its packet buffers
// were full (or that the system's socket buffer could not hold), packets
// that broke the sender's sequence, and what it received and did not play.
struct InputLoss {
  unsigned card = 0;
  uint64_t bytes = 0;
  uint64_t datagrams = 0;      // overflow
  uint64_t outOfSequence = 0;  // refused by the sequence check once the source was proved
  uint64_t missed = 0;           // packets the sender's sequence numbers skipped: lost on the way
  uint64_t unauthenticated = 0;  // packets that failed the SRTP check
  uint64_t foreignSsrc = 0;      // packets of another source (SSRC) than the stream's, while it still sends
  uint64_t malformed = 0;        // datagrams that are no RTP packet the unit plays
  uint64_t late = 0;             // packets behind one already taken (reordered, or replayed)
  uint64_t repeated = 0;         // packets taken already (duplicates, replays)
  // A payload that is no whole number of the unit's frames, told once per size: its size and the period's.
  uint32_t wrongSizeSeen = 0;
  uint32_t wrongSizeExpected = 0;
};

inline bool AnyLoss(const InputLoss& loss) {
  return loss.bytes > 0 || loss.datagrams > 0 || loss.outOfSequence > 0 || loss.missed > 0 ||
         loss.unauthenticated > 0 || loss.foreignSsrc > 0 || loss.malformed > 0 || loss.late > 0 ||
         loss.repeated > 0 || loss.wrongSizeExpected > 0;
}

// The person running the driver sees every loss on its standard error, each
// kind with what to check.
inline void PrintInputLoss(const InputLoss& loss) {
  char srtp[320];
  std::snprintf(srtp, sizeof srtp,
                "received packets failed the SRTP check and were not played (check that the sender uses this "
                "call's key and a %d-byte authentication tag, AES_CM_128_HMAC_SHA1_32, and for traffic that is not "
                "the call's)",
                kDriverTagLength);
  const struct {
    uint64_t count;
    const char* before;  // the words before the count
    const char* after;
  } kinds[] = {
      {loss.bytes, "input overrun: ",
       "bytes of recorded audio lost because the reader was late (check that the recording program keeps up)"},
      {loss.datagrams, "",
       "received datagrams lost because the input unit's receive queue was full (more packets waiting to play "
       "than it holds, or the system's socket buffer overflowed)"},
      {loss.outOfSequence, "",
       "received datagrams not played because they broke the sender's sequence (check the network path for loss "
       "and the sender for restarts)"},
      {loss.missed, "",
       "packets never arrived (gaps in the sender's sequence numbers); silence played in their place (check the "
       "network path for loss)"},
      {loss.unauthenticated, "", srtp},
      {loss.foreignSsrc, "",
       "received packets of another source (SSRC) than the call's were not played (check for a second sender on "
       "the far end's address)"},
      {loss.malformed, "",
       "received datagrams were dropped as malformed: no RTP packet the unit plays (a size, version, payload type "
       "or header length it cannot take; check what else sends to this port)"},
      {loss.late, "",
       "received packets were dropped as late: behind one already taken (reordered on the way, or replayed)"},
      {loss.repeated, "",
       "received packets were dropped as repeated: taken already (duplicated on the way, or replayed)"},
  };
  for (const auto& kind : kinds) {
    if (kind.count > 0)
      std::fprintf(stderr, "halvo-kestrav: card %u: %s%llu %s\n", loss.card, kind.before,
                   static_cast<unsigned long long>(kind.count), kind.after);
  }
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
