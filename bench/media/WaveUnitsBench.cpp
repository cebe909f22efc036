// Wave units streaming in real time: N cards, each with an output unit that
// plays mu-law at 20 ms toward a loopback sink and an input unit recording a
// 20 ms stream from a loopback source. For each N: packets lost, the send
// jitter (arrival interval minus 20 ms) at p50 and p99, and the CPU time per
// unit. Run pinned (taskset -c 0,1) and unpinned; N grows until packets are
// lost or p99 reaches 1 ms.
//   wave_units_bench [seconds per step, default 5] [largest N, default 256] [all]
// ("all" goes on to the largest N whatever the loss and jitter).
#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "wavedrv/media/KestravUnit.h"
#include "wavedrv/tests/LoopbackUdp.h"
#include "wavedrv/transport/UdpPortTable.h"

namespace {

using namespace halvo;
using namespace halvo::wavedrv;
using Clock = std::chrono::steady_clock;

// Keeps a unit's queue full: every completed buffer is queued again.
class Refill : public kernel::ReplyChannel, public std::enable_shared_from_this<Refill> {
 public:
  // Holds the unit by reference only, so Run sets stopping_ before it destroys the units.
  Refill(KestravUnit& unit, std::shared_ptr<kernel::FileObject> owner) : unit_(unit), owner_(std::move(owner)) {}
  // Any status but success ends the cycle for that buffer: nothing is queued in its place.
  void Send(const kernel::ReplyHeader& header, const uint8_t*, size_t) override {
    // Runs on the timer thread after the unit let go of its locks.
    if (stopping_ || header.status != STATUS_SUCCESS) return;
    Queue();
  }
  // One buffer is 320 bytes, or 40 ms at 8000 bytes a second, which makes two 20 ms packets.
  // shared_from_this() requires that a shared_ptr already owns this object, so it can't be called
  // on a Refill built on the stack.
  void Queue() {
    const bool output = unit_.SendUnit();
    auto irp = std::make_shared<kernel::Irp>(owner_, output ? kernel::RequestKind::Write : kernel::RequestKind::Read,
                                             0, output ? std::vector<uint8_t>(320, 0x10) : std::vector<uint8_t>{},
                                             output ? 0 : 320, shared_from_this(), 1);
    unit_.QueueBuffer(irp);
  }
  // Atomic because Run sets it on its own thread while the timer thread reads it in Send.
  std::atomic<bool> stopping_{false};

 private:
  KestravUnit& unit_;
  std::shared_ptr<kernel::FileObject> owner_;
};

int LoopbackSocket(uint16_t* port) {
  const int fd = wavedrv::testing::BindLoopbackUdp(0, port);
  // Asks for 4 MiB so that bursts from many units wait in the socket rather than being dropped and
  // counted as lost; the kernel may grant less.
  const int size = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return fd;
}

struct Result {
  uint64_t expected = 0, received = 0;
  double p50 = 0, p99 = 0, cpuPerUnitPercent = 0;
};

Result Run(unsigned cards, double seconds) {
  // Declared before the units, so both the port table and the context outlive them.
  UdpPortTable ports;
  DriverContext context(ports);
  uint16_t sinkPort = 0, sourcePort = 0;
  const int sink = LoopbackSocket(&sinkPort);
  const int source = LoopbackSocket(&sourcePort);
  std::vector<std::unique_ptr<KestravUnit>> units;
  std::vector<std::shared_ptr<Refill>> refills;
  std::vector<uint16_t> inPorts;
  for (unsigned card = 0; card < cards; ++card) {
    for (unsigned index = 0; index < 2; ++index) {
      auto unit = std::make_unique<KestravUnit>(context, card, index);
      UdpAddr b;
      b.localPort = 0;
      // Index 1 is the output unit and sends to the sink; index 0 is the input unit and is fed
      // from the source socket.
      b.remotePort = index == 1 ? sinkPort : sourcePort;
      b.remoteAddress = htonl(INADDR_LOOPBACK);
      b.packetMs = 20;
      b.format = {7, 1, 8000, 8000, 1, 8, 0};
      uint16_t chosen = 0;
      if (unit->StartStream(b, &chosen) != STATUS_SUCCESS) {
        std::fprintf(stderr, "no port for card %u\n", card);
        std::exit(1);
      }
      if (index == 0) inPorts.push_back(chosen);
      auto owner = std::make_shared<kernel::FileObject>();
      owner->access = kernel::FILE_READ_DATA | kernel::FILE_WRITE_DATA;
      // Gives each unit its own serial, starting at 1: card 0 has 1 and 2, card 3 has 7 and 8.
      owner->serial = card * 2 + index + 1;
      unit->Create(*owner);
      auto refill = std::make_shared<Refill>(*unit, owner);
      if (index == 0) {
        auto irp = std::make_shared<kernel::Irp>(owner, kernel::RequestKind::DeviceControl, IOCTL_WAVE_SET_STATE,
                                                 std::vector<uint8_t>{3, 0, 0, 0}, 0, nullptr, 1);
        unit->DeviceControl(irp);
      }
      // Four buffers give each unit 160 ms in hand; from then on each successful completion queues
      // one more through Send.
      for (int i = 0; i < 4; ++i) refill->Queue();
      refills.push_back(refill);
      units.push_back(std::move(unit));
    }
  }

  std::atomic<bool> stop{false};
  // The source: one 20 ms packet to every input unit per period.
  std::thread sourceThread([&] {
    // An RTP packet: 12 header bytes and 160 bytes of mu-law silence (0xFF), which is 20 ms.
    std::vector<uint8_t> packet(172, 0xFF);
    packet[0] = 0x80;
    uint16_t seq = 0;
    auto next = Clock::now();
    while (!stop) {
      // The sequence number goes high byte first, and wraps from 65535 to 0.
      packet[2] = static_cast<uint8_t>(seq >> 8);
      packet[3] = static_cast<uint8_t>(seq);
      ++seq;
      // Read without a lock: the list is complete before this thread starts and does not change
      // afterwards.
      for (uint16_t port : inPorts) {
        const sockaddr_in to = wavedrv::testing::LoopbackAddress(port);
        sendto(source, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      }
      // Advancing the deadline rather than sleeping 20 ms from now keeps a late wake-up from
      // shifting all later packets.
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  });

  // The sink: arrival times per source port, after a second of settling.
  std::map<uint16_t, std::vector<double>> arrivals;
  rusage before{};
  const auto settle = Clock::now() + std::chrono::seconds(1);
  const auto end = settle + std::chrono::duration<double>(seconds);
  bool measuring = false;
  while (Clock::now() < end) {
    // CPU time is sampled when measuring starts, so setup and the settling second are left out.
    if (!measuring && Clock::now() >= settle) {
      measuring = true;
      getrusage(RUSAGE_SELF, &before);
    }
    pollfd p{sink, POLLIN, 0};
    // The 50 ms timeout lets the loop notice the settle and end times even when no packet arrives.
    if (poll(&p, 1, 50) <= 0) continue;
    uint8_t data[512];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    while (recvfrom(sink, data, sizeof data, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length) > 0) {
      // Taken when this thread reads the packet, so its own wake-up delay is part of the measured
      // jitter.
      const double t = std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
      if (measuring) arrivals[ntohs(from.sin_port)].push_back(t);
      // recvfrom overwrites the length, so it is restored before the next call.
      length = sizeof from;
    }
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  stop = true;
  // Joined before the source socket is closed, since the thread sends on it.
  sourceThread.join();
  // Set before the streams stop, so a buffer completed from here on is not queued again.
  for (auto& r : refills) r->stopping_ = true;
  for (auto& u : units) u->StopStream();

  Result result;
  std::vector<double> jitter;
  for (auto& [port, times] : arrivals) {
    result.received += times.size();
    // Intervals are taken within one sender's stream, then pooled. 20.4 ms counts as 0.4; one
    // missing packet makes a 40 ms gap and counts as 20.
    for (size_t i = 1; i < times.size(); ++i) jitter.push_back(std::fabs(times[i] - times[i - 1] - 20.0));
  }
  // One output unit per card at 50 packets a second: 4 cards over 5 seconds expect 1000.
  result.expected = static_cast<uint64_t>(cards) * static_cast<uint64_t>(seconds * 50);
  std::sort(jitter.begin(), jitter.end());
  if (std::getenv("WAVE_BENCH_HISTOGRAM") != nullptr) {
    int buckets[8] = {};
    // The last bucket also takes everything above 8 ms.
    for (double j : jitter) ++buckets[std::min(7, static_cast<int>(j))];
    for (int i = 0; i < 8; ++i) std::fprintf(stderr, "jitter %d-%d ms: %d\n", i, i + 1, buckets[i]);
  }
  if (!jitter.empty()) {
    result.p50 = jitter[jitter.size() / 2];
    result.p99 = jitter[std::min(jitter.size() - 1, jitter.size() * 99 / 100)];
  }
  const auto cpu = [](const rusage& r) {
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  // Percent of one core, averaged over both units of each card: 0.4 s of CPU in 5 s with 4 cards
  // is 8% / 8 = 1%. The figure covers the whole process, including the source thread and the sink
  // loop.
  result.cpuPerUnitPercent = 100.0 * (cpu(after) - cpu(before)) / seconds / (2.0 * cards);
  close(sink);
  close(source);
  units.clear();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const unsigned largest = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 256;
  const bool all = argc > 3 && std::strcmp(argv[3], "all") == 0;
  if (seconds <= 0 || largest == 0) {
    std::fprintf(stderr, "usage: wave_units_bench [seconds per step > 0] [largest number of cards > 0] [all]\n");
    return 2;
  }
  std::printf("cards  in+out units  sent/expected  lost  jitter p50 ms  p99 ms  CPU per unit %%\n");
  for (unsigned cards = 4; cards <= largest; cards *= 2) {
    const Result r = Run(cards, seconds);
    // Signed, because a packet more than expected can fall inside the window; the table then shows
    // 0.
    const long long lost = static_cast<long long>(r.expected) - static_cast<long long>(r.received);
    std::printf("%5u  %12u  %6llu/%-6llu  %4lld  %13.3f  %6.3f  %14.3f\n", cards, 2 * cards,
                static_cast<unsigned long long>(r.received), static_cast<unsigned long long>(r.expected),
                std::max(0LL, lost), r.p50, r.p99, r.cpuPerUnitPercent);
    std::fflush(stdout);
    // Allows one missing packet per card, as the window's edges can cut one off: with 16 cards, 16
    // lost goes on and 17 stops.
    if (!all && (r.p99 >= 1.0 || lost > static_cast<long long>(cards))) break;
  }
  return 0;
}
