// Call information under load, tracing off:
// - lineGetCallInfo at the highest extension version against a plain copy
//   of the same bytes, timed in the same run (goal: at most 5x): the call's
//   read of its prepared image, and the provider's export end to end;
// - party information change events from the simulator's socket to the
//   host's LINE_CALLINFO callback: events per second written in batches of
//   64 with at most 1,024 in flight, and the p50 and p99 latency from the
//   write to the callback, in that stream and for events written one by one.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench/rigs/CallRig.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/host/ExportTable.h"
#include "provider/calls/CTspCallInfo.h"
#include "provider/calls/info/tests/CallInfoRecordSamples.h"
#include "tools/parlow-sim/switch/LineEventCommand.h"

namespace {

using namespace halvo::bench::calls;

constexpr DWORD kHighestExtVersion = 0x000B0000;
constexpr size_t kBufferSize = 4096;

halvo::calls::CallInfoUpdateContext ReadContext() {
  halvo::calls::CallInfoUpdateContext c;
  c.ctiCallState = 8;
  c.lineDN = "1000";
  c.extVersion = kHighestExtVersion;
  c.notify = false;
  return c;
}

// This thread's CPU time: the machine running the benches is shared, and a
// preempted fill must not count as a slow one.
struct ThreadCpuClock {
  static std::chrono::nanoseconds Now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }
};

// Times rounds of op on this thread's CPU clock; nanoseconds per round.
template <class Op>
double NsPerRound(int rounds, Op op) {
  const auto start = ThreadCpuClock::Now();
  for (int i = 0; i < rounds; ++i) {
    op();
    benchmark::ClobberMemory();
  }
  return double((ThreadCpuClock::Now() - start).count()) / rounds;
}

// The call's read as lineGetCallInfo runs it under the call's lock: the
// prepared image copied (read_ns), against the refresh and fill every read
// did before (refresh_fill_ns) and a copy of the same bytes (copy_ns).
void BM_GetCallInfoToCopyRatio(benchmark::State& state) {
  CTspCallInfo info;
  halvo::calls::testing::PopulateEveryParty(info);
  info.UpdateLineCallInfo(ReadContext());
  std::vector<uint32_t> out(kBufferSize / 4), copy(kBufferSize / 4), source(kBufferSize / 4);
  source[0] = kBufferSize;
  info.GetLineCallInfo(reinterpret_cast<LINECALLINFO*>(source.data()), 3, LINEMEDIAMODE_INTERACTIVEVOICE,
                       kHighestExtVersion);
  const size_t used = source[2];
  constexpr int kRounds = 20000;
  auto* lci = reinterpret_cast<LINECALLINFO*>(out.data());
  for (auto _ : state) {
    const double readNs = NsPerRound(kRounds, [&] {
      out[0] = kBufferSize;
      benchmark::DoNotOptimize(info.ReadLineCallInfo(lci, ReadContext(), 3, LINEMEDIAMODE_INTERACTIVEVOICE,
                                                     kHighestExtVersion));
    });
    const double refreshFillNs = NsPerRound(kRounds, [&] {
      out[0] = kBufferSize;
      benchmark::DoNotOptimize(info.UpdateLineCallInfo(ReadContext()));
      benchmark::DoNotOptimize(
          info.GetLineCallInfo(lci, 3, LINEMEDIAMODE_INTERACTIVEVOICE, kHighestExtVersion));
    });
    const double copyNs = NsPerRound(kRounds, [&] { std::memcpy(copy.data(), source.data(), used); });
    state.counters["bytes"] = double(used);
    state.counters["read_ns"] = readNs;
    state.counters["refresh_fill_ns"] = refreshFillNs;
    state.counters["copy_ns"] = copyNs;
    state.counters["ratio"] = copyNs > 0 ? readNs / copyNs : 0;
    state.counters["refresh_fill_ratio"] = copyNs > 0 ? refreshFillNs / copyNs : 0;
  }
}
BENCHMARK(BM_GetCallInfoToCopyRatio)->Iterations(5)->Unit(benchmark::kMillisecond);

// The provider's TSPI_lineGetCallInfo export called as the service calls
// it, on a connected call of a line at the highest extension version whose
// caller is known, against a copy of the bytes it returns.
void BM_ExportGetCallInfoToCopyRatio(benchmark::State& state) {
  Rig rig;
  if (!halvo::bench::StartOrSkip(rig, state)) return;
  const auto line = rig.host->Line(0);
  PFN_TSPI_lineGetCallInfo getCallInfo = nullptr;
  if (!line || rig.host->CallSync("TSPI_lineSelectExtVersion", [&](const halvo::tapi::TspiTable& t) {
        getCallInfo = t.TSPI_lineGetCallInfo;
        return t.TSPI_lineSelectExtVersion(line->hdLine, kHighestExtVersion);
      }) != 0) {
    state.SkipWithError("no extension version");
    return;
  }
  halvo::tapi::CallId call = 0;
  if (!rig.Connected(&call)) {
    state.SkipWithError("no call");
    return;
  }
  const auto hostCall = rig.host->Call(call);
  std::vector<uint32_t> out(kBufferSize / 4), copy(kBufferSize / 4);
  auto* lci = reinterpret_cast<LINECALLINFO*>(out.data());
  out[0] = kBufferSize;
  if (!hostCall || getCallInfo(hostCall->hdCall, lci) != 0) {
    state.SkipWithError("no call information");
    return;
  }
  const size_t used = lci->dwUsedSize;
  const std::vector<uint32_t> source = out;
  constexpr int kRounds = 20000;
  for (auto _ : state) {
    const double exportNs = NsPerRound(kRounds, [&] {
      out[0] = kBufferSize;
      benchmark::DoNotOptimize(getCallInfo(hostCall->hdCall, lci));
    });
    const double copyNs = NsPerRound(kRounds, [&] { std::memcpy(copy.data(), source.data(), used); });
    state.counters["bytes"] = double(used);
    state.counters["export_ns"] = exportNs;
    state.counters["copy_ns"] = copyNs;
    state.counters["ratio"] = copyNs > 0 ? exportNs / copyNs : 0;
  }
  rig.Hangup(call);
}
BENCHMARK(BM_ExportGetCallInfoToCopyRatio)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_PartyInfoEventsToCallInfo(benchmark::State& state) {
  Rig rig;
  if (!halvo::bench::StartOrSkip(rig, state)) return;
  std::string error;
  halvo::tapi::CallId call = 0;
  const std::string dn = parlowsim::SimPopulation::LineDN(0, 0);
  parlowsim::LineEventAddress address;
  uint32_t connection = 0;
  if (!rig.Connected(&call) || !rig.sw.LineEventAddressOf(dn, true, 0, &address, &connection, &error)) {
    state.SkipWithError("no call");
    return;
  }
  // The calling party's name alternates, so every event changes the caller id.
  std::vector<uint8_t> variants[2];
  for (int v = 0; v < 2; ++v) {
    parlowsim::LineEventCommand command;
    const std::string line = "line-event party-info " + dn +
                             " bCallingPartyChanged=1 CallingParty=5550199 UnmodifiedCallingParty=5550199"
                             " bCallingPartyPi=1 bCallingPartyNamePi=1 dwCallReason=1 CallingPartyName=" +
                             (v == 0 ? "Carol" : "Dave");
    if (!parlowsim::ParseLineEventCommand(line, &command, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    variants[v] = parlowsim::BuildLineEvent(command, address);
  }
  const size_t events = size_t(state.range(0));
  const size_t kBatch = size_t(state.range(1));
  const size_t kWindow = size_t(state.range(2));
  std::vector<std::vector<uint8_t>> batches;
  for (size_t i = 0; i < events; i += kBatch) {
    std::vector<uint8_t> bytes;
    for (size_t k = i; k < std::min(events, i + kBatch); ++k) {
      bytes.insert(bytes.end(), variants[k % 2].begin(), variants[k % 2].end());
    }
    batches.push_back(std::move(bytes));
  }
  TimeEventStream(
      state, *rig.host, batches, events, kBatch, kWindow,
      [&](const halvo::tapi::JournalEntry& e) {
        return e.kind == halvo::tapi::EntryKind::LineEvent && e.message == LINE_CALLINFO && e.callId == call &&
               (e.param1 & LINECALLINFOSTATE_CALLERID) != 0;
      },
      [&](const std::vector<uint8_t>& bytes) { rig.sim.SendTo(connection, bytes); });
}
BENCHMARK(BM_PartyInfoEventsToCallInfo)
    ->Args({50000, 64, 1024})
    ->Args({10000, 1, 0})
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
