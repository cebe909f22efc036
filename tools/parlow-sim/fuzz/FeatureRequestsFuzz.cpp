// Fuzz target: a series of arbitrary requests to the switch with its line
// features and monitoring sessions in front, so that moves, sessions and
// recordings act on the calls earlier requests made; the population answers
// the rest, and the device registrations it answers feed the switch's media
// side, so that calls between them start and stop media. The input is a list of
// requests, each a 16-bit little-endian length and that many bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/switch/LineFeatureSwitch.h"
#include "tools/parlow-sim/switch/MonitoringSwitch.h"
#include "tools/parlow-sim/switch/SimSwitch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  parlowsim::SwitchConfig config;
  config.isLineNumber = [](const std::string& n) { return n.size() == 6 && n[0] == '1'; };
  parlowsim::SimSwitch sw(config);
  parlowsim::LineFeatureSwitch features;
  features.MoveCallsOn(&sw);
  parlowsim::MonitoringSwitch monitoring(&sw, nullptr);
  parlowsim::SimPopulation population(parlowsim::PopulationConfig{});
  size_t at = 0;
  while (size - at >= 2) {
    const size_t length = size_t(data[at]) | size_t(data[at + 1]) << 8;
    at += 2;
    const size_t take = length < size - at ? length : size - at;
    const std::vector<uint8_t> request(data + at, data + at + take);
    at += take;
    std::vector<std::vector<uint8_t>> replies;
    if (monitoring.Handle(request, &replies) || sw.Handle(request, &replies) || features.Handle(request, &replies))
      continue;
    if (population.Handle(request, &replies)) sw.ObserveDeviceRequest(request, replies.empty() ? nullptr : &replies[0], 0);
  }
  return 0;
}
