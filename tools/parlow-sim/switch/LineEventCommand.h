#pragma once
// Line and call events made by a person or a script, each built from the
// named fields of its message:
//
//   line-event NAME TARGET [FIELD=VALUE ...]
//
// TARGET is the number of a line the provider opened (the pickup group's
// number for pickup-alert). Call events go to the line's call (its first
// leg, or the leg named by call=LEG). FIELD is a field of the message by its
// wire name, with or without its type prefix ("dwReason" or "reason", any
// case); VALUE is a number, a text ("quoted" when it holds spaces), a
// handle as ID or NODE,ID, for a speed dial DN or "DN|NAME", or for a
// participant "NUMBER|NAME|LEG[|PARTITION]" (a partition names the party as
// one of the switch's lines, as its own events do; each value of a list of
// participants adds one to it). Fields not named stay zero or absent. For
// example
//
//   line-event ring 100000                          the line's call rings
//   line-event close 100000 reason=4                the server closed the line
//   line-event intercom 100020 curr=5551234|Desk    the intercom speed dial changed
//   line-event park-status 70000 transactionId=T1 status=1 parkedParty=100010
//   line-event pickup-alert 8000 calling=5550100 called=100000
//   line-event monitoring-ended 100000 cause=17 clearType=0
//   line-event presentation 100000 presentable=1
//   line-event party-info 100000 bCallingPartyChanged=1 CallingParty=5550199 CallingPartyName=Carol
//   line-event existing-call 100000 CallHandle=9001 state=14 cause=17 CalledParty=5550100 presentable=1 bLineHandleSpecified=1
//   line-event existing-call 100000 CallHandle=9001 reason=9 state=8 ControllerParticipant="100000|Line 100000|9001|P1"
//              OtherParticipants="100000|Line 100000|9001|P1" OtherParticipants=5550100|Ann|9002 ...
//
// The same for what happens on a phone, about the opened device NAME:
//
//   phone-event NAME DEVICE [FIELD=VALUE ...]
//
//   phone-event softkey SEP000000001 softkeyID=3 callHandle=5
//   phone-event button SEP000000001 button=5 instance=1
//   phone-event lamp SEP000000001 lamp=2 instance=1 mode=3
//
// LineEventNames() lists the events with their fields.
#include <cstdint>
#include <string>
#include <vector>

namespace parlowsim {

// Who an event is about: what the switch and the population must find.
enum class LineEventTarget { Line, Call, Device, PickupGroup, LineNumber, DeviceName };

struct LineEventValue {
  size_t field = 0;   // index in the event's field list
  uint32_t a = 0;     // number; handle: node
  uint32_t b = 0;     // handle: id
  std::string text;   // text; speed dial and participant: the number
  std::string name;   // speed dial and participant: the name
  std::string partition;  // participant: a line's partition ("": a far party)
};

struct LineEventCommand {
  size_t event = 0;  // index in the catalogue
  std::string target;
  uint32_t callLeg = 0;  // call=LEG; 0: the line's first leg
  std::vector<LineEventValue> values;
};

// What the switch and the population found for the target.
struct LineEventAddress {
  uint32_t lineId = 0;
  uint32_t legId = 0;
  uint32_t deviceHandle = 0;  // the second word of the device's handle
  std::string deviceName;
};

bool IsLineEventCommand(const std::string& line);
// Parses one line; false with a reason in *why.
bool ParseLineEventCommand(const std::string& line, LineEventCommand* out, std::string* why);
LineEventTarget TargetOf(const LineEventCommand& command);
const char* EventNameOf(const LineEventCommand& command);
// The message of the command for the address found.
std::vector<uint8_t> BuildLineEvent(const LineEventCommand& command, const LineEventAddress& address);
// What sending the command for the address found did, for the person who
// typed it: "line 100000 closed (reason 4)", "ring (message 87) sent for line
// 100000's call leg 2".
std::string LineEventDone(const LineEventCommand& command, const LineEventAddress& address);
// Every event of the command ("line-event" or "phone-event") with its message
// number and fields, a line each, for people.
std::string LineEventNames(const std::string& command = "line-event");

// Texts the simulator puts in one field at most.
constexpr size_t kMaxLineEventText = 256;
constexpr size_t kMaxLineEventFields = 32;
constexpr size_t kMaxDeviceName = 64;

}  // namespace parlowsim
