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

// The same sizes as the request (36 bytes) and its response (48 bytes).
void BM_BareTcpPingPong(benchmark::State& state) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 1);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::thread server([&] {
    int fd = ::accept(listener, nullptr, nullptr);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char in[36], out[48] = {};
    while (Exact(fd, in, sizeof in, false) && Exact(fd, out, sizeof out, true)) {
    }
    ::close(fd);
  });
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  char req[36] = {}, resp[48];
  for (auto _ : state) {
    Exact(fd, req, sizeof req, true);
    Exact(fd, resp, sizeof resp, false);
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  server.join();
  ::close(listener);
}
BENCHMARK(BM_BareTcpPingPong)->UseRealTime();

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
