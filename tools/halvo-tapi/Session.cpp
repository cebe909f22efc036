/*
 * Carries out typed commands against a Host and prints what comes of them as JSON objects. RunLine
 * parses a line, Run finds the name in a table and calls its handler, and the object returned is
 * printed unless it is null, which means that nothing is left to print. Journal entries take a
 * second path through the listener set in the constructor, possibly on another thread, so the sets
 * of devices out of service are kept under serviceLock_. They let failed requests be explained by
 * a lost link. For the wait commands, waitFrom_ remembers where the next search starts.
 */
#include "tools/halvo-tapi/Session.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/base/Paths.h"
#include "platform/base/WinError.h"
#include "platform/memory/SecureWipe.h"
#include "platform/tapi/CallStructs.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/LineStructs.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/Names.h"
#include "platform/tapi/PhoneErr.h"
#include "platform/tapi/PhoneModes.h"
#include "platform/tapi/PhoneStructs.h"
#include "platform/tapi/VarStruct.h"
#include "platform/tapi/host/ExportTable.h"
#include "provider/devices/phone/PhoneLampModes.h"
#include "provider/foundation/CQuenfelTSPUIMsgGetInfo.h"
#include "provider/foundation/CQuenfelTSPUIMsgSetInfo.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/InitErrorCodes.h"
#include "provider/foundation/RegistryPaths.h"
#include "tools/halvo-tapi/DevSpecificEventNames.h"
#include "tools/halvo-tapi/ProgressTicker.h"
#include "tools/halvo-tapi/ResultJson.h"
#include "tools/halvo-tapi/SettingsChecks.h"
#include "tools/halvo-tapi/StructDump.h"

namespace halvo::tapitool {

namespace {

using json = nlohmann::ordered_json;
using namespace halvo::tapi;
using std::chrono::milliseconds;

// CommandHelp states this default as 5000 ms in its text, so the two have to change together.
constexpr uint32_t kDefaultWaitMs = 5000;
// One hour, the most that ParseMs accepts for a wait or a sleep.
constexpr uint32_t kLongestWaitMs = 3600 * 1000;

// Handles and message parameters are pointer-sized, so this prints as many digits as needed, up to
// sixteen, where Version pads to eight.
std::string Hex(uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string Version(DWORD version) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(version));
  return text;
}

std::string Flags(DWORD value) { return Version(value); }

// A decimal number up to max.
bool ParseNumber(const std::string& text, uint32_t max, uint32_t* value) {
  // Ten digits at most keep std::stoull within 64 bits, so it cannot throw; the comparison with
  // max then does the real limiting. Commands on a device pass 0xFFFFFFFE as max, which keeps
  // 0xFFFFFFFF from being taken as a device id.
  if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), ::isdigit)) return false;
  const unsigned long long v = std::stoull(text);
  if (v > max) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// "connected", "CONNECTED" and "LINECALLSTATE_CONNECTED" name the same state.
bool CallStateOf(std::string word, DWORD* state) {
  // The cast to unsigned char matters because toupper is undefined for the negative values a plain
  // char can have.
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (word.rfind("LINECALLSTATE_", 0) != 0) word = "LINECALLSTATE_" + word;
  // Call states are single bits, so each bit up to LINECALLSTATE_UNKNOWN is asked for its name and
  // compared: "idle" has become LINECALLSTATE_IDLE by now. Bits without a name are passed over.
  for (DWORD bit = 1; bit <= LINECALLSTATE_UNKNOWN; bit <<= 1) {
    // The comma expression stores the state and then returns true.
    if (const char* name = CallStateName(bit); name && word == name) return *state = bit, true;
  }
  return false;
}

// A state without a name, or a combination of several bits, is shown as its hex value if the
// lookup knows no name for it.
std::string StateName(DWORD state) {
  const char* name = CallStateName(state);
  return name ? name : Flags(state);
}


json Result(const char* command, LONG result) { return ResultJson(command, result); }

json AsyncResult(const char* command, const AsyncCall& call) { return AsyncResultJson(command, call); }

bool ParseMs(const std::string& text, uint32_t* ms) {
  // Same test as ParseNumber, with the hour as the limit: 3600000 passes and 3600001 does not.
  // Zero is accepted.
  if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), ::isdigit)) return false;
  const unsigned long long v = std::stoull(text);
  if (v > kLongestWaitMs) return false;
  *ms = static_cast<uint32_t>(v);
  return true;
}

// "LINE_CREATE", "line_create" and "line-create" name the same message.
std::string MessageName(std::string word) {
  for (char& c : word) c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word;
}

// What `wait EVENT` looks for; false for a word that names nothing.
bool EventOf(const std::string& word, EventMatch* match) {
  // The four fixed words are matched exactly as written, in lower case. Other words are put into
  // message form and looked up among the line messages first, then the phone messages, so
  // phone-state finds PHONE_STATE.
  if (word == "completion") return *match = EventMatch::Completion(), true;
  if (word == "line-created") return *match = EventMatch::LineCreated(), true;
  if (word == "phone-created") return *match = EventMatch::PhoneCreated(), true;
  if (word == "breach") return *match = EventMatch::AnyBreach(), true;
  DWORD message = 0;
  const std::string name = MessageName(word);
  if (LineMessageFromName(name, &message)) return *match = EventMatch::LineMessage(message), true;
  if (PhoneMessageFromName(name, &message)) return *match = EventMatch::PhoneMessage(message), true;
  return false;
}

// Whether this user may write the instance's settings (the provider keeps its
// state there as it starts).
bool RegistryWritable(const std::string& instance) {
  InitRegistryPaths();
  CRegistry reg(HalvoTSP_HKEY);
  // Access denied alone counts as not writable. Other errors give true here, and Diagnosis then
  // meets them in ReadInitErrorCode, which reports a failed open with its number.
  return reg.OpenSubkey((std::string(TspInstanceKeyBase) + instance).c_str()) != static_cast<int>(ERROR_ACCESS_DENIED);
}

// The initialisation error value the provider instance wrote at its last start.
bool ReadInitErrorCode(const std::string& instance, DWORD* code, std::string* error) {
  InitRegistryPaths();
  const std::string key = std::string(TspInstanceKeyBase) + instance;
  CRegistry reg(HalvoTSP_HKEY);
  // Opened read-only because nothing is written here; a failed open is told to the caller through
  // error.
  int r = reg.OpenSubkeyReadOnly(key.c_str());
  if (r != 0) {
    *error = "cannot open the instance key (error " + std::to_string(r) + ")";
    return false;
  }
  r = reg.GetDWORD(code, "TSPInitializationErrorCode");
  if (r == ERROR_FILE_NOT_FOUND) *code = 0;  // never written: no failure recorded
  return true;
}

}  // namespace

// The kind decides which fields an entry shows, and the fields common to all kinds are added after
// the switch. Null means that the entry is not to be printed.
json EntryJson(const JournalEntry& e, bool verbose) {
  json out;
  switch (e.kind) {
    case EntryKind::Completion:
      out = {{"type", "completion"}, {"requestId", e.requestId}, {"result", e.result},
             {"resultText", ResultText(e.result)}};
      AddResultFailure(&out, "request " + std::to_string(e.requestId), e.result);
      break;
    case EntryKind::LineEvent:
    case EntryKind::PhoneEvent: {
      const bool line = e.kind == EntryKind::LineEvent;
      const char* name = line ? LineMessageName(e.message) : PhoneMessageName(e.message);
      out = {{"type", line ? "line-event" : "phone-event"},
             {"message", name ? json(name) : json(e.message)},
             {line ? "htLine" : "htPhone", Hex(e.handle)},
             {"param1", Hex(e.param1)},
             {"param2", Hex(e.param2)},
             {"param3", Hex(e.param3)}};
      if (line) {
        out["htCall"] = Hex(e.call);
        if (e.message == LINE_CALLSTATE) {
          // The parameters change their meaning with the message: for LINE_CALLSTATE they are the
          // state, the mode of that state and the media mode.
          const DWORD state = static_cast<DWORD>(e.param1), mode = static_cast<DWORD>(e.param2);
          out["state"] = StateName(state);
          out["stateMode"] = Flags(mode);
          if (std::string text = CallStateModeText(state, mode); !text.empty()) out["stateModeText"] = text;
          out["mediaMode"] = Flags(static_cast<DWORD>(e.param3));
        } else if (e.message == LINE_LINEDEVSTATE) {
          out["states"] = LineDevStateText(static_cast<DWORD>(e.param1));
        } else if (e.message == LINE_DEVSPECIFIC || e.message == LINE_CALLDEVSPECIFIC) {
          const DWORD type = static_cast<DWORD>(e.param1);
          if (const char* kind = LineDevSpecificKind(type)) out["kind"] = kind;
          // The helper tells which parameter carries the disconnect mode: 2 means param2, another
          // value that is not 0 means param3, and 0 means that the record has none.
          if (const int which = DisconnectModeParameter(type)) {
            const DWORD mode = static_cast<DWORD>(which == 2 ? e.param2 : e.param3);
            if (std::string text = CallStateModeText(LINECALLSTATE_DISCONNECTED, mode); !text.empty()) {
              out["disconnectMode"] = text;
            }
          }
        } else if (e.message == LINE_DEVSPECIFICFEATURE || e.message == LINE_CALLDEVSPECIFICFEATURE) {
          if (const char* feature = LineDevSpecificFeature(static_cast<DWORD>(e.param1))) out["feature"] = feature;
        }
      } else {
        if (e.message == PHONE_STATE) out["states"] = PhoneStateText(static_cast<DWORD>(e.param1));
        if (e.message == PHONE_DEVSPECIFIC) {
          if (const char* kind = PhoneDevSpecificKind(static_cast<DWORD>(e.param1))) out["kind"] = kind;
        }
        if (e.phoneDevice != kNoDevice) out["phone"] = e.phoneDevice;
      }
      break;
    }
    case EntryKind::Device:
      // An entry counts as a phone when its message is PHONE_CREATE and as a line otherwise.
      out = {{"type", "device"},
             {"kind", e.message == PHONE_CREATE ? "phone" : "line"},
             {"deviceId", e.deviceId},
             {"tempId", Hex(e.param2)},
             {"result", e.result},
             {"resultText", ResultText(e.result)}};
      break;
    case EntryKind::Breach:
      out = {{"type", "breach"}, {"breach", BreachKindName(e.breach)}, {"text", e.text}};
      break;
    case EntryKind::Call:
      // The return has to come before the common fields below, because setting a key on a null
      // value would turn it into an object and print it. Notes leave in the same way.
      if (!verbose) return nullptr;
      out = {{"type", "call"}, {"export", e.exportName}, {"result", e.result}, {"resultText", ResultText(e.result)}};
      if (e.requestId != 0) out["requestId"] = e.requestId;
      break;
    case EntryKind::Note:
      if (!verbose) return nullptr;
      out = {{"type", "note"}, {"text", e.text}};
      break;
  }
  // kNoDevice and 0 mark an entry without a line or a call, and those fields are then left out.
  if (e.lineDevice != kNoDevice) out["line"] = e.lineDevice;
  if (e.callId != 0) out["call"] = e.callId;
  out["seq"] = e.seq;
  out["thread"] = e.thread;
  out["threadName"] = e.threadName;
  // Call entries already name their export in the export field, so they do not repeat it here.
  if (!e.exportName.empty() && e.kind != EntryKind::Call) out["insideExport"] = e.exportName;
  return out;
}

Session::Session(Host& host, Output output, bool verbose) : host_(host), output_(std::move(output)), verbose_(verbose) {
  // The listener captures this, so the session must stay at its address and take the listener back
  // before it ends, which the destructor does.
  host_.GetJournal().SetListener([this](const JournalEntry& e) {
    json j = EntryJson(e, verbose_);
    // A completion is annotated before it is printed. Other entries are not answers to a request
    // and are printed as they are.
    if (e.kind == EntryKind::Completion) NoteLinkDown(&j);
    if (!j.is_null()) output_(j);
    // Comes after the output, so that a link object follows the event that caused it. It sees
    // entries that were not printed too.
    NoteLineService(e);
  });
}

// One line out of service or one suspended phone is enough. The lock is taken because the
// journal's listener may change both sets while a command runs.
bool Session::LinkDown() {
  std::lock_guard lock(serviceLock_);
  return !outOfService_.empty() || !suspended_.empty();
}

// Devices still being opened or closed do not count, since the question is whether the provider
// has an open device through which it could tell of its link.
bool Session::AnyDeviceOpen() const {
  for (const HostLine& line : host_.LinesOpened()) {
    if (line.phase == LinePhase::Open) return true;
  }
  for (const HostPhone& phone : host_.PhonesOpened()) {
    if (phone.phase == LinePhase::Open) return true;
  }
  return false;
}

// Adds a why field to a failed result when the link explains it. The tests go from certain to
// uncertain: the request's own bad handle, then a link known to be lost, then a guess from the
// recorded initialisation error. Objects that are null or tell of no failure stay as they are.
void Session::NoteLinkDown(json* result) {
  if (result->is_null() || !IsFailure(*result)) return;
  const std::string type = result->value("type", "");
  const auto code = result->find("result");
  // Errors and diagnoses pass IsFailure as well but carry no result code, and neither does a wait
  // that timed out, so there is nothing to explain for them.
  if ((type != "result" && type != "completion") || code == result->end() || !code->is_number_integer()) return;
  const LONG value = code->get<LONG>();
  // A handle or id that names nothing is the request's own fault, link or not.
  if (value == LINEERR_BADDEVICEID || value == LINEERR_INVALLINEHANDLE || value == LINEERR_INVALCALLHANDLE ||
      value == PHONEERR_BADDEVICEID || value == PHONEERR_INVALPHONEHANDLE) {
    return;
  }
  if (LinkDown()) {
    (*result)["why"] = "the provider's link to the server is down (see the link object): requests fail until it "
                       "is back";
    return;
  }
  // The provider tells of its link only through the lines and phones open: with
  // none open, a refusal as out of service is all there is to go by, and the
  // initialisation error value, which each failed reconnection sets. (Only a
  // command's own result: completions come on the journal's thread.)
  if (type != "result" || (value != LINEERR_RESOURCEUNAVAIL && value != PHONEERR_RESOURCEUNAVAIL) ||
      AnyDeviceOpen()) {
    return;
  }
  DWORD init = 0;
  std::string error;
  // If the value cannot be read or is 0, there is no recorded failure to quote, and the more
  // cautious text at the end is used.
  if (ReadInitErrorCode(instance_, &init, &error) && init != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(init));
    const InitErrorMeaning meaning = DescribeInitErrorCode(init);
    (*result)["why"] = std::string("the provider's link to the server is down: its last attempt to connect failed (") +
                       meaning.name + ", initErrorCode " + hex + "); check " + meaning.check;
    return;
  }
  (*result)["why"] = "the provider refused it as out of service: its link to the server may be down (with no line "
                     "or phone open, no link object can tell; the provider reconnects by itself every "
                     "ConnectRetryInterval), or the server refused the device";
}

// Sees each journal entry but acts on state messages of a known line or phone alone. It turns many
// single changes into one notice when the first device goes and one when the last is back.
void Session::NoteLineService(const JournalEntry& e) {
  const bool line = e.kind == EntryKind::LineEvent && e.message == LINE_LINEDEVSTATE && e.lineDevice != kNoDevice;
  const bool phone = e.kind == EntryKind::PhoneEvent && e.message == PHONE_STATE && e.phoneDevice != kNoDevice;
  if (!line && !phone) return;
  const DWORD states = static_cast<DWORD>(e.param1);
  // Decided under the lock but printed after it is released, so that output_ does not run while
  // serviceLock_ is held.
  std::string notice;
  {
    std::lock_guard lock(serviceLock_);
    // Both sets are counted together. With three lines going down the total runs 0, 1, 2, 3 and
    // just the first step says lost; on the way back just the step from 1 to 0 says back.
    const size_t before = outOfService_.size() + suspended_.size();
    // Sets ignore a repeated report of the same device, so the count stays right. Should one
    // message carry both bits, the erase comes second and the device counts as in service.
    if (line && (states & LINEDEVSTATE_OUTOFSERVICE)) outOfService_.insert(e.lineDevice);
    if (line && (states & LINEDEVSTATE_INSERVICE)) outOfService_.erase(e.lineDevice);
    if (phone && (states & PHONESTATE_SUSPEND)) suspended_.insert(e.phoneDevice);
    if (phone && (states & PHONESTATE_RESUME)) suspended_.erase(e.phoneDevice);
    const size_t after = outOfService_.size() + suspended_.size();
    // The open lines go out of service and the open phones are suspended
    // together when the provider loses its link to the server, and come back
    // together once it has reconnected.
    if (before == 0 && after != 0) {
      notice = "lost";
    } else if (before != 0 && after == 0) {
      notice = "back";
    }
  }
  if (notice == "lost") {
    const std::string what = line ? "line " + std::to_string(e.lineDevice) + " went out of service"
                                  : "phone " + std::to_string(e.phoneDevice) + " was suspended";
    output_(json{{"type", "link"},
                 {"link", "lost"},
                 {"text", what + ": the provider lost its link to the server (it reconnects by itself every "
                                 "ConnectRetryInterval), or the server took the device out of service; calls and "
                                 "requests fail until it is back"}});
  } else if (notice == "back") {
    output_(json{{"type", "link"},
                 {"link", "back"},
                 {"text", "the open lines and phones are in service again: the provider reconnected to the server"}});
  }
}

// The listener holds a pointer to this session, and an entry arriving later would call into a
// destroyed object.
Session::~Session() { host_.GetJournal().SetListener(nullptr); }

// One long string whose line breaks matter, as the help command splits it there into an array. A
// command added to the table in Run needs its lines here too.
std::string Session::CommandHelp() {
  return "Commands, one a line (from standard input or --script):\n"
         "  init                     start the provider: version negotiation, device enumeration, init;\n"
         "                           while it runs, a progress object every --progress-ms (lines and\n"
         "                           phones the host holds so far); wait-lines likewise\n"
         "  devices                  line and phone counts and ids, and each device (by the name its\n"
         "                           lines and phone carry) with its lines and phone\n"
         "  config-get               the provider's settings (secrets shown as <hidden>)\n"
         "  config-set NAME=VALUE... change settings; secrets only as PasswordFile=PATH, AuthStringFile=PATH\n"
         "  wait EVENT [MS]          wait for the next completion, line-created, phone-created, breach,\n"
         "                           or line or phone message (LINE_CREATE, PHONE_STATE, ...); 5000 ms\n"
         "  open LINE                open the line of device LINE (TSPI_lineOpen)\n"
         "  close LINE               close its calls, then the line\n"
         "  call LINE NUMBER         place a call from LINE to NUMBER; the result names the new CALL\n"
         "  answer CALL, accept CALL, hold CALL, unhold CALL, drop CALL\n"
         "                           the call requests; their completions follow as they come\n"
         "  dial CALL DIGITS         dial on a call\n"
         "  deallocate CALL          close the call (TSPI_lineCloseCall)\n"
         "  callstatus CALL          the call's LINECALLSTATUS fields and its bytes in hex\n"
         "  callinfo CALL            its LINECALLINFO: fields, texts and bytes in hex\n"
         "  conference CALL [NUMBER] set up a conference of the call; the result names the conference\n"
         "                           call and the consultation call (which dials NUMBER when given)\n"
         "  prepare-add CONFERENCE [NUMBER]  a consultation call to add to the conference\n"
         "  add-to-conference CONFERENCE CONSULT, remove-from-conference CALL\n"
         "  setup-transfer CALL      a consultation call for a transfer; complete-transfer CALL CONSULT\n"
         "  join CALL OTHER          join two calls into a conference (complete-transfer in conference mode)\n"
         "  linecaps LINE            the device's LINEDEVCAPS (no open needed): fields, texts, bytes\n"
         "  addresscaps LINE [ADDRESS]   its LINEADDRESSCAPS (address 0 unless given)\n"
         "  linestatus LINE          the open line's LINEDEVSTATUS\n"
         "  addressstatus LINE [ADDRESS] its LINEADDRESSSTATUS\n"
         "  negotiate-ext LINE LOW HIGH  negotiate the extension version (0x00080000 or decimal);\n"
         "                           later linecaps and addresscaps use the version agreed\n"
         "  calls                    the calls the host knows, with their lines and last states\n"
         "  wait-state CALL STATE [MS]  wait for the call's next LINE_CALLSTATE of STATE (offering,\n"
         "                           connected, idle, ...); 5000 ms\n"
         "  wait-lines N [MS]        wait until the provider has N line devices (enumerated or announced)\n"
         "  refuse-newcalls N        answer the next N LINE_NEWCALL with no handle (the provider retries)\n"
         "  phones                   the phones the host holds open\n"
         "  phone-open PHONE         open the phone of device PHONE (TSPI_phoneOpen) and ask for every\n"
         "                           PHONE_STATE it can report (display, lamps, coming into service, ...)\n"
         "  phone-close PHONE        close it\n"
         "  display PHONE [TEXT]     the phone's display, or write ASCII TEXT at its top left\n"
         "  lamp PHONE BUTTON [MODE] a lamp's mode, or set it (off, steady, wink, flash, flutter,\n"
         "                           brokenflutter, dummy, or a number); BUTTON is FEATURE:INSTANCE\n"
         "                           (15:1: message waiting) or the button-lamp id (0x0001001A)\n"
         "  ring PHONE               the ring mode and volume (setting them is not offered)\n"
         "  phonecaps PHONE          its PHONECAPS: fields and bytes in hex\n"
         "  phonestatus PHONE        its PHONESTATUS: fields and bytes in hex\n"
         + FeatureHelp() +
         "  sleep MS                 pause\n"
         "  shutdown                 shut the provider down\n"
         "  help                     this list\n"
         "  quit                     shut down, unload, report the breaches seen, and end\n"
         "Calls are numbered by the host: CALL is the number in a result's or event's \"call\" field.\n"
         "Every result, completion, event and breach is printed as one JSON object a line.\n"
         "A word beginning with # starts a comment (call 0 100010   # a note); quote it to pass it (\"#31#\").\n";
}

// The return value says whether to go on, and quit alone makes it false. A line that cannot be
// parsed is reported and still gives true, so one typing mistake does not end a script.
bool Session::RunLine(const std::string& line) {
  Command command;
  std::string error;
  if (!ParseCommand(line, &command, &error)) {
    Error("", error, "the line as typed: a word with blanks goes in double quotes, every quote closed");
    return true;
  }
  // Nothing was named on the line, as with a blank one, so there is nothing to run.
  if (command.name.empty()) return true;
  return Run(command);
}

// Looks the command up, runs it and prints its object. quit and help are handled before the table,
// so arguments given to them are ignored.
bool Session::Run(const Command& c) {
  if (c.name == "quit") {
    output_(Quit());
    return false;
  }
  if (c.name == "help") {
    json lines = json::array();
    const std::string text = CommandHelp();
    // Splits the text at its newlines. If the last line had none, end is set to the text's size,
    // and the step to end + 1 then ends the loop.
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
    }
    output_(json{{"type", "help"}, {"lines", lines}});
    return true;
  }
  // Each command: its name, whether it takes no arguments, and what carries it out.
  struct Entry {
    const char* name;
    bool noArguments;
    json (*run)(Session&, const Command&);
  };
  // The lambdas capture nothing, so they convert to plain function pointers and the table can be
  // constexpr; the session comes in as a parameter. Several names may share a handler, which tells
  // them apart by c.name again.
  static constexpr Entry kCommands[] = {
      {"init", true, [](Session& s, const Command&) { return s.Init(); }},
      {"devices", true, [](Session& s, const Command&) { return s.Devices(); }},
      {"config-get", true, [](Session& s, const Command&) { return s.ConfigGet(); }},
      {"config-set", false, [](Session& s, const Command& c) { return s.ConfigSet(c); }},
      {"wait", false, [](Session& s, const Command& c) { return s.Wait(c); }},
      {"sleep", false, [](Session& s, const Command& c) { return s.Sleep(c); }},
      {"shutdown", true, [](Session& s, const Command&) { return s.Shutdown(); }},
      {"open", false, [](Session& s, const Command& c) { return s.LineCommand(c); }},
      {"close", false, [](Session& s, const Command& c) { return s.LineCommand(c); }},
      {"call", false, [](Session& s, const Command& c) { return s.LineCommand(c); }},
      {"answer", false, [](Session& s, const Command& c) { return s.CallCommand(c); }},
      {"accept", false, [](Session& s, const Command& c) { return s.CallCommand(c); }},
      {"dial", false, [](Session& s, const Command& c) { return s.CallCommand(c); }},
      {"hold", false, [](Session& s, const Command& c) { return s.CallCommand(c); }},
      {"unhold", false, [](Session& s, const Command& c) { return s.CallCommand(c); }},
      {"drop", false, [](Session& s, const Command& c) { return s.CallCommand(c); }},
      {"deallocate", false, [](Session& s, const Command& c) { return s.CallCommand(c); }},
      {"callstatus", false, [](Session& s, const Command& c) { return s.CallCommand(c); }},
      {"calls", true, [](Session& s, const Command&) { return s.Calls(); }},
      {"wait-state", false, [](Session& s, const Command& c) { return s.WaitState(c); }},
      {"wait-lines", false, [](Session& s, const Command& c) { return s.WaitLines(c); }},
      {"refuse-newcalls", false, [](Session& s, const Command& c) { return s.RefuseNewCalls(c); }},
      {"phones", true, [](Session& s, const Command&) { return s.PhonesOpen(); }},
      {"phone-open", false, [](Session& s, const Command& c) { return s.PhoneCommand(c); }},
      {"phone-close", false, [](Session& s, const Command& c) { return s.PhoneCommand(c); }},
      {"display", false, [](Session& s, const Command& c) { return s.PhoneCommand(c); }},
      {"lamp", false, [](Session& s, const Command& c) { return s.PhoneCommand(c); }},
      {"ring", false, [](Session& s, const Command& c) { return s.PhoneCommand(c); }},
      {"phonecaps", false, [](Session& s, const Command& c) { return s.PhoneCommand(c); }},
      {"phonestatus", false, [](Session& s, const Command& c) { return s.PhoneCommand(c); }},
      {"linecaps", false, [](Session& s, const Command& c) { return s.LineStruct(c); }},
      {"addresscaps", false, [](Session& s, const Command& c) { return s.LineStruct(c); }},
      {"linestatus", false, [](Session& s, const Command& c) { return s.LineStruct(c); }},
      {"addressstatus", false, [](Session& s, const Command& c) { return s.LineStruct(c); }},
      {"callinfo", false, [](Session& s, const Command& c) { return s.LineStruct(c); }},
      {"negotiate-ext", false, [](Session& s, const Command& c) { return s.NegotiateExt(c); }},
      {"forward", false, [](Session& s, const Command& c) { return s.FeatureCommand(c); }},
      {"park", false, [](Session& s, const Command& c) { return s.FeatureCommand(c); }},
      {"unpark", false, [](Session& s, const Command& c) { return s.FeatureCommand(c); }},
      {"redirect", false, [](Session& s, const Command& c) { return s.FeatureCommand(c); }},
      {"blind-transfer", false, [](Session& s, const Command& c) { return s.FeatureCommand(c); }},
      {"generate-digits", false, [](Session& s, const Command& c) { return s.FeatureCommand(c); }},
      {"generate-tone", false, [](Session& s, const Command& c) { return s.FeatureCommand(c); }},
      {"monitor-digits", false, [](Session& s, const Command& c) { return s.FeatureCommand(c); }},
      {"getid", false, [](Session& s, const Command& c) { return s.FeatureCommand(c); }},
      {"devspecific", false, [](Session& s, const Command& c) { return s.FeatureCommand(c); }},
      {"conference", false, [](Session& s, const Command& c) { return s.ConferenceCommand(c); }},
      {"prepare-add", false, [](Session& s, const Command& c) { return s.ConferenceCommand(c); }},
      {"add-to-conference", false, [](Session& s, const Command& c) { return s.ConferenceCommand(c); }},
      {"remove-from-conference", false, [](Session& s, const Command& c) { return s.ConferenceCommand(c); }},
      {"setup-transfer", false, [](Session& s, const Command& c) { return s.ConferenceCommand(c); }},
      {"complete-transfer", false, [](Session& s, const Command& c) { return s.ConferenceCommand(c); }},
      {"join", false, [](Session& s, const Command& c) { return s.ConferenceCommand(c); }},
  };
  for (const Entry& entry : kCommands) {
    if (c.name != entry.name) continue;
    // Checked here because the handlers without arguments are not given the command and could not
    // report extra words themselves.
    if (entry.noArguments && !c.args.empty()) {
      UsageError(c.name, c.name + " takes no arguments");
      return true;
    }
    // A handler returns null when it has printed its own error or result already. The link's note
    // is added before the output so that it is part of the same object.
    json result = entry.run(*this, c);
    NoteLinkDown(&result);
    if (!result.is_null()) output_(result);
    return true;
  }
  Error(c.name, "unknown command", "the command's name: help lists the commands");
  return true;
}

void Session::Error(const std::string& command, const std::string& text, const std::string& check) {
  output_(json{{"type", "error"}, {"command", command}, {"error", text}, {"check", check}});
}

void Session::UsageError(const std::string& command, const std::string& text) {
  Error(command, text, "the command's form: help lists each command with what it takes");
}

// Runs on the ticker's thread while the command's own thread is blocked in init or wait-lines, so
// output_ has to cope with calls from more than one thread.
void Session::Progress(const char* command, milliseconds elapsed) {
  size_t lines = 0, phones = 0;
  // Removed devices stay in the host's list with a mark, so they are left out of the count.
  for (const HostDevice& d : host_.Lines()) lines += d.removed ? 0 : 1;
  for (const HostDevice& d : host_.Phones()) phones += d.removed ? 0 : 1;
  output_(json{{"type", "progress"},
               {"command", command},
               {"elapsedMs", elapsed.count()},
               {"lines", lines},
               {"phones", phones},
               {"journalEntries", host_.GetJournal().NextSeq()}});
}

json Session::Init() {
  EventLogReports();  // only what this start reports counts
  InitResult r;
  {
    // A provider's start-up may take long: tell what the host sees meanwhile.
    ProgressTicker ticker(progressInterval_, [this](milliseconds elapsed) { Progress("init", elapsed); });
    r = host_.Init();
  }
  json out = Result("init", r.result);
  out["version"] = Version(r.version);
  out["lines"] = r.numLines;
  out["phones"] = r.numPhones;
  out["tspiOptions"] = r.tspiOptions;
  if (!r.failedExport.empty()) out["failedExport"] = r.failedExport;
  // Printed here instead of being returned, because a diagnosis may follow and has to come second;
  // Run then gets either the diagnosis or null.
  output_(out);
  // A start that brought no devices says why, as far as the service can know.
  if (r.result != 0 || r.numLines == 0) return Diagnosis(r);
  return nullptr;
}

// Looks for the most basic cause first and stops at the first one found: a start that failed,
// settings that cannot be written, settings that cannot be read, and last the error value the
// provider recorded.
json Session::Diagnosis(const InitResult& r) {
  json out = {{"type", "diagnosis"}, {"command", "init"}};
  if (r.result != 0) {
    out["error"] = "the provider did not start: " + r.failedExport + " answered " + ResultText(r.result);
    out["check"] = "the provider's settings (config-get) and its trace (TraceOn=1)";
    return out;
  }
  DWORD code = 0;
  std::string error;
  // Tested before the recorded error is read, since a provider that could not write its settings
  // could not have recorded a fresh value there either.
  if (!RegistryWritable(instance_)) {
    out["error"] = "the provider cannot write its settings: the registry is not writable for this user";
    out["check"] = "the rights on $HALVO_ROOT/var/lib/halvo/registry.db (HALVO_ROOT is " + halvo::RootDir() +
                   "/), or set HALVO_ROOT to a folder of your own";
    return out;
  }
  if (!ReadInitErrorCode(instance_, &code, &error)) {
    out["error"] = "the provider started without devices, and its settings cannot be read: " + error;
    out["check"] = "that the registry under $HALVO_ROOT/var/lib/halvo exists and this user may read and write it";
    return out;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  const InitErrorMeaning meaning = DescribeInitErrorCode(code);
  out["initErrorCode"] = hex;
  if (code == 0) {
    out["error"] = "the provider started without devices and reports no error yet";
    out["check"] = "whether the server has devices for this user; wait-lines N waits for lines that come later";
  } else {
    out["error"] = meaning.name;
    out["check"] = meaning.check;
  }
  // The field is added when this start brought reports, and an empty list is left out.
  if (const json reports = EventLogReports(); !reports.empty()) out["eventLog"] = reports;
  return out;
}

// Returns the reports added since the last call and moves eventLogSeen_ past them. Init therefore
// calls it once before the start and drops the result, so that Diagnosis gets the reports of this
// start.
json Session::EventLogReports() {
  json reports = json::array();
  // Without a log file the list stays empty, and so it does when the file cannot be opened.
  if (eventLogFile_.empty()) return reports;
  std::ifstream in(eventLogFile_, std::ios::binary);
  if (!in || !in.seekg(static_cast<std::streamoff>(eventLogSeen_))) return reports;
  // Each line: source, type, event id and text, separated by tabs.
  for (std::string line; std::getline(in, line);) {
    eventLogSeen_ += line.size() + 1;
    // The nested searches find the third tab, after which the text begins. With tabs at positions
    // 5, 7 and 12 the report is what follows from 13 on.
    const size_t text = line.find('\t', line.find('\t', line.find('\t') + 1) + 1);
    if (text != std::string::npos) reports.push_back(line.substr(text + 1));
  }
  return reports;
}

// Gives the plain ids first and then merges in the devices and unnamed lists of DeviceMap, which
// reads the capabilities of each device to group them by name.
json Session::Devices() {
  auto ids = [](const std::vector<HostDevice>& devices) {
    json list = json::array();
    for (const HostDevice& d : devices) {
      if (!d.removed) list.push_back(d.deviceId);
    }
    return list;
  };
  const json lines = ids(host_.Lines()), phones = ids(host_.Phones());
  json out{{"type", "result"},    {"command", "devices"},      {"lineCount", lines.size()},
           {"lineIds", lines},    {"phoneCount", phones.size()}, {"phoneIds", phones}};
  // Kept in a variable because the loop's items() refers to it and its values are moved out.
  json map = DeviceMap();
  for (auto& [key, value] : map.items()) out[key] = std::move(value);
  return out;
}

// The provider writes the settings into the same buffer that carried the request. On false, record
// is of no use and failure holds the object to print, named config-get whichever command asked.
bool Session::FetchSettings(std::vector<uint8_t>* record, json* failure) {
  // A type-1 message: the type after the 8 bytes of the sender's table pointer.
  record->assign(CQuenfelTSPUIMsgGetInfo::kSize, 0);
  (*record)[CQuenfelTSPUIMsgGetInfo::kTypeOffset] = static_cast<uint8_t>(CQuenfelTSPUIMsgGetInfo::kTypeGetInfo);
  // The whole record is passed, not just the type, since its length is also the room for the
  // answer.
  const LONG r = host_.GenericDialogData(record->data(), static_cast<DWORD>(record->size()));
  if (r != 0) {
    *failure = Result("config-get", r);
    (*failure)["error"] = "the provider could not read its settings from the registry";
    (*failure)["check"] = "that $HALVO_ROOT/var/lib/halvo/registry.db exists and this user may read it (HALVO_ROOT is " +
                          halvo::RootDir() + "/)";
    return false;
  }
  return true;
}

json Session::ConfigGet() {
  std::vector<uint8_t> record;
  json failure;
  if (!FetchSettings(&record, &failure)) return failure;
  json settings = json::object();
  for (auto& [name, value] : ReadSettings(record.data(), record.size())) settings[name] = value;
  json out = Result("config-get", 0);
  out["settings"] = settings;
  return out;
}

// Works on a copy of the settings: read them, apply and check each assignment, send the copy
// together with what was read, then read again and report what is really held. A bad assignment
// stops it before anything is sent.
json Session::ConfigSet(const Command& c) {
  if (c.args.empty()) {
    UsageError(c.name, "config-set takes NAME=VALUE...");
    return nullptr;
  }
  // halvo-config's spellings and units are taken too, as the setting's own.
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(CanonicalAssignment(a));
  std::vector<uint8_t> current;
  json failure;
  if (!FetchSettings(&current, &failure)) {
    // FetchSettings names config-get in its failure, and the command the person typed is put in
    // its place.
    failure["command"] = "config-set";
    return failure;
  }
  std::vector<uint8_t> set(CQuenfelTSPUIMsgSetInfo::kSize, 0);
  // Starting from the settings held keeps the value of each setting that was not named on the
  // line.
  CopySettings(current.data(), current.size(), set.data(), set.size());
  std::vector<std::string> changed;
  std::string error;
  for (const std::string& assignment : args) {
    std::string name;
    // Stops at the first assignment that fails. The list of changed names is then shorter than
    // args, which the next test uses to notice it, with the reason in error.
    if (!ApplySetting(assignment, set.data(), set.size(), readSecret_, &name, &error)) break;
    changed.push_back(name);
  }
  // Nothing is sent unless every value is one the provider takes as it is.
  if (changed.size() != args.size() || !CheckSettings(set.data(), set.size(), changed, &error)) {
    // The copy may hold secrets read from files, so it is overwritten before this early return.
    SecureWipe(set.data(), set.size());
    Error(c.name, error + "; nothing was stored",
          "the setting's name and value: the README's table of settings gives each one's values, config-get the "
          "names and what is held now");
    return nullptr;
  }
  // Has to be worked out here, because the copy is wiped after the store.
  const std::vector<std::string> notes = SettingsNotes(set.data(), set.size(), changed);
  // The settings read come after the message: the provider stores only what
  // changed from them, refuses the whole store when one of those was changed
  // meanwhile by another writer, and says which in the outcome record.
  std::vector<uint8_t> message = StoreMessage(set.data(), current.data());
  const LONG r = host_.GenericDialogData(message.data(), static_cast<DWORD>(message.size()));
  // The outcome record lies inside the message, so it must be read before the message is wiped.
  const StoreFinding finding = ReadStoreFinding(message);
  SecureWipe(message.data(), message.size());
  SecureWipe(set.data(), set.size());
  json out = Result("config-set", r);
  if (r != 0) {
    out["error"] = "the provider did not store the settings: " + ResultText(r);
    // A general text for now; a more exact finding replaces it further down. The registry is
    // tested to tell a refusal by the provider from missing rights of the user.
    out["check"] = RegistryWritable(instance_)
                       ? "the provider refused the settings; its trace (TraceOn=1) says which"
                       : "the registry is not writable for this user: the rights on $HALVO_ROOT/var/lib/halvo, or "
                         "set HALVO_ROOT to a folder of your own";
  }
  // What the provider holds now, read back: a value it did not keep is not
  // reported as stored.
  std::vector<uint8_t> after;
  json readFailure;
  json stored = json::object(), notStored = json::array();
  const bool readBack = FetchSettings(&after, &readFailure);
  // When reading back fails, an empty list of the same type stands in, and each changed name ends
  // up under notStored. The call inside decltype is not carried out.
  const auto now = readBack ? ReadSettings(after.data(), after.size()) : decltype(ReadSettings(nullptr, 0)){};
  for (const std::string& name : changed) {
    // Finds the assignment a name came from. A secret is given as PasswordFile=PATH but recorded
    // as Password, hence the second form; the equals sign in the prefix keeps a name from matching
    // a longer one that begins with it.
    const auto wanted = std::find_if(args.begin(), args.end(), [&name](const std::string& a) {
      return a.rfind(name + "=", 0) == 0 || a.rfind(name + "File=", 0) == 0;
    });
    const std::string asked = wanted == args.end() ? std::string() : wanted->substr(wanted->find('=') + 1);
    const auto held = std::find_if(now.begin(), now.end(), [&name](const auto& f) { return f.first == name; });
    // Secrets read back as the hidden marker and cannot be compared with what was asked.
    const bool secret = held != now.end() && held->second == kHidden;
    // Three things make a setting stored: the provider answered 0, the name is among those read
    // back, and its value is the one asked for. For a secret the first two have to do.
    if (r == 0 && held != now.end() && (secret || SameSetting(name, held->second, asked))) {
      stored[name] = held->second;
    } else {
      notStored.push_back(name);
    }
  }
  // The findings replace the general error set above, a conflict before a busy registry and that
  // before a refusal. The refusal leaves the earlier check text in place.
  if (r != 0 && finding.conflict) {
    out["error"] = finding.setting + " changed by another writer since config-set read the settings: nothing was stored";
    out["check"] = "read the settings again (config-get) and repeat the change if it still applies";
    out["conflict"] = finding.setting;
  } else if (r != 0 && finding.busy) {
    out["error"] = "the registry stayed busy with another writer: nothing was stored";
    out["check"] = "repeat the change in a moment";
  } else if (r != 0 && finding.refused) {
    out["error"] = "the provider refused " + finding.setting + ": nothing was stored";
  }
  out["changed"] = changed;
  out["stored"] = stored;
  if (!notStored.empty()) out["notStored"] = notStored;
  if (!notes.empty()) out["notes"] = notes;
  return out;
}

// Finds the next entry of an event and moves that event's position past it, so repeated waits step
// through the journal instead of finding the same entry again.
json Session::Wait(const Command& c) {
  uint32_t ms = kDefaultWaitMs;
  EventMatch match;
  if (c.args.empty() || c.args.size() > 2 || !EventOf(c.args[0], &match) ||
      (c.args.size() == 2 && !ParseMs(c.args[1], &ms))) {
    UsageError(c.name, "wait takes EVENT [MS]");
    return nullptr;
  }
  const std::string key = c.args[0];
  // An event not waited for before gets position 0 from the map, so entries that came before the
  // command can be found as well. The key is the word as typed: LINE_CREATE and line-create keep
  // separate positions.
  auto found = host_.WaitFor(match, milliseconds(ms), waitFrom_[key]);
  json out = {{"type", "result"}, {"command", "wait"}, {"event", key}, {"found", found.has_value()}};
  // The position stays as it was after a timeout, so an event that comes between two waits is
  // still found by the second.
  if (!found) {
    out["error"] = "no " + key + " came within " + std::to_string(ms) + " ms";
    out["check"] = "the events above: whether what should bring it happened; a longer wait (wait " + key + " MS)";
  } else {
    // With an entry found at 41 the next wait for this word begins at 42.
    waitFrom_[key] = found->seq + 1;
    out["seq"] = found->seq;
    // What the event names, so that a script can go on with it.
    if (found->lineDevice != kNoDevice) out["line"] = found->lineDevice;
    if (found->callId != 0) out["call"] = found->callId;
    if (found->phoneDevice != kNoDevice) out["phone"] = found->phoneDevice;
    if (found->kind == EntryKind::Completion) {
      out["requestId"] = found->requestId;
      out["result"] = found->result;
      // A completion that was found but carries an error gets its error and check fields, so
      // IsFailure counts the wait as failed.
      AddResultFailure(&out, "request " + std::to_string(found->requestId), found->result);
    }
  }
  return out;
}

json Session::Sleep(const Command& c) {
  uint32_t ms = 0;
  if (c.args.size() != 1 || !ParseMs(c.args[0], &ms)) {
    UsageError(c.name, "sleep takes MS");
    return nullptr;
  }
  // Blocks the thread that runs the commands; events arriving on the journal's thread are still
  // printed meanwhile.
  std::this_thread::sleep_for(milliseconds(ms));
  return json{{"type", "result"}, {"command", "sleep"}, {"ms", ms}};
}

json Session::Shutdown() { return Result("shutdown", host_.Shutdown()); }

// Handles open, close and call, which share the device id as first argument. The last else is
// call, so it relies on Run sending no other name here.
json Session::LineCommand(const Command& c) {
  const size_t arguments = c.name == "call" ? 2 : 1;
  uint32_t line = 0;
  if (c.args.size() != arguments || !ParseNumber(c.args[0], 0xFFFFFFFE, &line)) {
    UsageError(c.name, c.name + (c.name == "call" ? " takes LINE NUMBER" : " takes LINE"));
    return nullptr;
  }
  json out;
  if (c.name == "open") {
    out = Result("open", host_.OpenLine(line));
    // A person watching the line wants to hear when it goes out of service
    // and comes back (the link to the server), and its other changes.
    std::vector<uint8_t> bytes;
    // The messages are asked for once the line is open and its capabilities are known. If they
    // cannot be read, the line stays open and the result simply lacks lineStates.
    if (out["result"] == 0 && host_.GetLineDevCaps(line, &bytes) == 0 && bytes.size() >= sizeof(LINEDEVCAPS)) {
      LINEDEVCAPS caps{};
      std::memcpy(&caps, bytes.data(), sizeof caps);
      // Asks for exactly the states the device says it can report; the 0 leaves address states
      // out. If this is refused, the open still counts and lineStates shows 0.
      const LONG r = host_.SetStatusMessages(line, caps.dwLineStates, 0);
      out["lineStates"] = Flags(r == 0 ? caps.dwLineStates : 0);
    }
  } else if (c.name == "close") {
    out = Result("close", host_.CloseLine(line));
  } else {
    const std::string& number = c.args[1];
    const AsyncCall made = host_.MakeCall(line, std::u16string(number.begin(), number.end()));
    out = AsyncResult("call", made);
    // Shown whenever the host made a call number, also for a request still pending, so that a
    // script can use it at once.
    if (made.call != 0) out["call"] = made.call;
    out["number"] = number;
  }
  out["line"] = line;
  return out;
}

// The names exclude each other, so at most one of the tests below fills the object. A name routed
// here without a test of its own would print nothing but the call number.
json Session::CallCommand(const Command& c) {
  const size_t arguments = c.name == "dial" ? 2 : 1;
  uint32_t call = 0;
  if (c.args.size() != arguments || !ParseNumber(c.args[0], 0xFFFFFFFF, &call)) {
    UsageError(c.name, c.name + (c.name == "dial" ? " takes CALL DIGITS" : " takes CALL"));
    return nullptr;
  }
  json out;
  const char* name = c.name.c_str();
  if (c.name == "answer") out = AsyncResult(name, host_.Answer(call));
  if (c.name == "accept") out = AsyncResult(name, host_.Accept(call));
  if (c.name == "hold") out = AsyncResult(name, host_.Hold(call));
  if (c.name == "unhold") out = AsyncResult(name, host_.Unhold(call));
  if (c.name == "drop") out = AsyncResult(name, host_.Drop(call));
  if (c.name == "dial") {
    const std::string& digits = c.args[1];
    out = AsyncResult(name, host_.Dial(call, std::u16string(digits.begin(), digits.end())));
  }
  if (c.name == "deallocate") out = Result(name, host_.CloseCall(call));
  if (c.name == "callstatus") out = CallStatus(call);
  out["call"] = call;
  return out;
}

// Returns the bare result when the request failed or the answer is shorter than the structure;
// otherwise adds the decoded fields and the raw bytes.
json Session::CallStatus(CallId call) {
  std::vector<uint8_t> bytes;
  const LONG r = host_.GetCallStatus(call, &bytes);
  json out = Result("callstatus", r);
  if (r != 0 || bytes.size() < sizeof(LINECALLSTATUS)) return out;
  LINECALLSTATUS s;
  // Copied out instead of read through a cast pointer, because a byte buffer is no LINECALLSTATUS
  // object to the compiler.
  std::memcpy(&s, bytes.data(), sizeof s);
  const SYSTEMTIME& t = s.tStateEntryTime;
  char when[64];
  std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
  out["status"] = {{"dwTotalSize", s.dwTotalSize},
                   {"dwNeededSize", s.dwNeededSize},
                   {"dwUsedSize", s.dwUsedSize},
                   {"dwCallState", StateName(s.dwCallState)},
                   {"dwCallStateMode", Flags(s.dwCallStateMode)},
                   {"dwCallPrivilege", Flags(s.dwCallPrivilege)},
                   {"dwCallFeatures", Flags(s.dwCallFeatures)},
                   {"dwDevSpecificSize", s.dwDevSpecificSize},
                   {"dwDevSpecificOffset", s.dwDevSpecificOffset},
                   {"dwCallFeatures2", Flags(s.dwCallFeatures2)},
                   {"tStateEntryTime", when}};
  // The bytes the provider says it used, within what it was given.
  const size_t used = std::min<size_t>(s.dwUsedSize, bytes.size());
  out["bytes"] = HexText(bytes.data(), used);
  return out;
}

json Session::PhonesOpen() {
  json list = json::array();
  for (const HostPhone& p : host_.PhonesOpened()) {
    // Phones in the middle of being opened or closed are listed too, with the phase telling them
    // apart from open ones.
    if (p.phase == LinePhase::Closed) continue;
    list.push_back({{"phone", p.deviceId},
                    {"phase", LinePhaseName(p.phase)},
                    {"version", Version(p.version)},
                    {"hdPhone", Hex(reinterpret_cast<uintptr_t>(p.hdPhone))}});
  }
  return json{{"type", "result"}, {"command", "phones"}, {"phones", list}};
}

namespace {

// Takes a mode by its name, in lower case, or as a decimal number of 32 bits, so that modes
// without a name can be tried as well. The number's meaning is not checked.
bool LampMode(const std::string& text, DWORD* mode) {
  static const std::pair<const char*, DWORD> kModes[] = {
      {"dummy", PHONELAMPMODE_DUMMY}, {"off", PHONELAMPMODE_OFF},         {"steady", PHONELAMPMODE_STEADY},
      {"wink", PHONELAMPMODE_WINK},   {"flash", PHONELAMPMODE_FLASH},     {"flutter", PHONELAMPMODE_FLUTTER},
      {"brokenflutter", PHONELAMPMODE_BROKENFLUTTER}, {"unknown", PHONELAMPMODE_UNKNOWN}};
  for (const auto& [name, value] : kModes) {
    if (text == name) return *mode = value, true;
  }
  uint32_t v = 0;
  if (!ParseNumber(text, 0xFFFFFFFF, &v)) return false;
  *mode = v;
  return true;
}

// The text of a VARSTRING's UTF-16 or ASCII string; non-ASCII characters as '?'.
std::string VarStringText(const std::vector<uint8_t>& bytes) {
  VARSTRING v;
  if (bytes.size() < sizeof v) return {};
  std::memcpy(&v, bytes.data(), sizeof v);
  // The offset is tested first so that the subtraction cannot go below zero. In a buffer of 100
  // bytes with offset 40, a size of 60 fits and 61 is refused.
  if (v.dwStringOffset > bytes.size() || v.dwStringSize > bytes.size() - v.dwStringOffset) return {};
  std::string out;
  const uint8_t* at = bytes.data() + v.dwStringOffset;
  // Every other format is read one byte to a character in the else branch.
  if (v.dwStringFormat == STRINGFORMAT_UNICODE) {
    for (size_t i = 0; i + 1 < v.dwStringSize; i += 2) {
      // Joins the low byte and the high byte of a UTF-16 unit, low byte first.
      const unsigned c = at[i] | (at[i + 1] << 8);
      if (c == 0) break;
      out += c < 0x80 ? static_cast<char>(c) : '?';
    }
  } else {
    for (size_t i = 0; i < v.dwStringSize && at[i] != 0; ++i) out += at[i] < 0x80 ? static_cast<char>(at[i]) : '?';
  }
  return out;
}

// A button-lamp id given as a number or as FEATURE:INSTANCE.
bool ButtonLampOf(const std::string& text, uint32_t* id) {
  const size_t colon = text.find(':');
  // Without a colon the word is the finished id and is passed on unchanged; whether the phone has
  // such a lamp is tested in PhoneCommand.
  if (colon == std::string::npos) return ParseArgumentNumber(text, id);
  uint32_t feature = 0, instance = 0;
  // The limit leaves room for the base that is added to the feature in the low 16 bits. For 15:1
  // the sum is 15 + 11 = 26, or 0x1A, and the instance goes in the high half: 0x0001001A. Feature
  // 0 is refused.
  if (!ParseNumber(text.substr(0, colon), 0xFFFF - devices::kButtonLampIdBase, &feature) || feature == 0 ||
      !ParseNumber(text.substr(colon + 1), 0xFFFF, &instance)) {
    return false;
  }
  *id = devices::MakeButtonLampID(feature, instance);
  return true;
}

// The phone's PHONECAPS; false for a device the host did not number.
bool PhoneCapsOf(Host& host, DWORD phone, PHONECAPS* caps) {
  std::vector<uint8_t> bytes;
  // An answer shorter than the structure counts as a failure too, and caps then keeps what the
  // caller put in it.
  if (host.GetPhoneDevCaps(phone, &bytes) != 0 || bytes.size() < sizeof *caps) return false;
  std::memcpy(caps, bytes.data(), sizeof *caps);
  return true;
}

}  // namespace

// Carries out the phone commands, each in its own test on the name. display with a text and lamp
// read the phone's capabilities first, to check the request against what the phone has; the others
// pass the id to the host as it is.
json Session::PhoneCommand(const Command& c) {
  const bool lamp = c.name == "lamp";
  // lamp needs a button besides the phone and may take a mode; display may take a text; the other
  // commands take the phone alone.
  const size_t least = lamp ? 2 : 1;
  const size_t most = lamp ? 3 : (c.name == "display" ? 2 : 1);
  uint32_t phone = 0;
  if (c.args.size() < least || c.args.size() > most || !ParseNumber(c.args[0], 0xFFFFFFFE, &phone)) {
    UsageError(c.name, c.name + (lamp ? " takes PHONE BUTTON [MODE]" : c.name == "display" ? " takes PHONE [TEXT]" : " takes PHONE"));
    return nullptr;
  }
  json out;
  const char* name = c.name.c_str();
  if (c.name == "phone-open") {
    out = Result(name, host_.OpenPhone(phone));
    // A person watching the phone wants every change it can report (its
    // display, lamps, buttons, and when it comes into service).
    PHONECAPS caps{};
    // Asking for the messages comes after a successful open. When the capabilities cannot be read,
    // the phone stays open and phoneStates is missing from the result.
    if (out["result"] == 0 && PhoneCapsOf(host_, phone, &caps)) {
      // Button messages are asked for separately from the states: keypad and feature buttons, both
      // when pressed and when released.
      const LONG r = host_.SetPhoneStatusMessages(phone, caps.dwPhoneStates, PHONEBUTTONMODE_KEYPAD | PHONEBUTTONMODE_FEATURE,
                                                  PHONEBUTTONSTATE_UP | PHONEBUTTONSTATE_DOWN);
      out["phoneStates"] = Flags(r == 0 ? caps.dwPhoneStates : 0);
    }
  }
  if (c.name == "phone-close") out = Result(name, host_.ClosePhone(phone));
  if (c.name == "phonecaps") out = PhoneCaps(phone);
  if (c.name == "phonestatus") out = PhoneStatus(phone);
  if (c.name == "ring") {
    DWORD mode = 0, volume = 0;
    const LONG r = host_.GetRing(phone, &mode, &volume);
    out = Result(name, r);
    // Mode and volume are shown for a result of 0 alone, since they hold nothing but their initial
    // zeros otherwise.
    if (r == 0) {
      out["ringMode"] = mode;
      out["volume"] = volume;
    }
  }
  if (c.name == "display" && c.args.size() == 2) {
    const std::string& text = c.args[1];
    PHONECAPS caps{};
    if (!PhoneCapsOf(host_, phone, &caps)) {
      Error(name, "phone " + std::to_string(phone) + " is not a phone device the host numbered",
            "the phone id: devices lists the phones");
      return nullptr;
    }
    // Widened before multiplying, so the product is not cut to 32 bits where size_t is larger. A
    // display of 2 rows of 20 has room for 40 characters.
    const size_t room = size_t(caps.dwDisplayNumRows) * caps.dwDisplayNumColumns;
    // Limiting the text to printable ASCII makes one byte one character, so its size can be
    // compared with the room and it can be sent in either string format unchanged.
    if (!std::all_of(text.begin(), text.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; })) {
      UsageError(name, "display takes printable ASCII text (quote text with blanks: display 0 \"HOST PEER\")");
      return nullptr;
    }
    // An empty text is an error here, not a way to clear the display.
    if (text.empty() || text.size() > room) {
      Error(name,
            "phone " + std::to_string(phone) + " shows " + std::to_string(caps.dwDisplayNumRows) + " rows of " +
                std::to_string(caps.dwDisplayNumColumns) + " characters: give 1 to " + std::to_string(room) +
                " characters",
            "the text's length");
      return nullptr;
    }
    // The text goes in the string format the phone declares.
    AsyncCall set;
    if (caps.dwStringFormat == STRINGFORMAT_UNICODE) {
      // The direct request needs the phone's handle, so the open state is tested here, while the
      // Unicode way above leaves the phone's state to the host.
      set = host_.SetDisplay(phone, 0, 0, std::u16string(text.begin(), text.end()));
    } else if (const auto held = host_.Phone(phone); held && held->phase == LinePhase::Open) {
      const HDRVPHONE hd = held->hdPhone;
      set = host_.CallAsync("TSPI_phoneSetDisplay", [&](const TspiTable& t, DRV_REQUESTID id) {
        // The parameter is typed as wide text, but the bytes behind it are ASCII, as the phone
        // declared, and the size counts bytes. Widening the text here would send the wrong format.
        return t.TSPI_phoneSetDisplay(id, hd, 0, 0, reinterpret_cast<LPCWSTR>(text.c_str()), DWORD(text.size()));
      });
    } else {
      Error(name, "phone " + std::to_string(phone) + " is not open",
            "that the phone is open (phone-open " + std::to_string(phone) + ")");
      return nullptr;
    }
    out = AsyncResult(name, set);
    out["text"] = text;
  } else if (c.name == "display") {
    std::vector<uint8_t> bytes;
    const LONG r = host_.GetDisplay(phone, &bytes);
    out = Result(name, r);
    if (r == 0) out["display"] = VarStringText(bytes);
  }
  if (lamp) {
    uint32_t button = 0;
    DWORD mode = 0;
    PHONECAPS caps{};
    // Read before the button is parsed because the usage text names the range of lamp ids when the
    // phone counts them: 24 lamps give 0 to 23.
    const bool known = PhoneCapsOf(host_, phone, &caps);
    const std::string usage =
        "lamp takes PHONE BUTTON [MODE]: BUTTON names a lamp as FEATURE:INSTANCE (the server's feature button and "
        "its instance, e.g. 15:1, the message-waiting lamp) or as its button-lamp id (feature + 11 in the low 16 "
        "bits, the instance in the high 16: 0x0001001A)" +
        (known && caps.dwNumButtonLamps > 0 ? ", here 0 to " + std::to_string(caps.dwNumButtonLamps - 1) : std::string()) +
        "; MODE is off, steady, wink, flash, flutter, brokenflutter, dummy or a number";
    // A mistake in the words is reported before an unknown phone, so the form of the command is
    // put right first.
    if (!ButtonLampOf(c.args[1], &button) || (c.args.size() == 3 && !LampMode(c.args[2], &mode))) {
      UsageError(name, usage);
      return nullptr;
    }
    if (!known) {
      Error(name, "phone " + std::to_string(phone) + " is not a phone device the host numbered",
            "the phone id: devices lists the phones");
      return nullptr;
    }
    // A phone that counts its lamps numbers them from 0; one that counts none
    // names them by feature button, from feature 1 on.
    const bool exists = caps.dwNumButtonLamps > 0 ? button < caps.dwNumButtonLamps
                                                  : (button & 0xFFFF) > devices::kButtonLampIdBase;
    if (!exists) {
      Error(name, "phone " + std::to_string(phone) + " has no lamp " + c.args[1] + "; " + usage,
            "the lamp: phonecaps " + std::to_string(phone) + " counts the phone's lamps (dwNumButtonLamps)");
      return nullptr;
    }
    // With a mode the lamp is set, which completes later; without one its mode is read at once.
    if (c.args.size() == 3) {
      out = AsyncResult(name, host_.SetLamp(phone, button, mode));
    } else {
      const LONG r = host_.GetLamp(phone, button, &mode);
      out = Result(name, r);
      if (r == 0) out["lampMode"] = Flags(mode);
    }
    out["button"] = button;
  }
  out["phone"] = phone;
  return out;
}

// Like callstatus: the bare result on failure or a short answer, else the fields and the bytes. It
// asks the host by device id and does not test whether the phone is open.
json Session::PhoneCaps(DWORD phone) {
  std::vector<uint8_t> bytes;
  const LONG r = host_.GetPhoneDevCaps(phone, &bytes);
  json out = Result("phonecaps", r);
  if (r != 0 || bytes.size() < sizeof(PHONECAPS)) return out;
  PHONECAPS p;
  std::memcpy(&p, bytes.data(), sizeof p);
  out["caps"] = {{"dwTotalSize", p.dwTotalSize},
                 {"dwNeededSize", p.dwNeededSize},
                 {"dwUsedSize", p.dwUsedSize},
                 {"dwPermanentPhoneID", Flags(p.dwPermanentPhoneID)},
                 {"dwStringFormat", p.dwStringFormat},
                 {"dwPhoneStates", Flags(p.dwPhoneStates)},
                 {"dwHookSwitchDevs", Flags(p.dwHookSwitchDevs)},
                 {"dwDisplayNumRows", p.dwDisplayNumRows},
                 {"dwDisplayNumColumns", p.dwDisplayNumColumns},
                 {"dwNumRingModes", p.dwNumRingModes},
                 {"dwNumButtonLamps", p.dwNumButtonLamps},
                 {"dwPhoneNameSize", p.dwPhoneNameSize},
                 {"dwPhoneNameOffset", p.dwPhoneNameOffset},
                 {"dwDevSpecificSize", p.dwDevSpecificSize},
                 {"dwPhoneFeatures", Flags(p.dwPhoneFeatures)}};
  // The smaller of the two sizes keeps the dump inside the buffer: if 900 bytes are claimed as
  // used and 512 are held, 512 are shown.
  const size_t used = std::min<size_t>(p.dwUsedSize, bytes.size());
  out["bytes"] = HexText(bytes.data(), used);
  return out;
}

// Same pattern as PhoneCaps for the changing state of the phone. Flag words are printed in hex,
// while sizes, counts, the ring mode and the volume stay plain numbers.
json Session::PhoneStatus(DWORD phone) {
  std::vector<uint8_t> bytes;
  const LONG r = host_.GetPhoneStatus(phone, &bytes);
  json out = Result("phonestatus", r);
  if (r != 0 || bytes.size() < sizeof(PHONESTATUS)) return out;
  PHONESTATUS p;
  std::memcpy(&p, bytes.data(), sizeof p);
  out["status"] = {{"dwTotalSize", p.dwTotalSize},
                   {"dwNeededSize", p.dwNeededSize},
                   {"dwUsedSize", p.dwUsedSize},
                   {"dwStatusFlags", Flags(p.dwStatusFlags)},
                   {"dwNumOwners", p.dwNumOwners},
                   {"dwNumMonitors", p.dwNumMonitors},
                   {"dwRingMode", p.dwRingMode},
                   {"dwRingVolume", p.dwRingVolume},
                   {"dwHandsetHookSwitchMode", Flags(p.dwHandsetHookSwitchMode)},
                   {"dwSpeakerHookSwitchMode", Flags(p.dwSpeakerHookSwitchMode)},
                   {"dwHeadsetHookSwitchMode", Flags(p.dwHeadsetHookSwitchMode)},
                   {"dwDisplaySize", p.dwDisplaySize},
                   {"dwDisplayOffset", p.dwDisplayOffset},
                   {"dwLampModesSize", p.dwLampModesSize},
                   {"dwLampModesOffset", p.dwLampModesOffset},
                   {"dwDevSpecificSize", p.dwDevSpecificSize},
                   {"dwPhoneFeatures", Flags(p.dwPhoneFeatures)}};
  // Limited to what the buffer holds, whatever size the provider claims to have used.
  const size_t used = std::min<size_t>(p.dwUsedSize, bytes.size());
  out["bytes"] = HexText(bytes.data(), used);
  return out;
}

// Lists what the host knows of its calls without asking the provider; callstatus does that. A
// state of 0 is written as none.
json Session::Calls() {
  json list = json::array();
  for (const HostCall& c : host_.Calls()) {
    list.push_back({{"call", c.id},
                    {"line", c.deviceId},
                    {"origin", CallOriginName(c.origin)},
                    {"phase", CallPhaseName(c.phase)},
                    {"state", c.state ? StateName(c.state) : std::string("none")},
                    {"hdCall", Hex(reinterpret_cast<uintptr_t>(c.hdCall))}});
  }
  return json{{"type", "result"}, {"command", "calls"}, {"calls", list}};
}

// Waits for one state of one call, with a position of its own in waitFrom_ for each such pair, so
// waiting for connected does not use up an idle that came earlier.
json Session::WaitState(const Command& c) {
  uint32_t call = 0, ms = kDefaultWaitMs;
  DWORD state = 0;
  if (c.args.size() < 2 || c.args.size() > 3 || !ParseNumber(c.args[0], 0xFFFFFFFF, &call) ||
      !CallStateOf(c.args[1], &state) || (c.args.size() == 3 && !ParseMs(c.args[2], &ms))) {
    UsageError(c.name, "wait-state takes CALL STATE [MS]");
    return nullptr;
  }
  // Built from the parsed values, so the short and the full name of a state share one position.
  // Call 3 and LINECALLSTATE_CONNECTED, 0x100, give "state 3 256".
  const std::string key = "state " + std::to_string(call) + " " + std::to_string(state);
  auto found = host_.WaitFor(EventMatch::CallState(call, state), milliseconds(ms), waitFrom_[key]);
  json out = {{"type", "result"}, {"command", "wait-state"}, {"call", call},
              {"state", StateName(state)}, {"found", found.has_value()}};
  if (found) {
    // The next wait for the same state begins behind this entry and so needs the call to enter the
    // state again. After a timeout the position stays.
    waitFrom_[key] = found->seq + 1;
    out["seq"] = found->seq;
  } else {
    out["error"] = "call " + std::to_string(call) + " did not go " + StateName(state) + " within " +
                   std::to_string(ms) + " ms";
    out["check"] = "the call's LINE_CALLSTATE events above and its state now (callstatus " + std::to_string(call) +
                   ")";
  }
  return out;
}

// Waits for a number of lines to exist, not for a number of events: each line-created entry only
// wakes the loop, and the host's list is counted anew. Asking for 0 lines, or for no more than are
// there, returns at once.
json Session::WaitLines(const Command& c) {
  uint32_t wanted = 0, ms = kDefaultWaitMs;
  if (c.args.empty() || c.args.size() > 2 || !ParseNumber(c.args[0], 0xFFFFFFFF, &wanted) ||
      (c.args.size() == 2 && !ParseMs(c.args[1], &ms))) {
    UsageError(c.name, "wait-lines takes N [MS]");
    return nullptr;
  }
  auto count = [this] {
    size_t n = 0;
    for (const HostDevice& d : host_.Lines()) n += d.removed ? 0 : 1;
    return n;
  };
  // A line comes with a device entry of the journal; look again at each.
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(ms);
  // Taken before the first count, so a line that arrives between the count and the wait has a
  // number from here on and wakes the wait at once.
  uint64_t from = host_.GetJournal().NextSeq();
  // Lives until the function returns, and its thread is joined before Run prints the result.
  ProgressTicker ticker(progressInterval_, [this](milliseconds elapsed) { Progress("wait-lines", elapsed); });
  while (count() < wanted) {
    // The deadline is fixed once, so each round waits for the time that is left and many arrivals
    // cannot stretch the whole wait beyond MS.
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto created = host_.WaitFor(EventMatch::LineCreated(), left, from);
    if (!created) break;
    // Moves past the entry just seen; otherwise the next round would find it again immediately.
    from = created->seq + 1;
  }
  // Counted once more because lines may have come or been removed since the loop's last look, and
  // the result should fit the number it shows.
  const size_t lines = count();
  json out{{"type", "result"}, {"command", "wait-lines"}, {"lines", lines}, {"found", lines >= wanted}};
  if (lines < wanted) {
    out["error"] = "the provider has " + std::to_string(lines) + " of the " + std::to_string(wanted) +
                   " lines asked for after " + std::to_string(ms) + " ms";
    out["check"] = "whether the server has that many devices for this user, and the link to it (init's result, a "
                   "diagnosis or link object above)";
  }
  return out;
}

// Hands the number to the host and then shows what the host says is still to be refused. N is
// limited to one million.
json Session::RefuseNewCalls(const Command& c) {
  uint32_t count = 0;
  if (c.args.size() != 1 || !ParseNumber(c.args[0], 1000000, &count)) {
    UsageError(c.name, "refuse-newcalls takes N");
    return nullptr;
  }
  host_.RefuseNewCalls(count);
  return json{{"type", "result"}, {"command", "refuse-newcalls"}, {"toRefuse", host_.NewCallsToRefuse()}};
}

json Session::Quit() {
  // Unloading comes before the breaches are counted, so those that are noticed during the
  // unloading are in the number too.
  host_.Unload();
  json out = {{"type", "result"}, {"command", "quit"}, {"breaches", host_.Breaches().size()}};
  return out;
}

}  // namespace halvo::tapitool
