// Port reserve and free on the shared pool: this process alone, then with a
// second process doing the same on the same pool, in alternating batches of
// one run. Counters: pairs per second alone, pairs per second of both
// processes together, and their ratio (what contention on the cross-process
// pool mutex costs; 1.0 would be two processes at the speed of one each).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/shm/SharedSegment.h"
#include "platform/shm/tests/PeerProcess.h"
#include "rovido/shared/PortBenchControl.h"
#include "rovido/shared/PortPool.h"

namespace {

using Clock = std::chrono::steady_clock;

double Batch(unsigned pairs) {
  auto start = Clock::now();
  for (unsigned i = 0; i < pairs; ++i) {
    unsigned short port = RtpPortAllocate();
    if (port) RtpPortGiveBack(port);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_PortReserveFreeTwoProcesses(benchmark::State& state) {
  // A root of its own, so the pool and its mutex are this run's alone.
  char dir[] = "/tmp/halvo-portbench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no root");
    return;
  }
  setenv("HALVO_ROOT", dir, 1);
  halvo::shm::SharedSegment segment;
  if (!segment.Open(kPortBenchControlName, sizeof(PortBenchControl), sizeof(PortBenchControl)) ||
      !RtpPortPoolOpen(40000, 200)) {
    state.SkipWithError("no pool");
    return;
  }
  auto* control = static_cast<PortBenchControl*>(segment.Data());
  control->mode.store(0);
  segment.Publish();
  halvo::testing::PeerProcess peer({HALVO_SHARED_PEER, "bench", "40000", "200"});
  if (peer.ReadLine() != "ready") {
    state.SkipWithError("no helper process");
    return;
  }
  const unsigned kPairs = static_cast<unsigned>(state.range(0));
  double aloneSeconds = 0, bothSeconds = 0;
  uint64_t alonePairs = 0, bothPairs = 0;
  for (auto _ : state) {
    control->mode.store(0);
    while (control->parked.load() != 1) std::this_thread::yield();
    aloneSeconds += Batch(kPairs);
    alonePairs += kPairs;
    uint64_t before = control->pairs.load();
    control->mode.store(1);
    while (control->parked.load() != 0) std::this_thread::yield();
    double t = Batch(kPairs);
    bothSeconds += t;
    bothPairs += kPairs + (control->pairs.load() - before);
    state.SetIterationTime(t);
  }
  control->mode.store(2);
  peer.Wait();
  RtpPortPoolClose();
  segment.Close();
  unsetenv("HALVO_ROOT");
  rmdir(dir);
  double alone = aloneSeconds > 0 ? alonePairs / aloneSeconds : 0;
  double both = bothSeconds > 0 ? bothPairs / bothSeconds : 0;
  state.counters["alone_pairs_per_s"] = alone;
  state.counters["two_process_pairs_per_s"] = both;
  state.counters["ratio_two_to_alone"] = alone > 0 ? both / alone : 0;
}
BENCHMARK(BM_PortReserveFreeTwoProcesses)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
