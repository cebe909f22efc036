#pragma once
// The simulator's command-line options for a device population and an event
// script, and the thread that runs the script.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/SimScript.h"

namespace parlowsim {

class ParlowSimServer;

class SimExtras {
 public:
  ~SimExtras() { Stop(); }
  // Takes one option (with its value through next()); false when the option
  // is not one of these.
  bool ParseOption(const std::string& option, const std::function<const char*()>& next);
  static const char* Usage();
  // Installs the population and starts the script; false with a reason.
  bool Start(ParlowSimServer& server, std::string* error);
  void Stop();

 private:
  PopulationConfig m_config;
  bool m_population = false;
  std::string m_scriptPath;
  std::unique_ptr<SimPopulation> m_handler;
  SimScript m_script;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace parlowsim
