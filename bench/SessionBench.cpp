// The CTI session against the simulator on loopback: the round trip of a
// synchronous request through the whole stack next to a bare TCP ping-pong
// of the same sizes, and the rate at which call-state-sized events go from
// the socket through the receive path.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "provider/cti/session/tests/FakeProvider.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimFrames.h"

namespace {

struct OpenSession {
  parlowsim::ParlowSimServer sim;
  halvo::test::FakeProvider provider;
  bool ok = false;
  OpenSession() {
    parlowsim::Scenario s;
    s.checkCredentials = true;
    s.expectedUser = u"alice";
    s.expectedPassword = "secret";
    if (!sim.Start("127.0.0.1", 0, s)) return;
    provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
    ok = provider.Create(15000) == 0 && provider.GetCtiInterface()->ctiConnect() == 1;
  }
};

void BM_SessionSyncRequest(benchmark::State& state) {
  OpenSession t;
  if (!t.ok) {
    state.SkipWithError("no session");
    return;
  }
  CtiGlobalCallHandle h;
  for (auto _ : state) {
    if (t.provider.GetCtiInterface()->SendAllocateGlobalCallHandleRequest(&h) != 0) {
      state.SkipWithError("request failed");
      break;
    }
  }
}
BENCHMARK(BM_SessionSyncRequest)->UseRealTime();

bool Exact(int fd, void* p, size_t n, bool write) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = write ? ::send(fd, static_cast<char*>(p) + done, n - done, MSG_NOSIGNAL)
                      : ::recv(fd, static_cast<char*>(p) + done, n - done, 0);
    if (r <= 0) return false;
    done += size_t(r);
  }
  return true;
}

// A bare TCP ping-pong on loopback with the sizes of the request (36 bytes)
// and its response (48 bytes): a client socket and an echoing thread.
class BarePingPong {
 public:
  BarePingPong() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 1);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    server_ = std::thread([this] {
      int fd = ::accept(listener_, nullptr, nullptr);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      char in[36], out[48] = {};
      while (Exact(fd, in, sizeof in, false) && Exact(fd, out, sizeof out, true)) {
      }
      ::close(fd);
    });
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~BarePingPong() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    server_.join();
    ::close(listener_);
  }
  bool RoundTrip() {
    char req[36] = {}, resp[48];
    return Exact(fd_, req, sizeof req, true) && Exact(fd_, resp, sizeof resp, false);
  }

 private:
  int listener_ = -1;
  int fd_ = -1;
  std::thread server_;
};

void BM_BareTcpPingPong(benchmark::State& state) {
  BarePingPong bare;
  for (auto _ : state) bare.RoundTrip();
}
BENCHMARK(BM_BareTcpPingPong)->UseRealTime();

// Both round trips in alternating batches of the same run, so that a change
// in the machine's load reaches both alike: the mean of each in microseconds
// and the ratio of the session's to the bare one. The bare pair is fast when
// the scheduler keeps its two threads on one processor and several times
// slower on some machines when it spreads them, and what ran just before
// sways that choice: read bare_us across runs, not the ratio alone.
void BM_SyncRequestToPingPongRatio(benchmark::State& state) {
  OpenSession t;
  if (!t.ok) {
    state.SkipWithError("no session");
    return;
  }
  BarePingPong bare;
  using Clock = std::chrono::steady_clock;
  constexpr int kBatch = 200;
  Clock::duration session{}, pingPong{};
  int64_t trips = 0;
  CtiGlobalCallHandle h;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) t.provider.GetCtiInterface()->SendAllocateGlobalCallHandleRequest(&h);
    auto middle = Clock::now();
    for (int i = 0; i < kBatch; ++i) bare.RoundTrip();
    session += middle - start;
    pingPong += Clock::now() - middle;
    trips += kBatch;
  }
  if (trips == 0) return;
  double sessionUs = std::chrono::duration<double, std::micro>(session).count() / double(trips);
  double bareUs = std::chrono::duration<double, std::micro>(pingPong).count() / double(trips);
  state.counters["session_us"] = sessionUs;
  state.counters["bare_us"] = bareUs;
  state.counters["ratio"] = bareUs > 0 ? sessionUs / bareUs : 0;
}
BENCHMARK(BM_SyncRequestToPingPongRatio)->UseRealTime();

// Call-state events (message 85, the 464-byte fixed part with every item
// absent) written back to back by the server; a synchronous request after
// them returns once the receive thread has read, decoded and routed them all.
void BM_CallStateEventsThroughReceivePath(benchmark::State& state) {
  OpenSession t;
  if (!t.ok) {
    state.SkipWithError("no session");
    return;
  }
  const int kBurst = int(state.range(0));
  std::vector<uint8_t> one = parlowsim::MessageBuilder(85, 432).Word(32, 1).Word(40, 1).Word(48, 4).Finish();
  std::vector<uint8_t> burst;
  for (int i = 0; i < kBurst; ++i) burst.insert(burst.end(), one.begin(), one.end());
  CtiGlobalCallHandle h;
  for (auto _ : state) {
    t.sim.SendToAll(burst);
    t.provider.GetCtiInterface()->SendAllocateGlobalCallHandleRequest(&h);
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_CallStateEventsThroughReceivePath)->Arg(2000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
