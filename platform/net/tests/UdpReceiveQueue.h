#pragma once
// What the kernel holds for the UDP sockets bound to a port and not yet read
// by their owner (from /proc/net/udp and /proc/net/udp6): a test that moves
// a test clock waits for it to empty, so that the datagrams sent in one step
// have been taken before the next step's timers run.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace halvo::testing {

// Bytes queued for reading on the sockets bound to port (any address, both families).
inline uint64_t UdpReceiveQueued(uint16_t port) {
  uint64_t queued = 0;
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx_queue:rx_queue ...
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
      const size_t colon = local.rfind(':');
      if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
      const size_t split = queues.find(':');
      if (split != std::string::npos) queued += std::stoull(queues.substr(split + 1), nullptr, 16);
    }
  }
  return queued;
}

}  // namespace halvo::testing
