/*
 * Turns the command line into a running simulator, and typed lines into actions on it. ParseOption
 * only gathers settings, Prepare checks them against each other and loads the script, and Start
 * builds the population and the switch from them, attaches the switch to the server and runs the
 * script on a thread of its own. Command then works on the switch, population and server that
 * Start left in the members, the same ones the script thread uses. Stop ends the script before it
 * detaches the switch.
 */
#include "tools/parlow-sim/SimOptions.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <optional>
#include <sstream>

#include "tools/parlow-sim/DeviceEventCommand.h"
#include "tools/parlow-sim/LineEvents.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/switch/SwitchText.h"

namespace parlowsim {

namespace {
// A console answer that says what the command did.
std::string Done(const std::string& what) { return "ok: " + what + "\n"; }

// A count: a whole number, decimal or 0x hexadecimal, never negative.
bool Count(const std::string& option, const char* text, uint32_t* out, std::string* error) {
  // A null text is replaced by an empty one, since a std::string cannot be built from null. The
  // message quotes what was given, so a mistyped value can be recognised.
  if (ParseNumber(text ? text : "", out)) return true;
  if (error) *error = option + " takes a count (0 or more), not \"" + (text ? text : "") + "\"";
  return false;
}

// Device indexes separated by commas ("3,17,200").
bool Indexes(const char* text, std::vector<uint32_t>* out) {
  // The list is cleared first, so an option given twice keeps its last list and not both. A bad
  // item ends the reading with the items before it already stored, and a text without items counts
  // as bad too. A comma at the very end adds nothing: "3,17," gives 3 and 17.
  std::istringstream in(text ? text : "");
  out->clear();
  for (std::string item; std::getline(in, item, ',');) {
    uint32_t v = 0;
    if (!ParseNumber(item, &v)) return false;
    out->push_back(v);
  }
  return !out->empty();
}

}  // namespace

// True means that the option is known, even when its value is bad, so a caller has to look at
// *error to tell a good value from a bad one. The population's options run on to the end and set
// m_population, which makes Start build a population. The script, --keep-disconnected and the far
// ends return early, because the switch can use them without one.
bool SimExtras::ParseOption(const std::string& a, const std::function<const char*()>& next, std::string* error) {
  // The options that take a count, by the setting they fill.
  const std::pair<const char*, uint32_t*> counts[] = {
      {"--devices", &m_config.devices},         {"--lines-per-device", &m_config.linesPerDevice},
      {"--park-numbers", &m_config.parkNumbers}, {"--device-batch", &m_config.deviceBatch},
      {"--line-batch", &m_config.lineBatch}};
  // The entry found carries the address of the setting it fills, so a new count option needs only
  // a new row in the table, plus the test below if 0 makes no sense for it.
  const auto* count = std::find_if(std::begin(counts), std::end(counts), [&a](const auto& c) { return a == c.first; });
  if (count != std::end(counts)) {
    if (!Count(a, next(), count->second, error)) return true;
    // A fetch answer of no records would never end an enumeration.
    if (*count->second == 0 && (a == "--device-batch" || a == "--line-batch")) {
      if (error) *error = a + " takes 1 or more";
      return true;
    }
  } else if (a == "--acquired" || a == "--register-during-fetch" || a == "--cti-ports" || a == "--route-points") {
    // The last choice stands for --register-during-fetch without naming it. A new list option has
    // to be added both to the condition above and here, or its indexes would land in that list.
    std::vector<uint32_t>* list = a == "--acquired"     ? &m_config.acquiredDevices
                                  : a == "--cti-ports"  ? &m_config.ctiPorts
                                  : a == "--route-points" ? &m_config.routePoints
                                                         : &m_config.registerDuringFetch;
    if (!Indexes(next(), list)) {
      if (error) *error = a + " needs device indexes separated by commas";
      return true;
    }
  } else if (a == "--devices-in-service") {
    m_config.devicesInService = true;
  } else if (a == "--more-forever") {
    m_config.moreForever = true;
  } else if (a == "--records-forever") {
    m_config.recordsForever = true;
  } else if (a == "--script") {
    m_scriptPath = next();
    return true;
  } else if (a == "--keep-disconnected") {
    m_model.idleAfterDisconnect = false;
    return true;
  } else if (a == "--far-end") {
    const std::string v = next();
    const size_t eq = v.find('=');
    SwitchCommand c;
    // The option is rewritten as the console command, so both accept the same behaviours:
    // "5550001=refuse 21" becomes "far-end 5550001 refuse 21". Only the first equals sign splits
    // the text. Without one the parser is not run at all, and the reason is set below; otherwise
    // the reason is the parser's own.
    if (eq == std::string::npos || !ParseSwitchCommand("far-end " + v.substr(0, eq) + " " + v.substr(eq + 1), &c, error)) {
      if (error && eq == std::string::npos) *error = "--far-end needs NUMBER=BEHAVIOUR";
      return true;
    }
    // Kept for Start, as there is no switch yet that could take it.
    m_farEnds.emplace_back(c.number, c.behaviour);
    return true;
  } else if (a == "--media-far-end") {
    const std::string v = next();
    const size_t eq = v.find('=');
    SwitchCommand c;
    if (eq == std::string::npos ||
        !ParseSwitchCommand("media-far-end " + v.substr(0, eq) + " " + v.substr(eq + 1), &c, error)) {
      if (error && eq == std::string::npos) *error = "--media-far-end needs NUMBER='ADDRESS PORT [CODEC [MS]]'";
      return true;
    }
    // The whole command is kept and not just a number and a behaviour, because Start passes it to
    // Execute as if it had been typed.
    m_mediaFarEnds.push_back(c);
    return true;
  } else {
    // next() has not been called on this path, so the value of an unknown option is still there
    // for the caller to take.
    return false;
  }
  m_population = true;
  return true;
}

// The text is written by hand and takes nothing from the code it describes. When
// SimPopulation::DeviceName or LineDN changes its pattern, or a command its words, the lines here
// have to change with it.
const char* SimExtras::Usage() {
  return "  --devices N            enumerate N devices (SEP000000000, ...)\n"
         "  --lines-per-device N   lines of each device; device d's line l has the number 100000 + 10d + l\n"
         "  --park-numbers N       call park numbers\n"
         "  --device-batch N       devices per fetch answer (100)\n"
         "  --line-batch N         lines per fetch answer (100; more than 100 is allowed)\n"
         "  --acquired I,J,...     devices the application acquired (device group 3)\n"
         "  --cti-ports I,J,...    devices that are CTI ports (device type 72)\n"
         "  --route-points I,J,... devices that are CTI route points (73); the others are phones\n"
         "  --register-during-fetch I,J,...   devices that register, one after each device fetch\n"
         "  --devices-in-service   report a device in service as soon as the provider opens it\n"
         "                         (else: device-event NAME 112 0 1 0 0 0 0)\n"
         "  --more-forever         every fetch answers \"more\" with no records\n"
         "  --records-forever      every fetch answers \"more\" with a full batch, without end\n"
         "  --far-end NUMBER=HOW   how a number outside the population takes calls (\"*\": any other);\n"
         "                         HOW is answer [MS] (default: at once), busy, no-answer [MS],\n"
         "                         refuse CAUSE or fail CODE, e.g. --far-end '5550001=refuse 21'\n"
         "  --media-far-end NUMBER='ADDRESS PORT [CODEC [MS]]'   the far end NUMBER is an RTP phone\n"
         "                         receiving at ADDRESS:PORT (IPv4); CODEC the payload capability\n"
         "                         (4, G.711 mu-law, by default), MS the packet size (20)\n"
         "  --keep-disconnected    a line whose far party left stays disconnected until it drops\n"
         "                         the call (default: it goes idle at once)\n"
         "  --console              read commands from the standard input (below); each answers\n"
         "                         \"ok: \" and what it did, or \"error: \" and why\n"
         "  --script F             run the commands and events of script F (see SimScript.h)\n"
         "\n"
         "Calls: a line opened by the provider calls another line of the population or a\n"
         "far end. To place an incoming call, type (with --console) or script:\n"
         "  incoming FROM TO       the far end FROM calls the line TO, e.g. incoming 5550100 100000\n"
         "  far-answer NUMBER      the far end NUMBER answers the calls ringing it\n"
         "  far-hangup NUMBER      the far end NUMBER leaves its calls\n"
         "  far-end NUMBER HOW     as --far-end\n"
         "  media-far-end NUMBER ADDRESS PORT [CODEC [MS]]   as --media-far-end\n"
         "  out-of-service NUMBER [REASON] / in-service NUMBER   a line's service state\n"
         "  fail-request PDU CODE  refuse every later line or call request PDU with CTI error CODE\n"
         "                         (0 ends it), e.g. fail-request 74 0x8CCC000F\n"
         "  answer-late PDU MS     answer every later line or call request PDU MS milliseconds late,\n"
         "                         with the events it brought (0 ends it), e.g. answer-late 43 500\n"
         "  line-info NUMBER [lamp=MODE] [forward-all=DN] [forward-busy=DN] [forward-no-answer=DN]\n"
         "                         what the line's information request answers (lamp 1: off)\n"
         "  line-event NAME LINE [FIELD=VALUE ...]   an event about the open line LINE or its\n"
         "                         call (call=LEG picks one), its fields by name, e.g.\n"
         "                         line-event close 100000 reason=4, line-event tone 100000 tone=2;\n"
         "                         NAME and its fields (\"line-event\" alone lists them):\n"
         "                         ring, close, out-of-service, in-service, intercom, intercom-failed,\n"
         "                         do-not-disturb, dnd-option, park-status, pickup-alert (LINE: the\n"
         "                         pickup group), line-associated-info, monitor-terminated, tone,\n"
         "                         security, monitoring-started, monitoring-ended, recording-started,\n"
         "                         recording-ended, attribute, presentation, existing-call (a call\n"
         "                         the line had before it opened: CallHandle=LEG and its fields)\n"
         "  remote-in-use LINE on|off   another phone of LINE has its calls (off: no longer): the\n"
         "                         conference events to LINE say so\n"
         "  consult-from LINE      the next consult call of a conference or transfer set-up is\n"
         "                         placed from LINE (rolled over to that line)\n"
         "  join LINE OTHER        the phone's user joins LINE's connected call with the held\n"
         "                         (else connected) call of OTHER, a line of the same phone\n"         "  join-order ORDER       from now on a join's events leave in ORDER: the letters I (the\n"
         "                         joined calls go IDLE), M (the new party) and E (the set-up\n"
         "                         ended), each once; IME at first\n"
         "  pickup-closed GROUP [PARTITION]   the server ends the pickup group's registration\n"
         "                         (console only; registrations and removals are answered by themselves)\n"
         "  calls                  the legs of every call with their states\n"
         "  drop-link              close every connection, as a lost link does\n"
         "\n"
         "Devices (with a population):\n"
         "  device-event NAME PDU [WORD ...]   event PDU about the opened device NAME, its words\n"
         "                         after the device's handle,\n"
         "                         e.g. device-event SEP000000001 244 0xFFFFFFFF (do-not-disturb on)\n"
         "  device-data NAME HEX   data the opened device passes through, e.g. 48656C6C6F\n"
         "  device-registered NAME [USER] / device-unregistered NAME   registration events\n"
         "  user-changed NAME TYPE the user's rights on the device changed (notification TYPE)\n"
         "  device-deacquired NAME [REASON]   the server took back an acquired device\n"
         "  device NAME            what the provider set on the device (display, lamps, DND)\n"
         "  inventory DEVICES LINES   the devices and lines later enumerations list\n"
         "  snapshot-calls NAME [LEG ...]   the call legs the device's next snapshot reports\n"
         "  phone-event NAME DEVICE [FIELD=VALUE ...]   what happens on the opened device: hook, display,\n"
         "                         button, key, lamp, ring, softkey, out-of-service, in-service,\n"
         "                         state-idle, state-held, state-alerting, state-active, state-whisper;\n"
         "                         e.g. phone-event softkey SEP000000001 softkeyID=3,\n"
         "                         phone-event button SEP000000001 button=5 instance=1\n"
         "All commands above also run from a script (--script). A word beginning with # starts a comment,\n"
         "also after a command (\"#31#\" in double quotes is none).\n";
}

// These checks wait until every option is read, as --devices may come after the lists that depend
// on it: "--acquired 3 --devices 5" is accepted, while "--acquired 5 --devices 5" is refused
// because the last index is 4. Loading the script here as well lets a wrong path or a bad script
// end the program before the server listens.
bool SimExtras::Prepare(std::string* error) {
  // A device index beyond the population names no device.
  const std::pair<const char*, const std::vector<uint32_t>*> lists[] = {
      {"--acquired", &m_config.acquiredDevices},
      {"--cti-ports", &m_config.ctiPorts},
      {"--route-points", &m_config.routePoints},
      {"--register-during-fetch", &m_config.registerDuringFetch}};
  for (const auto& [option, indexes] : lists) {
    for (const uint32_t index : *indexes) {
      if (index >= m_config.devices) {
        // The case of no devices has its own wording, since the highest index is computed as
        // devices - 1, and 0 - 1 would wrap to 4294967295 in the message.
        if (error) {
          *error = std::string(option) + " names device " + std::to_string(index) + ", but the devices are " +
                   (m_config.devices == 0 ? "none (give --devices N)"
                                          : "0 to " + std::to_string(m_config.devices - 1) + " (--devices " +
                                                std::to_string(m_config.devices) + ")");
        }
        return false;
      }
    }
  }
  if (!m_scriptPath.empty()) {
    if (!m_script.LoadFile(m_scriptPath, error)) {
      // rfind with position 0 tests only the beginning of the text, so the option and path are put
      // in front unless the loader's reason already starts with the option.
      if (error && error->rfind("--script", 0) != 0) *error = "--script " + m_scriptPath + ": " + *error;
      return false;
    }
    // Tells Start that m_script is filled, so that it does not load the file a second time.
    m_scriptLoaded = true;
  }
  return true;
}

// Builds from the back to the front: the population first, then the features and pickup groups,
// then the switch that refers to them, and last the script thread that uses them all. The lambdas
// hold raw pointers to objects owned by the members, so those objects must not be replaced or
// destroyed while the switch can still call them. Without a population option the fallback and
// isLineNumber stay empty, and the switch runs with its far ends alone.
bool SimExtras::Start(ParlowSimServer& server, std::string* error, std::function<void(const std::string&)> log) {
  SwitchConfig config;
  config.model = m_model;
  SimSwitch::Fallback fallback;
  if (m_population) {
    m_handler = std::make_unique<SimPopulation>(m_config);
    SimPopulation* handler = m_handler.get();
    config.isLineNumber = [handler](const std::string& n) { return handler->IsLine(n); };
    // The line features answer first: forwarding, park, digits and tones.
    m_features = std::make_unique<LineFeatureSwitch>();
    LineFeatureSwitch* features = m_features.get();
    m_pickupGroups = std::make_unique<PickupGroupSwitch>();
    PickupGroupSwitch* groups = m_pickupGroups.get();
    // The first of the three that returns true ends the search, so a request is not answered
    // twice. The population has to come last: with answerEverything set it gives a plain success
    // to nearly every request below 278, and would take requests meant for the features or the
    // pickup groups.
    fallback = [handler, features, groups](const auto& m, auto* out) {
      return features->Handle(m, out) || groups->Handle(m, out) || handler->Handle(m, out);
    };
  }
  m_server = &server;
  m_switch = std::make_unique<SimSwitch>(config);
  if (log) m_switch->SetLog(std::move(log));
  // The far ends are set before Attach, so they are in place by the time the switch is connected
  // to the server.
  for (const auto& [number, behaviour] : m_farEnds) m_switch->SetFarEnd(number, behaviour);
  for (const SwitchCommand& c : m_mediaFarEnds) m_switch->Execute(c, nullptr);
  m_switch->Attach(server, fallback);
  if (!m_scriptPath.empty()) {
    // Loads the script only if Prepare has not done so. A failure here comes after the switch was
    // attached; Stop, which the destructor calls too, detaches it again.
    if (!m_scriptLoaded && !m_script.LoadFile(m_scriptPath, error)) return false;
    SimSwitch* sw = m_switch.get();
    SimPopulation* population = m_handler.get();
    // The thread uses this object and the server by reference, so both have to live until Stop has
    // joined it. The population pointer is null when no population option was given.
    m_thread = std::thread([this, &server, sw, population] { m_script.Run(server, m_stop, sw, population); });
  }
  return true;
}

// The flag is set before the join, which would otherwise wait for the script to run to its end.
// Detaching comes after the join, because the script may use the switch up to its last command. On
// a second call, as from the destructor after an explicit Stop, the thread is no longer joinable
// and the join is skipped.
void SimExtras::Stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_switch) m_switch->Detach();
}

// Tries the special commands one after another and leaves whatever none of them takes to the
// switch's parser, whose reason then becomes the answer to an unknown word. A new command must
// therefore be tested before that last step. A blank line, or one with only a comment, gets an
// empty answer, neither "ok" nor "error".
std::string SimExtras::Command(const std::string& typed) {
  if (!m_switch) return "not started";
  const std::string line = WithoutComment(typed);
  if (line.find_first_not_of(" \t\r") == std::string::npos) return "";
  // Tests only how the line begins, so anything behind the word is ignored. The same holds for
  // drop-link below.
  if (line.rfind("calls", 0) == 0) {
    std::string text;
    for (const LegSnapshot& leg : m_switch->Legs()) {
      text += (leg.farEnd ? "far end " : "line ") + leg.number + ": call " + std::to_string(leg.globalId) + " leg " +
              std::to_string(leg.legId) + " " + CtiStateName(leg.state) + " (" + leg.calling + " -> " + leg.called +
              ")\n";
    }
    return text.empty() ? "no calls\n" : text;
  }
  // The space in "device " keeps hyphenated commands such as device-event out of the second test;
  // those are recognised by the first one.
  if (IsDeviceEventCommand(line) || line.rfind("device ", 0) == 0) {
    return DeviceCommand(line);
  }
  if (IsLineEventCommand(line)) {
    LineEventCommand c;
    LineEventAddress found;
    std::string error;
    // Sending is tried only after the parsing succeeded, so error holds the reason of the step
    // that failed. The found address goes from the sending into the wording of the answer. The
    // population pointer may be null here.
    if (!ParseLineEventCommand(line, &c, &error) ||
        !SendLineEvent(*m_server, m_switch.get(), m_handler.get(), c, &error, &found)) {
      return "error: " + error + "\n";
    }
    return Done(LineEventDone(c, found));
  }
  // Pickup groups are created together with the population. Without one this test fails and the
  // line goes on to the switch's parser.
  if (line.rfind("pickup-closed", 0) == 0 && m_pickupGroups) {
    std::istringstream in(line);
    std::string cmd, group, partition;
    in >> cmd >> group >> partition;
    // Only the group is required; a partition left out stays an empty string.
    if (group.empty()) return "error: pickup-closed GROUP [PARTITION]\n";
    m_server->SendToAll(m_pickupGroups->RegistrationClosedEvent(group, partition, 1));
    return Done("pickup group " + group + "'s registration closed");
  }
  if (line.rfind("drop-link", 0) == 0) {
    m_server->DropAll();
    return Done("every connection closed, as a lost link does");
  }
  SwitchCommand c;
  std::string error;
  if (!ParseSwitchCommand(line, &c, &error) || !m_switch->Execute(c, &error)) return "error: " + error + "\n";
  return Done(SwitchCommandDone(c));
}

// Serves two kinds of command: those that change or tell something about a device, and the plain
// query of its state. Both need the population, since the device states are kept there.
std::string SimExtras::DeviceCommand(const std::string& line) {
  if (!m_handler) return "error: no population (--devices)\n";
  std::string error;
  if (IsDeviceEventCommand(line)) {
    DeviceEventCommand c;
    if (!ParseDeviceEventCommand(line, &c, &error)) return "error: " + error + "\n";
    // Apply takes the commands that only change a setting, such as the inventory or the snapshot's
    // calls, and nothing is sent for them. The others have to become a message, which goes to
    // every connection. MakeEvent gives none when the name does not lead to a device it can report
    // on.
    if (m_handler->Apply(c)) return Done(DeviceCommandDone(c));
    const auto message = m_handler->MakeEvent(c);
    if (!message) return "error: no device " + c.device + " to tell of\n";
    m_server->SendToAll(*message);
    return Done(DeviceCommandDone(c));
  }
  std::istringstream in(line);
  std::string cmd, a;
  in >> cmd >> a;
  // This is a copy made under the population's lock, so the text below can be put together without
  // holding it.
  const std::optional<SimDeviceState> d = m_handler->Device(a);
  // Closing a device only marks its state as closed, so a closed device is still printed; nothing
  // is found only for a name that was never opened.
  if (!d) return "error: " + a + " was never opened\n";
  std::string text = d->name + (d->open ? " open" : " closed") + ", display \"" + d->display + "\", DND " +
                     (d->doNotDisturb ? "on" : "off") + ", pass-through " + std::to_string(d->passThroughCount) + "\n";
  for (const auto& [lamp, mode] : d->lamps) {
    text += "  lamp " + std::to_string(lamp.first) + " instance " + std::to_string(lamp.second) + " mode " +
            std::to_string(mode) + "\n";
  }
  return text;
}

}  // namespace parlowsim
