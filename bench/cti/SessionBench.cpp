// The CTI session against the simulator on loopback: the round trip of a
// synchronous request through the whole stack next to a bare TCP ping-pong
// of the same sizes, and the rate at which call-state-sized events go from
// the socket through the receive path and the provider's event queue.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/base/tests/CountedOperatorNew.h"

#include "bench/rigs/SerialReplay.h"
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

// A bare TCP ping-pong on loopback with the sizes of the request (36 bytes)
// and its response (48 bytes): a client socket and an echoing thread.
class BarePingPong {
 public:
  bool RoundTrip() { return m_Replay.Run(); }

 private:
  halvo::bench::SerialReplay m_Replay{{{36, 48}}};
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

// The same events all the way into the provider's event queue and out of it:
// an iteration ends when the queue's consumer (which only frees what it
// takes) has freed every event of the burst. Heap allocations per event are
// counted from the second burst on (the first fills the pools).
void BM_CallStateEventsIntoTheQueue(benchmark::State& state) {
  OpenSession t;
  if (!t.ok) {
    state.SkipWithError("no session");
    return;
  }
  t.provider.recordApiIds = false;
  const int kBurst = int(state.range(0));
  std::vector<uint8_t> one = parlowsim::MessageBuilder(85, 432).Word(32, 1).Word(40, 1).Word(48, 4).Finish();
  std::vector<uint8_t> burst;
  for (int i = 0; i < kBurst; ++i) burst.insert(burst.end(), one.begin(), one.end());
  CtiGlobalCallHandle h;
  auto run = [&] {
    const uint64_t target = t.provider.m_Consumed.load() + uint64_t(kBurst);
    t.sim.SendToAll(burst);
    t.provider.GetCtiInterface()->SendAllocateGlobalCallHandleRequest(&h);
    while (t.provider.m_Consumed.load(std::memory_order_acquire) < target) std::this_thread::yield();
  };
  run();
  const size_t newsBefore = halvo::test::g_CountedNews.load();
  for (auto _ : state) run();
  const double news = double(halvo::test::g_CountedNews.load() - newsBefore);
  state.SetItemsProcessed(state.iterations() * kBurst);
  state.counters["allocs_per_event"] = news / double(state.iterations() * kBurst);
}
BENCHMARK(BM_CallStateEventsIntoTheQueue)->Arg(200)->Arg(2000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
