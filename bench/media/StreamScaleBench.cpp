// Scale driver for RTP streams: N sending streams (16-bit PCM in, 20 ms
// G.711 A-law SRTP out) feeding N receiving streams through loopback in real
// time, plus a few senders to plain sockets, started among the others, whose
// arrival times give the send-time jitter: how late each packet leaves against
// its stream's own 20 ms schedule, taking the stream's earliest packet as on
// time (packet delay variation against the minimum, RFC 5481). Reports packets sent and received, loss, jitter
// percentiles, CPU per packet (the library's threads', over every packet its
// streams sent, the probes' included, and received; the bench's own thread,
// which starts and stops the streams and reads the probes, is not counted),
// and memory per stream; then, on the same run,
// the CPU of a bare UDP send plus receive of as many packets and of SRTP
// protect plus unprotect alone, for the ratio: once on one socket pair and
// one session (everything hot in the cache), once over as many socket pairs
// and sessions as there are streams, received the way the streams receive
// and sent the way they send (connected sockets; the unconnected figure too),
// and once at the streams' own pace: as many socket pairs, a packet each
// every 20 ms for a few seconds of real time on as many threads as the
// library's pool has, so each packet meets a socket idle for 20 ms and the
// threads sleep and wake between sends as the streams' do (ratio_paced; its
// packets, loss and send lateness are counted and printed beside it).
// The last line sums the run up in name=value fields (bench/media/stream-scale.sh
// takes the medians of several runs from it).
//
//   stream_scale_bench [--streams N] [--seconds S] [--baseline-packets P] [--paced-seconds Q]
//   stream_scale_bench --single S   one stream for S seconds: packets counted in that window
// (Q: the seconds of the paced baseline, 5 unless given.)
// Pin it for stable ratios: taskset -c 0,1 stream_scale_bench --streams 1000 --seconds 20
// Medians of five runs each pinned to core 0, to cores 0 and 1 and unpinned,
// from the repository root after building the target in build/release:
//   bench/media/stream-scale.sh -r 5 -- --streams 1000 --seconds 20
// The library's ports are a block nobody holds, so copies can run side by side.
// Where the send-time lateness arises (the timer's wake-up, the hand-off to
// the pool, the records' run, the send): a build configured with
// -DHALVO_LATENESS_TRACE=ON prints its histograms at exit; wake_latency_probe
// pinned beside the run gives the machine's own wake-up lateness.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/epoll.h>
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
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/tests/FreeUdpPorts.h"
#include "platform/threadpool/ThreadPool.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/engine/RtpApi.h"
#include "rovido/records/WinSockAddr.h"
#include "rovido/srtp/Srtp.h"
#include "rovido/srtp/SrtpMasterKey.h"
#include "rovido/stream/Stream.h"
#include "rovido/stream/api/RtpStreamApi.h"

namespace {

constexpr WAVEFORMATEX kPcm{1, 1, 8000, 16000, 2, 16, 0};
constexpr WAVEFORMATEX kAlaw{6, 1, 8000, 8000, 1, 8, 0};
constexpr int kProbes = 16;

double CpuSecondsOf(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double CpuSeconds() { return CpuSecondsOf(RUSAGE_SELF); }

long RssKb() {
  FILE* f = fopen("/proc/self/statm", "r");
  long pages = 0, rss = 0;
  if (f != nullptr) {
    if (fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
    fclose(f);
  }
  return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

std::vector<int16_t> gTone(160 * 50);
std::atomic<uint64_t> gDelivered{0};

// Each finished write is written again, each finished read read again: the
// application keeps every stream fed at its own pace.
void WriteAgain(void* stream, uint32_t status, void* buffer, uint32_t, void*, bool) {
  if (status == 0 && buffer != nullptr) _RtpStreamWriteEx(stream, buffer, 320, nullptr, nullptr);
}
void ReadAgain(void* stream, uint32_t status, void* buffer, uint32_t, void*, bool) {
  if (status != 0 || buffer == nullptr) return;
  ++gDelivered;
  _RtpStreamReadEx(stream, buffer, 320, nullptr, nullptr);
}

RTP::clRtpStream* Object(void* handle) {
  std::lock_guard<clThreadSync> guard(RtpGlobalLock());
  return static_cast<RTP::clRtpStream*>(RtpHandleGet(handle));
}

sRTPInfo2 Key() {
  sRTPInfo2 k{};
  k.dwAlgId = 1;
  k.wKeyLength = 16;
  k.wSaltLength = 14;
  for (int i = 0; i < 16; ++i) k.key[i] = static_cast<uint8_t>(i * 5 + 3);
  return k;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The cost of a bare sendto plus recvfrom of count 182-byte datagrams on loopback.
double BareUdpCpu(uint64_t count) {
  int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(b, reinterpret_cast<sockaddr*>(&s), sizeof s);
  socklen_t len = sizeof s;
  getsockname(b, reinterpret_cast<sockaddr*>(&s), &len);
  int size = 4 << 20;
  setsockopt(b, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  uint8_t packet[182] = {0x80};
  uint8_t in[2048];
  const double start = CpuSeconds();
  for (uint64_t i = 0; i < count; ++i) {
    sendto(a, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&s), sizeof s);
    recv(b, in, sizeof in, 0);
  }
  const double cpu = CpuSeconds() - start;
  close(a);
  close(b);
  return cpu;
}

// A receiving socket bound to a free loopback port (*to its address) and a
// sending socket, connected to it when asked; both non-blocking.
void LoopbackPair(bool connected, int* tx, int* rx, sockaddr_in* to) {
  *tx = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  *rx = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  *to = sockaddr_in{};
  to->sin_family = AF_INET;
  to->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(*rx, reinterpret_cast<sockaddr*>(to), sizeof *to);
  socklen_t len = sizeof *to;
  getsockname(*rx, reinterpret_cast<sockaddr*>(to), &len);
  if (connected) connect(*tx, reinterpret_cast<sockaddr*>(to), sizeof *to);
}

// Adds a receiving socket to an epoll set, edge-triggered.
void WatchEdges(int poller, int fd) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLET;
  ev.data.fd = fd;
  epoll_ctl(poller, EPOLL_CTL_ADD, fd, &ev);
}

// Takes every datagram a socket reported by an edge-triggered epoll set
// holds, two a recvmmsg with their source addresses (as a stream's receive
// asks for them); returns how many.
uint64_t TakeDatagrams(int fd) {
  uint8_t in[2][2048];
  uint64_t taken = 0;
  for (;;) {
    sockaddr_storage from[2];
    iovec iov[2] = {{in[0], sizeof in[0]}, {in[1], sizeof in[1]}};
    mmsghdr m[2]{};
    for (int j = 0; j < 2; ++j) {
      m[j].msg_hdr.msg_name = &from[j];
      m[j].msg_hdr.msg_namelen = sizeof from[j];
      m[j].msg_hdr.msg_iov = &iov[j];
      m[j].msg_hdr.msg_iovlen = 1;
    }
    const int got = recvmmsg(fd, m, 2, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    if (got > 0) taken += static_cast<uint64_t>(got);
    if (got < 2) return taken;
  }
}

// The same kernel work as the streams' own sockets, without the library:
// count 182-byte datagrams sent from `pairs` sockets to as many bound
// sockets, one datagram each in turn, and received the way the streams
// receive them: readiness of the receiving sockets from an edge-triggered
// epoll set (up to 16 reports a wait) and two-datagram recvmmsg per report.
// connected: each sending socket connected to its receiver and sending with
// no address, as a sending stream's socket does (no route look-up a packet).
double BareUdpManyCpu(uint64_t count, int pairs, bool connected) {
  std::vector<int> tx(static_cast<size_t>(pairs)), rx(static_cast<size_t>(pairs));
  std::vector<sockaddr_in> to(static_cast<size_t>(pairs));
  const int poller = epoll_create1(EPOLL_CLOEXEC);
  for (int i = 0; i < pairs; ++i) {
    LoopbackPair(connected, &tx[i], &rx[i], &to[i]);
    WatchEdges(poller, rx[i]);
  }
  uint8_t packet[182] = {0x80};
  uint64_t sent = 0, received = 0;
  const double start = CpuSeconds();
  while (sent < count) {
    for (int i = 0; i < pairs && sent < count; ++i, ++sent) {
      if (connected) send(tx[i], packet, sizeof packet, 0);
      else sendto(tx[i], packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to[i]), sizeof to[i]);
    }
    while (received < sent) {
      epoll_event ev[16];
      const int n = epoll_wait(poller, ev, 16, 100);
      if (n <= 0) break;
      for (int k = 0; k < n; ++k) received += TakeDatagrams(ev[k].data.fd);
    }
  }
  const double cpu = CpuSeconds() - start;
  for (int i = 0; i < pairs; ++i) {
    close(tx[i]);
    close(rx[i]);
  }
  close(poller);
  return cpu;
}

// SRTP protect plus unprotect over `sessions` sender and receiver sessions in
// turn, as the streams' packets are: each packet meets its session's keys cold.
double SrtpManyCpu(uint64_t count, int sessions) {
  SrtpMasterKey key;
  const sRTPInfo2 k = Key();
  key.Set(16, k.key, 14, k.salt);
  std::vector<srtp_t> tx(static_cast<size_t>(sessions)), rx(static_cast<size_t>(sessions));
  srtp_policy out = key.Policy(true), in = key.Policy(false);
  for (int i = 0; i < sessions; ++i) {
    srtp_create(&tx[i], &out);
    srtp_create(&rx[i], &in);
  }
  uint8_t packet[200] = {0x80, 0x08};
  const double start = CpuSeconds();
  for (uint64_t i = 0; i < count; ++i) {
    const auto s = static_cast<size_t>(i % static_cast<uint64_t>(sessions));
    const uint64_t seq = i / static_cast<uint64_t>(sessions);
    packet[2] = static_cast<uint8_t>(seq >> 8);
    packet[3] = static_cast<uint8_t>(seq);
    int n = 172;
    srtp_protect(tx[s], packet, &n);
    srtp_unprotect(rx[s], packet, &n);
  }
  const double cpu = CpuSeconds() - start;
  for (int i = 0; i < sessions; ++i) {
    srtp_dealloc(tx[i]);
    srtp_dealloc(rx[i]);
  }
  return cpu;
}

double SrtpCpu(uint64_t count) {
  SrtpMasterKey key;
  const sRTPInfo2 k = Key();
  key.Set(16, k.key, 14, k.salt);
  srtp_t tx = nullptr, rx = nullptr;
  srtp_policy out = key.Policy(true), in = key.Policy(false);
  srtp_create(&tx, &out);
  srtp_create(&rx, &in);
  uint8_t packet[200] = {0x80, 0x08};
  const double start = CpuSeconds();
  for (uint64_t i = 0; i < count; ++i) {
    packet[2] = static_cast<uint8_t>(i >> 8);
    packet[3] = static_cast<uint8_t>(i);
    int n = 172;
    srtp_protect(tx, packet, &n);
    srtp_unprotect(rx, packet, &n);
  }
  const double cpu = CpuSeconds() - start;
  srtp_dealloc(tx);
  srtp_dealloc(rx);
  return cpu;
}

// The bare floor at the streams' own pace: one 182-byte datagram (the SRTP
// packet: 12-byte header, 160 bytes of A-law, 10-byte tag) every 20 ms from
// each of `pairs` connected sockets to its own bound socket, for `seconds` of
// real time. The schedules sit on the library's 1 ms grid (its four timers
// tick 4 ms apart at phases 1 ms apart), pair i at i mod 20 ms into the
// period, so each millisecond has the same share of sends as the streams'.
// The pairs are shared out over `threads` threads (as many as the library's
// pool has), each with its own epoll set of its receivers and no lock: it
// sleeps in its epoll wait to its next due send (on this grid, every
// millisecond: the wake-ups of a 1 ms tick), sends what is due, and takes
// what arrived as the tight-loop baseline does (edge-triggered, 16 reports a
// wait, two-datagram recvmmsg). Nothing is allocated in the run. Its CPU is
// its own threads' (getrusage, user plus system, each thread's): the
// library's timers, ticking idle meanwhile, are no part of the floor.
constexpr int64_t kPacketNs = 20'000'000;
constexpr int64_t kGridNs = 1'000'000;
constexpr size_t kLatenessBuckets = 20'000;  // 1 us each; later ones go in the last

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// One thread's pairs and what it counted.
struct PacedLane {
  std::vector<int> tx, rx;
  std::vector<int64_t> offsetNs;  // each pair's place in the 20 ms, rising
  int poller = -1;
  uint64_t sent = 0, unsent = 0, received = 0;
  double cpu = 0;  // user plus system seconds of this thread
  std::vector<uint32_t> lateness = std::vector<uint32_t>(kLatenessBuckets);  // sends by how late they left
  int64_t latestNs = 0;
};

// Sends every packet due before endNs from startNs on; then waits up to
// 200 ms for the last ones to arrive.
void RunPacedLane(PacedLane& lane, int64_t startNs, int64_t endNs) {
  static constexpr uint8_t kPacket[182] = {0x80, 0x08};
  const size_t pairs = lane.tx.size();
  size_t next = 0;
  int64_t periodNs = startNs;  // the start of the next pair's period
  const int64_t drainEndNs = endNs + 200'000'000;
  epoll_event ev[16];
  for (;;) {
    int64_t now = NowNs();
    while (pairs > 0 && periodNs + lane.offsetNs[next] <= now && periodNs + lane.offsetNs[next] < endNs) {
      const int64_t late = now - (periodNs + lane.offsetNs[next]);
      ++lane.lateness[std::min(static_cast<size_t>(late / 1000), kLatenessBuckets - 1)];
      lane.latestNs = std::max(lane.latestNs, late);
      if (send(lane.tx[next], kPacket, sizeof kPacket, 0) == static_cast<ssize_t>(sizeof kPacket)) ++lane.sent;
      else ++lane.unsent;
      if (++next == pairs) {
        next = 0;
        periodNs += kPacketNs;
      }
      now = NowNs();
    }
    const int64_t dueNs = pairs > 0 ? periodNs + lane.offsetNs[next] : endNs;
    const int64_t wakeNs = dueNs < endNs ? dueNs : drainEndNs;
    if (dueNs >= endNs && (lane.received >= lane.sent || now >= drainEndNs)) break;
    const int64_t waitNs = std::max<int64_t>(0, wakeNs - now);
    const timespec wait{static_cast<time_t>(waitNs / 1'000'000'000), static_cast<long>(waitNs % 1'000'000'000)};
    const int n = epoll_pwait2(lane.poller, ev, 16, &wait, nullptr);
    for (int k = 0; k < n; ++k) lane.received += TakeDatagrams(ev[k].data.fd);
  }
  lane.cpu = CpuSecondsOf(RUSAGE_THREAD);
}

struct PacedBare {
  unsigned threads = 0;
  uint64_t due = 0, sent = 0, unsent = 0, received = 0;
  double cpu = 0;  // seconds
  double lateP50Ms = 0, lateP99Ms = 0, lateMaxMs = 0;
};

PacedBare BareUdpPaced(int pairs, unsigned threads, int seconds) {
  std::vector<PacedLane> lanes(threads);
  // The pairs in the order they fall due in the period, dealt out to the
  // threads in turn: each thread's list rises, and each millisecond's sends
  // are shared out evenly.
  constexpr int kPlaces = static_cast<int>(kPacketNs / kGridNs);
  size_t dealt = 0;
  for (int place = 0; place < kPlaces; ++place) {
    for (int i = place; i < pairs; i += kPlaces) {
      PacedLane& lane = lanes[dealt++ % threads];
      int tx = -1, rx = -1;
      sockaddr_in to{};
      LoopbackPair(true, &tx, &rx, &to);
      lane.tx.push_back(tx);
      lane.rx.push_back(rx);
      lane.offsetNs.push_back(place * kGridNs);
    }
  }
  for (PacedLane& lane : lanes) {
    lane.poller = epoll_create1(EPOLL_CLOEXEC);
    for (int fd : lane.rx) WatchEdges(lane.poller, fd);
  }
  // The first period begins once every thread has surely started.
  const int64_t startNs = NowNs() + 20'000'000, endNs = startNs + seconds * 1'000'000'000LL;
  std::vector<std::thread> running;
  for (PacedLane& lane : lanes) running.emplace_back(RunPacedLane, std::ref(lane), startNs, endNs);
  for (std::thread& t : running) t.join();

  PacedBare result;
  result.threads = threads;
  std::vector<uint64_t> lateness(kLatenessBuckets);
  for (PacedLane& lane : lanes) {
    for (int64_t offset : lane.offsetNs)
      result.due += static_cast<uint64_t>((endNs - startNs - offset + kPacketNs - 1) / kPacketNs);
    result.sent += lane.sent;
    result.unsent += lane.unsent;
    result.received += lane.received;
    result.cpu += lane.cpu;
    result.lateMaxMs = std::max(result.lateMaxMs, static_cast<double>(lane.latestNs) / 1e6);
    for (size_t b = 0; b < kLatenessBuckets; ++b) lateness[b] += lane.lateness[b];
    for (size_t i = 0; i < lane.tx.size(); ++i) {
      close(lane.tx[i]);
      close(lane.rx[i]);
    }
    close(lane.poller);
  }
  // The bucket that holds the share p of the sends, as a time (its upper edge).
  const auto percentile = [&lateness, &result](double p) {
    const uint64_t total = result.sent + result.unsent;
    if (total == 0) return 0.0;
    uint64_t counted = 0;
    for (size_t b = 0; b < kLatenessBuckets; ++b) {
      counted += lateness[b];
      if (static_cast<double>(counted) > p * static_cast<double>(total)) return static_cast<double>(b + 1) / 1e3;
    }
    return static_cast<double>(kLatenessBuckets) / 1e3;
  };
  result.lateP50Ms = percentile(0.5);
  result.lateP99Ms = percentile(0.99);
  return result;
}

double ClockMs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Reads one datagram from fd if one waits; *ms is the kernel's arrival time
// (SO_TIMESTAMPNS), so a reader that runs late does not shift the times, and
// *seq the packet's RTP sequence number (clear in SRTP too).
bool Arrival(int fd, double* ms, uint16_t* seq = nullptr) {
  uint8_t buffer[2048];
  char control[256];
  iovec iov{buffer, sizeof buffer};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t got = recvmsg(fd, &msg, MSG_DONTWAIT);
  if (got <= 0) return false;
  if (seq != nullptr) *seq = got >= 4 ? static_cast<uint16_t>(buffer[2] << 8 | buffer[3]) : 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec ts{};
    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
    *ms = static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  }
  return true;
}

// A sending SRTP stream to a plain loopback socket (*fd), with writes packet
// times of audio in flight; not started yet.
void* SenderToPlainSocket(void* conn, const sRTPInfo2& key, int writes, int* fd) {
  *fd = socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  setsockopt(*fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(*fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
  socklen_t len = sizeof s;
  getsockname(*fd, reinterpret_cast<sockaddr*>(&s), &len);
  sRTPAddrInfo remote{};
  SysToWinSockAddr(reinterpret_cast<sockaddr*>(&s), len, remote.addr);
  remote.ai.ai_family = 2;
  remote.ai.ai_addr = remote.addr;
  void* tx = _RtpStreamOpen(conn, 2, &kAlaw, 20, &kPcm, 20, &WriteAgain, &remote);
  _RtpStreamCryptoSet(tx, &key);
  for (int k = 0; k < writes; ++k)
    _RtpStreamWriteEx(tx, &gTone[static_cast<size_t>(k) * 160], 320, nullptr, nullptr);
  return tx;
}

// One sending stream to a plain socket: the packets that arrive in the S
// seconds after the first one (50 per second at 20 ms).
int Single(void* conn, const sRTPInfo2& key, int seconds) {
  int fd = -1;
  // Half a second of audio in flight, so a busy machine's late callbacks do not starve the stream.
  void* tx = SenderToPlainSocket(conn, key, 25, &fd);
  _RtpStreamStart(tx);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 2);
  double first = 0, at = 0;
  long count = 0;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    while (Arrival(fd, &at)) {
      if (count == 0) first = at;
      if (at - first < 1000.0 * seconds) ++count;
    }
  }
  RTP::clRtpStream* object = Object(tx);
  const uint32_t ticks = object->TickCount();
  const uint64_t sent = object->PacketsSent();
  _RtpStreamStop(tx);
  std::printf("one stream, %d s after its first packet: %ld packets (%d expected); %u ticks, %llu sent\n", seconds,
              count, 50 * seconds, ticks, static_cast<unsigned long long>(sent));
  close(fd);
  return 0;
}

}  // namespace

// A block of count ports for the library: from the tests' shared range when
// a whole block of it is free, else from the ports above the system's
// ephemeral range (no socket bound to port 0 lands there, and tests never
// take them), claimed the same way so that copies of the bench never share
// one. 0 when neither has room.
uint16_t BenchPortBlock(unsigned count) {
  if (const uint16_t first = halvo::testing::FreePortBlock(count)) return first;
  unsigned low = 32768, high = 60999;
  if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%u %u", &low, &high) != 2) high = 60999;
    std::fclose(range);
  }
  std::lock_guard guard(halvo::testing::port_claims::Lock());
  for (unsigned first = (high + 2) & ~1u; first + count <= 65536; first += 2)
    if (halvo::testing::port_claims::ClaimBlock(static_cast<uint16_t>(first), count)) return static_cast<uint16_t>(first);
  return 0;
}

int main(int argc, char** argv) {
  int single = 0;
  int streams = 1000, seconds = 20, baselinePackets = 200000, pacedSeconds = 5;
  for (int i = 1; i < argc; i += 2) {
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    const bool number = *value != '\0' && *end == '\0' && n >= 0 && n <= 1000000000;
    if (number && std::strcmp(argv[i], "--streams") == 0) streams = static_cast<int>(n);
    else if (number && std::strcmp(argv[i], "--seconds") == 0) seconds = static_cast<int>(n);
    else if (number && std::strcmp(argv[i], "--single") == 0) single = static_cast<int>(n);
    else if (number && std::strcmp(argv[i], "--baseline-packets") == 0) baselinePackets = static_cast<int>(n);
    else if (number && std::strcmp(argv[i], "--paced-seconds") == 0) pacedSeconds = static_cast<int>(n);
    else {
      std::fprintf(stderr, "stream_scale_bench: unknown option or bad number: %s %s\n", argv[i], value);
      return 2;
    }
  }
  if (streams < 1 || streams > 2000 || seconds < 1 || seconds > 3600 || baselinePackets < 1000 || pacedSeconds < 1 ||
      pacedSeconds > 3600) {
    std::fprintf(stderr, "stream_scale_bench: --streams 1..2000, --seconds 1..3600, --baseline-packets 1000 or more, "
                 "--paced-seconds 1..3600\n");
    return 2;
  }
  // Two sockets a stream pair: more descriptors than the usual soft limit.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  char root[] = "/tmp/halvo-stream-bench-XXXXXX";
  if (mkdtemp(root) == nullptr) return 1;
  setenv("HALVO_ROOT", root, 1);
  if (getenv("HALVO_CODEC_DIR") == nullptr) setenv("HALVO_CODEC_DIR", HALVO_CODEC_DIR, 1);
  for (size_t i = 0; i < gTone.size(); ++i)
    gTone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 8000.0));

  sRTPAddrInfo loopback{};
  StringToRtpAddr("127.0.0.1", &loopback);
  const auto pairs = static_cast<unsigned short>(2 * streams + kProbes + 8);  // one port each
  // Claimed as the test programs claim theirs, below the ephemeral range
  // (the probes and baselines bind there), so copies and tests never collide.
  const unsigned ports = 2u * pairs;
  // Only a few blocks this size fit the tests' range, and tests may hold
  // ports in each: then the ports above the ephemeral range serve.
  const uint16_t first = BenchPortBlock(ports);
  if (first == 0) {
    std::fprintf(stderr, "stream_scale_bench: no free block of %u UDP ports, neither in 10000-19999 nor above the "
                 "ephemeral range (check /proc/sys/net/ipv4/ip_local_port_range, or ask for fewer --streams)\n", ports);
    return 1;
  }
  if (_RovIdoOpen2(first, pairs, 0, &loopback) != 1) {
    std::fprintf(stderr, "stream_scale_bench: the library did not open on ports %u to %u (held by another program?)\n",
                 first, first + ports - 1);
    return 1;
  }
  void* session = _RtpSessionOpen(nullptr);
  void* conn = _RtpConnectionOpen(session, nullptr);
  const sRTPInfo2 key = Key();
  if (single > 0) {
    const int result = Single(conn, key, single);
    _RtpSessionClose(session);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    _RovIdoClose();
    return result;
  }
  const long rssBefore = RssKb();
  std::vector<void*> senders, receivers;
  std::vector<std::vector<std::vector<uint8_t>>> readBuffers(static_cast<size_t>(streams));
  for (int i = 0; i < streams; ++i) {
    void* rx = _RtpStreamOpen(conn, 1, &kAlaw, 20, &kPcm, 20, &ReadAgain, nullptr);
    _RtpStreamCryptoSet(rx, &key);
    if (rx == nullptr || !_RtpStreamStart(rx)) {
      std::fprintf(stderr, "receiving stream %d did not start\n", i);
      return 1;
    }
    sRTPAddrInfo remote = *_RtpStreamAddrLocalGet(rx);
    remote.ai.ai_addr = remote.addr;
    void* tx = _RtpStreamOpen(conn, 2, &kAlaw, 20, &kPcm, 20, &WriteAgain, &remote);
    _RtpStreamCryptoSet(tx, &key);
    for (int k = 0; k < 10; ++k) {
      readBuffers[i].emplace_back(320);
      _RtpStreamReadEx(rx, readBuffers[i].back().data(), 320, nullptr, nullptr);
      _RtpStreamWriteEx(tx, &gTone[static_cast<size_t>(k) * 160], 320, nullptr, nullptr);
    }
    senders.push_back(tx);
    receivers.push_back(rx);
  }
  // Probe senders to plain sockets: their arrival times show the send-time jitter.
  std::vector<int> probeFds;
  std::vector<void*> probes;
  for (int i = 0; i < kProbes; ++i) {
    int fd = -1;
    void* tx = SenderToPlainSocket(conn, key, 10, &fd);
    probeFds.push_back(fd);
    probes.push_back(tx);
  }
  const long rssStreams = RssKb();

  // The run's CPU is the library's threads': the process's less this
  // thread's, which only starts and stops the streams and reads the probes.
  const double cpuStart = CpuSeconds(), benchThreadCpuStart = CpuSecondsOf(RUSAGE_THREAD);
  // The probes started among the other senders, evenly, so they stand for
  // streams started early and late alike.
  const auto startBegin = std::chrono::steady_clock::now();
  for (int i = 0, probe = 0; i < streams; ++i) {
    if (probe < kProbes && i >= probe * streams / kProbes) _RtpStreamStart(probes[probe++]);
    _RtpStreamStart(senders[static_cast<size_t>(i)]);
  }
  for (int probe = 0; probe < kProbes; ++probe) _RtpStreamStart(probes[static_cast<size_t>(probe)]);  // fewer streams than probes
  const double startMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - startBegin).count();
  // Each probe's packets: sequence number counted on past a wrap, and the
  // kernel's arrival time moved onto the monotonic clock (the schedule's).
  struct Seen {
    int64_t seq;
    double ms;
  };
  std::vector<std::vector<Seen>> seen(kProbes);
  // The rate counts the packets of the measured window only, not those sent
  // while the streams were being started and stopped.
  auto sentSoFar = [&senders] {
    uint64_t n = 0;
    for (void* tx : senders)
      if (RTP::clRtpStream* object = Object(tx)) n += object->PacketsSent();
    return n;
  };
  const uint64_t sentAtStart = sentSoFar();
  const auto windowStart = std::chrono::steady_clock::now();
  const auto end = windowStart + std::chrono::seconds(seconds);
  std::vector<pollfd> polls;
  for (int fd : probeFds) polls.push_back({fd, POLLIN, 0});
  while (std::chrono::steady_clock::now() < end) {
    if (poll(polls.data(), polls.size(), 100) <= 0) continue;
    for (size_t i = 0; i < polls.size(); ++i) {
      if ((polls[i].revents & POLLIN) == 0) continue;
      double at = 0;
      uint16_t seq = 0;
      const double realToMonotonic = ClockMs(CLOCK_MONOTONIC) - ClockMs(CLOCK_REALTIME);
      while (Arrival(probeFds[i], &at, &seq)) {
        std::vector<Seen>& mine = seen[i];
        int64_t extended = seq;
        if (!mine.empty()) extended = mine.back().seq + static_cast<int16_t>(seq - static_cast<uint16_t>(mine.back().seq));
        mine.push_back({extended, at + realToMonotonic});
      }
    }
  }
  const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - windowStart).count();
  // A packet's lateness: its time less its place on the stream's 20 ms
  // schedule, less the same for the stream's earliest packet (which left on
  // time as nearly as the run shows).
  std::vector<double> deviations;
  for (const std::vector<Seen>& mine : seen) {
    if (mine.empty()) continue;
    double earliest = 1e300;
    for (const Seen& p : mine) earliest = std::min(earliest, p.ms - 20.0 * static_cast<double>(p.seq - mine[0].seq));
    for (const Seen& p : mine) deviations.push_back(p.ms - 20.0 * static_cast<double>(p.seq - mine[0].seq) - earliest);
  }
  const double rate = static_cast<double>(sentSoFar() - sentAtStart) / streams / window;
  for (void* tx : senders) _RtpStreamStop(tx);
  for (void* tx : probes) _RtpStreamStop(tx);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last packets pass the receivers
  const double cpu = (CpuSeconds() - cpuStart) - (CpuSecondsOf(RUSAGE_THREAD) - benchThreadCpuStart);
  uint64_t sent = 0, probesSent = 0, queued = 0, dropped = 0;
  // Every datagram the receivers let go, by where.
  uint64_t letGo[std::size(RTP::kReceiveDropCauses)] = {};
  for (void* tx : senders) sent += Object(tx)->PacketsSent();
  for (void* tx : probes) probesSent += Object(tx)->PacketsSent();
  for (void* rx : receivers) {
    const RTP::clRtpStream* object = Object(rx);
    queued += object->PacketsQueued();
    dropped += object->ReceiveDrops();
    for (size_t k = 0; k < std::size(letGo); ++k)
      letGo[k] += object->ReceiveDropsByCause().*RTP::kReceiveDropCauses[k].count;
  }
  // The receivers tick on (each tick finishing a read): stopped, so the
  // baselines below measure their own work only.
  for (void* rx : receivers) _RtpStreamStop(rx);
  const uint64_t delivered = gDelivered.load();
  const uint64_t expectedAtReceivers = sent - 3ull * static_cast<uint64_t>(streams);  // probation
  const double perPacketUs = cpu * 1e6 / static_cast<double>(sent + probesSent + queued);
  const auto baseline = static_cast<uint64_t>(baselinePackets);
  const double bareUs = BareUdpCpu(baseline) * 1e6 / static_cast<double>(baseline);
  const double srtpUs = SrtpCpu(baseline) * 1e6 / static_cast<double>(baseline);
  const double bareManyUs = BareUdpManyCpu(baseline, streams, true) * 1e6 / static_cast<double>(baseline);
  const double bareManyUnconnectedUs = BareUdpManyCpu(baseline, streams, false) * 1e6 / static_cast<double>(baseline);
  const double srtpManyUs = SrtpManyCpu(baseline, streams) * 1e6 / static_cast<double>(baseline);
  const PacedBare paced = BareUdpPaced(streams, halvo::ProcessThreadPool().ThreadCount(), pacedSeconds);
  // Divided as the streams' CPU is (by packets sent plus received), then
  // doubled: per packet sent and received, as the other baselines are.
  const double pacedUs = 2 * paced.cpu * 1e6 / static_cast<double>(std::max<uint64_t>(1, paced.sent + paced.received));
  const double kibPerStream = static_cast<double>(rssStreams - rssBefore) / (2.0 * streams + kProbes);
  const long long lost = static_cast<long long>(expectedAtReceivers) - static_cast<long long>(queued);

  std::printf("streams: %d senders + %d receivers (20 ms A-law, SRTP), %d s\n", streams, streams, seconds);
  std::printf("packets sent: %llu (%.1f per stream per second, 50 expected)\n", static_cast<unsigned long long>(sent),
              rate);
  std::printf("packets received: %llu of %llu after probation, lost %lld, dropped after arrival %llu (by cause: the "
              "summary's drop_ fields)\n",
              static_cast<unsigned long long>(queued), static_cast<unsigned long long>(expectedAtReceivers),
              lost, static_cast<unsigned long long>(dropped));
  std::printf("reads delivered: %llu\n", static_cast<unsigned long long>(delivered));
  std::printf("streams started in %.1f ms\n", startMs);
  std::printf("send-time jitter (lateness against the stream's 20 ms schedule, %d probe streams, %zu packets): "
              "p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
              kProbes, deviations.size(), Percentile(deviations, 0.5), Percentile(deviations, 0.99),
              Percentile(deviations, 1.0));
  std::printf("CPU: %.2f s for the run (the library's threads), %.2f us per packet (sent plus received)\n", cpu,
              perPacketUs);
  std::printf("baseline: bare UDP send+receive %.2f us, SRTP protect+unprotect %.2f us, sum %.2f us\n", bareUs, srtpUs,
              bareUs + srtpUs);
  std::printf("ratio: per packet sent and received %.2f us against %.2f us: %.2fx\n", 2 * perPacketUs, bareUs + srtpUs,
              2 * perPacketUs / (bareUs + srtpUs));
  std::printf("baseline over %d socket pairs and SRTP sessions (edge-triggered epoll, 16 reports a wait, two-datagram "
              "recvmmsg, connected senders): bare UDP %.2f us, SRTP %.2f us, sum %.2f us\n",
              streams, bareManyUs, srtpManyUs, bareManyUs + srtpManyUs);
  std::printf("ratio against it: %.2f us against %.2f us: %.2fx\n", 2 * perPacketUs, bareManyUs + srtpManyUs,
              2 * perPacketUs / (bareManyUs + srtpManyUs));
  std::printf("the same with unconnected senders (an address a packet, the route looked up each time): bare UDP "
              "%.2f us, ratio %.2fx\n",
              bareManyUnconnectedUs, 2 * perPacketUs / (bareManyUnconnectedUs + srtpManyUs));
  std::printf("baseline at the streams' pace (%d socket pairs, a packet each every 20 ms on the 1 ms grid, %u threads "
              "sleeping to the next due send, %d s): sent %llu of %llu due (%llu refused), received %llu, lost %lld; "
              "send lateness p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
              streams, paced.threads, pacedSeconds, static_cast<unsigned long long>(paced.sent),
              static_cast<unsigned long long>(paced.due), static_cast<unsigned long long>(paced.unsent),
              static_cast<unsigned long long>(paced.received),
              static_cast<long long>(paced.sent) - static_cast<long long>(paced.received), paced.lateP50Ms,
              paced.lateP99Ms, paced.lateMaxMs);
  std::printf("its CPU: %.2f s, %.2f us per packet (sent plus received); bare UDP %.2f us, SRTP %.2f us, sum %.2f us\n",
              paced.cpu, pacedUs / 2, pacedUs, srtpManyUs, pacedUs + srtpManyUs);
  std::printf("ratio against it: %.2f us against %.2f us: %.2fx\n", 2 * perPacketUs, pacedUs + srtpManyUs,
              2 * perPacketUs / (pacedUs + srtpManyUs));
  std::printf("memory: %.1f KiB per stream (resident, %ld KiB for %d streams)\n", kibPerStream,
              rssStreams - rssBefore, 2 * streams + kProbes);
  double load = 0;
  if (getloadavg(&load, 1) != 1) load = -1;
  std::printf("summary: streams=%d seconds=%d pkt_per_stream_s=%.1f lost=%lld queue_drops=%llu jitter_p50_ms=%.3f "
              "jitter_p99_ms=%.3f cpu_us_per_pkt=%.2f ratio=%.2f ratio_unconnected=%.2f ratio_one_pair=%.2f "
              "ratio_paced=%.2f srtp_alone_us=%.2f kib_per_stream=%.1f load=%.1f",
              streams, seconds, rate, lost,
              static_cast<unsigned long long>(dropped), Percentile(deviations, 0.5), Percentile(deviations, 0.99),
              perPacketUs, 2 * perPacketUs / (bareManyUs + srtpManyUs),
              2 * perPacketUs / (bareManyUnconnectedUs + srtpManyUs), 2 * perPacketUs / (bareUs + srtpUs),
              2 * perPacketUs / (pacedUs + srtpManyUs), srtpManyUs, kibPerStream, load);
  for (size_t k = 0; k < std::size(letGo); ++k)
    std::printf(" drop_%s=%llu", RTP::kReceiveDropCauses[k].name, static_cast<unsigned long long>(letGo[k]));
  std::printf("\n");
  std::fflush(stdout);
  _RtpSessionClose(session);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  _RovIdoClose();
  return 0;
}
