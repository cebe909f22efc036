#pragma once
// Commands that act for the switch's far ends and lines, from a script line
// or typed by a person:
//
//   incoming FROM TO          the far end FROM calls the line TO
//   far-answer NUMBER         the far end NUMBER answers the calls ringing it
//   far-hangup NUMBER         the far end NUMBER leaves its calls
//   far-end NUMBER BEHAVIOUR  how NUMBER ("*": any other) takes calls:
//                             answer [MS] | busy | no-answer [MS] |
//                             refuse CAUSE | fail CODE
//   out-of-service NUMBER [REASON]   the open line NUMBER goes out of service
//   in-service NUMBER                ... and comes back
//   fail-request PDU CODE     refuse every later request PDU of the lines
//                             and calls with the CTI error CODE (0: stop)
//   answer-late PDU MS        answer every later request PDU of the lines and
//                             calls MS milliseconds late on the switch's clock,
//                             with the events it brought (0: at once again)
//   line-info NUMBER [lamp=MODE] [forward-all=DN] [forward-busy=DN]
//             [forward-no-answer=DN]
//                             what the switch answers when the provider asks
//                             for the line's information (DN empty: not set);
//                             until set: lamp 1 (off), no forwarding
//   conference-in FAR NUMBER  the far end FAR brings NUMBER into its call
//                             with a line (a conference FAR controls)
//   party-leaves NUMBER       the far party NUMBER hangs up out of its conference
//   party-name NUMBER NAME    the far party NUMBER of a conference is now
//                             named NAME (one word)
//   remote-in-use NUMBER on|off
//                             the line NUMBER shares its calls with another
//                             phone that has them now (off: no longer): the
//                             conference events to the line say so
//   join NUMBER OTHER         the phone's user joins the connected call of the
//                             line NUMBER with the held (else connected) call
//                             of OTHER, a line of the same phone or NUMBER
//                             itself: a conference NUMBER controls
//   join-order ORDER          from now on a join's events leave in ORDER, the
//                             letters I (the joined calls go IDLE), M (the
//                             conference's lines hear the new party) and E
//                             (the set-up ended) in any order; IME at first
//   consult-from NUMBER       the next consult call a line sets up is placed
//                             from the line NUMBER instead (the switch rolls
//                             it over to another line); once
//   media-far-end NUMBER ADDRESS PORT [CODEC [MS]]
//                             the far end NUMBER is an RTP phone receiving at
//                             the IPv4 ADDRESS and PORT (codec: the payload
//                             capability, default 4; packet size default 20)
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/parlow-sim/media/MediaMessages.h"
#include "tools/parlow-sim/switch/FarEnds.h"

namespace parlowsim {

struct SwitchCommand {
  enum class Kind {
    Incoming,
    FarAnswer,
    FarHangUp,
    FarEnd,
    OutOfService,
    InService,
    FailRequest,
    AnswerLate,
    LineInfo,
    ConferenceIn,
    PartyLeaves,
    PartyName,
    MediaFarEnd,
    RemoteInUse,
    ConsultFrom,
    Join,
    JoinOrder
  };
  Kind kind = Kind::Incoming;
  std::string number;  // FROM, or the number the command is about (join-order: the order)
  std::string to;      // incoming: the called line; join: the other line
  FarEndBehaviour behaviour;
  MediaStream media;   // media-far-end
  uint32_t reason = 0;  // out-of-service: the reason; fail-request: the CTI error; answer-late: the delay
  uint32_t pdu = 0;     // fail-request, answer-late
  bool on = false;      // remote-in-use
  // line-info: the settings named, each {name, value}
  std::vector<std::pair<std::string, std::string>> settings;
};

// True when the line's first word names a switch command.
bool IsSwitchCommand(const std::string& line);
// Parses one command line; false with a reason.
bool ParseSwitchCommand(const std::string& line, SwitchCommand* out, std::string* error);
// What the command did, for the person who typed it: "5550100 calls line 100000".
std::string SwitchCommandDone(const SwitchCommand& command);

}  // namespace parlowsim
