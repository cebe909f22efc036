// lineGetDevCaps at the highest extension version, with its device-specific
// area, against a plain copy of the same bytes (the floor), timed in the same
// run; "ratio" is fill / copy. The line's texts are prepared once, as a line
// holds them between requests.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "provider/lines/caps/LineCapsWriters.h"

namespace {

// Times three ways of producing the same line's capabilities: the prepared path through
// GetDevCaps, a memcpy of the bytes that path gave, and FillDevCaps writing field by field. One
// fully populated line is prepared before any timing starts, and a first untimed call fills the
// source buffer, which supplies both the bytes and the length for the copy loop. The three loops
// then run one after another in each iteration, and their averages end up in the benchmark's
// counters.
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
  halvo::caps::DevCapsExtSource& ext = line.ext;
  ext.partition = "Internal";
  ext.lineRecordValueA = 1;
  ext.lineRecordValueB = 2;
  ext.speedDialDb = {"2001", "Reception", u"Reception"};
  ext.speedDialCurr = {"2002", "Lobby", u"Lobby"};
  ext.maxCalls = 4;
  ext.busyTrigger = 2;
  ext.lineText = "Front desk";
  ext.lineTextUnicode = u"Front desk";
  ext.voiceMailPilotDn = "8000";
  ext.lineRecordTextC = "12";
  ext.lineRecordTextD = "Pickup";
  ext.hasDevice = true;
  ext.device.valid = true;
  ext.device.locale = 1;
  ext.device.dndOption = 1;
  ext.device.activeIpAddrMode = 1;
  ext.device.ipV4Addr = 0x0100007F;
  ext.device.ipV6Addr[15] = 1;
  return line;
}

constexpr size_t kBufferSize = 1024;

void BM_LineDevCapsToCopyRatio(benchmark::State& state) {
  const halvo::caps::PreparedDevCaps line = halvo::caps::PrepareDevCaps(Line());
  // Sized in 32-bit words, 1024 / 4 = 256 each, so the storage has the alignment that the DWORD
  // fields of LINEDEVCAPS need.
  std::vector<uint32_t> caps(kBufferSize / 4), copy(kBufferSize / 4), source(kBufferSize / 4);
  // The first word is dwTotalSize, which the caller sets before the call to tell how many bytes
  // may be written.
  source[0] = kBufferSize;
  halvo::caps::GetDevCaps(line, 0x000B0000, reinterpret_cast<LINEDEVCAPS*>(source.data()));
  // The third word is dwUsedSize, so the copy moves just the bytes filled in, not the whole
  // buffer.
  const size_t used = source[2];
  if (reinterpret_cast<const LINEDEVCAPS*>(source.data())->dwDevSpecificSize == 0) {
    state.SkipWithError("no device-specific area");
    return;
  }
  constexpr int kRounds = 20000;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      caps[0] = kBufferSize;
      benchmark::DoNotOptimize(halvo::caps::GetDevCaps(line, 0x000B0000, reinterpret_cast<LINEDEVCAPS*>(caps.data())));
      // Makes the compiler treat memory as observed, so the writes of each round cannot be
      // optimised away.
      benchmark::ClobberMemory();
    }
    const double fillNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRounds;
    start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      std::memcpy(copy.data(), source.data(), used);
      benchmark::ClobberMemory();
    }
    const double copyNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRounds;
    // Every field written in place, as for a buffer the prepared image does not fit.
    start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      caps[0] = kBufferSize;
      benchmark::DoNotOptimize(halvo::caps::FillDevCaps(line, 0x000B0000, reinterpret_cast<LINEDEVCAPS*>(caps.data())));
      benchmark::ClobberMemory();
    }
    const double inPlaceNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRounds;
    // Plain assignment: each iteration overwrites the counters, so the reported values are those
    // of the last one.
    state.counters["in_place_ns"] = inPlaceNs;
    state.counters["in_place_ratio"] = copyNs > 0 ? inPlaceNs / copyNs : 0;
    state.counters["fill_ns"] = fillNs;
    state.counters["copy_ns"] = copyNs;
    state.counters["ratio"] = copyNs > 0 ? fillNs / copyNs : 0;
  }
}
// The benchmark's own time per iteration spans all three loops; the separate costs are in the
// counters.
BENCHMARK(BM_LineDevCapsToCopyRatio)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
