/*
 * Turns a typed "line-event" or "phone-event" command into the bytes of one event message. A table
 * gives each event its message number, fixed length, kind of target and settable fields. Parsing
 * splits the line, finds the event's row and converts each FIELD=VALUE by the field's kind,
 * storing indexes into the table rather than names or offsets. Building and the confirmation text
 * take those same indexes back to the table, so both need a command that parsed successfully,
 * together with an address the caller supplies. The tables are constant and nothing is remembered
 * between commands.
 */
#include "tools/parlow-sim/switch/LineEventCommand.h"

#include <cctype>
#include <span>
#include <sstream>

#include "provider/cti/wire/messages/CallControlMessages.h"
#include "provider/cti/wire/messages/CallRecordingMessages.h"
#include "provider/cti/wire/messages/CallStateEvents.h"
#include "provider/cti/wire/messages/DeviceControlMessages.h"
#include "provider/cti/wire/messages/DeviceEvents.h"
#include "provider/cti/wire/messages/LayoutCodec.h"
#include "provider/cti/wire/messages/LineCallMessages.h"
#include "provider/cti/wire/messages/LineOpenMessages.h"
#include "provider/cti/wire/messages/NewCallEvents.h"
#include "provider/cti/wire/messages/ProviderFeatureMessages.h"
#include "tools/parlow-sim/switch/ConferenceMessages.h"
#include "tools/parlow-sim/switch/SwitchText.h"
#include "tools/parlow-sim/switch/WireMessage.h"

namespace parlowsim {

namespace {

using jyrlayout::Kind;

// One settable field: the name a person types, its byte offset in the message, and the kind, which
// decides both how the typed text is parsed and how the value is written.
struct FieldSpec {
  const char* name;
  uint16_t offset;
  Kind kind;
};

// Rows of the wire layer's field lists, every field by its name.
#define SIM_FIELD(off, kind, name) FieldSpec{#name, off, Kind::kind},
// The label is dropped, so a labelled row is known by its field name alone.
#define SIM_LABELLED(off, kind, name, label) SIM_FIELD(off, kind, name)
// A list takes one macro for each of its three row shapes; the first two are treated alike here.
// Every row brings its own trailing comma, which is why kExistingCall can append further entries
// straight after its list.
#define SIM_FIELDS(LIST) LIST(SIM_FIELD, SIM_FIELD, SIM_LABELLED)

// Offsets and kinds come from the wire layer's lists, so a field added there becomes settable here
// without another edit, provided ParseValue knows its kind.
constexpr FieldSpec kClosed[] = {SIM_FIELDS(JYR_LineClosedEvent_FIELDS)};
constexpr FieldSpec kOutOfService[] = {SIM_FIELDS(JYR_LineOutOfServiceEvent_FIELDS)};
constexpr FieldSpec kInService[] = {SIM_FIELDS(JYR_LineInServiceEvent_FIELDS)};
constexpr FieldSpec kIntercom[] = {SIM_FIELDS(JYR_LineIntercomSpeeddialChangedEvent_FIELDS)};
constexpr FieldSpec kIntercomFailed[] = {SIM_FIELDS(JYR_LineIntercomSpeeddialRestorationFailedEvent_FIELDS)};
constexpr FieldSpec kParkStatus[] = {SIM_FIELDS(JYR_LineParkStatusEvent_FIELDS)};
constexpr FieldSpec kMonitorTerminated[] = {SIM_FIELDS(JYR_LineMonitorTerminatedEvent_FIELDS)};
constexpr FieldSpec kTone[] = {SIM_FIELDS(JYR_CallToneChangedEvent_FIELDS)};
constexpr FieldSpec kSecurity[] = {SIM_FIELDS(JYR_CallSecurityStatusUpdateEvent_FIELDS)};
constexpr FieldSpec kMonitorMode[] = {SIM_FIELDS(JYR_CallMonitorModeEvent_FIELDS)};
constexpr FieldSpec kMonitoringEnded[] = {SIM_FIELDS(JYR_CallMonitoringEndedEvent_FIELDS)};
constexpr FieldSpec kRecordingEnded[] = {SIM_FIELDS(JYR_CallRecordingEndedEvent_FIELDS)};
constexpr FieldSpec kAttribute[] = {SIM_FIELDS(JYR_CallAttributeInfoEvent_FIELDS)};
constexpr FieldSpec kPresent[] = {SIM_FIELDS(JYR_CallPresentEvent_FIELDS)};
constexpr FieldSpec kPartyInfo[] = {SIM_FIELDS(JYR_CallPartyInfoChangedEvent_FIELDS)};
constexpr FieldSpec kGlobalHandle[] = {SIM_FIELDS(JYR_CallGlobalCallHandleChangedEvent_FIELDS)};
constexpr FieldSpec kPrivacy[] = {SIM_FIELDS(JYR_CallPrivacyChangedEvent_FIELDS)};
constexpr FieldSpec kSelect[] = {SIM_FIELDS(JYR_CallSelectChangedEvent_FIELDS)};
// The existing-call event's named fields, and the words the server leaves
// unnamed in its layout but fills: the cause after the reason and the
// selection status after the privacy flag, as in the call-state event, and
// after the advance ad hoc flag whether the call's hold is reverting.
constexpr FieldSpec kExistingCall[] = {SIM_FIELDS(JYR_ExistingCallEvent_FIELDS) FieldSpec{"dwCause", 132, Kind::Word},
                                       FieldSpec{"dwCallSelectStatus", 240, Kind::Word},
                                       FieldSpec{"bHoldReversion", 460, Kind::Bool}};

#undef SIM_FIELDS
#undef SIM_LABELLED
#undef SIM_FIELD

// From here on rows are spelled out by hand from the message classes' offsets. The name is only
// what people type and read, but the kind must match the message, since it picks the way the bytes
// are written.
constexpr FieldSpec kDndStatus[] = {{"bDNDStatus", DeviceDNDStatusChangedEvent::OFF_bDNDStatus, Kind::Bool}};
constexpr FieldSpec kDndOption[] = {{"dwDNDOption", DeviceDNDOptionChangedEvent::OFF_dwDNDOption, Kind::Word}};

// What happens on the phone itself, named after the device.
constexpr FieldSpec kMode[] = {{"dwMode", DeviceModeChangedEvent::OFF_dwMode, Kind::Word}};
// The two texts are set independently: "display=Hi" reaches DisplayString and "unicode=Hi" the
// wide one, each by the start of its name.
constexpr FieldSpec kDisplay[] = {
    {"DisplayString", DisplayChangedEvent::OFF_DisplayString, Kind::String},
    {"unicodeDisplayString", DisplayChangedEvent::OFF_unicodeDisplayString, Kind::Unicode}};
constexpr FieldSpec kButton[] = {{"dwButton", FeatureButtonPressedEvent::OFF_dwButton, Kind::Word},
                                 {"dwInstance", FeatureButtonPressedEvent::OFF_dwInstance, Kind::Word}};
constexpr FieldSpec kKey[] = {{"dwKey", KeyPressedEvent::OFF_dwKey, Kind::Word}};
constexpr FieldSpec kLamp[] = {{"dwLamp", LampModeChangedEvent::OFF_dwLamp, Kind::Word},
                               {"dwInstance", LampModeChangedEvent::OFF_dwInstance, Kind::Word},
                               {"dwMode", LampModeChangedEvent::OFF_dwMode, Kind::Word}};
using Softkey = DeviceSoftkeyPressedEvent;
constexpr FieldSpec kSoftkey[] = {
    {"dwSoftkeyID", Softkey::OFF_dwSoftkeyID, Kind::Word},
    {"GlobalCallHandle", Softkey::OFF_GlobalCallHandle, Kind::GlobalCallHandle},
    {"CallHandle", Softkey::OFF_CallHandle, Kind::CallHandle},
    {"CallingParty", Softkey::OFF_CallingParty, Kind::String},
    {"CallingPartyName", Softkey::OFF_CallingPartyName, Kind::String},
    {"CalledParty", Softkey::OFF_CalledParty, Kind::String},
    {"CalledPartyName", Softkey::OFF_CalledPartyName, Kind::String},
    {"OriginalCalledParty", Softkey::OFF_OriginalCalledParty, Kind::String},
    {"LastRedirectingParty", Softkey::OFF_LastRedirectingParty, Kind::String},
    {"unicodeCallingPartyName", Softkey::OFF_unicodeCallingPartyName, Kind::Unicode},
    {"unicodeCalledPartyName", Softkey::OFF_unicodeCalledPartyName, Kind::Unicode},
};
constexpr FieldSpec kDeviceOutOfService[] = {{"dwReason", DeviceOutOfServiceEvent::OFF_dwReason, Kind::Word}};
constexpr FieldSpec kDeviceInService[] = {
    {"dwLocale", DeviceInServiceEvent::OFF_dwLocale, Kind::Word},
    {"dwSupportedEncoding", DeviceInServiceEvent::OFF_dwSupportedEncoding, Kind::Word},
    {"AltScript", DeviceInServiceEvent::OFF_AltScript, Kind::String},
    {"bDNDStatus", DeviceInServiceEvent::OFF_bDNDStatus, Kind::Bool},
    {"dwDNDOption", DeviceInServiceEvent::OFF_dwDNDOption, Kind::Word}};
constexpr FieldSpec kWhisper[] = {{"CtiCallHandle", DeviceStateWhisperEvent::OFF_CtiCallHandle, Kind::CallHandle}};

using Pickup = ProviderCallPickupAlertEvent;
// CallPickupGroupNumber is filled from the command's target before any typed value, so it needs
// typing only to send a different number.
constexpr FieldSpec kPickupAlert[] = {
    {"transactionId", Pickup::OFF_transactionId, Kind::Word},
    {"CallPickupGroupNumber", Pickup::OFF_CallPickupGroupNumber, Kind::String},
    {"CallPickupGroupPartition", Pickup::OFF_CallPickupGroupPartition, Kind::String},
    {"GlobalCallHandle", Pickup::OFF_GlobalCallHandle, Kind::GlobalCallHandle},
    {"CallingParty", Pickup::OFF_CallingParty, Kind::String},
    {"UnmodifiedCallingParty", Pickup::OFF_UnmodifiedCallingParty, Kind::String},
    {"CallingPartyName", Pickup::OFF_CallingPartyName, Kind::String},
    {"unicodeCallingPartyName", Pickup::OFF_unicodeCallingPartyName, Kind::Unicode},
    {"bCallingPartyPi", Pickup::OFF_bCallingPartyPi, Kind::Bool},
    {"bCallingPartyNamePi", Pickup::OFF_bCallingPartyNamePi, Kind::Bool},
    {"UnicodeCallingPartyLocale", Pickup::OFF_UnicodeCallingPartyLocale, Kind::Word},
    {"CalledParty", Pickup::OFF_CalledParty, Kind::String},
    {"UnmodifiedCalledParty", Pickup::OFF_UnmodifiedCalledParty, Kind::String},
    {"CalledPartyName", Pickup::OFF_CalledPartyName, Kind::String},
    {"unicodeCalledPartyName", Pickup::OFF_unicodeCalledPartyName, Kind::Unicode},
    {"bCalledPartyPi", Pickup::OFF_bCalledPartyPi, Kind::Bool},
    {"bCalledPartyNamePi", Pickup::OFF_bCalledPartyNamePi, Kind::Bool},
    {"UnicodeCalledPartyLocale", Pickup::OFF_UnicodeCalledPartyLocale, Kind::Word},
};

using Associated = ProviderDeviceLineAssociatedInfoEvent;
// deviceName and lineDN are filled in from the address and the target first; typing one of them
// replaces what was filled in.
constexpr FieldSpec kAssociatedInfo[] = {
    {"deviceName", Associated::OFF_deviceName, Kind::String},
    {"lineDN", Associated::OFF_lineDN, Kind::String},
    {"linePartition", Associated::OFF_linePartition, Kind::String},
    {"vmpilotDN", Associated::OFF_vmpilotDN, Kind::String},
};

// A row of the event table. Command and name together are the key, the target decides what the
// third word of the command must be and what is written first into the message, and an empty field
// span means that the event takes no FIELD=VALUE words of its own.
struct EventSpec {
  const char* command;  // "line-event" or "phone-event"
  const char* name;
  uint32_t pdu;
  uint16_t fixedEnd;
  LineEventTarget target;
  std::span<const FieldSpec> fields;
};

using T = LineEventTarget;
// Names need to be unique only within one command: "ring", "in-service" and "out-of-service" stand
// under both. FindEvent takes the first match, so a second row with the same pair would not be
// reached. The phone's ring row borrows kMode from the hook event, which holds only while both
// messages keep dwMode at the same offset.
const EventSpec kEvents[] = {
    {"line-event", "ring", 87, JyrLayout::CallRingEvent::FIXED_END, T::Call, {}},
    {"line-event", "close", 47, JyrLayout::LineClosedEvent::FIXED_END, T::Line, kClosed},
    {"line-event", "out-of-service", 113, JyrLayout::LineOutOfServiceEvent::FIXED_END, T::Line, kOutOfService},
    {"line-event", "in-service", 114, JyrLayout::LineInServiceEvent::FIXED_END, T::Line, kInService},
    {"line-event", "intercom", 226, JyrLayout::LineIntercomSpeeddialChangedEvent::FIXED_END, T::Line, kIntercom},
    {"line-event", "intercom-failed", 227, JyrLayout::LineIntercomSpeeddialRestorationFailedEvent::FIXED_END, T::Line,
     kIntercomFailed},
    {"line-event", "do-not-disturb", DeviceDNDStatusChangedEvent::PDU, DeviceDNDStatusChangedEvent::FIXED_END, T::Device,
     kDndStatus},
    {"line-event", "dnd-option", DeviceDNDOptionChangedEvent::PDU, DeviceDNDOptionChangedEvent::FIXED_END, T::Device, kDndOption},
    {"line-event", "park-status", 254, JyrLayout::LineParkStatusEvent::FIXED_END, T::Line, kParkStatus},
    {"line-event", "pickup-alert", Pickup::PDU, Pickup::FIXED_END, T::PickupGroup, kPickupAlert},
    {"line-event", "line-associated-info", Associated::PDU, Associated::FIXED_END, T::LineNumber, kAssociatedInfo},
    {"line-event", "monitor-terminated", 265, JyrLayout::LineMonitorTerminatedEvent::FIXED_END, T::Line, kMonitorTerminated},
    {"line-event", "tone", 89, JyrLayout::CallToneChangedEvent::FIXED_END, T::Call, kTone},
    {"line-event", "security", 245, JyrLayout::CallSecurityStatusUpdateEvent::FIXED_END, T::Call, kSecurity},
    {"line-event", "monitoring-started", 237, JyrLayout::CallMonitoringStartedEvent::READ_END, T::Call, kMonitorMode},
    {"line-event", "monitoring-ended", 238, JyrLayout::CallMonitoringEndedEvent::READ_END, T::Call, kMonitoringEnded},
    {"line-event", "recording-started", 239, JYR_OFF_EVENT_HANDLE + 16, T::Call, {}},
    {"line-event", "recording-ended", 240, JyrLayout::CallRecordingEndedEvent::READ_END, T::Call, kRecordingEnded},
    {"line-event", "attribute", 241, JyrLayout::CallAttributeInfoEvent::FIXED_END, T::Call, kAttribute},
    {"line-event", "presentation", 249, JyrLayout::CallPresentEvent::FIXED_END, T::Call, kPresent},
    {"line-event", "party-info", 108, JyrLayout::CallPartyInfoChangedEvent::FIXED_END, T::Call, kPartyInfo},
    {"line-event", "global-handle", 88, JyrLayout::CallGlobalCallHandleChangedEvent::FIXED_END, T::Call,
     kGlobalHandle},
    {"line-event", "privacy", 178, JyrLayout::CallPrivacyChangedEvent::FIXED_END, T::Call, kPrivacy},
    {"line-event", "select", 200, JyrLayout::CallSelectChangedEvent::FIXED_END, T::Call, kSelect},
    {"line-event", "existing-call", 49, JyrLayout::ExistingCallEvent::FIXED_END, T::Line, kExistingCall},
    {"phone-event", "hook", DeviceModeChangedEvent::PDU, DeviceModeChangedEvent::FIXED_END, T::DeviceName, kMode},
    {"phone-event", "display", DisplayChangedEvent::PDU, DisplayChangedEvent::FIXED_END, T::DeviceName, kDisplay},
    {"phone-event", "button", FeatureButtonPressedEvent::PDU, FeatureButtonPressedEvent::FIXED_END, T::DeviceName,
     kButton},
    {"phone-event", "key", KeyPressedEvent::PDU, KeyPressedEvent::FIXED_END, T::DeviceName, kKey},
    {"phone-event", "lamp", LampModeChangedEvent::PDU, LampModeChangedEvent::FIXED_END, T::DeviceName, kLamp},
    {"phone-event", "ring", RingModeChangedEvent::PDU, RingModeChangedEvent::FIXED_END, T::DeviceName, kMode},
    {"phone-event", "softkey", DeviceSoftkeyPressedEvent::PDU, DeviceSoftkeyPressedEvent::FIXED_END, T::DeviceName,
     kSoftkey},
    {"phone-event", "out-of-service", DeviceOutOfServiceEvent::PDU, DeviceOutOfServiceEvent::FIXED_END, T::DeviceName,
     kDeviceOutOfService},
    {"phone-event", "in-service", DeviceInServiceEvent::PDU, DeviceInServiceEvent::FIXED_END, T::DeviceName,
     kDeviceInService},
    {"phone-event", "state-idle", DeviceStateIdleEvent::PDU, DeviceStateIdleEvent::FIELDS_END, T::DeviceName, {}},
    {"phone-event", "state-held", DeviceStateHeldEvent::PDU, DeviceStateHeldEvent::FIELDS_END, T::DeviceName, {}},
    {"phone-event", "state-alerting", DeviceStateAlertingEvent::PDU, DeviceStateAlertingEvent::FIELDS_END,
     T::DeviceName, {}},
    {"phone-event", "state-active", DeviceStateActiveEvent::PDU, DeviceStateActiveEvent::FIELDS_END, T::DeviceName,
     {}},
    {"phone-event", "state-whisper", DeviceStateWhisperEvent::PDU, DeviceStateWhisperEvent::FIELDS_END, T::DeviceName,
     kWhisper},
};

// The cast matters because tolower is undefined for a negative char other than EOF, which a byte
// above 127 can be.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A field's name without its type prefix ("dwReason" -> "reason").
std::string Bare(const char* name) {
  const std::string s(name);
  // The size test keeps a name that is nothing but "dw" from becoming empty.
  if (s.size() > 2 && s.compare(0, 2, "dw") == 0) return Lower(s.substr(2));
  // A leading b is a prefix only before a capital: "bDNDStatus" becomes "dndstatus", while a name
  // that merely begins with b is kept whole.
  if (s.size() > 1 && s[0] == 'b' && std::isupper(static_cast<unsigned char>(s[1]))) return Lower(s.substr(1));
  return Lower(s);
}

// The field a person named: its whole or bare name, else the shortest
// field beginning with it when one is shortest, else the one field holding it.
bool FindField(std::span<const FieldSpec> fields, const std::string& given, size_t* index) {
  const std::string g = Lower(given);
  for (size_t i = 0; i < fields.size(); ++i) {
    // The whole name has to be tried in this pass, since the later ones compare bare names only:
    // "dwreason" would not be found in "reason".
    if (Lower(fields[i].name) == g || Bare(fields[i].name) == g) {
      *index = i;
      return true;
    }
  }
  // Of the names that begin with the given text the shortest wins. For the softkey event "calling"
  // begins callingparty (12 letters) and callingpartyname (16), so CallingParty is chosen.
  size_t best = fields.size(), bestLength = 0, ties = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string bare = Bare(fields[i].name);
    // compare clips to the name's length, so a name shorter than the given text simply differs.
    if (bare.compare(0, g.size(), g) != 0) continue;
    if (best == fields.size() || bare.size() < bestLength) {
      best = i;
      bestLength = bare.size();
      // Ties among longer names no longer matter once a shorter one turns up; only a tie at the
      // shortest length makes the text ambiguous.
      ties = 0;
    } else if (bare.size() == bestLength) {
      ++ties;
    }
  }
  // After a tie the last pass refuses too, because the names that begin with the text also contain
  // it and there are at least two of them.
  if (best != fields.size() && ties == 0) {
    *index = best;
    return true;
  }
  // The text may also stand inside a name, but then in one name only. For the pickup alert
  // "partition" finds CallPickupGroupPartition, while "locale" fits both the calling and the
  // called party's field and is refused.
  size_t found = fields.size();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (Bare(fields[i].name).find(g) == std::string::npos) continue;
    if (found != fields.size()) return false;
    found = i;
  }
  if (found == fields.size()) return false;
  *index = found;
  return true;
}

// Kinds whose value is a single number, kept in LineEventValue::a. Bool and DetailedBool are among
// them for parsing, so code that writes flags differently has to test for those two first.
bool IsNumberKind(Kind k) {
  return k == Kind::Word || k == Kind::Hex || k == Kind::Int || k == Kind::Bool || k == Kind::DetailedBool ||
         k == Kind::State || k == Kind::Skip;
}
// Kinds whose value is a pair of numbers, node in a and ID in b.
bool IsHandleKind(Kind k) {
  return k == Kind::DeviceHandle || k == Kind::LineHandle || k == Kind::CallHandle || k == Kind::GlobalCallHandle;
}
bool IsTextKind(Kind k) { return k == Kind::String || k == Kind::ByteText || k == Kind::Unicode; }

// Splits the words of a line; FIELD="some text" keeps its spaces.
bool Words(const std::string& line, std::vector<std::string>* words, std::string* why) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    // A '#' starts a comment only where a word would begin; within a word, as in "text#1", or
    // within quotes it is an ordinary character.
    if (i == line.size() || line[i] == '#') break;
    std::string word;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) {
      // Quotes may open in the middle of a word. In display="two words" the quotes are dropped and
      // the space is kept, giving the one word display=two words; anything right behind the
      // closing quote still belongs to it. There is no escape, so a text cannot contain a quote
      // itself.
      if (line[i] == '"') {
        const size_t close = line.find('"', i + 1);
        if (close == std::string::npos) {
          if (why) *why = "a quoted text without its closing quote";
          return false;
        }
        word.append(line, i + 1, close - i - 1);
        i = close + 1;
      } else {
        word.push_back(line[i++]);
      }
    }
    // A word may be empty when it was typed as a bare pair of quotes.
    words->push_back(std::move(word));
  }
  return true;
}

// Converts a typed value by the field's kind. Numbers go to a, handles to a and b, texts to text,
// and the kinds made of several parts spread over text, name, partition and b. On failure v may be
// partly filled, so the caller has to discard it; the reason is prefixed with the field's full
// name, which helps when a shortened name was typed.
bool ParseValue(const FieldSpec& f, const std::string& text, LineEventValue* v, std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why) *why = std::string(f.name) + ": " + reason;
    return false;
  };
  if (IsNumberKind(f.kind)) {
    if (!ParseNumber(text, &v->a)) return fail("needs a number");
  } else if (IsHandleKind(f.kind)) {
    const size_t comma = text.find(',');
    // A handle without a comma gets kSwitchVormelId as its node: "17" leaves that in a and puts 17
    // in b, while "2,17" puts 2 in a and 17 in b.
    v->a = kSwitchVormelId;
    // The whole condition is true on failure: without a comma the ID must parse, with one both
    // halves must.
    if (comma == std::string::npos ? !ParseNumber(text, &v->b)
                                   : !ParseNumber(text.substr(0, comma), &v->a) ||
                                         !ParseNumber(text.substr(comma + 1), &v->b)) {
      return fail("needs a handle, ID or NODE,ID");
    }
  } else if (IsTextKind(f.kind)) {
    if (text.size() > kMaxLineEventText) return fail("a text of at most 256 characters");
    v->text = text;
  } else if (f.kind == Kind::Intercom) {
    // DN|NAME. Without a bar the search gives npos, which as a length takes the entire text as the
    // DN, and the name stays empty.
    const size_t bar = text.find('|');
    v->text = text.substr(0, bar);
    if (bar != std::string::npos) v->name = text.substr(bar + 1);
    if (v->text.size() > 48 || v->name.size() > 100) return fail("a speed dial DN of 48 and a name of 100 characters");
  } else if (f.kind == Kind::Participant || f.kind == Kind::ParticipantArray) {
    // NUMBER|NAME|LEG[|PARTITION]
    std::vector<std::string> parts;
    // Empty parts are kept, so "2001||17" is number 2001 without a name on leg 17. The split stops
    // at a fifth part, which is enough for the count test below to refuse the text.
    for (size_t from = 0;;) {
      const size_t bar = text.find('|', from);
      parts.push_back(text.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
      if (bar == std::string::npos || parts.size() > 4) break;
      from = bar + 1;
    }
    // The count has to be tested first, because the tests behind it index up to the third part,
    // and the fourth only when there are exactly four.
    if (parts.size() < 3 || parts.size() > 4 || !IsDialable(parts[0]) || parts[0].size() > 48 ||
        parts[1].size() > 99 || !ParseNumber(parts[2], &v->b) || (parts.size() == 4 && parts[3].size() > 63)) {
      return fail("a participant NUMBER|NAME|LEG[|PARTITION]: a number of 48 digits, a name of 99 characters, a "
                  "call leg id and a partition of 63 characters");
    }
    v->text = parts[0];
    v->name = parts[1];
    if (parts.size() == 4) v->partition = parts[3];
  } else {
    // Refusing every other kind here is what lets BuildLineEvent treat whatever its own tests
    // leave over as plain text.
    return fail("the simulator does not fill this field");
  }
  return true;
}

// A participant of the command as the switch reports one: in the connected
// state, a line's party named as hunt member with its partition.
ConferenceParty PartyOf(const LineEventValue& v) {
  // The command has no word for the bridge participant, so its id is derived from the leg: leg 17
  // becomes "BP17", and two participants given the same leg share one id.
  ConferenceParty p;
  p.number = v.text;
  p.name = v.name;
  p.legId = v.b;
  p.bridgeParticipantId = "BP" + std::to_string(v.b);
  if (!v.partition.empty()) {
    p.huntMemberDN = v.text;
    p.huntMemberPartition = v.partition;
  }
  return p;
}

// Matches both words exactly, case included, unlike field names. The index is set only on a hit
// and may be null.
const EventSpec* FindEvent(const std::string& command, const std::string& name, size_t* index) {
  for (size_t i = 0; i < std::size(kEvents); ++i) {
    if (command == kEvents[i].command && name == kEvents[i].name) {
      if (index) *index = i;
      return &kEvents[i];
    }
  }
  return nullptr;
}

}  // namespace

// Looks at the first word alone, so a caller can tell whose command a line is before its grammar
// is checked; a malformed event still counts as one and gets its error from the parser.
bool IsLineEventCommand(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  return (in >> word) && (word == "line-event" || word == "phone-event");
}

// Works on a local command and moves it out at the very end, so a refused line leaves out
// untouched; out may be null to check a line only. "phone-event button phone1 button=2 instance=1"
// yields the button row's index, target "phone1" and two values, field 0 with 2 and field 1 with
// 1.
bool ParseLineEventCommand(const std::string& line, LineEventCommand* out, std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  std::vector<std::string> words;
  if (!Words(line, &words, why)) return false;
  if (words.empty() || (words[0] != "line-event" && words[0] != "phone-event")) return fail("not a line event");
  LineEventCommand c;
  // A missing and an unknown event name end in the same answer, the list of the names this command
  // has.
  const EventSpec* e = words.size() > 1 ? FindEvent(words[0], words[1], &c.event) : nullptr;
  if (!e) return fail(words[0] + " needs an event name: " + LineEventNames(words[0]));
  // A device name is checked only for length and '='. The '=' test catches a forgotten name: in
  // "phone-event hook mode=1" the field would otherwise be taken for the device.
  if (e->target == T::DeviceName) {
    if (words.size() < 3 || words[2].size() > kMaxDeviceName || words[2].find('=') != std::string::npos) {
      return fail(std::string(e->name) + " needs a device name");
    }
  } else if (words.size() < 3 || !IsDialable(words[2])) {
    // The remaining targets are all given by a dialable number, a pickup group included.
    return fail(std::string(e->name) + " needs a line number");
  }
  c.target = words[2];
  // There are at least three words by now, so the unsigned subtraction cannot wrap. A call= word
  // counts towards the limit as well.
  if (words.size() - 3 > kMaxLineEventFields) return fail("at most 32 fields");
  for (size_t i = 3; i < words.size(); ++i) {
    // The first '=' divides the word, so a value may contain further ones.
    const size_t eq = words[i].find('=');
    if (eq == std::string::npos || eq == 0) return fail("not FIELD=VALUE: \"" + words[i].substr(0, 64) + "\"");
    const std::string name = words[i].substr(0, eq), value = words[i].substr(eq + 1);
    // For call events "call" names the leg the event is about, not a field, so it must be taken
    // out before FindField could match it to a field name. For the softkey event, which is
    // addressed to a device, call=5 does go to FindField and sets CallHandle, the shortest name
    // beginning so.
    if (e->target == T::Call && Lower(name) == "call") {
      if (!ParseNumber(value, &c.callLeg) || c.callLeg == 0) return fail("call needs a call leg id");
      continue;
    }
    LineEventValue v;
    // The stored index is meaningful only together with this event's row, which the command
    // carries in its event member.
    if (!FindField(e->fields, name, &v.field)) {
      std::string known;
      for (const FieldSpec& f : e->fields) known += std::string(" ") + f.name;
      return fail(std::string(e->name) + " has no field \"" + name.substr(0, 64) + "\"; its fields:" +
                  (known.empty() ? " none" : known));
    }
    if (!ParseValue(e->fields[v.field], value, &v, why)) return false;
    // A field given twice is kept twice, in typing order; BuildLineEvent relies on that order.
    c.values.push_back(std::move(v));
  }
  if (out) *out = std::move(c);
  return true;
}

// The index is not checked, so the command must come from a successful parse.
LineEventTarget TargetOf(const LineEventCommand& command) { return kEvents[command.event].target; }

// The name is a string literal of the table and stays valid after the command is gone.
const char* EventNameOf(const LineEventCommand& command) { return kEvents[command.event].name; }

// Writes what the event is addressed to first, then the typed values, then the participant lists.
// Which parts of the address must be filled depends on the target: the line id for a line, the
// line and leg ids for a call, the device handle for a device and the device name for a line
// number; a pickup group needs none.
std::vector<uint8_t> BuildLineEvent(const LineEventCommand& command, const LineEventAddress& address) {
  const EventSpec& e = kEvents[command.event];
  WireMessage m(e.pdu, e.fixedEnd);
  switch (e.target) {
    case T::Line:
      m.Handle(JYR_OFF_EVENT_HANDLE, address.lineId);
      break;
    case T::Call:
      // The leg's handle follows 8 bytes behind the line's. The recording-started row carries
      // nothing more, hence its length of the event handle's offset plus 16.
      m.Handle(JYR_OFF_EVENT_HANDLE, address.lineId).Handle(JYR_OFF_EVENT_HANDLE + 8, address.legId);
      break;
    case T::Device:
    // The two device targets differ only in how the person named the device, by one of its lines
    // or by its own name; the message is addressed alike.
    case T::DeviceName:
      m.Handle(JYR_OFF_EVENT_HANDLE, address.deviceHandle);
      break;
    case T::PickupGroup:
      // This event and the next are identified by text in ordinary fields instead of a handle.
      m.Text(Pickup::OFF_CallPickupGroupNumber, command.target);
      break;
    case T::LineNumber:
      m.Text(Associated::OFF_deviceName, address.deviceName).Text(Associated::OFF_lineDN, command.target);
      break;
  }
  // Later values of one field win: items appended twice leave the first
  // as unreferenced bytes, which a reader never looks at. Each value of a
  // participant list adds one; the list goes out once, in the given order.
  std::vector<std::vector<ConferenceParty>> lists(e.fields.size());
  for (const LineEventValue& v : command.values) {
    const FieldSpec& f = e.fields[v.field];
    if (f.kind == Kind::ParticipantArray) {
      // Only collected here: the list has to go out in one piece, once all its members are known.
      lists[v.field].push_back(PartyOf(v));
    } else if (f.kind == Kind::Participant) {
      PartyAt(m, f.offset, PartyOf(v));
    } else if (f.kind == Kind::Bool || f.kind == Kind::DetailedBool) {
      // Must come before the number test, which accepts these kinds too. Any value but 0 is sent
      // as true.
      m.Bool(f.offset, v.a != 0);
    } else if (IsNumberKind(f.kind)) {
      m.Word(f.offset, v.a);
    } else if (IsHandleKind(f.kind)) {
      m.Handle(f.offset, v.a, v.b);
    } else if (f.kind == Kind::Unicode) {
      m.Wide(f.offset, std::u16string(v.text.begin(), v.text.end()));
    } else if (f.kind == Kind::Intercom) {
      m.Intercom(f.offset, v.text, v.name);
    } else {
      // What is left are String and ByteText, as ParseValue lets no other kind through.
      m.Text(f.offset, v.text);
    }
  }
  // lists runs parallel to the event's fields, with an empty entry for each field that is no list
  // or was not typed; those are skipped so that nothing is written for them.
  for (size_t i = 0; i < lists.size(); ++i) {
    if (!lists[i].empty()) PartiesAt(m, e.fields[i].offset, lists[i]);
  }
  return m.Finish();
}

// Words the confirmation from the parsed values with full field names, so a shortened name typed
// by a person shows which field it reached. Numbers appear in decimal: 0x10 is shown as 16.
std::string LineEventDone(const LineEventCommand& command, const LineEventAddress& address) {
  const EventSpec& e = kEvents[command.event];
  std::string fields;
  uint32_t reason = 0;
  for (const LineEventValue& v : command.values) {
    const FieldSpec& f = e.fields[v.field];
    std::string value;
    if (f.kind == Kind::Participant || f.kind == Kind::ParticipantArray) {
      value = v.text + "|" + v.name + "|" + std::to_string(v.b);
    } else if (f.kind == Kind::Intercom) {
      value = v.text + "|" + v.name;
    } else if (IsHandleKind(f.kind)) {
      // Both halves are shown even when only the ID was typed, which reveals the node that was
      // filled in.
      value = std::to_string(v.a) + "," + std::to_string(v.b);
    } else if (IsNumberKind(f.kind) || f.kind == Kind::Bool || f.kind == Kind::DetailedBool) {
      value = std::to_string(v.a);
      // Remembered for the wording of a closed line below; it stays 0 when no reason was typed,
      // and the last one given wins.
      if (Lower(f.name) == "dwreason") reason = v.a;
    } else {
      value = "\"" + v.text + "\"";
    }
    fields += std::string(" ") + f.name + "=" + value;
  }
  // A closed line has its own sentence, which names the reason and no other value.
  if (e.target == T::Line && std::string(e.name) == "close") {
    return "line " + command.target + " closed (reason " + std::to_string(reason) + ")";
  }
  std::string about;
  switch (e.target) {
    case T::Line:
    case T::LineNumber:
      about = "line " + command.target;
      break;
    case T::Call:
      // The leg is taken from the address, as in BuildLineEvent, so the text names the leg the
      // message carries even if the command named none.
      about = "line " + command.target + "'s call leg " + std::to_string(address.legId);
      break;
    case T::Device:
      about = "line " + command.target + "'s device " + address.deviceName;
      break;
    case T::PickupGroup:
      about = "pickup group " + command.target;
      break;
    case T::DeviceName:
      about = "device " + command.target;
      break;
  }
  return std::string(e.name) + " (message " + std::to_string(e.pdu) + ") sent for " + about +
         (fields.empty() ? "" : ":" + fields);
}

// The help shown after an unknown event or name: a line for each event of the command with its
// message number and fields, such as "button", its number, "dwButton dwInstance". It begins with a
// line break so that it can follow the colon of an error text, and it is empty for a command the
// table does not have.
std::string LineEventNames(const std::string& command) {
  std::string text;
  for (const EventSpec& e : kEvents) {
    if (command != e.command) continue;
    text += std::string("\n  ") + e.name + " (" + std::to_string(e.pdu) + ")";
    for (const FieldSpec& f : e.fields) text += std::string(" ") + f.name;
  }
  return text;
}

}  // namespace parlowsim
