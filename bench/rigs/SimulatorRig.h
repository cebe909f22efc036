#pragma once
// What the benches that drive the provider through the host share: the
// simulator with two devices of one line each on a loopback address, its
// user alice with the password secret, and the provider loaded under the
// host and configured for it; the sizes of every request the simulator
// answers are recorded while recording is on.
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/rigs/CompletionTiming.h"
#include "bench/rigs/ProviderConfig.h"
#include "platform/tapi/host/Host.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimPopulation.h"

namespace halvo::bench {

class SimulatorRig {
 public:
  static constexpr uint16_t kParlowPort = 2748;
  using Request = std::vector<uint8_t>;
  using Replies = std::vector<std::vector<uint8_t>>;
  // Answers what it takes ahead of the population.
  using Ahead = std::function<bool(const Request&, Replies*)>;

  explicit SimulatorRig(std::string address) : address_(std::move(address)) {}
  SimulatorRig(const SimulatorRig&) = delete;
  SimulatorRig& operator=(const SimulatorRig&) = delete;
  ~SimulatorRig() { Stop(); }

  // A root of its own (rootPattern ends in XXXXXX) and the simulator started.
  bool StartSimulator(const char* rootPattern, std::string* error) {
    std::string root = rootPattern;
    if (!mkdtemp(root.data())) return *error = "no root", false;
    setenv("HALVO_ROOT", root.c_str(), 1);
    parlowsim::Scenario s;
    s.checkCredentials = true;
    s.expectedUser = u"alice";
    s.expectedPassword = "secret";
    if (!sim.Start(address_, kParlowPort, s)) return *error = "no simulator: " + sim.LastError(), false;
    return true;
  }

  // The simulator's requests answered by ahead, else by the population, and
  // recorded.
  void Answer(Ahead ahead = {}) {
    sim.SetRequestHandler([this, ahead = std::move(ahead)](const Request& m, Replies* out) {
      const bool handled = (ahead && ahead(m, out)) || population.Handle(m, out);
      if (handled) recorder.Record(m, *out);
      return handled;
    });
  }

  // The provider loaded and configured for the simulator, not yet started.
  bool LoadProvider(std::string* error) {
    host = std::make_unique<halvo::tapi::Host>();
    if (!host->Load(ProviderLibraryPath()) || !ConfigureProvider(*host, address_)) return *error = "no provider", false;
    return true;
  }

  // The provider unloaded and the simulator stopped; a rig whose own parts
  // answer requests calls it before they go.
  void Stop() {
    if (host) host->Unload();
    host.reset();
    sim.Stop();
  }

  parlowsim::SimPopulation population{[] {
    parlowsim::PopulationConfig c;
    c.devices = 2;
    c.linesPerDevice = 1;
    return c;
  }()};
  parlowsim::ParlowSimServer sim;
  std::unique_ptr<halvo::tapi::Host> host;
  ExchangeRecorder recorder;

 private:
  std::string address_;
};

// Starts the rig; when it cannot, the benchmark is skipped with the reason.
template <class Rig, class State>
bool StartOrSkip(Rig& rig, State& state) {
  std::string error;
  if (rig.Start(&error)) return true;
  state.SkipWithError(error.c_str());
  return false;
}

}  // namespace halvo::bench
