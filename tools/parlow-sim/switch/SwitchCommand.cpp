/*
 * Turns a typed or scripted command line into a SwitchCommand, and a SwitchCommand back into a
 * sentence telling what it did. IsSwitchCommand looks at the first word alone; ParseSwitchCommand
 * checks the arguments too and fills a local command that is copied to the caller's only on
 * success, so a refused line leaves that one untouched. Nothing here acts on the switch or keeps
 * state between calls. SwitchCommandDone words the command as already carried out, so it fits only
 * once that has succeeded.
 */
#include "tools/parlow-sim/switch/SwitchCommand.h"

#include <algorithm>
#include <sstream>

#include "tools/parlow-sim/media/SimMedia.h"
#include "tools/parlow-sim/switch/SwitchText.h"

namespace parlowsim {

namespace {

// A far party's name as the switch stores it (room for 48 characters).
constexpr size_t kMaxPartyName = 48;

// The error pointer may be null, and the reason is then dropped. The result is false in every
// case, so a check can refuse with a single return statement.
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// A number as a far end or a line: dialable, or "*" for far-end.
bool Number(const std::string& text, bool star, std::string* error) {
  if (IsDialable(text) || (star && text == "*")) return true;
  // At most 64 characters are quoted, which keeps the reason short however long the word was.
  return Fail(error, "not a number: \"" + text.substr(0, 64) + "\"");
}

}  // namespace

// True does not mean that the line parses: "incoming" alone passes here and is refused by
// ParseSwitchCommand. The words listed are the ones ParseSwitchCommand has branches for, so a new
// command needs its word in both places.
bool IsSwitchCommand(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  return word == "incoming" || word == "far-answer" || word == "far-hangup" || word == "far-end" ||
         word == "out-of-service" || word == "in-service" || word == "fail-request" || word == "answer-late" ||
         word == "line-info" || word == "conference-in" || word == "party-leaves" || word == "party-name" ||
         word == "media-far-end" || word == "remote-in-use" || word == "consult-from" || word == "join" ||
         word == "join-order";
}

// Commands with a free or longer tail (far-end, media-far-end, line-info) are read first and
// return on their own. The others have at most two arguments, a and b. A missing argument leaves
// its string empty, and the branches decide whether that is allowed. The out pointer must not be
// null.
bool ParseSwitchCommand(const std::string& line, SwitchCommand* out, std::string* error) {
  std::istringstream in(line);
  std::string word, a, b, extra;
  in >> word >> a;
  SwitchCommand c;
  if (word == "far-end") {
    std::string rest;
    std::getline(in, rest);
    // When only blanks are left, find_first_not_of gives npos and erase clears the whole text, so
    // ParseFarEndBehaviour gets an empty string.
    rest.erase(0, rest.find_first_not_of(" \t"));
    if (!Number(a, true, error) || !ParseFarEndBehaviour(rest, &c.behaviour, error)) return false;
    c.kind = SwitchCommand::Kind::FarEnd;
    c.number = a;
    *out = c;
    return true;
  }
  if (word == "media-far-end") {
    std::string rest;
    std::getline(in, rest);
    if (!Number(a, false, error) || !ParseMediaFarEnd(rest, &c.media, error)) return false;
    c.kind = SwitchCommand::Kind::MediaFarEnd;
    c.number = a;
    *out = c;
    return true;
  }
  if (word == "line-info") {
    if (!Number(a, false, error)) return false;
    c.kind = SwitchCommand::Kind::LineInfo;
    c.number = a;
    // A word starting with '#' ends the settings, so a remark may follow them. Without any setting
    // the list stays empty and the command is still accepted.
    for (std::string setting; in >> setting && setting[0] != '#';) {
      const size_t eq = setting.find('=');
      // Splits at the first '=': forward-all=5550100 gives the name forward-all and the value
      // 5550100. Without '=' the whole word becomes the name, and the check below refuses it.
      const std::string name = setting.substr(0, eq), value = eq == std::string::npos ? "" : setting.substr(eq + 1);
      uint32_t mode = 0;
      // An empty value is allowed for a forward, where it means not set, but "lamp=" fails in
      // ParseNumber. The parsed mode serves the check only; the setting is kept as text.
      const bool ok = eq != std::string::npos &&
                      (name == "lamp" ? ParseNumber(value, &mode)
                                      : (name == "forward-all" || name == "forward-busy" || name == "forward-no-answer") &&
                                            (value.empty() || IsDialable(value)));
      if (!ok) return Fail(error, "line-info takes lamp=MODE and forward-all, forward-busy, forward-no-answer=DN");
      // Tested before adding, so eight settings are accepted and a ninth is refused. A repeated
      // name counts as well and is kept in the order given.
      if (c.settings.size() == 8) return Fail(error, "too many words");
      c.settings.emplace_back(name, value);
    }
    *out = c;
    return true;
  }
  in >> b;
  // Refuses a third argument for all commands below, so their branches need to check only a and b.
  if (in >> extra) return Fail(error, "too many words");
  if (word == "incoming" || word == "conference-in" || word == "join") {
    if (!Number(a, false, error) || !Number(b, false, error)) return false;
    c.kind = word == "incoming"        ? SwitchCommand::Kind::Incoming
             : word == "conference-in" ? SwitchCommand::Kind::ConferenceIn
                                       : SwitchCommand::Kind::Join;
    c.to = b;
  } else if (word == "join-order") {
    std::string letters = a;
    // Sorting turns any order of the three letters into EIM, so one comparison finds a missing,
    // repeated or foreign letter: MEI passes, IIM stays IIM and fails. The unsorted text in a is
    // what becomes the command's number.
    std::sort(letters.begin(), letters.end());
    if (!b.empty() || letters != "EIM") return Fail(error, "join-order takes the letters I, M and E once each, in order");
    c.kind = SwitchCommand::Kind::JoinOrder;
  } else if (word == "party-name") {
    if (!Number(a, false, error)) return false;
    // A name is one word, since a second one was already refused as too many. Its size is counted
    // in bytes.
    if (b.empty() || b.size() > kMaxPartyName) return Fail(error, "party-name takes a number and a name of 1 to 48 characters");
    c.kind = SwitchCommand::Kind::PartyName;
    c.to = b;
  } else if (word == "remote-in-use") {
    if (!Number(a, false, error)) return false;
    if (b != "on" && b != "off") return Fail(error, "remote-in-use takes a line number and on or off");
    c.kind = SwitchCommand::Kind::RemoteInUse;
    c.on = b == "on";
  } else if (word == "far-answer" || word == "far-hangup" || word == "in-service" || word == "party-leaves" ||
             word == "consult-from") {
    if (!b.empty()) return Fail(error, word + " takes one number");
    if (!Number(a, false, error)) return false;
    // in-service is what remains at the end of this chain, so a word added to the condition above
    // needs its own arm here.
    c.kind = word == "far-answer"     ? SwitchCommand::Kind::FarAnswer
             : word == "far-hangup"   ? SwitchCommand::Kind::FarHangUp
             : word == "party-leaves" ? SwitchCommand::Kind::PartyLeaves
             : word == "consult-from" ? SwitchCommand::Kind::ConsultFrom
                                      : SwitchCommand::Kind::InService;
  } else if (word == "fail-request") {
    // Returns before the shared ending, which would store the PDU's text as the command's number.
    // CODE goes into reason, where 0 means that the refusing stops.
    if (!ParseNumber(a, &c.pdu) || !ParseNumber(b, &c.reason)) return Fail(error, "fail-request needs PDU and CODE");
    c.kind = SwitchCommand::Kind::FailRequest;
    *out = c;
    return true;
  } else if (word == "answer-late") {
    // The delay shares the reason field with the codes of other commands; kind tells which of them
    // it holds.
    if (!ParseNumber(a, &c.pdu) || !ParseNumber(b, &c.reason)) return Fail(error, "answer-late needs PDU and MS");
    c.kind = SwitchCommand::Kind::AnswerLate;
    *out = c;
    return true;
  } else if (word == "out-of-service") {
    if (!Number(a, false, error)) return false;
    // The reason may be left out, and c.reason then keeps its 0.
    if (!b.empty() && !ParseNumber(b, &c.reason)) return Fail(error, "not a reason: \"" + b.substr(0, 64) + "\"");
    c.kind = SwitchCommand::Kind::OutOfService;
  } else {
    // An empty line ends here too, with nothing between the quotes.
    return Fail(error, "unknown command \"" + word.substr(0, 64) + "\"");
  }
  c.number = a;
  *out = c;
  return true;
}

namespace {

// The kind decides how value is read: as a cause for Refuse, as a CTI error for Fail. A delay of 0
// gets its own wording, so Answer gives "answers at once" for 0 and "answers after 1500 ms" for
// 1500.
std::string HowText(const FarEndBehaviour& b) {
  switch (b.kind) {
    case FarEndBehaviour::Kind::Answer:
      return b.delayMs ? "answers after " + std::to_string(b.delayMs) + " ms" : "answers at once";
    case FarEndBehaviour::Kind::Busy:
      return "is busy";
    case FarEndBehaviour::Kind::NoAnswer:
      return b.delayMs ? "does not answer (gives up after " + std::to_string(b.delayMs) + " ms)" : "does not answer";
    case FarEndBehaviour::Kind::Refuse:
      return "refuses with cause " + std::to_string(b.value);
    case FarEndBehaviour::Kind::Fail:
      return "fails with CTI error " + HexText(b.value);
  }
  return "";
}

}  // namespace

std::string SwitchCommandDone(const SwitchCommand& c) {
  using K = SwitchCommand::Kind;
  const std::string pdu = "request " + std::to_string(c.pdu);
  switch (c.kind) {
    case K::Incoming:
      return c.number + " calls line " + c.to;
    case K::FarAnswer:
      return "far end " + c.number + " answered the calls ringing it";
    case K::FarHangUp:
      return "far end " + c.number + " left its calls";
    case K::FarEnd:
      return (c.number == "*" ? std::string("every other far end") : "far end " + c.number) + " now " + HowText(c.behaviour);
    case K::OutOfService:
      return "line " + c.number + " out of service (reason " + std::to_string(c.reason) + ")";
    case K::InService:
      return "line " + c.number + " in service";
    case K::FailRequest:
      // Code 0 takes a refusal back, so it must not be worded as an error; AnswerLate treats a
      // delay of 0 the same way.
      return c.reason ? "every later " + pdu + " refused with CTI error " + HexText(c.reason)
                      : pdu + " answered again";
    case K::AnswerLate:
      return c.reason ? "every later " + pdu + " answered " + std::to_string(c.reason) + " ms late"
                      : pdu + " answered at once again";
    case K::LineInfo: {
      std::string text = "line " + c.number + "'s information request answers";
      for (const auto& [name, value] : c.settings) text += " " + name + "=" + value;
      return c.settings.empty() ? text + " as before" : text;
    }
    case K::ConferenceIn:
      return "far end " + c.number + " brought " + c.to + " into its call";
    case K::PartyLeaves:
      return "far party " + c.number + " left its conference";
    case K::PartyName:
      return "far party " + c.number + " is named " + c.to;
    case K::MediaFarEnd:
      return "far end " + c.number + " is an RTP phone (port " + std::to_string(c.media.port) + ", codec " +
             std::to_string(c.media.compression) + ", " + std::to_string(c.media.packetMs) + " ms)";
    case K::RemoteInUse:
      return "line " + c.number + (c.on ? "'s calls are in use on another phone" : "'s calls are no longer in use elsewhere");
    case K::ConsultFrom:
      return "the next consult call is placed from line " + c.number;
    case K::Join:
      return "line " + c.number + "'s call joined with line " + c.to + "'s";
    case K::JoinOrder:
      return "a join's events leave in the order " + c.number;
  }
  // Reached only by a kind without a case above. Leaving out a default case lets a compiler warn
  // when a new kind has no sentence.
  return "done";
}

}  // namespace parlowsim
