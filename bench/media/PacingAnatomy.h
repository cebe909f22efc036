#pragma once
// Where a paced stream's late packets come from, worked out after a run from
// every datagram the process sent (SendTimesHook) and from how late the
// timer thread itself woke meanwhile. Each destination port's packets are put
// back on the tick they were due at: the library's timers tick on grids of
// their own, and a stream's packets are due a whole number of packet times
// apart on its timer's grid, so the grid and the place that leave its packets
// least late are the ones it runs on. The packets due at one tick of one
// timer form a group, sent by the pool in some order from some threads.
#include <cstdint>
#include <string>
#include <vector>

#include "bench/media/SendTimesHook.h"

namespace halvo::bench {

struct TimerGrid {
  int64_t originNs = 0;  // a tick time on CLOCK_MONOTONIC
  int64_t stepNs = 0;
};

struct PacingAnatomyInput {
  std::vector<SentDatagram> sends;
  std::vector<TimerGrid> timers;
  int64_t packetNs = 0;               // every stream's packet time
  std::vector<uint16_t> probePorts;   // the packets whose lateness is broken down
  std::vector<double> timerWakeLateMs;  // the timer thread's lateness at its ticks
};

// Lines of text, one figure each.
std::vector<std::string> PacingAnatomy(const PacingAnatomyInput& input);

}  // namespace halvo::bench
