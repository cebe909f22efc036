// A whole enumeration from the simulator on loopback: 10,000 devices with two
// lines each, gathered through the device and line enumerations, with the
// bytes the gathered records take per device and per line; and beside it the
// same serial exchanges replayed on a bare TCP pair (the floor), with the
// ratio of the two from the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "bench/rigs/SerialReplay.h"

#include "provider/cti/session/tests/EnumerationDriver.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimPopulation.h"

namespace {

void BM_EnumerateDevicesAndLines(benchmark::State& state) {
  parlowsim::PopulationConfig config;
  config.devices = uint32_t(state.range(0));
  config.linesPerDevice = 2;
  parlowsim::SimPopulation population(config);
  parlowsim::ParlowSimServer sim;
  // Every exchange's request and answer sizes, for the bare replay.
  std::mutex exchangesLock;
  std::vector<halvo::bench::Exchange> exchanges;
  bool recording = false;
  sim.SetRequestHandler([&](const auto& m, auto* out) {
    bool handled = population.Handle(m, out);
    if (handled) {
      halvo::bench::Exchange e{m.size(), 0};
      for (const auto& answer : *out) e.answerBytes += answer.size();
      std::lock_guard<std::mutex> lock(exchangesLock);
      if (recording) exchanges.push_back(e);
    }
    return handled;
  });
  halvo::test::FakeProvider provider;
  if (!sim.Start("127.0.0.1", 0, parlowsim::Scenario{})) {
    state.SkipWithError("no simulator");
    return;
  }
  provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
  if (provider.Create(15000) != 0 || provider.GetCtiInterface()->ctiConnect() != 1) {
    state.SkipWithError("no session");
    return;
  }
  size_t devices = 0, lines = 0, deviceBytes = 0, lineBytes = 0;
  using Clock = std::chrono::steady_clock;
  Clock::duration session{};
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(exchangesLock);
      exchanges.clear();
      recording = true;
    }
    auto start = Clock::now();
    halvo::test::GatheredPopulation p = halvo::test::GatherAll(*provider.GetCtiInterface());
    session += Clock::now() - start;
    {
      std::lock_guard<std::mutex> lock(exchangesLock);
      recording = false;
    }
    if (p.result != 0 || p.devices.devices.size() != config.devices) {
      state.SkipWithError("enumeration incomplete");
      return;
    }
    devices = p.devices.devices.size();
    deviceBytes = p.devices.devices.capacity() * sizeof(DeviceInfoRecord);
    lines = 0;
    lineBytes = 0;
    for (const auto& l : p.lines) {
      lines += l.lines.size();
      lineBytes += sizeof(LineInfoFetchResult) + l.lines.capacity() * sizeof(LineInfo_t);
    }
  }
  // The floor: the same exchanges, in the same order, on a bare pair.
  std::vector<halvo::bench::Exchange> replayed;
  {
    std::lock_guard<std::mutex> lock(exchangesLock);
    replayed = exchanges;
  }
  halvo::bench::SerialReplay bare(replayed);
  auto bareStart = Clock::now();
  if (!bare.Run()) {
    state.SkipWithError("bare replay failed");
    return;
  }
  double bareMs = std::chrono::duration<double, std::milli>(Clock::now() - bareStart).count();
  double sessionMs = std::chrono::duration<double, std::milli>(session).count() / double(state.iterations());
  state.counters["exchanges"] = double(bare.Count());
  state.counters["session_ms"] = sessionMs;
  state.counters["bare_ms"] = bareMs;
  state.counters["ratio"] = bareMs > 0 ? sessionMs / bareMs : 0;
  state.counters["devices"] = double(devices);
  state.counters["lines"] = double(lines);
  state.counters["bytes_per_device"] = devices ? double(deviceBytes) / double(devices) : 0;
  state.counters["bytes_per_line"] = lines ? double(lineBytes) / double(lines) : 0;
  state.counters["devices_per_s"] = benchmark::Counter(double(devices), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EnumerateDevicesAndLines)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
