#pragma once
// Sends a line event (switch/LineEventCommand.h): the switch finds the line
// and its call, the population the handle of the line's device.
#include <string>

#include "tools/parlow-sim/switch/LineEventCommand.h"

namespace parlowsim {

class ParlowSimServer;
class SimPopulation;
class SimSwitch;

// False with a reason when the line is not open, has no such call, or its
// device was never opened (switch and population: may be null; events about
// lines need the one, events about devices the other). *found, when given,
// receives the line, call leg and device the event went to.
bool SendLineEvent(ParlowSimServer& server, const SimSwitch* sw, const SimPopulation* population,
                   const LineEventCommand& command, std::string* error, LineEventAddress* found = nullptr);

}  // namespace parlowsim
