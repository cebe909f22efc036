#pragma once
// Device events made by a person or a script:
//
//   device-event NAME PDU [WORD ...]   event PDU about the opened device NAME:
//                                      its handle behind the header, then the
//                                      words in order ("device-event
//                                      SEP000000001 244 0xFFFFFFFF": do-not-disturb on;
//                                      "... 35 2 1 3": lamp 2 instance 1 mode 3)
//   device-data NAME HEX               data the opened device passes through
//   device-registered NAME [USER]      the device registered (USER logged on)
//   device-unregistered NAME           the device unregistered
//   user-changed NAME TYPE             the user's rights on the device changed
//   device-deacquired NAME [REASON]    the server took the device back
//
// and settings of the population:
//
//   snapshot-calls NAME [LEG ...]      the call legs the device's next
//                                      snapshot reports (none: no calls)
//   inventory DEVICES LINES            the devices and lines (at most 10 a
//                                      device) later enumerations list
#include <cstdint>
#include <string>
#include <vector>

namespace parlowsim {

struct DeviceEventCommand {
  enum class Kind { DeviceEvent, Data, Registered, Unregistered, UserChanged, Deacquired, SnapshotCalls, Inventory };
  Kind kind = Kind::DeviceEvent;
  std::string device;
  uint32_t pdu = 0;             // device-event
  // device-event; user-changed and deacquired: the one number; snapshot-calls:
  // the legs; inventory: the devices and the lines of each
  std::vector<uint32_t> words;
  std::string user;             // device-registered
  std::vector<uint8_t> data;    // device-data
};

// At most this many words follow the handle.
constexpr size_t kMaxDeviceEventWords = 64;
// Devices pass at most this many bytes through at once.
constexpr size_t kMaxDeviceDataBytes = 2000;

bool IsDeviceEventCommand(const std::string& line);
// A setting of the population (snapshot-calls, inventory), not an event.
inline bool IsSetting(const DeviceEventCommand& c) {
  return c.kind == DeviceEventCommand::Kind::SnapshotCalls || c.kind == DeviceEventCommand::Kind::Inventory;
}
// Parses the line; false with a reason in *why.
bool ParseDeviceEventCommand(const std::string& line, DeviceEventCommand* out, std::string* why);
// What the command did, for the person who typed it: "event 244 sent for
// device SEP000000001: 0xFFFFFFFF".
std::string DeviceCommandDone(const DeviceEventCommand& command);
// The message of a device-event or device-data for the device whose open was answered with
// the handle {1, deviceHandle}.
std::vector<uint8_t> BuildDeviceEvent(const DeviceEventCommand& command, uint32_t deviceHandle);

}  // namespace parlowsim
