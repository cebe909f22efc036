// lineGetDevCaps at the highest extension version against a plain copy of the
// same bytes (the floor), timed in the same run; "ratio" is fill / copy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "provider/lines/caps/LineCapsWriters.h"

namespace {

halvo::caps::LineCapsSource Line() {
  halvo::caps::LineCapsSource line;
  line.dn = "1001";
  line.deviceName = "SEP000102030405";
  line.permanentLineId = 0x1234;
  line.tapiDeviceId = 3;
  line.deviceType = 72;
  line.openMode = 1;
  line.maxCalls = 4;
  line.instanceSuffix = "2";
  line.productVersion = "14.1.0.1";
  line.serverVersion = "15.0(1.10000-1)";
  return line;
}

constexpr size_t kBufferSize = 1024;

void BM_LineDevCapsToCopyRatio(benchmark::State& state) {
  const halvo::caps::LineCapsSource line = Line();
  std::vector<uint32_t> caps(kBufferSize / 4), copy(kBufferSize / 4), source(kBufferSize / 4);
  source[0] = kBufferSize;
  halvo::caps::GetDevCaps(line, 0x000B0000, reinterpret_cast<LINEDEVCAPS*>(source.data()));
  const size_t used = source[2];
  constexpr int kRounds = 20000;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      caps[0] = kBufferSize;
      benchmark::DoNotOptimize(halvo::caps::GetDevCaps(line, 0x000B0000, reinterpret_cast<LINEDEVCAPS*>(caps.data())));
      benchmark::ClobberMemory();
    }
    const double fillNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRounds;
    start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      std::memcpy(copy.data(), source.data(), used);
      benchmark::ClobberMemory();
    }
    const double copyNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRounds;
    state.counters["fill_ns"] = fillNs;
    state.counters["copy_ns"] = copyNs;
    state.counters["ratio"] = copyNs > 0 ? fillNs / copyNs : 0;
  }
}
BENCHMARK(BM_LineDevCapsToCopyRatio)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
