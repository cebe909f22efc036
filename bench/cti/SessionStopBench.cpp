// How long the stop of an idle session takes: a session opened against the
// simulator on loopback, its threads all waiting (connect thread idle,
// heartbeat between two heartbeats, receive thread reading), is deleted the
// way the provider's shutdown deletes it. Only the stop is timed. The goal
// is 50 ms; the ratio printed is the stop's time over that goal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "provider/cti/session/tests/FakeProvider.h"
#include "provider/cti/session/threads/CtiConnector.h"
#include "tools/parlow-sim/ParlowSimServer.h"

namespace {

constexpr double kGoalSeconds = 0.050;

void BM_StopIdleSession(benchmark::State& state) {
  double worst = 0;
  for (auto _ : state) {
    parlowsim::ParlowSimServer sim;
    parlowsim::Scenario s;
    if (!sim.Start("127.0.0.1", 0, s)) {
      state.SkipWithError("no simulator");
      return;
    }
    auto provider = std::make_unique<halvo::test::FakeProvider>();
    provider->servers = {{"127.0.0.1", sim.Port(), "", 0}};
    if (provider->Create(15000) != 0 || provider->GetCtiInterface()->ctiConnect() != 1) {
      state.SkipWithError("no session");
      return;
    }
    // Idle: the open's heartbeat has gone out and the connect thread waits for a request.
    CCtiConnector* connector = provider->GetCtiInterface()->GetConnector();
    if (!sim.WaitFor([&] { return sim.HeartbeatsReceived() >= 1 && connector->IdleCount() >= 1; },
                     std::chrono::seconds(10))) {
      state.SkipWithError("session not idle");
      return;
    }
    provider->StopConsumer();  // the provider's event thread ends first
    const auto start = std::chrono::steady_clock::now();
    provider->DeleteCtiInterface();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (seconds > worst) worst = seconds;
    provider.reset();
  }
  state.counters["worst_ms"] = worst * 1000;
  state.counters["goal_ms"] = kGoalSeconds * 1000;
  state.counters["worst_to_goal"] = worst / kGoalSeconds;
}
BENCHMARK(BM_StopIdleSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
