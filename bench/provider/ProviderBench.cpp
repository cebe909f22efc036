// The provider library under the telephony-service host, against the Parlow
// simulator on loopback: how long an idle provider takes from
// TSPI_providerShutdown to unloaded (goal: under 50 ms), and the start
// sequence (negotiation, enumeration, init; the provider object connects and
// opens the CTI provider inside it) against the session's own connect and
// open in the same run (goal: at most 1.5 times). The simulator answers the
// enumerations from an empty inventory, so that the start ends in service
// (without it the device enumeration fails and the provider drops the link
// at the end of its start). HALVO_BENCH_TSP names another copy of the
// library to load (old and new builds compared on one machine).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/rigs/ProviderConfig.h"
#include "platform/base/Paths.h"
#include "platform/tapi/host/Host.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimPopulation.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of every thread of the process (the simulator's included): less
// moved by other load on the machine than the elapsed time.
double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
constexpr const char* kAddress = "127.77.41.9";

parlowsim::Scenario Credentials() {
  parlowsim::Scenario s;
  s.checkCredentials = true;
  s.expectedUser = u"alice";
  s.expectedPassword = "secret";
  return s;
}

// A fresh root with instance 001 configured for the simulator at kAddress.
bool PrepareRoot() {
  std::string pattern = "/tmp/halvo-provider-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) return false;
  setenv("HALVO_ROOT", pattern.c_str(), 1);
  halvo::tapi::Host host;
  if (!host.Load(halvo::bench::ProviderLibraryPath())) return false;
  return halvo::bench::ConfigureProvider(host, kAddress) && host.Unload();
}

void BM_IdleShutdownToUnload(benchmark::State& state) {
  parlowsim::ParlowSimServer sim;
  if (!PrepareRoot() || !sim.Start(kAddress, 2748, Credentials())) {
    state.SkipWithError("no simulator or settings");
    return;
  }
  for (auto _ : state) {
    halvo::tapi::Host host;
    if (!host.Load(halvo::bench::ProviderLibraryPath()) || host.Init().result != 0) {
      state.SkipWithError("start failed");
      break;
    }
    const auto start = Clock::now();
    host.Shutdown();
    host.Unload();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_IdleShutdownToUnload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// What one round of the comparison took: the start sequence through the
// host, then the bare session's connect and provider open.
struct RoundCost {
  Clock::duration startSequence{}, sessionOpen{};
  double startCpu = 0, sessionCpu = 0;
  // Requests the server answered: unlike the times, not moved by other load.
  size_t startRequests = 0, sessionRequests = 0;

  RoundCost& operator+=(const RoundCost& o) {
    startSequence += o.startSequence;
    sessionOpen += o.sessionOpen;
    startCpu += o.startCpu;
    sessionCpu += o.sessionCpu;
    startRequests += o.startRequests;
    sessionRequests += o.sessionRequests;
    return *this;
  }
};

// Both in alternating order within one run: the start sequence through the
// host, and the bare session's connect and provider open. Arg 0 loads the
// library for every start (a cold copy: its pages are touched and its
// registry connection opened afresh); arg 1 loads it once and starts a new
// provider object in the loaded copy each time, which is the cost of the
// start sequence itself: the first start in the loaded copy (and the first
// session opened) is a cold one and runs before the timed rounds. The
// requests each side sent are counted too.
void BM_StartSequenceToSessionConnectRatio(benchmark::State& state) {
  parlowsim::ParlowSimServer sim;
  parlowsim::SimPopulation population{parlowsim::PopulationConfig{}};
  sim.SetRequestHandler([&](const auto& m, auto* out) { return population.Handle(m, out); });
  // A provider that ends its start out of service closes its link inside
  // the start; only the closes of shutdowns and session closes are expected.
  std::atomic<bool> closing{false};
  std::atomic<int> unexpectedCloses{0};
  sim.SetConnectionClosedHandler([&](uint32_t) {
    if (!closing.load()) ++unexpectedCloses;
  });
  if (!PrepareRoot() || !sim.Start(kAddress, 2748, Credentials())) {
    state.SkipWithError("no simulator or settings");
    return;
  }
  const bool warm = state.range(0) == 1;
  std::unique_ptr<halvo::tapi::Host> host;
  // One round; false, with the benchmark skipped, when a step failed.
  auto round = [&](RoundCost* cost) {
    if (!host) {
      host = std::make_unique<halvo::tapi::Host>();
      if (!host->Load(halvo::bench::ProviderLibraryPath())) {
        state.SkipWithError("load failed");
        return false;
      }
    }
    size_t requests = sim.RawFrameCount();
    const double cpu = ProcessCpuMs();
    const auto start = Clock::now();
    const LONG r = host->Init().result;
    cost->startSequence += Clock::now() - start;
    cost->startCpu += ProcessCpuMs() - cpu;
    cost->startRequests += sim.RawFrameCount() - requests;
    if (r != 0) {
      state.SkipWithError("start failed");
      return false;
    }
    closing = true;
    host->Shutdown();
    if (!warm) {
      host->Unload();
      host.reset();
    }
    // The simulator ends the start's connection on a thread of its own: the
    // session's open is timed once that is over, not beside it.
    sim.WaitFor([&] { return sim.OpenConnections() == 0; }, std::chrono::seconds(5));
    {
      halvo::test::FakeProvider provider;
      provider.servers = {{kAddress, 2748, "", 0}};
      requests = sim.RawFrameCount();
      const double cpuBegin = ProcessCpuMs();
      const auto begin = Clock::now();
      const bool ok = provider.Create(15000) == 0 && provider.GetCtiInterface()->ctiConnect() == 1;
      cost->sessionOpen += Clock::now() - begin;
      cost->sessionCpu += ProcessCpuMs() - cpuBegin;
      cost->sessionRequests += sim.RawFrameCount() - requests;
      if (!ok) {
        state.SkipWithError("session open failed");
        return false;
      }
    }
    // The session's link goes with it; the next start is watched again once
    // the simulator has seen every close.
    sim.WaitFor([&] { return sim.OpenConnections() == 0; }, std::chrono::seconds(5));
    closing = false;
    return true;
  };
  RoundCost total, warmUp;
  int64_t rounds = 0;
  bool ok = !warm || round(&warmUp);
  for (auto _ : state) {
    if (!ok || !(ok = round(&total))) break;
    ++rounds;
  }
  closing = true;
  if (host) host->Unload();
  if (rounds == 0) return;
  if (unexpectedCloses.load() != 0) {
    state.SkipWithError("the provider closed its link during the start (not in service)");
    return;
  }
  const double startMs = std::chrono::duration<double, std::milli>(total.startSequence).count() / double(rounds);
  const double openMs = std::chrono::duration<double, std::milli>(total.sessionOpen).count() / double(rounds);
  state.counters["start_ms"] = startMs;
  state.counters["session_open_ms"] = openMs;
  state.counters["ratio"] = openMs > 0 ? startMs / openMs : 0;
  state.counters["start_cpu_ms"] = total.startCpu / double(rounds);
  state.counters["session_open_cpu_ms"] = total.sessionCpu / double(rounds);
  state.counters["cpu_ratio"] = total.sessionCpu > 0 ? total.startCpu / total.sessionCpu : 0;
  state.counters["start_requests"] = double(total.startRequests) / double(rounds);
  state.counters["session_open_requests"] = double(total.sessionRequests) / double(rounds);
}
BENCHMARK(BM_StartSequenceToSessionConnectRatio)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
