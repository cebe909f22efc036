#include "provider/cti/wire/messages/ProviderFeatureMessages.h"

#include "provider/cti/wire/messages/MessageFieldTable.h"

// ---- encoders ---------------------------------------------------------------
namespace {
template <typename Request>
DWORD PutPickupRequest(Request& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  jyrPutRequest(rec.header, rec.dwSequenceNumber, out);
  out.SetNext(Request::FIXED_END);
  jyrPutStringVar(out, Request::OFF_CallPickupDN, rec.CallPickupDN, table);
  jyrPutStringVar(out, Request::OFF_CallPickupPartition, rec.CallPickupPartition, table);
  return jyrFinishMessage(rec.header, out, Request::FIXED_END);
}

template <typename Request>
DWORD PutDeviceNameRequest(Request& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  jyrPutRequest(rec.header, rec.dwSequenceNumber, out);
  out.SetNext(Request::FIXED_END);
  jyrPutStringVar(out, Request::OFF_DeviceName, rec.DeviceName, table);
  return jyrFinishMessage(rec.header, out, Request::FIXED_END);
}
}  // namespace

DWORD jyrPutProviderRegisterPickupNotificationRequest(ProviderRegisterPickupNotificationRequest& rec, JyrWriter& out,
                                                      const JYR_VarDataTable& table) {
  return PutPickupRequest(rec, out, table);
}
DWORD jyrPutProviderUnRegisterPickupNotificationRequest(ProviderUnRegisterPickupNotificationRequest& rec,
                                                        JyrWriter& out, const JYR_VarDataTable& table) {
  return PutPickupRequest(rec, out, table);
}
DWORD jyrPutProviderDeviceAcquireRequest(ProviderDeviceAcquireRequest& rec, JyrWriter& out,
                                         const JYR_VarDataTable& table) {
  return PutDeviceNameRequest(rec, out, table);
}
DWORD jyrPutProviderDeviceDeacquireRequest(ProviderDeviceDeacquireRequest& rec, JyrWriter& out,
                                           const JYR_VarDataTable& table) {
  return PutDeviceNameRequest(rec, out, table);
}

// ---- message descriptions -------------------------------------------------
namespace {
using F = JyrField;

constexpr JyrFieldSpec kUserChangedFields[] = {
    {32, F::Dword, "dwTypeOfNotification"},
    {36, F::DeviceInfo, "DeviceInfo"},
    {48, F::Capabilities, "CapabilitiesInfo"},
    {60, F::Hex, "dwControlFlags"},
};
constexpr JyrMessageSpec kProviderUserChangedEvent{115, "ProviderUserChangedEvent", JyrBase::ProviderEvent, 32,
                                                   kUserChangedFields};

constexpr JyrFieldSpec kFeatureActivatedFields[] = {
    {32, F::Dword, "dwFeatureID"},
    {36, F::GlobalCallHandle, "GlobalCallHandle"},
    {44, F::String, "DeviceName"},
    {52, F::CallState, "dwCallState"},
    {56, F::Bytes, "DialedDigits"},
    {64, F::CallHandle, "FeatureActivatingCallHandle"},
    {72, F::FeatureParty, "CallingPartyInfo"},
    {84, F::FeatureParty, "CalledPartyInfo"},
    {96, F::FeatureRedirect, "RedirectPartyInfo"},
    {108, F::Reserved, "reserved"},
    {112, F::Reserved, "reserved"},
};
constexpr JyrMessageSpec kProviderFeatureActivatedEvent{
    133, "ProviderFeatureActivatedEvent", JyrBase::ProviderEvent, 84, kFeatureActivatedFields, {}, true};

constexpr JyrMessageSpec kProviderCallParkDNChangedEvent{
    151, "ProviderCallParkDNChangedEvent", JyrBase::ProviderEvent, 0, {}};

constexpr JyrFieldSpec kFeatureIdFields[] = {{36, F::Dword, "dwFeatureId"}};
constexpr JyrMessageSpec kProviderRegisterFeatureActivationRequest{152, "ProviderRegisterFeatureActivationRequest",
                                                                   JyrBase::Request, 8, kFeatureIdFields};
constexpr JyrMessageSpec kProviderUnRegisterFeatureActivationRequest{159, "ProviderUnRegisterFeatureActivationRequest",
                                                                     JyrBase::Request, 8, kFeatureIdFields};
constexpr JyrMessageSpec kProviderRegisterFeatureActivationResponse{
    153, "ProviderRegisterFeatureActivationResponse", JyrBase::Response, 8, {}};
constexpr JyrMessageSpec kProviderUnRegisterFeatureActivationResponse{
    160, "ProviderUnRegisterFeatureActivationResponse", JyrBase::Response, 8, {}};

constexpr JyrFieldSpec kFeatureUnRegisteredFields[] = {
    {32, F::Dword, "dwFeatureId"},
    {36, F::Dword, "dwreason"},
};
constexpr JyrMessageSpec kProviderFeatureActivationUnRegisteredEvent{
    154, "ProviderFeatureActivationUnRegisteredEvent", JyrBase::ProviderEvent, 8, kFeatureUnRegisteredFields};

constexpr JyrFieldSpec kConfigurationChangedFields[] = {{32, F::AddrModeArray, "ChangedDevices"}};
constexpr JyrMessageSpec kProviderDeviceConfigurationChangedEvent{
    250, "ProviderDeviceConfigurationChangedEvent", JyrBase::ProviderEvent, 16, kConfigurationChangedFields};

constexpr JyrFieldSpec kLineAssociatedFields[] = {
    {32, F::String, "deviceName"},
    {40, F::String, "lineDN"},
    {48, F::String, "linePartition"},
    {56, F::String, "vmpilotDN"},
};
constexpr JyrMessageSpec kProviderDeviceLineAssociatedInfoEvent{256, "ProviderDeviceLineAssociatedInfoEvent",
                                                                JyrBase::ProviderEvent, 32, kLineAssociatedFields};

constexpr JyrFieldSpec kPickupRequestFields[] = {
    {36, F::String, "CallPickupDN"},
    {44, F::String, "CallPickupPartition"},
};
constexpr JyrMessageSpec kProviderRegisterPickupNotificationRequest{259, "ProviderRegisterPickupNotificationRequest",
                                                                    JyrBase::Request, 20, kPickupRequestFields};
constexpr JyrMessageSpec kProviderUnRegisterPickupNotificationRequest{
    261, "ProviderUnRegisterPickupNotificationRequest", JyrBase::Request, 20, kPickupRequestFields};
constexpr JyrMessageSpec kProviderRegisterPickupNotificationResponse{
    260, "ProviderRegisterPickupNotificationResponse", JyrBase::Response, 8, {}};
constexpr JyrMessageSpec kProviderUnRegisterPickupNotificationResponse{
    262, "ProviderUnRegisterPickupNotificationResponse", JyrBase::Response, 8, {}};

constexpr JyrFieldSpec kRegistrationClosedFields[] = {
    {32, F::Dword, "dwReason"},
    {36, F::String, "CallPickupGroupNumber"},
    {44, F::String, "CallPickupGroupPartition"},
};
constexpr JyrMessageSpec kProviderPickupNotificationRegistrationClosedEvent{
    263, "ProviderPickupNotificationRegistrationClosedEvent", JyrBase::ProviderEvent, 20, kRegistrationClosedFields};

constexpr JyrFieldSpec kPickupAlertFields[] = {
    {32, F::Dword, "transactionId"},                // 0
    {36, F::String, "CallPickupGroupNumber"},       // 1
    {44, F::String, "CallPickupGroupPartition"},    // 2
    {52, F::GlobalCallHandle, "GlobalCallHandle"},  // 3
    {60, F::String, "CallingParty"},                // 4
    {68, F::String, "UnmodifiedCallingParty"},      // 5
    {76, F::String, "CallingPartyName"},            // 6
    {84, F::WordText, "unicodeCallingPartyName"},   // 7
    {100, F::Bool, "bCallingPartyPi"},              // 8
    {104, F::Bool, "bCallingPartyNamePi"},          // 9
    {108, F::Dword, "UnicodeCallingPartyLocale"},   // 10
    {112, F::PartyDnInfo, "callingPartyDNInfo"},    // 11
    {124, F::String, "CalledParty"},                // 12
    {132, F::String, "UnmodifiedCalledParty"},      // 13
    {140, F::String, "CalledPartyName"},            // 14
    {148, F::WordText, "unicodeCalledPartyName"},   // 15
    {164, F::Bool, "bCalledPartyPi"},               // 16
    {168, F::Bool, "bCalledPartyNamePi"},           // 17
    {172, F::Dword, "UnicodeCalledPartyLocale"},    // 18
    {176, F::PartyDnInfo, "calledPartyDNInfo"},     // 19
    {188, F::Reserved, "reserved"},                 // 20
};
// Each party's number, name, unmodified number, 16-bit name and DN record.
constexpr BYTE kPickupAlertOrder[] = {1, 2, 4, 6, 5, 7, 11, 12, 14, 13, 15, 19};
constexpr JyrMessageSpec kProviderCallPickupAlertEvent{
    264, "ProviderCallPickupAlertEvent", JyrBase::ProviderEvent, 160, kPickupAlertFields, kPickupAlertOrder};
}  // namespace

// ---- decoders ---------------------------------------------------------------
DWORD jyrGetProviderUserChangedEvent(JyrParser& in) { return jyrDecodeBySpec(in, kProviderUserChangedEvent); }
DWORD jyrGetProviderFeatureActivatedEvent(JyrParser& in) { return jyrDecodeBySpec(in, kProviderFeatureActivatedEvent); }
DWORD jyrGetProviderCallParkDNChangedEvent(JyrParser& in) {
  return jyrDecodeBySpec(in, kProviderCallParkDNChangedEvent);
}
DWORD jyrGetProviderRegisterFeatureActivationResponse(JyrParser& in) {
  return jyrDecodeBySpec(in, kProviderRegisterFeatureActivationResponse);
}
DWORD jyrGetProviderFeatureActivationUnRegisteredEvent(JyrParser& in) {
  return jyrDecodeBySpec(in, kProviderFeatureActivationUnRegisteredEvent);
}
DWORD jyrGetProviderUnRegisterFeatureActivationResponse(JyrParser& in) {
  return jyrDecodeBySpec(in, kProviderUnRegisterFeatureActivationResponse);
}
DWORD jyrGetProviderDeviceConfigurationChangedEvent(JyrParser& in) {
  return jyrDecodeBySpec(in, kProviderDeviceConfigurationChangedEvent);
}
DWORD jyrGetProviderDeviceLineAssociatedInfoEvent(JyrParser& in) {
  return jyrDecodeBySpec(in, kProviderDeviceLineAssociatedInfoEvent);
}
DWORD jyrGetProviderRegisterPickupNotificationResponse(JyrParser& in) {
  return jyrDecodeBySpec(in, kProviderRegisterPickupNotificationResponse);
}
DWORD jyrGetProviderUnRegisterPickupNotificationResponse(JyrParser& in) {
  return jyrDecodeBySpec(in, kProviderUnRegisterPickupNotificationResponse);
}
DWORD jyrGetProviderPickupNotificationRegistrationClosedEvent(JyrParser& in) {
  return jyrDecodeBySpec(in, kProviderPickupNotificationRegistrationClosedEvent);
}
DWORD jyrGetProviderCallPickupAlertEvent(JyrParser& in) { return jyrDecodeBySpec(in, kProviderCallPickupAlertEvent); }

// ---- dumpers ----------------------------------------------------------------
void ProviderUserChangedEvent::jyrTrace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kProviderUserChangedEvent, m, "jyrTrace");
}
void ProviderFeatureActivatedEvent::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kProviderFeatureActivatedEvent, m);
}
void ProviderCallParkDNChangedEvent::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kProviderCallParkDNChangedEvent, m);
}
void ProviderRegisterFeatureActivationRequest::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kProviderRegisterFeatureActivationRequest, m);
}
void ProviderUnRegisterFeatureActivationRequest::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kProviderUnRegisterFeatureActivationRequest, m);
}
void ProviderRegisterFeatureActivationResponse::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kProviderRegisterFeatureActivationResponse, m);
}
void ProviderRegisterFeatureActivationResponse::jyrTrace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kProviderRegisterFeatureActivationResponse, m, "jyrTrace");
}
void ProviderFeatureActivationUnRegisteredEvent::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kProviderFeatureActivationUnRegisteredEvent, m);
}
void ProviderFeatureActivationUnRegisteredEvent::jyrTrace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kProviderFeatureActivationUnRegisteredEvent, m, "jyrTrace");
}
void ProviderUnRegisterFeatureActivationResponse::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kProviderUnRegisterFeatureActivationResponse, m);
}
void ProviderUnRegisterFeatureActivationResponse::jyrTrace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kProviderUnRegisterFeatureActivationResponse, m, "jyrTrace");
}
void ProviderDeviceConfigurationChangedEvent::jyrTrace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kProviderDeviceConfigurationChangedEvent, m, "jyrTrace");
}
void ProviderDeviceLineAssociatedInfoEvent::jyrTrace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kProviderDeviceLineAssociatedInfoEvent, m, "jyrTrace");
}
void ProviderRegisterPickupNotificationRequest::jyrTraceOut(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kProviderRegisterPickupNotificationRequest, m, "jyrTraceOut");
}
void ProviderUnRegisterPickupNotificationRequest::jyrTraceOut(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kProviderUnRegisterPickupNotificationRequest, m, "jyrTraceOut");
}
void ProviderRegisterPickupNotificationResponse::jyrTraceIn(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kProviderRegisterPickupNotificationResponse, m, "jyrTraceIn");
}
void ProviderUnRegisterPickupNotificationResponse::jyrTraceIn(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kProviderUnRegisterPickupNotificationResponse, m, "jyrTraceIn");
}
void ProviderPickupNotificationRegistrationClosedEvent::jyrTraceIn(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kProviderPickupNotificationRegistrationClosedEvent, m, "jyrTraceIn");
}
void ProviderCallPickupAlertEvent::jyrTraceIn(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kProviderCallPickupAlertEvent, m, "jyrTraceIn");
}

// ---- table entries ------------------------------------------------------------
namespace {
const JyrMessageEntry kEntries[] = {
    {115, "ProviderUserChangedEvent", &jyrGetProviderUserChangedEvent, nullptr, nullptr,
     &ProviderUserChangedEvent::jyrTrace, nullptr},
    {133, "ProviderFeatureActivatedEvent", &jyrGetProviderFeatureActivatedEvent, &ProviderFeatureActivatedEvent::Trace,
     nullptr, nullptr, nullptr},
    {151, "ProviderCallParkDNChangedEvent", &jyrGetProviderCallParkDNChangedEvent,
     &ProviderCallParkDNChangedEvent::Trace, nullptr, nullptr, nullptr},
    {152, "ProviderRegisterFeatureActivationRequest", nullptr, &ProviderRegisterFeatureActivationRequest::Trace,
     nullptr, nullptr, nullptr},
    {153, "ProviderRegisterFeatureActivationResponse", &jyrGetProviderRegisterFeatureActivationResponse,
     &ProviderRegisterFeatureActivationResponse::Trace, nullptr, nullptr,
     &ProviderRegisterFeatureActivationResponse::jyrTrace},
    {154, "ProviderFeatureActivationUnRegisteredEvent", &jyrGetProviderFeatureActivationUnRegisteredEvent,
     &ProviderFeatureActivationUnRegisteredEvent::Trace, nullptr, nullptr,
     &ProviderFeatureActivationUnRegisteredEvent::jyrTrace},
    {159, "ProviderUnRegisterFeatureActivationRequest", nullptr, &ProviderUnRegisterFeatureActivationRequest::Trace,
     nullptr, nullptr, nullptr},
    {160, "ProviderUnRegisterFeatureActivationResponse", &jyrGetProviderUnRegisterFeatureActivationResponse,
     &ProviderUnRegisterFeatureActivationResponse::Trace, nullptr, nullptr,
     &ProviderUnRegisterFeatureActivationResponse::jyrTrace},
    {212, "ProviderDeviceAcquireRequest", nullptr, nullptr, nullptr, nullptr, nullptr},
    {213, "ProviderDeviceAcquireResponse", nullptr, nullptr, nullptr, nullptr, nullptr},
    {214, "ProviderDeviceDeacquireRequest", nullptr, nullptr, nullptr, nullptr, nullptr},
    {215, "ProviderDeviceDeacquireResponse", nullptr, nullptr, nullptr, nullptr, nullptr},
    {216, "ProviderDeviceDeacquiredEvent", nullptr, nullptr, nullptr, nullptr, nullptr},
    {250, "ProviderDeviceConfigurationChangedEvent", &jyrGetProviderDeviceConfigurationChangedEvent, nullptr, nullptr,
     &ProviderDeviceConfigurationChangedEvent::jyrTrace, nullptr},
    {256, "ProviderDeviceLineAssociatedInfoEvent", &jyrGetProviderDeviceLineAssociatedInfoEvent, nullptr, nullptr,
     &ProviderDeviceLineAssociatedInfoEvent::jyrTrace, nullptr},
    {259, "ProviderRegisterPickupNotificationRequest", nullptr, nullptr,
     &ProviderRegisterPickupNotificationRequest::jyrTraceOut, nullptr, nullptr},
    {260, "ProviderRegisterPickupNotificationResponse", &jyrGetProviderRegisterPickupNotificationResponse, nullptr,
     nullptr, &ProviderRegisterPickupNotificationResponse::jyrTraceIn, nullptr},
    {261, "ProviderUnRegisterPickupNotificationRequest", nullptr, nullptr,
     &ProviderUnRegisterPickupNotificationRequest::jyrTraceOut, nullptr, nullptr},
    {262, "ProviderUnRegisterPickupNotificationResponse", &jyrGetProviderUnRegisterPickupNotificationResponse, nullptr,
     nullptr, &ProviderUnRegisterPickupNotificationResponse::jyrTraceIn, nullptr},
    {263, "ProviderPickupNotificationRegistrationClosedEvent", &jyrGetProviderPickupNotificationRegistrationClosedEvent,
     nullptr, nullptr, &ProviderPickupNotificationRegistrationClosedEvent::jyrTraceIn, nullptr},
    {264, "ProviderCallPickupAlertEvent", &jyrGetProviderCallPickupAlertEvent, nullptr, nullptr,
     &ProviderCallPickupAlertEvent::jyrTraceIn, nullptr},
};
}  // namespace

std::span<const JyrMessageEntry> ProviderFeatureMessagesEntries() { return kEntries; }
