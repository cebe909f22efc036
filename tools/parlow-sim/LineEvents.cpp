#include "tools/parlow-sim/LineEvents.h"

#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/switch/SimSwitch.h"

namespace parlowsim {

bool SendLineEvent(ParlowSimServer& server, const SimSwitch* sw, const SimPopulation* population,
                   const LineEventCommand& command, std::string* error, LineEventAddress* found) {
  const LineEventTarget target = TargetOf(command);
  LineEventAddress ignoredAddress;
  LineEventAddress& address = found ? *found : ignoredAddress;
  uint32_t connection = 0;
  if (target == LineEventTarget::PickupGroup) {
    // A provider event about a group, not a line: every provider hears it.
    server.SendToAll(BuildLineEvent(command, address));
    return true;
  }
  if (target == LineEventTarget::LineNumber) {
    // About a line of the inventory, open or not (deviceName= names the device of one that is not).
    std::string ignored;
    if (sw) sw->LineEventAddressOf(command.target, false, 0, &address, &connection, &ignored);
    server.SendToAll(BuildLineEvent(command, address));
    return true;
  }
  if (target == LineEventTarget::DeviceName) {
    // What happens on the phone goes to every provider, as the device's own events do.
    address.deviceHandle = population ? population->DeviceHandle(command.target) : 0;
    if (address.deviceHandle == 0) {
      if (error) *error = "the device " + command.target + " was never opened";
      return false;
    }
    server.SendToAll(BuildLineEvent(command, address));
    return true;
  }
  if (!sw) {
    if (error) *error = "no switch to find the line in";
    return false;
  }
  if (!sw->LineEventAddressOf(command.target, target == LineEventTarget::Call, command.callLeg, &address, &connection,
                             error)) {
    return false;
  }
  if (target == LineEventTarget::Device) {
    address.deviceHandle = population ? population->DeviceHandle(address.deviceName) : 0;
    if (address.deviceHandle == 0) {
      if (error) *error = "the device " + address.deviceName + " of line " + command.target + " was never opened";
      return false;
    }
  }
  if (!server.SendTo(connection, BuildLineEvent(command, address))) {
    if (error) *error = "the connection of line " + command.target + " is gone";
    return false;
  }
  return true;
}

}  // namespace parlowsim
