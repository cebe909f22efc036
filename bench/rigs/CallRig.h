#pragma once
// The call benches' rig: the simulator with its switch and two lines on
// loopback, the provider loaded under the host with line 0 open, and the
// timed stream of events from the simulator to a host callback.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/rigs/CompletionTiming.h"
#include "bench/rigs/SimulatorRig.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/host/Host.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/switch/SimSwitch.h"

namespace halvo::bench::calls {

using Clock = std::chrono::steady_clock;
using halvo::tapi::AsyncCall;
using halvo::tapi::Host;
constexpr const char* kAddress = "127.77.41.12";
constexpr const char* kFarEnd = "5550000";

using halvo::bench::Median;

inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// The simulator with its switch and two lines, the provider loaded, started
// and line 0 open; every request the switch or the population answers is
// recorded (sizes) while recording is on.
struct Rig : halvo::bench::SimulatorRig {
  parlowsim::SimSwitch sw{[] {
    parlowsim::SwitchConfig c;
    c.isLineNumber = [](const std::string& n) {
      return n == parlowsim::SimPopulation::LineDN(0, 0) || n == parlowsim::SimPopulation::LineDN(1, 0);
    };
    return c;
  }()};

  Rig() : SimulatorRig(kAddress) {}
  // The simulator stops before the switch it calls goes.
  ~Rig() { Stop(); }

  bool Start(std::string* error) {
    if (!StartSimulator("/tmp/halvo-calls-bench-XXXXXX", error)) return false;
    // An answer and the events it brought leave in one write, as the bare
    // floor's server writes their bytes: the simulator's extra writes are
    // not the provider's cost (the bytes and their order are the same).
    parlowsim::Scenario scenario = sim.GetScenario();
    scenario.coalesce = true;
    sim.SetScenario(scenario);
    sw.Attach(sim);
    Answer([this](const Request& m, Replies* out) { return sw.Handle(m, out); });
    sw.SetFarEnd(kFarEnd, {parlowsim::FarEndBehaviour::Kind::Answer, 0, 0});
    if (!LoadProvider(error)) return false;
    if (host->Init().result != 0 || host->OpenLine(0) != 0) return *error = "no line", false;
    return true;
  }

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

// Times a stream of events from the simulator's socket to a host callback,
// for each benchmark iteration: the batches are written with at most window
// events in flight (a steady stream, not a backlog) and the listener counts
// the callbacks that match (match(entry)). Reports events per second and the
// p50 and p99 latency from the write to the callback. False when events were lost.
template <class State, class Match, class Send>
bool TimeEventStream(State& state, Host& host, const std::vector<std::vector<uint8_t>>& batches, size_t events,
                     size_t batch, size_t window, Match match, Send send) {
  std::vector<Clock::time_point> sent(events), seen(events);
  std::atomic<size_t> count{0};
  host.GetJournal().SetListener([&](const halvo::tapi::JournalEntry& e) {
    if (!match(e)) return;
    const size_t n = count.load(std::memory_order_relaxed);
    if (n < events) seen[n] = Clock::now();
    count.store(n + 1, std::memory_order_release);
  });
  std::vector<double> latencyUs;
  double rate = 0;
  bool lost = false;
  for (auto _ : state) {
    count.store(0);
    const auto start = Clock::now();
    for (size_t b = 0; b < batches.size(); ++b) {
      while (b * batch > count.load(std::memory_order_acquire) + window) std::this_thread::yield();
      const auto now = Clock::now();
      for (size_t k = b * batch; k < std::min(events, (b + 1) * batch); ++k) sent[k] = now;
      send(batches[b]);
    }
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (count.load(std::memory_order_acquire) < events && Clock::now() < end) std::this_thread::yield();
    if (count.load() < events) {
      lost = true;
      break;
    }
    const double seconds = std::chrono::duration<double>(seen[events - 1] - start).count();
    state.SetIterationTime(seconds);
    rate = double(events) / seconds;
    for (size_t i = 0; i < events; ++i) {
      latencyUs.push_back(std::chrono::duration<double, std::micro>(seen[i] - sent[i]).count());
    }
  }
  host.GetJournal().SetListener(nullptr);
  if (lost) {
    state.SkipWithError("events lost");
    return false;
  }
  state.counters["events_per_s"] = rate;
  state.counters["latency_us_p50"] = Percentile(latencyUs, 0.50);
  state.counters["latency_us_p99"] = Percentile(latencyUs, 0.99);
  return true;
}

}  // namespace halvo::bench::calls
