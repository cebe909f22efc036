#include "provider/cti/wire/messages/DeviceEvents.h"

#include "provider/cti/wire/TraceFormatters.h"
#include "provider/cti/wire/messages/MessageFieldTable.h"

// ---- message descriptions -------------------------------------------------
namespace {
using F = JyrField;
constexpr BYTE kNoTrace = JYR_FIELD_NOT_TRACED;

constexpr JyrFieldSpec kModeFields[] = {{40, F::Dword, "dwMode"}};
constexpr JyrMessageSpec kDeviceModeChangedEvent{31, "DeviceModeChangedEvent", JyrBase::DeviceEvent, 12, kModeFields};
constexpr JyrMessageSpec kRingModeChangedEvent{36, "RingModeChangedEvent", JyrBase::DeviceEvent, 12, kModeFields};

constexpr const char* kDisplayLabels[] = {"dwDisplayOffset", "dwDisplaySize", nullptr};
constexpr JyrFieldSpec kDisplayFields[] = {
    {40, F::String, "DisplayString", kDisplayLabels},
    {48, F::WordText, "unicodeDisplayString"},
};
constexpr JyrMessageSpec kDisplayChangedEvent{32, "DisplayChangedEvent", JyrBase::DeviceEvent, 32, kDisplayFields};

constexpr JyrFieldSpec kButtonFields[] = {
    {40, F::Dword, "dwButton"},
    {44, F::Dword, "dwInstance"},
};
constexpr JyrMessageSpec kFeatureButtonPressedEvent{33, "FeatureButtonPressedEvent", JyrBase::DeviceEvent, 16,
                                                    kButtonFields};

constexpr JyrFieldSpec kKeyFields[] = {{40, F::Dword, "dwKey"}};
constexpr JyrMessageSpec kKeyPressedEvent{34, "KeyPressedEvent", JyrBase::DeviceEvent, 12, kKeyFields};

constexpr JyrFieldSpec kLampFields[] = {
    {40, F::Dword, "dwLamp"},
    {44, F::Dword, "dwInstance"},
    {48, F::Dword, "dwMode"},
};
constexpr JyrMessageSpec kLampModeChangedEvent{35, "LampModeChangedEvent", JyrBase::DeviceEvent, 20, kLampFields};

constexpr JyrFieldSpec kOutOfServiceFields[] = {{40, F::Hex, "dwReason"}};
constexpr JyrMessageSpec kDeviceOutOfServiceEvent{111, "DeviceOutOfServiceEvent", JyrBase::DeviceEvent, 12,
                                                  kOutOfServiceFields};

constexpr const char* kAltScriptLabels[] = {nullptr, nullptr, "dwAltScript"};
constexpr JyrFieldSpec kInServiceFields[] = {
    {40, F::Dword, "dwLocale"},  {44, F::Dword, "dwSupportedEncoding"}, {48, F::String, "AltScript", kAltScriptLabels},
    {56, F::Bool, "bDNDStatus"}, {60, F::Dword, "dwDNDOption"},
};
constexpr JyrMessageSpec kDeviceInServiceEvent{112, "DeviceInServiceEvent", JyrBase::DeviceEvent, 32, kInServiceFields};

// The dumper prints the fields up to offset 191; the decoder copies the
// strings, then the 16-bit names, then the party records, each in offset
// order, which is field order here.
constexpr JyrFieldSpec kSoftkeyFields[] = {
    {40, F::Dword, "dwSoftkeyID"},
    {44, F::GlobalCallHandle, "GlobalCallHandle"},
    {52, F::CallHandle, "CallHandle"},
    {60, F::Reserved, "reserved"},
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
    {192, F::WordText, "unicodeCallingPartyName", nullptr, kNoTrace},
    {208, F::WordText, "unicodeCalledPartyName", nullptr, kNoTrace},
    {224, F::WordText, "unicodeOriginalCalledPartyName", nullptr, kNoTrace},
    {240, F::WordText, "unicodeLastRedirectingPartyName", nullptr, kNoTrace},
    {256, F::Dword, "UnicodeCallingPartyLocale", nullptr, kNoTrace},
    {260, F::Dword, "UnicodeCalledPartyLocale", nullptr, kNoTrace},
    {264, F::Dword, "UnicodeOriginalCalledPartyLocale", nullptr, kNoTrace},
    {268, F::Dword, "UnicodeLastRedirectingPartyLocale", nullptr, kNoTrace},
    {272, F::PartyDnInfo, "callingPartyDNInfo", nullptr, kNoTrace},
    {284, F::PartyDnInfo, "calledPartyDNInfo", nullptr, kNoTrace},
    {296, F::PartyDnInfo, "originalCalledPartyDNInfo", nullptr, kNoTrace},
    {308, F::PartyDnInfo, "lastRedirectingPartyDNInfo", nullptr, kNoTrace},
    {320, F::Reserved, "reserved"},
    {324, F::Reserved, "reserved"},
};
constexpr JyrMessageSpec kDeviceSoftkeyPressedEvent{132, "DeviceSoftkeyPressedEvent", JyrBase::DeviceEvent, 296,
                                                    kSoftkeyFields};

constexpr JyrMessageSpec kDeviceStateIdleEvent{206, "DeviceStateIdleEvent", JyrBase::DeviceEvent, 8, {}};
constexpr JyrMessageSpec kDeviceStateHeldEvent{207, "DeviceStateHeldEvent", JyrBase::DeviceEvent, 8, {}};
constexpr JyrMessageSpec kDeviceStateAlertingEvent{208, "DeviceStateAlertingEvent", JyrBase::DeviceEvent, 8, {}};
}  // namespace

// ---- decoders ---------------------------------------------------------------
DWORD jyrGetDeviceModeChangedEvent(JyrParser& in) { return jyrDecodeBySpec(in, kDeviceModeChangedEvent); }
DWORD jyrGetDisplayChangedEvent(JyrParser& in) { return jyrDecodeBySpec(in, kDisplayChangedEvent); }
DWORD jyrGetFeatureButtonPressedEvent(JyrParser& in) { return jyrDecodeBySpec(in, kFeatureButtonPressedEvent); }
DWORD jyrGetKeyPressedEvent(JyrParser& in) { return jyrDecodeBySpec(in, kKeyPressedEvent); }
DWORD jyrGetLampModeChangedEvent(JyrParser& in) { return jyrDecodeBySpec(in, kLampModeChangedEvent); }
DWORD jyrGetRingModeChangedEvent(JyrParser& in) { return jyrDecodeBySpec(in, kRingModeChangedEvent); }
DWORD jyrGetDeviceOutOfServiceEvent(JyrParser& in) { return jyrDecodeBySpec(in, kDeviceOutOfServiceEvent); }
DWORD jyrGetDeviceInServiceEvent(JyrParser& in) { return jyrDecodeBySpec(in, kDeviceInServiceEvent); }
DWORD jyrGetDeviceSoftkeyPressedEvent(JyrParser& in) { return jyrDecodeBySpec(in, kDeviceSoftkeyPressedEvent); }

// ---- dumpers ----------------------------------------------------------------
void DeviceModeChangedEvent::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceModeChangedEvent, m); }
void DisplayChangedEvent::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDisplayChangedEvent, m); }
void FeatureButtonPressedEvent::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kFeatureButtonPressedEvent, m); }
void KeyPressedEvent::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kKeyPressedEvent, m); }
void LampModeChangedEvent::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kLampModeChangedEvent, m); }
void RingModeChangedEvent::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kRingModeChangedEvent, m); }
void DeviceOutOfServiceEvent::jyrTrace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kDeviceOutOfServiceEvent, m, "jyrTrace");
}
void DeviceInServiceEvent::jyrTraceIn(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kDeviceInServiceEvent, m, "jyrTraceIn");
}
void DeviceSoftkeyPressedEvent::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceSoftkeyPressedEvent, m); }
void DeviceStateIdleEvent::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceStateIdleEvent, m); }
void DeviceStateHeldEvent::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceStateHeldEvent, m); }
void DeviceStateAlertingEvent::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceStateAlertingEvent, m); }

// The whisper event's handles are printed as a line handle and a call handle.
void DeviceStateWhisperEvent::jyrTraceIn(const JyrMessageView& m) {
  JyrDump dump("DeviceStateWhisperEvent::jyrTraceIn");
  if (!dump.Enabled()) return;
  jyrFmtHeader(dump.Text(), m);
  dump.Flush();
  jyrFmtLineHandle(dump.Text(), "CtiLineHandle", m, 32);
  jyrFmtCallHandle(dump.Text(), "CtiCallHandle", m, OFF_CtiCallHandle);
  dump.Flush();
}

// ---- table entries ------------------------------------------------------------
namespace {
const JyrMessageEntry kEntries[] = {
    {31, "DeviceModeChangedEvent", &jyrGetDeviceModeChangedEvent, &DeviceModeChangedEvent::Trace, nullptr, nullptr,
     nullptr},
    {32, "DisplayChangedEvent", &jyrGetDisplayChangedEvent, &DisplayChangedEvent::Trace, nullptr, nullptr, nullptr},
    {33, "FeatureButtonPressedEvent", &jyrGetFeatureButtonPressedEvent, &FeatureButtonPressedEvent::Trace, nullptr,
     nullptr, nullptr},
    {34, "KeyPressedEvent", &jyrGetKeyPressedEvent, &KeyPressedEvent::Trace, nullptr, nullptr, nullptr},
    {35, "LampModeChangedEvent", &jyrGetLampModeChangedEvent, &LampModeChangedEvent::Trace, nullptr, nullptr, nullptr},
    {36, "RingModeChangedEvent", &jyrGetRingModeChangedEvent, &RingModeChangedEvent::Trace, nullptr, nullptr, nullptr},
    {111, "DeviceOutOfServiceEvent", &jyrGetDeviceOutOfServiceEvent, nullptr, nullptr, nullptr,
     &DeviceOutOfServiceEvent::jyrTrace},
    {112, "DeviceInServiceEvent", &jyrGetDeviceInServiceEvent, nullptr, nullptr, &DeviceInServiceEvent::jyrTraceIn,
     nullptr},
    {132, "DeviceSoftkeyPressedEvent", &jyrGetDeviceSoftkeyPressedEvent, &DeviceSoftkeyPressedEvent::Trace, nullptr,
     nullptr, nullptr},
    {206, "DeviceStateIdleEvent", nullptr, &DeviceStateIdleEvent::Trace, nullptr, nullptr, nullptr},
    {207, "DeviceStateHeldEvent", nullptr, &DeviceStateHeldEvent::Trace, nullptr, nullptr, nullptr},
    {208, "DeviceStateAlertingEvent", nullptr, &DeviceStateAlertingEvent::Trace, nullptr, nullptr, nullptr},
    {209, "DeviceStateActiveEvent", nullptr, nullptr, nullptr, nullptr, nullptr},
    {230, "DeviceStateWhisperEvent", nullptr, nullptr, nullptr, &DeviceStateWhisperEvent::jyrTraceIn, nullptr},
};
}  // namespace

std::span<const JyrMessageEntry> DeviceEventsEntries() { return kEntries; }
