#pragma once
// The simulator's command-line options for a device population, the
// switch's far ends and an event script, the thread that runs the script,
// and the commands a person types.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/SimScript.h"
#include "tools/parlow-sim/switch/LineFeatureSwitch.h"
#include "tools/parlow-sim/switch/PickupGroupSwitch.h"
#include "tools/parlow-sim/switch/SimSwitch.h"

namespace parlowsim {

class ParlowSimServer;

class SimExtras {
 public:
  ~SimExtras() { Stop(); }
  // Takes one option (with its value through next()); false when the option
  // is not one of these. A bad value is reported through *error.
  bool ParseOption(const std::string& option, const std::function<const char*()>& next, std::string* error);
  static const char* Usage();
  // Checks the options together and reads the script, before the server
  // listens; false with a reason (a bad command line).
  bool Prepare(std::string* error);
  // Installs the switch (and the population behind it) and starts the
  // script; false with a reason. log: where the switch tells of its lines
  // and calls (none: silent).
  bool Start(ParlowSimServer& server, std::string* error, std::function<void(const std::string&)> log = {});
  // Stops the script and the switch; call before the server stops.
  void Stop();
  // Carries out one typed command and returns what to print: "ok: " and what
  // it did, or "error: " and why not.
  std::string Command(const std::string& line);

 private:
  std::string DeviceCommand(const std::string& line);

  PopulationConfig m_config;
  ModelConfig m_model;
  bool m_population = false;
  std::vector<std::pair<std::string, FarEndBehaviour>> m_farEnds;
  std::vector<SwitchCommand> m_mediaFarEnds;
  std::string m_scriptPath;
  std::unique_ptr<SimPopulation> m_handler;
  std::unique_ptr<SimSwitch> m_switch;
  std::unique_ptr<LineFeatureSwitch> m_features;
  std::unique_ptr<PickupGroupSwitch> m_pickupGroups;
  ParlowSimServer* m_server = nullptr;
  SimScript m_script;
  bool m_scriptLoaded = false;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace parlowsim
