// The provider library's call path under the telephony-service host, against
// the simulator's switch on loopback, tracing off:
// - TSPI_lineMakeCall to its completion, against its two round trips (the
//   global call handle and the call initiation) replayed on a bare TCP pair in
//   the same run (goal: at most 1.3 times);
// - CTI call-state events from the simulator's socket to the host's
//   LINE_CALLSTATE callback: events per second written in batches of 64 with
//   at most 1,024 in flight (goal: at least 200,000 on two processors), and
//   the p50 and p99 latency from the write to the callback, both in that
//   stream and for events written one at a time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/ProviderConfig.h"
#include "bench/CompletionTiming.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/host/Host.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/switch/SimSwitch.h"
#include "tools/parlow-sim/switch/SwitchMessages.h"

namespace {

using Clock = std::chrono::steady_clock;
using halvo::tapi::AsyncCall;
using halvo::tapi::Host;
constexpr const char* kAddress = "127.77.41.12";
constexpr uint16_t kParlowPort = 2748;
constexpr const char* kFarEnd = "5550000";

using halvo::bench::Median;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// The simulator with its switch and two lines, the provider loaded, started
// and line 0 open; every request the switch or the population answers is
// recorded (sizes) while recording is on.
struct Rig {
  parlowsim::SimPopulation population{[] {
    parlowsim::PopulationConfig c;
    c.devices = 2;
    c.linesPerDevice = 1;
    return c;
  }()};
  parlowsim::ParlowSimServer sim;
  parlowsim::SimSwitch sw{[] {
    parlowsim::SwitchConfig c;
    c.isLineNumber = [](const std::string& n) {
      return n == parlowsim::SimPopulation::LineDN(0, 0) || n == parlowsim::SimPopulation::LineDN(1, 0);
    };
    return c;
  }()};
  std::unique_ptr<Host> host;
  halvo::bench::ExchangeRecorder recorder;

  ~Rig() {
    if (host) host->Unload();
    host.reset();
    sw.Detach();
    sim.Stop();
  }

  bool Start(std::string* error) {
    std::string root = "/tmp/halvo-calls-bench-XXXXXX";
    if (!mkdtemp(root.data())) return *error = "no root", false;
    setenv("HALVO_ROOT", root.c_str(), 1);
    parlowsim::Scenario s;
    s.checkCredentials = true;
    s.expectedUser = u"alice";
    s.expectedPassword = "secret";
    if (!sim.Start(kAddress, kParlowPort, s)) return *error = "no simulator: " + sim.LastError(), false;
    sw.Attach(sim);
    sim.SetRequestHandler([this](const std::vector<uint8_t>& m, std::vector<std::vector<uint8_t>>* out) {
      const bool handled = sw.Handle(m, out) || population.Handle(m, out);
      if (handled) recorder.Record(m, *out);
      return handled;
    });
    sw.SetFarEnd(kFarEnd, {parlowsim::FarEndBehaviour::Kind::Answer, 0, 0});
    host = std::make_unique<Host>();
    if (!host->Load(HALVO_TSP_PATH) || !Configure()) return *error = "no provider", false;
    if (host->Init().result != 0 || host->OpenLine(0) != 0) return *error = "no line", false;
    return true;
  }

  bool Configure() { return halvo::bench::ConfigureProvider(*host, kAddress); }

  bool AwaitState(halvo::tapi::CallId call, DWORD state) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      auto c = host->Call(call);
      if (c && c->state == state) return true;
      std::this_thread::yield();
    }
    return false;
  }

  // Places a call to the far end, connected; untimed.
  bool Connected(halvo::tapi::CallId* call) {
    const AsyncCall made = host->MakeCall(0, u"5550000");
    if (!made.Pending() || host->WaitForCompletion(made.requestId, std::chrono::seconds(10)) != 0) return false;
    *call = made.call;
    return AwaitState(made.call, LINECALLSTATE_CONNECTED);
  }

  bool Hangup(halvo::tapi::CallId call) {
    const AsyncCall drop = host->Drop(call);
    if (!drop.Pending() || host->WaitForCompletion(drop.requestId, std::chrono::seconds(10)) != 0) return false;
    return AwaitState(call, LINECALLSTATE_IDLE) && host->CloseCall(call) == 0;
  }
};

void BM_MakeCallToCompletionVsBareRoundTrips(benchmark::State& state) {
  Rig rig;
  std::string error;
  if (!rig.Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<double> providerUs;
  std::vector<halvo::bench::Exchange> one;
  for (auto _ : state) {
    rig.recorder.Begin();
    AsyncCall made;
    const std::optional<double> us =
        halvo::bench::MicrosToCompletion(*rig.host, [&] { return rig.host->MakeCall(0, u"5550000"); }, &made);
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
  halvo::bench::ReportAgainstBareFloor(state, providerUs, one);
}
BENCHMARK(BM_MakeCallToCompletionVsBareRoundTrips)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_CallStateEventsToCallback(benchmark::State& state) {
  Rig rig;
  std::string error;
  if (!rig.Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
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
  std::vector<Clock::time_point> sent(events), seen(events);
  std::atomic<size_t> count{0};
  rig.host->GetJournal().SetListener([&](const halvo::tapi::JournalEntry& e) {
    if (e.kind != halvo::tapi::EntryKind::LineEvent || e.message != LINE_CALLSTATE || e.callId != call) return;
    const size_t n = count.load(std::memory_order_relaxed);
    if (n < events) seen[n] = Clock::now();
    count.store(n + 1, std::memory_order_release);
  });
  std::vector<double> latencyUs;
  double rate = 0;
  for (auto _ : state) {
    count.store(0);
    const auto start = Clock::now();
    for (size_t b = 0; b < batches.size(); ++b) {
      // At most kWindow events in flight: a steady stream, not a backlog.
      while (b * kBatch > count.load(std::memory_order_acquire) + kWindow) std::this_thread::yield();
      const auto now = Clock::now();
      for (size_t k = b * kBatch; k < std::min(events, (b + 1) * kBatch); ++k) sent[k] = now;
      rig.sim.SendToAll(batches[b]);
    }
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (count.load(std::memory_order_acquire) < events && Clock::now() < end) std::this_thread::yield();
    if (count.load() < events) {
      state.SkipWithError("events lost");
      return;
    }
    const double seconds = std::chrono::duration<double>(seen[events - 1] - start).count();
    state.SetIterationTime(seconds);
    rate = double(events) / seconds;
    for (size_t i = 0; i < events; ++i) {
      latencyUs.push_back(std::chrono::duration<double, std::micro>(seen[i] - sent[i]).count());
    }
  }
  rig.host->GetJournal().SetListener(nullptr);
  state.counters["events_per_s"] = rate;
  state.counters["latency_us_p50"] = Percentile(latencyUs, 0.50);
  state.counters["latency_us_p99"] = Percentile(latencyUs, 0.99);
}
BENCHMARK(BM_CallStateEventsToCallback)
    ->Args({100000, 64, 1024})
    ->Args({20000, 1, 0})
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
