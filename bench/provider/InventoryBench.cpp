// The provider's inventory through the host against the simulator: a
// start-up of 10,000 devices with 20,000 lines to the counts
// TSPI_providerEnumDevices reports, against the same serial exchanges
// replayed on a bare TCP pair; a reconnect whose reconciliation meets 1% of
// the devices changed, against a start-up of the same size; and the memory
// the lists take per device and per line (resident, and heap in use plus the
// record slabs the devices and lines live in: memory_per_device), beside
// the bytes of the records received. Ratios are of the same run.
// HALVO_BENCH_TSP names another copy of the library to load (old and new
// builds alternated under one bench and simulator); HALVO_BENCH_DEVICES
// another inventory size.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/rigs/ProviderConfig.h"
#include "bench/rigs/SerialReplay.h"
#include "platform/base/Paths.h"
#include "platform/tapi/host/Host.h"
#include "platform/timers/TestClock.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/devices/CQuenfelTSPDevice.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/core/tests/ProviderHostSupport.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimFrames.h"
#include "tools/parlow-sim/SimPopulation.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kLinesPerDevice = 2;
constexpr uint32_t kDeviceBatch = 95;   // a device page's answer
constexpr uint32_t kLineBatch = 99;     // a line page's answer
constexpr uint32_t kOpenLine = 37;

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * size_t(sysconf(_SC_PAGESIZE));
}

// Heap bytes in use, in every arena and in mapped blocks.
size_t HeapBytes() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

int64_t Devices() {
  const char* n = std::getenv("HALVO_BENCH_DEVICES");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 10000;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// What load does not move: the process's page faults and context switches
// (every thread's, the simulator's included, the same in old and new builds).
struct KernelCounts {
  double faults = 0, switches = 0;
  static KernelCounts Now() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return {double(u.ru_minflt + u.ru_majflt), double(u.ru_nvcsw + u.ru_nivcsw)};
  }
  KernelCounts operator-(const KernelCounts& o) const { return {faults - o.faults, switches - o.switches}; }
};

// One simulator and one host with the provider, configured for it. With a
// test clock (the reconnect waits its retry delay on it), the provider takes
// a test clock's ways: its clock reads take a lock, and a waiting reader
// polls before each receive instead of waiting in the receive; the start-up
// is measured on the real clock, as a service runs it.
struct Bed {
  explicit Bed(bool testClock) {
    if (testClock) clock = std::make_unique<halvo::timers::TestClock>();
  }
  std::string root;
  std::unique_ptr<halvo::timers::TestClock> clock;
  std::unique_ptr<parlowsim::SimPopulation> population;
  parlowsim::ParlowSimServer sim;
  std::unique_ptr<halvo::tapi::Host> host;
  std::mutex lock;
  bool recording = false;
  std::vector<halvo::bench::Exchange> exchanges;
  size_t recordBytes = 0;  // device and line pages received

  // False (with the benchmark skipped) when the simulator or provider would
  // not start. With forMemory, the simulator keeps no record of the requests
  // and the host's journal is bounded, so that neither grows with the
  // inventory inside the measurement.
  bool Start(uint32_t devices, benchmark::State& state, bool forMemory = false) {
    root = provider_host_test::UseFreshRoot("inventory-bench");
    parlowsim::PopulationConfig c;
    c.devices = devices;
    c.linesPerDevice = kLinesPerDevice;
    population = std::make_unique<parlowsim::SimPopulation>(c);
    sim.SetRequestHandler([this](const auto& m, auto* out) {
      const bool handled = population->Handle(m, out);
      if (handled) {
        halvo::bench::Exchange e{m.size(), 0};
        for (const auto& answer : *out) {
          e.answerBytes += answer.size();
          const uint32_t pdu = answer.size() >= 20 ? parlowsim::Get32At(answer, 16) : 0;
          if (pdu == kDeviceBatch || pdu == kLineBatch) recordBytes += answer.size();
        }
        std::lock_guard<std::mutex> guard(lock);
        if (recording) exchanges.push_back(e);
      }
      return handled;
    });
    const std::string address = provider_host_test::FreshLoopbackAddress();
    if (!sim.Start(address, provider_host_test::kParlowPort, parlowsim::Scenario{})) {
      state.SkipWithError("no simulator");
      return false;
    }
    sim.KeepFrames(!forMemory);
    halvo::tapi::Host::IgnoreCurrentThreads();
    halvo::tapi::HostOptions options;
    if (forMemory) options.journalCapacity = 256;
    host = std::make_unique<halvo::tapi::Host>(options);
    if (!host->Load(halvo::bench::ProviderLibraryPath()) || provider_host_test::Configure(*host, address) != 0) {
      state.SkipWithError("no provider");
      return false;
    }
    return true;
  }
  void Record(bool on) {
    std::lock_guard<std::mutex> guard(lock);
    if (on) {
      exchanges.clear();
      exchanges.reserve(size_t(1) << 16);  // the bench's own record grows outside the measurement
    }
    recording = on;
  }
  unsigned Sent(uint32_t pdu) const {
    unsigned n = 0;
    for (const parlowsim::ReceivedFrame& f : sim.Frames()) n += f.pdu == pdu ? 1 : 0;
    return n;
  }
  ~Bed() {
    if (host) {
      host->Shutdown();
      host->Unload();
    }
    sim.Stop();
    unsetenv("HALVO_ROOT");
  }
};

// Start-up to the EnumDevices counts, and the bare replay of its exchanges.
void BM_StartUpToCounts(benchmark::State& state) {
  const uint32_t devices = uint32_t(state.range(0));
  double providerMs = 0, bareMs = 0, exchanges = 0, perDevice = 0, perLine = 0, recordsPerDevice = 0;
  double heapPerDevice = 0;
  KernelCounts provider, bareCounts;
  for (auto _ : state) {
    Bed bed(/*testClock=*/false);
    if (!bed.Start(devices, state, true)) return;
    bed.Record(true);
    // What the previous repetition freed goes back to the system first:
    // otherwise this start-up reuses those pages and its growth reads 0.
    malloc_trim(0);
    const size_t before = ResidentBytes();
    const size_t heapBefore = HeapBytes();
    const KernelCounts countsBefore = KernelCounts::Now();
    const auto start = Clock::now();
    const halvo::tapi::InitResult r = bed.host->Init();
    providerMs = Ms(Clock::now() - start);
    provider = KernelCounts::Now() - countsBefore;
    const size_t heapAfter = HeapBytes();
    const size_t after = ResidentBytes();
    bed.Record(false);
    if (r.result != 0 || r.numPhones != devices || r.numLines != devices * kLinesPerDevice) {
      state.SkipWithError("start-up incomplete");
      return;
    }
    halvo::bench::SerialReplay bare(bed.exchanges);
    const KernelCounts bareBefore = KernelCounts::Now();
    const auto bareStart = Clock::now();
    if (!bare.Run()) {
      state.SkipWithError("bare replay failed");
      return;
    }
    bareMs = Ms(Clock::now() - bareStart);
    bareCounts = KernelCounts::Now() - bareBefore;
    exchanges = double(bare.Count());
    // The whole growth charged to the devices, then to the lines: two
    // upper bounds, beside the records' own bytes.
    const double grown = after > before ? double(after - before) : 0;
    perDevice = grown / devices;
    perLine = grown / (devices * kLinesPerDevice);
    // Heap in use does not depend on what an earlier start-up left behind.
    heapPerDevice = heapAfter > heapBefore ? double(heapAfter - heapBefore) / devices : 0;
    recordsPerDevice = double(bed.recordBytes) / devices;
  }
  state.counters["provider_ms"] = providerMs;
  state.counters["bare_ms"] = bareMs;
  state.counters["ratio"] = bareMs > 0 ? providerMs / bareMs : 0;
  state.counters["exchanges"] = exchanges;
  state.counters["rss_per_device"] = perDevice;
  state.counters["rss_per_line"] = perLine;
  state.counters["heap_per_device"] = heapPerDevice;
  // The device and its lines live in the library's record slabs, outside the
  // heap: their slots (rounded to 16 bytes) added back. A shared record has
  // its counts beside it; a map node is a red-black tree node (three links
  // and a colour word) before its entry. Per device: the device, its two
  // entries in the device list's maps; per line: the line, its call list, its
  // entries in the line list's two maps and in its device's map.
  constexpr auto slot = [](size_t bytes) { return double((bytes + 15) / 16 * 16); };
  constexpr size_t kCounts = 16;
  constexpr size_t kMapNode = 4 * sizeof(void*) + sizeof(std::pair<const DWORD, std::shared_ptr<CQuenfelTSPLine>>);
  const double perLineSlab =
      slot(sizeof(CQuenfelTSPLine) + kCounts) + slot(sizeof(CQuenfelTSPCallList)) + 3 * slot(kMapNode);
  const double slabPerDevice = slot(sizeof(CQuenfelTSPDevice) + kCounts) + 2 * slot(kMapNode) + kLinesPerDevice * perLineSlab;
  state.counters["slab_per_device"] = slabPerDevice;
  state.counters["memory_per_device"] = heapPerDevice + slabPerDevice;
  state.counters["record_bytes_per_device"] = recordsPerDevice;
  state.counters["faults"] = provider.faults;
  state.counters["bare_faults"] = bareCounts.faults;
  state.counters["switches"] = provider.switches;
  state.counters["bare_switches"] = bareCounts.switches;
}
BENCHMARK(BM_StartUpToCounts)->Arg(Devices())->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

// A reconnect that finds 1% of the devices gone: from the new session's open
// to the open line re-opened (the reconciliation runs in between), against
// the start-up of the same inventory.
void BM_ReconnectOnePercentChanged(benchmark::State& state) {
  const uint32_t devices = uint32_t(state.range(0));
  double startMs = 0, reconnectMs = 0;
  for (auto _ : state) {
    Bed bed(/*testClock=*/true);
    if (!bed.Start(devices, state)) return;
    const auto start = Clock::now();
    const halvo::tapi::InitResult r = bed.host->Init();
    startMs = Ms(Clock::now() - start);
    if (r.result != 0 || bed.host->OpenLine(0) != 0) {
      state.SkipWithError("start-up incomplete");
      return;
    }
    bed.population->SetInventory(devices - devices / 100, kLinesPerDevice);
    const uint32_t opens = bed.sim.OpensCompleted();
    const unsigned lineOpens = bed.Sent(kOpenLine);
    bed.sim.DropAll();
    // The reconnect waits its retry delay on the test clock; the time runs
    // from the new session's open.
    const auto guard = Clock::now() + std::chrono::seconds(120);
    while (bed.sim.OpensCompleted() == opens && Clock::now() < guard) {
      bed.clock->Advance(1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto reopened = Clock::now();
    while (bed.Sent(kOpenLine) == lineOpens && Clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (Clock::now() >= guard) {
      state.SkipWithError("no reconnect");
      return;
    }
    reconnectMs = Ms(Clock::now() - reopened);
  }
  state.counters["startup_ms"] = startMs;
  state.counters["reconnect_ms"] = reconnectMs;
  state.counters["ratio"] = startMs > 0 ? reconnectMs / startMs : 0;
}
BENCHMARK(BM_ReconnectOnePercentChanged)->Arg(Devices())->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
BENCHMARK_MAIN();
