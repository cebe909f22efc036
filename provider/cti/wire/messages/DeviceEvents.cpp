/*
 * Describes the events a device sends about itself, such as mode, display, button, lamp and
 * service changes, and hands these descriptions to the shared layout codec. A field table lists
 * offset, kind and label, a layout adds the message's name and total size, and the decoder and
 * dumper of an event both work from that one layout. The whisper event is the exception, with a
 * dumper written by hand. The entry table at the end makes the functions available by message
 * number.
 */
#include "provider/cti/wire/messages/DeviceEvents.h"

#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/TraceFormatters.h"
#include "provider/cti/wire/messages/LayoutCodec.h"

// ---- message descriptions -------------------------------------------------
namespace {
using F = jyrlayout::Kind;
using jyrlayout::Base;
using jyrlayout::Field;
using jyrlayout::Layout;
using jyrlayout::PlainLayout;

// Shared by the device mode and ring mode events, which both carry a single word at 40. A change
// here alters both; if one event gains a field, it needs a table of its own.
constexpr Field kModeFields[] = {{40, F::Word, "dwMode"}};
constexpr Layout kDeviceModeChangedEvent = PlainLayout("DeviceModeChangedEvent", Base::DeviceEvent, 44, kModeFields);
constexpr Layout kRingModeChangedEvent = PlainLayout("RingModeChangedEvent", Base::DeviceEvent, 44, kModeFields);

constexpr Field kDisplayFields[] = {
    {40, F::String, "dwDisplayOffset|dwDisplaySize|DisplayString"},
    {48, F::Unicode, "unicodeDisplayString"},
};
// The 8-bit text takes 8 bytes at 40, with a label of three names for its offset, size and text.
// The 16-bit text takes 16 bytes at 48, so the event ends at 64.
constexpr Layout kDisplayChangedEvent = PlainLayout("DisplayChangedEvent", Base::DeviceEvent, 64, kDisplayFields);

constexpr Field kButtonFields[] = {
    {40, F::Word, "dwButton"},
    {44, F::Word, "dwInstance"},
};
// Two words after the common event part: 40 + 2 * 4 = 48.
constexpr Layout kFeatureButtonPressedEvent =
    PlainLayout("FeatureButtonPressedEvent", Base::DeviceEvent, 48, kButtonFields);

constexpr Field kKeyFields[] = {{40, F::Word, "dwKey"}};
constexpr Layout kKeyPressedEvent = PlainLayout("KeyPressedEvent", Base::DeviceEvent, 44, kKeyFields);

// The same three words as in the lamp mode request, but starting at 40 and not at 44, so that
// table cannot be used here.
constexpr Field kLampFields[] = {
    {40, F::Word, "dwLamp"},
    {44, F::Word, "dwInstance"},
    {48, F::Word, "dwMode"},
};
constexpr Layout kLampModeChangedEvent = PlainLayout("LampModeChangedEvent", Base::DeviceEvent, 52, kLampFields);

// Hex is as wide as Word, four bytes ending at 44; the kind is chosen for how the reason is shown.
constexpr Field kOutOfServiceFields[] = {{40, F::Hex, "dwReason"}};
constexpr Layout kDeviceOutOfServiceEvent =
    PlainLayout("DeviceOutOfServiceEvent", Base::DeviceEvent, 44, kOutOfServiceFields);

// The string in the middle takes 8 bytes, so the flag after it is at 56 and not at 52. The event
// also reports the do-not-disturb state, which otherwise comes in separate change events.
constexpr Field kInServiceFields[] = {
    {40, F::Word, "dwLocale"},
    {44, F::Word, "dwSupportedEncoding"},
    {48, F::String, "dwAltScriptOffset|dwAltScriptSize|dwAltScript"},
    {56, F::Bool, "bDNDStatus"},
    {60, F::Word, "dwDNDOption"},
};
constexpr Layout kDeviceInServiceEvent = PlainLayout("DeviceInServiceEvent", Base::DeviceEvent, 64, kInServiceFields);

// The dumper prints the fields up to offset 191; the decoder copies the
// strings, then the 16-bit names, then the party records, each in offset
// order, which is field order here.
constexpr Field kSoftkeyFields[] = {
    {40, F::Word, "dwSoftkeyID"},
    {44, F::GlobalCallHandle, "GlobalCallHandle"},
    {52, F::CallHandle, "CallHandle"},
    {60, F::Word, nullptr},
    {64, F::String, "CallingParty"},
    {72, F::String, "CallingPartyName"},
    {80, F::String, "CalledParty"},
    {88, F::String, "CalledPartyName"},
    {96, F::String, "OriginalCalledParty"},
    {104, F::String, "OriginalCalledPartyName"},
    {112, F::String, "LastRedirectingParty"},
    {120, F::String, "LastRedirectingPartyName"},
    {128, F::String, "UnmodifiedCallingParty"},
    {136, F::String, "UnmodifiedCalledParty"},
    {144, F::String, "UnmodifiedOriginalCalledParty"},
    {152, F::String, "UnmodifiedLastRedirectingParty"},
    {160, F::Bool, "bCallingPartyPi"},
    {164, F::Bool, "bCallingPartyNamePi"},
    {168, F::Bool, "bCalledPartyPi"},
    {172, F::Bool, "bCalledPartyNamePi"},
    {176, F::Bool, "bOriginalCalledPartyPi"},
    {180, F::Bool, "bOriginalCalledPartyNamePi"},
    {184, F::Bool, "bLastRedirectingPartyPi"},
    {188, F::Bool, "bLastRedirectingPartyNamePi"},
    {192, F::Unicode, nullptr},
    {208, F::Unicode, nullptr},
    {224, F::Unicode, nullptr},
    {240, F::Unicode, nullptr},
    {256, F::Word, nullptr},
    {260, F::Word, nullptr},
    {264, F::Word, nullptr},
    {268, F::Word, nullptr},
    {272, F::PartyDN, nullptr},
    {284, F::PartyDN, nullptr},
    {296, F::PartyDN, nullptr},
    {308, F::PartyDN, nullptr},
    {320, F::Word, nullptr},
    {324, F::Word, nullptr},
};
// The table covers the event without a gap, which is how 328 can be checked: strings and handles
// take 8 bytes, 16-bit names 16, party records 12, words and flags 4. The names run from 192 to
// 255, the party records from 272 to 319, and two words end at 328. Entries without a label
// include the word at 60, which lies among the printed ones.
constexpr Layout kDeviceSoftkeyPressedEvent =
    PlainLayout("DeviceSoftkeyPressedEvent", Base::DeviceEvent, 328, kSoftkeyFields);

// The three state events have no fields of their own: the message number alone gives the new
// state. Each still has its own layout, because the layout carries the name that is dumped.
constexpr Layout kDeviceStateIdleEvent = PlainLayout("DeviceStateIdleEvent", Base::DeviceEvent, 40);
constexpr Layout kDeviceStateHeldEvent = PlainLayout("DeviceStateHeldEvent", Base::DeviceEvent, 40);
constexpr Layout kDeviceStateAlertingEvent = PlainLayout("DeviceStateAlertingEvent", Base::DeviceEvent, 40);
}  // namespace

// ---- decoders ---------------------------------------------------------------
DWORD jyrGetDeviceModeChangedEvent(JyrParser& in) { return jyrlayout::Decode(in, kDeviceModeChangedEvent); }
// Decoding follows kDisplayFields, so both the 8-bit and the 16-bit text are handled without code
// here.
DWORD jyrGetDisplayChangedEvent(JyrParser& in) { return jyrlayout::Decode(in, kDisplayChangedEvent); }
DWORD jyrGetFeatureButtonPressedEvent(JyrParser& in) { return jyrlayout::Decode(in, kFeatureButtonPressedEvent); }
DWORD jyrGetKeyPressedEvent(JyrParser& in) { return jyrlayout::Decode(in, kKeyPressedEvent); }
DWORD jyrGetLampModeChangedEvent(JyrParser& in) { return jyrlayout::Decode(in, kLampModeChangedEvent); }
DWORD jyrGetRingModeChangedEvent(JyrParser& in) { return jyrlayout::Decode(in, kRingModeChangedEvent); }
DWORD jyrGetDeviceOutOfServiceEvent(JyrParser& in) { return jyrlayout::Decode(in, kDeviceOutOfServiceEvent); }
DWORD jyrGetDeviceInServiceEvent(JyrParser& in) { return jyrlayout::Decode(in, kDeviceInServiceEvent); }
// Relies on the order of kSoftkeyFields, so a new string, 16-bit name or party record must be put
// in the table at its place by offset.
DWORD jyrGetDeviceSoftkeyPressedEvent(JyrParser& in) { return jyrlayout::Decode(in, kDeviceSoftkeyPressedEvent); }

// ---- dumpers ----------------------------------------------------------------
void DeviceModeChangedEvent::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kDeviceModeChangedEvent, m); }
void DisplayChangedEvent::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kDisplayChangedEvent, m); }
void FeatureButtonPressedEvent::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kFeatureButtonPressedEvent, m); }
void KeyPressedEvent::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kKeyPressedEvent, m); }
void LampModeChangedEvent::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kLampModeChangedEvent, m); }
void RingModeChangedEvent::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kRingModeChangedEvent, m); }
// Out-of-service and in-service events have no Trace method and are dumped in parsed form only,
// the first through jyrTrace and the second through jyrTraceIn.
void DeviceOutOfServiceEvent::jyrTrace(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kDeviceOutOfServiceEvent, "jyrTrace", m);
}
void DeviceInServiceEvent::jyrTraceIn(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kDeviceInServiceEvent, "jyrTraceIn", m);
}
void DeviceSoftkeyPressedEvent::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kDeviceSoftkeyPressedEvent, m); }
void DeviceStateIdleEvent::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kDeviceStateIdleEvent, m); }
void DeviceStateHeldEvent::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kDeviceStateHeldEvent, m); }
void DeviceStateAlertingEvent::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kDeviceStateAlertingEvent, m); }

// The whisper event's handles are printed as a line handle and a call handle.
void DeviceStateWhisperEvent::jyrTraceIn(const JyrMessageView& m) {
  // Written out by hand, as this event has no layout; the name that DumpWire and DumpParsed take
  // from a layout is given here as text.
  JyrDump dump("DeviceStateWhisperEvent::jyrTraceIn");
  // Leaves before any formatting, so a disabled dump costs no more than this check.
  if (!dump.Enabled()) return;
  jyrFmtHeader(dump.Text(), m);
  // Sends the header out as a piece of its own, before the handles are formatted into the text.
  dump.Flush();
  // The line handle is at 32, straight after the header, and so lies in front of offset 40, where
  // the other events' own fields begin.
  jyrFmtLineHandle(dump.Text(), "CtiLineHandle", m, 32);
  jyrFmtCallHandle(dump.Text(), "CtiCallHandle", m, OFF_CtiCallHandle);
  dump.Flush();
}

// ---- table entries ------------------------------------------------------------
namespace {
// Slots are filled by position: number, name, decoder, Trace, jyrTraceOut, jyrTraceIn, jyrTrace.
// No event uses jyrTraceOut, as events are only received. The five DeviceState entries have no
// decoder, and DeviceStateActiveEvent has no dumper either, so it can only be looked up by number
// and name.
const JyrMessageEntry kDeviceEventsEntries[] = {
    {JyrMsg::DeviceModeChangedEvent, "DeviceModeChangedEvent", &jyrGetDeviceModeChangedEvent, &DeviceModeChangedEvent::Trace, nullptr, nullptr,
     nullptr},
    {JyrMsg::DisplayChangedEvent, "DisplayChangedEvent", &jyrGetDisplayChangedEvent, &DisplayChangedEvent::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::FeatureButtonPressedEvent, "FeatureButtonPressedEvent", &jyrGetFeatureButtonPressedEvent, &FeatureButtonPressedEvent::Trace, nullptr,
     nullptr, nullptr},
    {JyrMsg::KeyPressedEvent, "KeyPressedEvent", &jyrGetKeyPressedEvent, &KeyPressedEvent::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::LampModeChangedEvent, "LampModeChangedEvent", &jyrGetLampModeChangedEvent, &LampModeChangedEvent::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::RingModeChangedEvent, "RingModeChangedEvent", &jyrGetRingModeChangedEvent, &RingModeChangedEvent::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceOutOfServiceEvent, "DeviceOutOfServiceEvent", &jyrGetDeviceOutOfServiceEvent, nullptr, nullptr, nullptr,
     &DeviceOutOfServiceEvent::jyrTrace},
    {JyrMsg::DeviceInServiceEvent, "DeviceInServiceEvent", &jyrGetDeviceInServiceEvent, nullptr, nullptr, &DeviceInServiceEvent::jyrTraceIn,
     nullptr},
    {JyrMsg::DeviceSoftkeyPressedEvent, "DeviceSoftkeyPressedEvent", &jyrGetDeviceSoftkeyPressedEvent, &DeviceSoftkeyPressedEvent::Trace, nullptr,
     nullptr, nullptr},
    {JyrMsg::DeviceStateIdleEvent, "DeviceStateIdleEvent", nullptr, &DeviceStateIdleEvent::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceStateHeldEvent, "DeviceStateHeldEvent", nullptr, &DeviceStateHeldEvent::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceStateAlertingEvent, "DeviceStateAlertingEvent", nullptr, &DeviceStateAlertingEvent::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceStateActiveEvent, "DeviceStateActiveEvent", nullptr, nullptr, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceStateWhisperEvent, "DeviceStateWhisperEvent", nullptr, nullptr, nullptr, &DeviceStateWhisperEvent::jyrTraceIn, nullptr},
};
}  // namespace

// Gives a view of the static table and not a copy. An event added above is included without any
// change here, since the span takes its length from the array.
std::span<const JyrMessageEntry> DeviceEventsEntries() { return kDeviceEventsEntries; }
