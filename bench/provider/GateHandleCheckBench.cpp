// The request gate's handle check of a call-scoped request, in the
// provider's own code: the rule of the member, the look-up of the call among
// the live calls, held for the request, and a hand-off that does nothing.
// Measured with 10,000 lines (of the real line list) of 1,000 call slots
// against 10 lines of 1 slot, in the same run, in a random order. "ratio" is
// large/small (goal: at most 1.2; the floor is the small population's own
// check). Variants: 0 every call of the population in turn (the large one
// then lives far outside the caches, which the ratio shows too); 1 a working
// set of 10 calls of each population (the cost of the look-up itself).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/core/gate/CallLookup.h"
#include "provider/core/gate/GateFrame.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"

namespace {

using Clock = std::chrono::steady_clock;

class InService : public gate::IGateHost {
 public:
  bool GateInService() const override { return true; }
  TapiRequestToken RegisterRequest(DWORD, LONG) override { return {}; }
  void WithdrawRequestID(DWORD) override {}
  void MarkRequestReturned(DWORD) override {}
};

struct Population {
  CQuenfelTSPLineList lines;
  std::vector<std::shared_ptr<CQuenfelTSPCall>> calls;
  std::vector<HDRVCALL> probes;

  Population(int lineCount, int slots, size_t workingSet) {
    for (int i = 0; i < lineCount; ++i) {
      const std::string dn = std::to_string(100000 + i);
      LineAttributes a;
      a.dn = dn.c_str();
      a.permLineId = DWORD(i + 1);
      a.maxNumCalls = DWORD(slots);
      std::shared_ptr<CQuenfelTSPLine> line = lines.AddLine(nullptr, a, false);
      std::shared_ptr<CQuenfelTSPCall> call = line->GetCallList().GetNewCall();
      // Every slot allocated, as far as the list knows.
      if (slots > 1) line->GetCallList().GetCall(DWORD(slots - 1));
      probes.push_back(call->GetHdCall());
      calls.push_back(std::move(call));
    }
    std::mt19937 random(12345);
    std::shuffle(probes.begin(), probes.end(), random);
    if (workingSet != 0 && probes.size() > workingSet) probes.resize(workingSet);
  }

  // Nanoseconds per gate check over n checks.
  double Run(size_t n) const {
    static const gate::Rule& rule = *gate::Find("TSPI_lineGetCallStatus");
    InService host;
    const auto start = Clock::now();
    size_t passed = 0;
    for (size_t i = 0; i < n; ++i) {
      const HDRVCALL hd = probes[i % probes.size()];
      const LONG r = gate::RunGate<CQuenfelTSPCall>(
          rule, host, 0,
          [&] {
            std::shared_ptr<CQuenfelTSPCall> call = gate::FindCall(hd);
            const int32_t state = call ? int32_t(call->GetCtiCallState()) : 0;
            return gate::FoundObject(std::move(call), state);
          },
          [](CQuenfelTSPCall&) { return LONG(0); });
      passed += r == 0 ? 1 : 0;
    }
    benchmark::DoNotOptimize(passed);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(n);
  }
};

void BM_GateCallHandleCheckLargeToSmallRatio(benchmark::State& state) {
  const size_t workingSet = state.range(0) == 0 ? 0 : 10;
  Population large(10000, 1000, workingSet);
  Population small(10, 1, workingSet);
  constexpr size_t kChecks = 200000;
  double largeNs = 0, smallNs = 0;
  int rounds = 0;
  for (auto _ : state) {
    // Interleaved, so both see the same machine load.
    smallNs += small.Run(kChecks);
    largeNs += large.Run(kChecks);
    ++rounds;
  }
  state.counters["large_ns"] = largeNs / rounds;
  state.counters["small_ns"] = smallNs / rounds;
  state.counters["ratio"] = smallNs > 0 ? largeNs / smallNs : 0;
}
BENCHMARK(BM_GateCallHandleCheckLargeToSmallRatio)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
