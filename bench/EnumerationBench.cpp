// A whole enumeration from the simulator on loopback: 10,000 devices with two
// lines each, gathered through the device and line enumerations, with the
// bytes the gathered records take per device and per line.
#include <benchmark/benchmark.h>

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
  sim.SetRequestHandler([&](const auto& m, auto* out) { return population.Handle(m, out); });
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
  for (auto _ : state) {
    halvo::test::GatheredPopulation p = halvo::test::GatherAll(*provider.GetCtiInterface());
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
  state.counters["devices"] = double(devices);
  state.counters["lines"] = double(lines);
  state.counters["bytes_per_device"] = devices ? double(deviceBytes) / double(devices) : 0;
  state.counters["bytes_per_line"] = lines ? double(lineBytes) / double(lines) : 0;
  state.counters["devices_per_s"] = benchmark::Counter(double(devices), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EnumerateDevicesAndLines)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
