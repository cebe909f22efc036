#pragma once
// Events sent from a script, so that tests and people can make the
// simulator send any event. One command per line:
//
//   # comment
//   wait-open                 wait until a provider open has completed
//   sleep MS                  pause
//   event PDU FIXED_END       start a message (fixed part up to FIXED_END)
//   word OFFSET VALUE         a 32-bit word of the fixed part
//   handle OFFSET A B         two words (a CTI handle)
//   string OFFSET TEXT        a string item (rest of the line, NUL added)
//   wide OFFSET TEXT          a 16-bit text item
//   bytes OFFSET HEX          a byte block item
//   send                      send the message to every open connection
//   wait-line NUMBER          wait until the provider has opened that line
//   drop-link                 close every open connection (the link is lost)
//
// and the switch's commands (SwitchCommand.h), for example
//
//   incoming 5550100 100000   the far end 5550100 calls the line 100000
//
// and device events (DeviceEventCommand.h), for example
//
//   device-event SEP000000001 244 0xFFFFFFFF   do-not-disturb on for that device
//
// and line and call events (switch/LineEventCommand.h), for example
//
//   line-event ring 100000    the call on the line 100000 rings
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/parlow-sim/DeviceEventCommand.h"
#include "tools/parlow-sim/switch/LineEventCommand.h"
#include "tools/parlow-sim/switch/SwitchCommand.h"

namespace parlowsim {

// The line without its comment: from the first word that begins with '#'
// outside double quotes, as halvo-tapi reads its commands ("#31#" in quotes
// is no comment).
std::string WithoutComment(const std::string& line);

class ParlowSimServer;
class SimPopulation;
class SimSwitch;

struct ScriptStep {
  enum class Kind { WaitOpen, Sleep, Send, WaitLine, Switch, DropLink, DeviceEvent, LineEvent };
  Kind kind = Kind::WaitOpen;
  uint32_t value = 0;            // sleep milliseconds
  std::vector<uint8_t> message;  // send
  std::string number;            // wait-line
  SwitchCommand command;         // a switch command
  DeviceEventCommand deviceEvent;  // a device event
  LineEventCommand lineEvent;      // a line or call event
};

class SimScript {
 public:
  // Parses a script; false with the line and reason in *error.
  bool Parse(const std::string& text, std::string* error);
  // Reads and parses a script file; false (with the reason) for anything
  // but a readable file, a folder included.
  bool LoadFile(const std::string& path, std::string* error);
  const std::vector<ScriptStep>& Steps() const { return m_steps; }
  // Runs the steps against the server until done or *stop is set; the
  // switch's commands go to sw (skipped without one). A command the switch
  // refuses is reported on the standard error and the script goes on.
  // Device events go out for the devices the population saw opened, and
  // its settings change it (skipped without one).
  void Run(ParlowSimServer& server, const std::atomic<bool>& stop, SimSwitch* sw = nullptr,
           SimPopulation* population = nullptr) const;

 private:
  std::vector<ScriptStep> m_steps;
};

}  // namespace parlowsim
