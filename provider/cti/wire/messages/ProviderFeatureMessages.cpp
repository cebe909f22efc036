/*
 * Encodes, decodes and dumps provider-level messages about features, call pickup and devices, and
 * registers them in one table. Outgoing requests are written by two templates that place strings
 * behind the fixed part. Incoming messages go through jyrlayout::Decode with a constant layout,
 * and the same layout then drives the wire or parsed dumper, so a field is described in one place.
 * Offsets in the layouts count from the start of the message: an event's own fields start at 32, a
 * request's at 36 after the sequence number, and a response without fields ends at 40.
 */
#include "provider/cti/wire/messages/ProviderFeatureMessages.h"

#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/messages/LayoutCodec.h"

// ---- encoders ---------------------------------------------------------------
namespace {
// Works for any request type with these two string members, their OFF_ constants and FIXED_END.
// The base part goes first, then the strings in a fixed order, and the finishing call comes last
// because the amount of variable data is known only then. No message number is passed in, so the
// register and unregister requests can differ only by what rec.header brings along. The result of
// the finishing call is the result of the encoder.
template <typename Request>
DWORD PutPickupRequest(Request& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  jyrPutRequest(rec.header, rec.dwSequenceNumber, out);
  // Variable data starts right behind the fixed part. This has to precede the string calls, or
  // their text could land on the descriptors; in the pickup layout below these sit at 36 and 44
  // and the fixed part ends at 52.
  out.SetNext(Request::FIXED_END);
  jyrPutStringVar(out, Request::OFF_CallPickupDN, rec.CallPickupDN, table);
  jyrPutStringVar(out, Request::OFF_CallPickupPartition, rec.CallPickupPartition, table);
  return jyrFinishMessage(rec.header, out, Request::FIXED_END);
}

// Same sequence as PutPickupRequest with a single string, shared by the acquire and deacquire
// requests.
template <typename Request>
DWORD PutDeviceNameRequest(Request& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  jyrPutRequest(rec.header, rec.dwSequenceNumber, out);
  out.SetNext(Request::FIXED_END);
  jyrPutStringVar(out, Request::OFF_DeviceName, rec.DeviceName, table);
  return jyrFinishMessage(rec.header, out, Request::FIXED_END);
}
}  // namespace

// rec is not const because its header is handed on to the calls that start and finish the message.
DWORD jyrPutProviderRegisterPickupNotificationRequest(ProviderRegisterPickupNotificationRequest& rec, JyrWriter& out,
                                                      const JYR_VarDataTable& table) {
  return PutPickupRequest(rec, out, table);
}
DWORD jyrPutProviderUnRegisterPickupNotificationRequest(ProviderUnRegisterPickupNotificationRequest& rec,
                                                        JyrWriter& out, const JYR_VarDataTable& table) {
  return PutPickupRequest(rec, out, table);
}
// The acquire and deacquire requests have no layout below and no dumper in the table, so their
// field offsets come only from the request structs.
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
using F = jyrlayout::Kind;
using jyrlayout::Base;
using jyrlayout::Field;
using jyrlayout::Layout;
using jyrlayout::Listing;
using jyrlayout::PlainLayout;

// The descriptors at 36 and 48 take 12 bytes each, so the control flags land at 60 and the fixed
// part ends at 64.
constexpr Field kUserChangedFields[] = {
    {32, F::Word, "dwTypeOfNotification"},
    {36, F::DeviceInfo, "DeviceInfo"},
    {48, F::Capabilities, "CapabilitiesInfo"},
    {60, F::Hex, "dwControlFlags"},
};
constexpr Layout kProviderUserChangedEvent =
    PlainLayout("ProviderUserChangedEvent", Base::ProviderEvent, 64, kUserChangedFields);

// The handles and text descriptors take 8 bytes and the three party records 12, for example 72,
// 84, 96 and then 108. The last two rows have no name; they account for the words at 108 and 112,
// so that the table reaches the fixed end of 116.
constexpr Field kFeatureActivatedFields[] = {
    {32, F::Word, "dwFeatureID"},
    {36, F::GlobalCallHandle, "GlobalCallHandle"},
    {44, F::String, "DeviceName"},
    {52, F::State, "dwCallState"},
    {56, F::ByteText, "DialedDigits"},
    {64, F::CallHandle, "FeatureActivatingCallHandle"},
    {72, F::FeatureParty, "CallingPartyInfo"},
    {84, F::FeatureParty, "CalledPartyInfo"},
    {96, F::FeatureRedirect, "RedirectPartyInfo"},
    {108, F::Word, nullptr},
    {112, F::Word, nullptr},
};
constexpr Layout kProviderFeatureActivatedEvent =
    PlainLayout("ProviderFeatureActivatedEvent", Base::ProviderEvent, 116, kFeatureActivatedFields);

// Has no field table: an event's base is the bare header, so the fixed part ends at 32.
constexpr Layout kProviderCallParkDNChangedEvent =
    PlainLayout("ProviderCallParkDNChangedEvent", Base::ProviderEvent, 32);

// One table serves both the register and unregister request, so a change to it affects both. The
// sequence number takes 32 to 35, the feature id 36 to 39, and the fixed part ends at 40.
constexpr Field kFeatureIdFields[] = {{36, F::Word, "dwFeatureId"}};
constexpr Layout kProviderRegisterFeatureActivationRequest =
    PlainLayout("ProviderRegisterFeatureActivationRequest", Base::Request, 40, kFeatureIdFields);
constexpr Layout kProviderUnRegisterFeatureActivationRequest =
    PlainLayout("ProviderUnRegisterFeatureActivationRequest", Base::Request, 40, kFeatureIdFields);
// The sequence number at 32 and the result at 36 already fill the fixed part up to 40, so there
// are no rows of its own.
constexpr Layout kProviderRegisterFeatureActivationResponse =
    PlainLayout("ProviderRegisterFeatureActivationResponse", Base::Response, 40);
constexpr Layout kProviderUnRegisterFeatureActivationResponse =
    PlainLayout("ProviderUnRegisterFeatureActivationResponse", Base::Response, 40);

// Holds a feature id like the requests above but at 32 instead of 36, because an event carries no
// sequence number. The two tables cannot be merged.
constexpr Field kFeatureUnRegisteredFields[] = {
    {32, F::Word, "dwFeatureId"},
    {36, F::Word, "dwreason"},
};
constexpr Layout kProviderFeatureActivationUnRegisteredEvent =
    PlainLayout("ProviderFeatureActivationUnRegisteredEvent", Base::ProviderEvent, 40, kFeatureUnRegisteredFields);

// A single array descriptor of 16 bytes fills the fixed part from 32 to 48; the elements
// themselves lie in the variable part.
constexpr Field kConfigurationChangedFields[] = {{32, F::AddrModeArray, "ChangedDevices"}};
constexpr Layout kProviderDeviceConfigurationChangedEvent =
    PlainLayout("ProviderDeviceConfigurationChangedEvent", Base::ProviderEvent, 48, kConfigurationChangedFields);

// Four string descriptors of 8 bytes each: 32 + 4 * 8 = 64.
constexpr Field kLineAssociatedFields[] = {
    {32, F::String, "deviceName"},
    {40, F::String, "lineDN"},
    {48, F::String, "linePartition"},
    {56, F::String, "vmpilotDN"},
};
constexpr Layout kProviderDeviceLineAssociatedInfoEvent =
    PlainLayout("ProviderDeviceLineAssociatedInfoEvent", Base::ProviderEvent, 64, kLineAssociatedFields);

// These offsets are for dumping only, since both requests are outgoing and have no decoder here.
// The encoder uses the OFF_ constants of the request structs instead, so the two sets must agree
// or the dump will misread the message.
constexpr Field kPickupRequestFields[] = {
    {36, F::String, "CallPickupDN"},
    {44, F::String, "CallPickupPartition"},
};
constexpr Layout kProviderRegisterPickupNotificationRequest =
    PlainLayout("ProviderRegisterPickupNotificationRequest", Base::Request, 52, kPickupRequestFields);
constexpr Layout kProviderUnRegisterPickupNotificationRequest =
    PlainLayout("ProviderUnRegisterPickupNotificationRequest", Base::Request, 52, kPickupRequestFields);
constexpr Layout kProviderRegisterPickupNotificationResponse =
    PlainLayout("ProviderRegisterPickupNotificationResponse", Base::Response, 40);
constexpr Layout kProviderUnRegisterPickupNotificationResponse =
    PlainLayout("ProviderUnRegisterPickupNotificationResponse", Base::Response, 40);

// The reason word comes first, which puts the strings at 36 and 44, the same offsets as in the
// pickup requests, though here no sequence number precedes them.
constexpr Field kRegistrationClosedFields[] = {
    {32, F::Word, "dwReason"},
    {36, F::String, "CallPickupGroupNumber"},
    {44, F::String, "CallPickupGroupPartition"},
};
constexpr Layout kProviderPickupNotificationRegistrationClosedEvent = PlainLayout(
    "ProviderPickupNotificationRegistrationClosedEvent", Base::ProviderEvent, 52, kRegistrationClosedFields);

// The rows follow each other without a hole from 32 to 192. The nameless word at 188 is there to
// complete the fixed part. Rows stay in offset order; the order of the variable items is given
// separately below.
constexpr Field kPickupAlertFields[] = {
    {32, F::Word, "transactionId"},
    {36, F::String, "CallPickupGroupNumber"},
    {44, F::String, "CallPickupGroupPartition"},
    {52, F::GlobalCallHandle, "GlobalCallHandle"},
    {60, F::String, "CallingParty"},
    {68, F::String, "UnmodifiedCallingParty"},
    {76, F::String, "CallingPartyName"},
    {84, F::Unicode, "unicodeCallingPartyName"},
    {100, F::Bool, "bCallingPartyPi"},
    {104, F::Bool, "bCallingPartyNamePi"},
    {108, F::Word, "UnicodeCallingPartyLocale"},
    {112, F::PartyDN, "callingPartyDNInfo"},
    {124, F::String, "CalledParty"},
    {132, F::String, "UnmodifiedCalledParty"},
    {140, F::String, "CalledPartyName"},
    {148, F::Unicode, "unicodeCalledPartyName"},
    {164, F::Bool, "bCalledPartyPi"},
    {168, F::Bool, "bCalledPartyNamePi"},
    {172, F::Word, "UnicodeCalledPartyLocale"},
    {176, F::PartyDN, "calledPartyDNInfo"},
    {188, F::Word, nullptr},
};
// Each party's number, name, unmodified number, 16-bit name and DN record.
constexpr uint16_t kPickupAlertOrder[] = {36, 44, 60, 76, 68, 84, 112, 124, 140, 132, 148, 176};
// Spelled out member by member because it needs a decode order, which the PlainLayout calls above
// do not pass. In table order the unmodified number at 68 would come before the name at 76; the
// order list swaps them, and does the same with 132 and 140 for the called party. It names all
// twelve rows with variable data, so a new one must be added there too.
constexpr Layout kProviderCallPickupAlertEvent{.name = "ProviderCallPickupAlertEvent",
                                               .base = Base::ProviderEvent,
                                               .fixedEnd = 192,
                                               .fields = kPickupAlertFields,
                                               .decodeOrder = kPickupAlertOrder,
                                               .listing = Listing::Plain};
}  // namespace

// ---- decoders ---------------------------------------------------------------
DWORD jyrGetProviderUserChangedEvent(JyrParser& in) { return jyrlayout::Decode(in, kProviderUserChangedEvent); }
// The only decoder here that does more than run its layout: after a successful decode it
// recomputes the length held in the parsed copy from the header, fixed and variable sizes. A
// message with 20 more bytes of variable data thus gets a length 20 higher.
DWORD jyrGetProviderFeatureActivatedEvent(JyrParser& in) {
  const DWORD result = jyrlayout::Decode(in, kProviderFeatureActivatedEvent);
  // The sizes are read back from the parsed copy, so this must follow the decode; on an error the
  // length is left alone and the error is returned.
  if (result == 0) {
    // The length rule of the frame, applied to the parsed copy.
    const uint64_t length = uint64_t(in.ParsedDword(JYR_OFF_HEADER_SIZE)) + in.ParsedDword(JYR_OFF_FIXED_SIZE) +
                            in.ParsedDword(JYR_OFF_VARIABLE_SIZE) - JYR_DUMMY_HEADER_SIZE;
    // The sum was built in 64 bits, so the additions do not wrap; it is narrowed to the field's
    // width only here.
    in.SetParsedDword(JYR_OFF_LEN, static_cast<DWORD>(length));
  }
  return result;
}
DWORD jyrGetProviderCallParkDNChangedEvent(JyrParser& in) {
  return jyrlayout::Decode(in, kProviderCallParkDNChangedEvent);
}
DWORD jyrGetProviderRegisterFeatureActivationResponse(JyrParser& in) {
  return jyrlayout::Decode(in, kProviderRegisterFeatureActivationResponse);
}
DWORD jyrGetProviderFeatureActivationUnRegisteredEvent(JyrParser& in) {
  return jyrlayout::Decode(in, kProviderFeatureActivationUnRegisteredEvent);
}
DWORD jyrGetProviderUnRegisterFeatureActivationResponse(JyrParser& in) {
  return jyrlayout::Decode(in, kProviderUnRegisterFeatureActivationResponse);
}
// The array elements are reached through the one descriptor at 32, so this decode depends on the
// element kind given in kConfigurationChangedFields.
DWORD jyrGetProviderDeviceConfigurationChangedEvent(JyrParser& in) {
  return jyrlayout::Decode(in, kProviderDeviceConfigurationChangedEvent);
}
DWORD jyrGetProviderDeviceLineAssociatedInfoEvent(JyrParser& in) {
  return jyrlayout::Decode(in, kProviderDeviceLineAssociatedInfoEvent);
}
DWORD jyrGetProviderRegisterPickupNotificationResponse(JyrParser& in) {
  return jyrlayout::Decode(in, kProviderRegisterPickupNotificationResponse);
}
DWORD jyrGetProviderUnRegisterPickupNotificationResponse(JyrParser& in) {
  return jyrlayout::Decode(in, kProviderUnRegisterPickupNotificationResponse);
}
DWORD jyrGetProviderPickupNotificationRegistrationClosedEvent(JyrParser& in) {
  return jyrlayout::Decode(in, kProviderPickupNotificationRegistrationClosedEvent);
}
// Follows kPickupAlertOrder rather than the row order when it takes the variable items.
DWORD jyrGetProviderCallPickupAlertEvent(JyrParser& in) { return jyrlayout::Decode(in, kProviderCallPickupAlertEvent); }

// ---- dumpers ----------------------------------------------------------------
void ProviderUserChangedEvent::jyrTrace(const JyrMessageView& m) {
  // The parsed dumpers expect offsets that already refer to the parsed copy, so for a received
  // message they belong after the decoder. The text argument completes the scope name of the dump.
  jyrlayout::DumpParsed(kProviderUserChangedEvent, "jyrTrace", m);
}
void ProviderFeatureActivatedEvent::Trace(const JyrMessageView& m) {
  // The wire dumpers read offsets as they were received, so they take the raw message and not the
  // decoder's copy.
  jyrlayout::DumpWire(kProviderFeatureActivatedEvent, m);
}
void ProviderCallParkDNChangedEvent::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kProviderCallParkDNChangedEvent, m);
}
void ProviderRegisterFeatureActivationRequest::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kProviderRegisterFeatureActivationRequest, m);
}
void ProviderUnRegisterFeatureActivationRequest::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kProviderUnRegisterFeatureActivationRequest, m);
}
void ProviderRegisterFeatureActivationResponse::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kProviderRegisterFeatureActivationResponse, m);
}
void ProviderRegisterFeatureActivationResponse::jyrTrace(const JyrMessageView& m) {
  // This response has both forms, Trace for the bytes as received and jyrTrace for the parsed
  // copy. Both use the same layout, so they list the same fields.
  jyrlayout::DumpParsed(kProviderRegisterFeatureActivationResponse, "jyrTrace", m);
}
void ProviderFeatureActivationUnRegisteredEvent::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kProviderFeatureActivationUnRegisteredEvent, m);
}
void ProviderFeatureActivationUnRegisteredEvent::jyrTrace(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kProviderFeatureActivationUnRegisteredEvent, "jyrTrace", m);
}
void ProviderUnRegisterFeatureActivationResponse::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kProviderUnRegisterFeatureActivationResponse, m);
}
void ProviderUnRegisterFeatureActivationResponse::jyrTrace(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kProviderUnRegisterFeatureActivationResponse, "jyrTrace", m);
}
void ProviderDeviceConfigurationChangedEvent::jyrTrace(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kProviderDeviceConfigurationChangedEvent, "jyrTrace", m);
}
void ProviderDeviceLineAssociatedInfoEvent::jyrTrace(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kProviderDeviceLineAssociatedInfoEvent, "jyrTrace", m);
}
void ProviderRegisterPickupNotificationRequest::jyrTraceOut(const JyrMessageView& m) {
  // An outgoing message can use the parsed form without a decoder, because the encoder has just
  // written its offsets.
  jyrlayout::DumpParsed(kProviderRegisterPickupNotificationRequest, "jyrTraceOut", m);
}
void ProviderUnRegisterPickupNotificationRequest::jyrTraceOut(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kProviderUnRegisterPickupNotificationRequest, "jyrTraceOut", m);
}
void ProviderRegisterPickupNotificationResponse::jyrTraceIn(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kProviderRegisterPickupNotificationResponse, "jyrTraceIn", m);
}
void ProviderUnRegisterPickupNotificationResponse::jyrTraceIn(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kProviderUnRegisterPickupNotificationResponse, "jyrTraceIn", m);
}
void ProviderPickupNotificationRegistrationClosedEvent::jyrTraceIn(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kProviderPickupNotificationRegistrationClosedEvent, "jyrTraceIn", m);
}
void ProviderCallPickupAlertEvent::jyrTraceIn(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kProviderCallPickupAlertEvent, "jyrTraceIn", m);
}

// ---- table entries ------------------------------------------------------------
namespace {
// After the number and name, the slots hold the decoder, the wire dumper, the outgoing dumper, the
// incoming dumper and a second parsed dumper, which is used by the three messages that also have a
// wire dumper. Position alone decides the role, so a function put one slot off may still compile.
// Requests have a null decoder because they are only sent. The five device acquire and deacquire
// entries carry just number and name, so nothing in this table decodes or dumps them.
const JyrMessageEntry kProviderFeatureMessagesEntries[] = {
    {JyrMsg::ProviderUserChangedEvent, "ProviderUserChangedEvent", &jyrGetProviderUserChangedEvent, nullptr, nullptr,
     &ProviderUserChangedEvent::jyrTrace, nullptr},
    {JyrMsg::ProviderFeatureActivatedEvent, "ProviderFeatureActivatedEvent", &jyrGetProviderFeatureActivatedEvent, &ProviderFeatureActivatedEvent::Trace,
     nullptr, nullptr, nullptr},
    {JyrMsg::ProviderCallParkDNChangedEvent, "ProviderCallParkDNChangedEvent", &jyrGetProviderCallParkDNChangedEvent,
     &ProviderCallParkDNChangedEvent::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::ProviderRegisterFeatureActivationRequest, "ProviderRegisterFeatureActivationRequest", nullptr, &ProviderRegisterFeatureActivationRequest::Trace,
     nullptr, nullptr, nullptr},
    {JyrMsg::ProviderRegisterFeatureActivationResponse, "ProviderRegisterFeatureActivationResponse", &jyrGetProviderRegisterFeatureActivationResponse,
     &ProviderRegisterFeatureActivationResponse::Trace, nullptr, nullptr,
     &ProviderRegisterFeatureActivationResponse::jyrTrace},
    {JyrMsg::ProviderFeatureActivationUnRegisteredEvent, "ProviderFeatureActivationUnRegisteredEvent", &jyrGetProviderFeatureActivationUnRegisteredEvent,
     &ProviderFeatureActivationUnRegisteredEvent::Trace, nullptr, nullptr,
     &ProviderFeatureActivationUnRegisteredEvent::jyrTrace},
    {JyrMsg::ProviderUnRegisterFeatureActivationRequest, "ProviderUnRegisterFeatureActivationRequest", nullptr, &ProviderUnRegisterFeatureActivationRequest::Trace,
     nullptr, nullptr, nullptr},
    {JyrMsg::ProviderUnRegisterFeatureActivationResponse, "ProviderUnRegisterFeatureActivationResponse", &jyrGetProviderUnRegisterFeatureActivationResponse,
     &ProviderUnRegisterFeatureActivationResponse::Trace, nullptr, nullptr,
     &ProviderUnRegisterFeatureActivationResponse::jyrTrace},
    {JyrMsg::ProviderDeviceAcquireRequest, "ProviderDeviceAcquireRequest", nullptr, nullptr, nullptr, nullptr, nullptr},
    {JyrMsg::ProviderDeviceAcquireResponse, "ProviderDeviceAcquireResponse", nullptr, nullptr, nullptr, nullptr, nullptr},
    {JyrMsg::ProviderDeviceDeacquireRequest, "ProviderDeviceDeacquireRequest", nullptr, nullptr, nullptr, nullptr, nullptr},
    {JyrMsg::ProviderDeviceDeacquireResponse, "ProviderDeviceDeacquireResponse", nullptr, nullptr, nullptr, nullptr, nullptr},
    {JyrMsg::ProviderDeviceDeacquiredEvent, "ProviderDeviceDeacquiredEvent", nullptr, nullptr, nullptr, nullptr, nullptr},
    {JyrMsg::ProviderDeviceConfigurationChangedEvent, "ProviderDeviceConfigurationChangedEvent", &jyrGetProviderDeviceConfigurationChangedEvent, nullptr, nullptr,
     &ProviderDeviceConfigurationChangedEvent::jyrTrace, nullptr},
    {JyrMsg::ProviderDeviceLineAssociatedInfoEvent, "ProviderDeviceLineAssociatedInfoEvent", &jyrGetProviderDeviceLineAssociatedInfoEvent, nullptr, nullptr,
     &ProviderDeviceLineAssociatedInfoEvent::jyrTrace, nullptr},
    {JyrMsg::ProviderRegisterPickupNotificationRequest, "ProviderRegisterPickupNotificationRequest", nullptr, nullptr,
     &ProviderRegisterPickupNotificationRequest::jyrTraceOut, nullptr, nullptr},
    {JyrMsg::ProviderRegisterPickupNotificationResponse, "ProviderRegisterPickupNotificationResponse", &jyrGetProviderRegisterPickupNotificationResponse, nullptr,
     nullptr, &ProviderRegisterPickupNotificationResponse::jyrTraceIn, nullptr},
    {JyrMsg::ProviderUnRegisterPickupNotificationRequest, "ProviderUnRegisterPickupNotificationRequest", nullptr, nullptr,
     &ProviderUnRegisterPickupNotificationRequest::jyrTraceOut, nullptr, nullptr},
    {JyrMsg::ProviderUnRegisterPickupNotificationResponse, "ProviderUnRegisterPickupNotificationResponse", &jyrGetProviderUnRegisterPickupNotificationResponse, nullptr,
     nullptr, &ProviderUnRegisterPickupNotificationResponse::jyrTraceIn, nullptr},
    {JyrMsg::ProviderPickupNotificationRegistrationClosedEvent, "ProviderPickupNotificationRegistrationClosedEvent", &jyrGetProviderPickupNotificationRegistrationClosedEvent,
     nullptr, nullptr, &ProviderPickupNotificationRegistrationClosedEvent::jyrTraceIn, nullptr},
    {JyrMsg::ProviderCallPickupAlertEvent, "ProviderCallPickupAlertEvent", &jyrGetProviderCallPickupAlertEvent, nullptr, nullptr,
     &ProviderCallPickupAlertEvent::jyrTraceIn, nullptr},
};
}  // namespace

// Hands out a view of the table, which has static storage, so the span stays valid for the life of
// the program and copies nothing.
std::span<const JyrMessageEntry> ProviderFeatureMessagesEntries() { return kProviderFeatureMessagesEntries; }
