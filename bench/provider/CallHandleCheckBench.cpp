// The handle check of a call-scoped request, as the request gate makes it:
// is this HDRVCALL a live call (and of which line), and then the guard that
// keeps the call alive for the request. Measured with 10,000 lines of 1,000
// call slots against 10 lines of 1 slot, in the same run, the calls checked
// in a random order; "ratio" is large/small (goal: at most 1.2).
// Variants: 0 the check alone (compact index), 1 the check of the line's
// own list, 2 the guard (a reference to the call from the registry).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/calls/CallRegistry.h"
#include "provider/calls/tests/FakeCallLine.h"

namespace {

using halvo::calls::test::FakeCallLine;
using Clock = std::chrono::steady_clock;

struct Population {
  std::vector<std::unique_ptr<FakeCallLine>> lines;
  std::vector<std::shared_ptr<CQuenfelTSPCall>> calls;
  struct Probe {
    const CQuenfelTSPCallList* list;
    HDRVCALL handle;
  };
  std::vector<Probe> probes;

  Population(int lineCount, int slots) {
    for (int i = 0; i < lineCount; ++i) {
      auto line = std::make_unique<FakeCallLine>();
      line->permLineId = DWORD(i);
      // Every slot allocated and in use as far as the list knows (a scan of
      // the slots would visit all of them).
      std::shared_ptr<CQuenfelTSPCall> call = line->list.GetNewCall();
      if (slots > 1) line->list.GetCall(DWORD(slots - 1));
      calls.push_back(call);
      lines.push_back(std::move(line));
    }
    for (size_t i = 0; i < calls.size(); ++i) probes.push_back({&lines[i]->list, calls[i]->GetHdCall()});
    std::mt19937 random(12345);
    std::shuffle(probes.begin(), probes.end(), random);
  }

  // Nanoseconds per check over n checks.
  double Run(size_t n, int variant) const {
    const auto start = Clock::now();
    size_t valid = 0;
    for (size_t i = 0; i < n; ++i) {
      const Probe& p = probes[i % probes.size()];
      switch (variant) {
        case 0: valid += halvo::calls::IsLiveCallHandle(p.handle) ? 1 : 0; break;
        case 1: valid += p.list->IsValidCallHandle(p.handle) ? 1 : 0; break;
        default: valid += halvo::calls::FindLiveCall(p.handle) ? 1 : 0; break;
      }
    }
    benchmark::DoNotOptimize(valid);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(n);
  }
};

void BM_CallHandleCheckLargeToSmallRatio(benchmark::State& state) {
  Population large(10000, 1000);
  Population small(10, 1);
  constexpr size_t kChecks = 200000;
  double largeNs = 0, smallNs = 0;
  int rounds = 0;
  for (auto _ : state) {
    // Interleaved, so both see the same machine load.
    smallNs += small.Run(kChecks, int(state.range(0)));
    largeNs += large.Run(kChecks, int(state.range(0)));
    ++rounds;
  }
  state.counters["large_ns"] = largeNs / rounds;
  state.counters["small_ns"] = smallNs / rounds;
  state.counters["ratio"] = smallNs > 0 ? largeNs / smallNs : 0;
}
BENCHMARK(BM_CallHandleCheckLargeToSmallRatio)->Arg(0)->Arg(1)->Arg(2)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
