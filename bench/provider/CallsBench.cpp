// The provider library's call path under the telephony-service host, against
// the simulator's switch on loopback, tracing off:
// - TSPI_lineMakeCall to its completion, against its two round trips (the
//   global call handle and the call initiation) replayed on a bare TCP pair in
//   the same run (goal: at most 1.5 times on two processors); the bare pair
//   has no switch behind it, so the switch's own handling of the call
//   initiation (its call model and events) is reported beside the ratio, and
//   so are the sleeps (voluntary context switches) of the process per call
//   on either side;
// - CTI call-state events from the simulator's socket to the host's
//   LINE_CALLSTATE callback: events per second written in batches of 64 with
//   at most 1,024 in flight (goal: at least 200,000 on two processors), and
//   the p50 and p99 latency from the write to the callback, both in that
//   stream and for events written one at a time.
// HALVO_BENCH_TSP names another copy of the library to load (old and new
// builds compared on one machine).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/rigs/CallRig.h"
#include "bench/rigs/CompletionTiming.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/host/Host.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/switch/SimSwitch.h"
#include "tools/parlow-sim/switch/SwitchMessages.h"

namespace {

using namespace halvo::bench::calls;

// The voluntary context switches of every thread of this process so far:
// each is a thread going to sleep until something wakes it, so their
// count across one exchange is its sleeps and wake-ups (the simulator's,
// the provider's and the waiting thread's).
int64_t VoluntarySwitches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

void BM_MakeCallToCompletionVsBareRoundTrips(benchmark::State& state) {
  Rig rig;
  if (!halvo::bench::StartOrSkip(rig, state)) return;
  // The switch's time in its handler while a make call is timed, which the
  // provider's figure contains and the bare floor does not.
  std::atomic<bool> timing{false};
  std::mutex switchLock;
  std::vector<double> switchUs;
  rig.Answer([&](const halvo::bench::SimulatorRig::Request& m, halvo::bench::SimulatorRig::Replies* out) {
    const auto start = std::chrono::steady_clock::now();
    const bool handled = rig.sw.Handle(m, out);
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    if (timing.load()) {
      std::lock_guard<std::mutex> guard(switchLock);
      switchUs.push_back(us);
    }
    return handled;
  });
  std::vector<double> providerUs;
  std::vector<halvo::bench::Exchange> one;
  int64_t providerSleeps = 0;
  for (auto _ : state) {
    rig.recorder.Begin();
    timing.store(true);
    AsyncCall made;
    const int64_t switchesBefore = VoluntarySwitches();
    const std::optional<double> us =
        halvo::bench::MicrosToCompletion(*rig.host, [&] { return rig.host->MakeCall(0, u"5550000"); }, &made);
    providerSleeps += VoluntarySwitches() - switchesBefore;
    timing.store(false);
    one = rig.recorder.End();
    if (!us) {
      state.SkipWithError("make call failed");
      return;
    }
    state.SetIterationTime(*us / 1e6);
    providerUs.push_back(*us);
    if (!rig.AwaitState(made.call, LINECALLSTATE_CONNECTED) || !rig.Hangup(made.call)) {
      state.SkipWithError("hang-up failed");
      return;
    }
  }
  // The global call handle is answered by the simulator itself, not by the
  // switch: its exchange (the request as received, the 48-byte answer) goes
  // in front of the call initiation's.
  constexpr uint32_t kAllocateGlobalCallHandleRequest = 11;
  constexpr size_t kAllocateAnswerBytes = 48;
  for (const parlowsim::ReceivedFrame& f : rig.sim.Frames()) {
    if (f.pdu == kAllocateGlobalCallHandleRequest) {
      one.insert(one.begin(), halvo::bench::Exchange{f.length, kAllocateAnswerBytes});
      break;
    }
  }
  // The floor: the make call's round trips on a bare pair, as often.
  const int64_t switchesBefore = VoluntarySwitches();
  if (!halvo::bench::ReportAgainstBareFloor(state, providerUs, one)) return;
  const double calls = double(providerUs.size());
  state.counters["sleeps_per_call"] = double(providerSleeps) / calls;
  state.counters["bare_sleeps_per_call"] = double(VoluntarySwitches() - switchesBefore) / calls;
  std::lock_guard<std::mutex> guard(switchLock);
  state.counters["switch_us_p50"] = halvo::bench::Median(switchUs);
}
BENCHMARK(BM_MakeCallToCompletionVsBareRoundTrips)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_CallStateEventsToCallback(benchmark::State& state) {
  Rig rig;
  if (!halvo::bench::StartOrSkip(rig, state)) return;
  halvo::tapi::CallId call = 0;
  parlowsim::LegSnapshot leg;
  if (!rig.Connected(&call) || !rig.sw.LegOf(parlowsim::SimPopulation::LineDN(0, 0), &leg)) {
    state.SkipWithError("no call");
    return;
  }
  const size_t events = size_t(state.range(0));
  // Events per write, and at most this many written and not yet seen by the
  // host: 64 and 1,024 for the rate, 1 and 0 for the latency of one event alone.
  const size_t kBatch = size_t(state.range(1));
  const size_t kWindow = size_t(state.range(2));
  // Held and connected in turn: every event changes the call's TAPI state.
  std::vector<std::vector<uint8_t>> batches;
  for (size_t i = 0; i < events; i += kBatch) {
    std::vector<uint8_t> bytes;
    for (size_t k = i; k < std::min(events, i + kBatch); ++k) {
      parlowsim::LegEventData d;
      d.lineId = 1;
      d.deviceName = parlowsim::SimPopulation::DeviceName(0);
      d.legId = leg.legId;
      d.globalId = leg.globalId;
      d.state = k % 2 == 0 ? parlowsim::kStateOnHold : parlowsim::kStateConnected;
      d.calling = leg.calling;
      d.called = leg.called;
      const std::vector<uint8_t> e = parlowsim::SwitchCallStateEvent(d);
      bytes.insert(bytes.end(), e.begin(), e.end());
    }
    batches.push_back(std::move(bytes));
  }
  TimeEventStream(
      state, *rig.host, batches, events, kBatch, kWindow,
      [&](const halvo::tapi::JournalEntry& e) {
        return e.kind == halvo::tapi::EntryKind::LineEvent && e.message == LINE_CALLSTATE && e.callId == call;
      },
      [&](const std::vector<uint8_t>& bytes) { rig.sim.SendToAll(bytes); });
}
BENCHMARK(BM_CallStateEventsToCallback)
    ->Args({100000, 64, 1024})
    ->Args({20000, 1, 0})
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
