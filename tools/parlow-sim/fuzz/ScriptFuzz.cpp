// Fuzz target: arbitrary text as a script (raw events and switch commands),
// each line also run as a switch command, and arbitrary bytes as a request
// to the switch. First byte: 0 request to the switch, 1 request to the
// device population, anything else text (each device command's message is
// made too, and each line event's, with the console's answers to each).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tools/parlow-sim/DeviceEventCommand.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/SimScript.h"
#include "tools/parlow-sim/switch/LineEventCommand.h"
#include "tools/parlow-sim/switch/SimSwitch.h"
#include "tools/parlow-sim/switch/SwitchCommand.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  parlowsim::SwitchConfig config;
  config.isLineNumber = [](const std::string& n) { return n.size() == 6 && n[0] == '1'; };
  parlowsim::SimSwitch sw(config);
  parlowsim::PopulationConfig population;
  population.devices = 3;
  population.linesPerDevice = 2;
  population.acquiredDevices = {1};
  parlowsim::SimPopulation devices(population);
  if (data[0] == 1) {
    std::vector<uint8_t> request(data + 1, data + size);
    std::vector<std::vector<uint8_t>> replies;
    devices.Handle(request, &replies);
    return 0;
  }
  if (data[0] == 0) {
    std::vector<uint8_t> request(data + 1, data + size);
    std::vector<std::vector<uint8_t>> replies;
    sw.Handle(request, &replies);
    return 0;
  }
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  parlowsim::SimScript script;
  std::string error;
  script.Parse(text, &error);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    parlowsim::SwitchCommand switchCommand;
    if (parlowsim::IsSwitchCommand(line) && parlowsim::ParseSwitchCommand(line, &switchCommand, &error)) {
      sw.Execute(switchCommand, &error);
      parlowsim::SwitchCommandDone(switchCommand);
    }
    parlowsim::DeviceEventCommand command;
    if (parlowsim::ParseDeviceEventCommand(line, &command, &error)) {
      parlowsim::DeviceCommandDone(command);
      if (!devices.Apply(command)) devices.MakeEvent(command);
    }
    parlowsim::LineEventCommand lineEvent;
    if (parlowsim::ParseLineEventCommand(line, &lineEvent, &error)) {
      parlowsim::BuildLineEvent(lineEvent, {7, 9, 5, "SEP000000001"});
      parlowsim::LineEventDone(lineEvent, {7, 9, 5, "SEP000000001"});
    }
  }
  return 0;
}
