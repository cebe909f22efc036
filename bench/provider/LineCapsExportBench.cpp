// TSPI_lineGetDevCaps (and TSPI_lineGetAddressCaps) called straight through the library's export (the
// gate's device-id look-up, the line's prepared image and the copy into the
// caller's buffer) at the highest extension version, with the device-specific
// area, against a plain copy of the same bytes timed in the same run; "ratio"
// is export / copy (goal: at most 5x). Tracing off; the provider runs under
// the host against the simulator's devices on loopback.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench/rigs/CompletionTiming.h"
#include "bench/rigs/SimulatorRig.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineStructs.h"
#include "platform/tapi/host/ExportTable.h"
#include "platform/tapi/host/Host.h"

namespace {

constexpr const char* kAddress = "127.77.41.17";
constexpr DWORD kHighestExtVersion = 0x000B0000;
constexpr size_t kBufferSize = 4096;

struct Rig : halvo::bench::SimulatorRig {
  Rig() : SimulatorRig(kAddress) {}
  bool Start(std::string* error) {
    if (!StartSimulator("/tmp/halvo-linecaps-bench-XXXXXX", error)) return false;
    Answer();
    if (!LoadProvider(error)) return false;
    if (host->Init().result != 0) return *error = "no start", false;
    return true;
  }
};

// This thread's CPU time: the machine running the benches is shared.
double CpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// Times fill (an export answering a buffer of size bytes) against a copy of
// the bytes it gives, in the same run, and reports the medians and "ratio".
template <class Fill>
void TimeAgainstCopy(benchmark::State& state, size_t size, Fill fill) {
  std::vector<uint32_t> out(size / 4), copy(size / 4), source(size / 4);
  source[0] = uint32_t(size);
  if (fill(source.data()) != 0) {
    state.SkipWithError("the export failed");
    return;
  }
  const size_t used = source[2];
  constexpr int kRounds = 20000;
  std::vector<double> exportNs, copyNs;
  for (auto _ : state) {
    LONG failures = 0;
    double start = CpuNs();
    for (int i = 0; i < kRounds; ++i) {
      out[0] = uint32_t(size);
      failures |= fill(out.data());
      benchmark::ClobberMemory();
    }
    exportNs.push_back((CpuNs() - start) / kRounds);
    start = CpuNs();
    for (int i = 0; i < kRounds; ++i) {
      std::memcpy(copy.data(), source.data(), used);
      benchmark::ClobberMemory();
    }
    copyNs.push_back((CpuNs() - start) / kRounds);
    if (failures != 0 || std::memcmp(out.data() + 1, source.data() + 1, used - 4) != 0) {
      state.SkipWithError("the export failed or gave other bytes");
      return;
    }
  }
  const double e = halvo::bench::Median(exportNs), c = halvo::bench::Median(copyNs);
  state.counters["bytes"] = double(used);
  state.counters["export_ns"] = e;
  state.counters["copy_ns"] = c;
  state.counters["ratio"] = c > 0 ? e / c : 0;
}

// The library's exports, called without the host's journal in between.
halvo::tapi::TspiTable Exports(Rig& rig) {
  halvo::tapi::TspiTable table;
  rig.host->CallSync("TSPI_lineGetDevCaps", [&](const halvo::tapi::TspiTable& t) {
    table = t;
    return LONG(0);
  });
  return table;
}

constexpr DWORD kDevice = 0, kTspiVersion = 0x00020002;

void BM_LineGetDevCapsExportToCopyRatio(benchmark::State& state) {
  Rig rig;
  if (!halvo::bench::StartOrSkip(rig, state)) return;
  const halvo::tapi::TspiTable table = Exports(rig);
  TimeAgainstCopy(state, kBufferSize, [&](uint32_t* buffer) {
    auto* caps = reinterpret_cast<LINEDEVCAPS*>(buffer);
    const LONG r = table.TSPI_lineGetDevCaps(kDevice, kTspiVersion, kHighestExtVersion, caps);
    // The device-specific part is what the figure is about.
    return r == 0 && caps->dwDevSpecificSize == 0 ? LINEERR_OPERATIONFAILED : r;
  });
}
BENCHMARK(BM_LineGetDevCapsExportToCopyRatio)->Iterations(9)->Unit(benchmark::kMillisecond);

// The same for TSPI_lineGetAddressCaps at the highest extension version.
void BM_LineGetAddressCapsExportToCopyRatio(benchmark::State& state) {
  Rig rig;
  if (!halvo::bench::StartOrSkip(rig, state)) return;
  const halvo::tapi::TspiTable table = Exports(rig);
  TimeAgainstCopy(state, 1024, [&](uint32_t* buffer) {
    return table.TSPI_lineGetAddressCaps(kDevice, 0, kTspiVersion, kHighestExtVersion,
                                         reinterpret_cast<LINEADDRESSCAPS*>(buffer));
  });
}
BENCHMARK(BM_LineGetAddressCapsExportToCopyRatio)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
