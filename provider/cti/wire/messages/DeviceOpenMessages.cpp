/*
 * Encodes the device open, register, filter change and close requests, and decodes and dumps the
 * messages that come back. A request goes from a filled record through its jyrPut function, which
 * writes the header, the fixed fields and the variable data into a JyrWriter. For received
 * messages one constexpr Layout drives both the decoder and the dumpers, so each field is
 * described once for both. The table at the end joins the message numbers to those functions. The
 * encoders take their offsets from the header's constants and the layouts repeat them as literals,
 * so the two must be changed together.
 */
#include "provider/cti/wire/messages/DeviceOpenMessages.h"

#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/messages/LayoutCodec.h"

// ---- encoders ---------------------------------------------------------------
DWORD jyrMapMediaTermination(DWORD kind) {
  // The mapping must be applied exactly once: kind 5 gives 6, and passing that 6 through again
  // would give 7. It belongs before the value is stored in
  // DeviceRegisterDeviceRequest::dwMediaTermination, because the encoder writes that member
  // unchanged.
  switch (kind) {
    case 1:
      return 1;
    case 2:
      return 2;
    case 3:
      return 3;
    case 4:
      return 4;
    case 5:
      // The sent values skip 5, so from here on the result is the kind plus one.
      return 6;
    case 6:
      return 7;
    // Kind 0 and kinds above 6 end here. No listed kind maps to 0, so a caller can tell an unknown
    // kind from a mapped one.
    default:
      return 0;
  }
}

// Writes the header and sequence number first, then the fields at their absolute offsets, then
// finishes the message and passes on that result. The record holds only a reference to the name,
// so table must be the one the reference was made for.
DWORD jyrPutDeviceOpenRequest(DeviceOpenRequest& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  using R = DeviceOpenRequest;
  jyrPutRequest(rec.header, rec.dwSequenceNumber, out);
  // Moves the writer's next position to the end of the fixed part, here 60, before the first
  // variable field goes out, so that the name's text lands behind the fixed fields and not on top
  // of them.
  out.SetNext(R::FIXED_END);
  jyrPutStringVar(out, R::OFF_DeviceName, rec.DeviceName, table);
  // One count is for the slot in the message and one for the record's array. They are equal, so
  // the filter fills its slot, bytes 44 to 55, and the next field starts at 56.
  jyrPutBoolArray(out, R::OFF_EventFilter, DEVICE_EVENT_FILTER_COUNT, rec.EventFilter, DEVICE_EVENT_FILTER_COUNT);
  jyrPutDWORD(out, R::OFF_dwSoftkeysApplicationID, rec.dwSoftkeysApplicationID);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

// Follows the same steps as the open request but with several variable fields. These share the
// writer's single next position, so the order of the calls sets the order in which their data
// follows the fixed part.
DWORD jyrPutDeviceRegisterDeviceRequest(DeviceRegisterDeviceRequest& rec, JyrWriter& out,
                                        const JYR_VarDataTable& table) {
  using R = DeviceRegisterDeviceRequest;
  jyrPutRequest(rec.header, rec.dwSequenceNumber, out);
  out.SetNext(R::FIXED_END);
  jyrPutStringVar(out, R::OFF_DeviceName, rec.DeviceName, table);
  jyrPutQWORD(out, R::OFF_rtpDestination, rec.rtpDestination);
  // The record has no member for this field. The request always sends 0 here, and the layout below
  // lists it so that a dump still shows it.
  jyrPutDWORD(out, R::OFF_dwMediaSpecificationTimeout, 0);
  // This helper takes elements and a count, not the table, so the reference is resolved here. The
  // index must name an entry that holds at least dwCount CtiMediaCapabilityStructure elements,
  // since the cast only relabels the pointer.
  jyrPutArray12(out, R::OFF_MediaCaps,
                static_cast<const CtiMediaCapabilityStructure*>(table.Resolve(rec.MediaCaps.dwIndex)),
                rec.MediaCaps.dwCount);
  jyrPutBoolArray(out, R::OFF_EventFilter, DEVICE_EVENT_FILTER_COUNT, rec.EventFilter, DEVICE_EVENT_FILTER_COUNT);
  jyrPutDWORD(out, R::OFF_dwMediaTermination, rec.dwMediaTermination);
  jyrPutDWORD(out, R::OFF_dwFailureCloseDelay, rec.dwFailureCloseDelay);
  jyrPutDWORDArrayVar(out, R::OFF_algorithmIDs, rec.algorithmIDs, table);
  // Made for every request, also when there is no IPv6 destination; the helper then gets whatever
  // Resolve yields for the default reference. No count goes along, so the field carries at most
  // one address.
  jyrPutIPv6Address(out, R::OFF_rtpDestinationIPv6,
                    static_cast<const CtiIPv6Address*>(table.Resolve(rec.rtpDestinationIPv6.dwIndex)));
  jyrPutDWORD(out, R::OFF_dwIPv6AddressMode, rec.dwIPv6AddressMode);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

// The device handle is written together with the header and takes the 8 bytes from 36 to 44, which
// is why the filter starts at 44. There is no variable data, so no table is needed.
DWORD jyrPutDeviceChangeEventFilterRequest(DeviceChangeEventFilterRequest& rec, JyrWriter& out) {
  using R = DeviceChangeEventFilterRequest;
  jyrPutDeviceRequest(rec.header, rec.dwSequenceNumber, rec.device, out);
  out.SetNext(R::FIXED_END);
  jyrPutBoolArray(out, R::OFF_EventFilter, DEVICE_EVENT_FILTER_COUNT, rec.EventFilter, DEVICE_EVENT_FILTER_COUNT);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

// The shared device request part is the whole message, so the fixed part ends at 44, right behind
// the handle. SetNext still brings the writer's position to the same end that jyrFinishMessage is
// given.
DWORD jyrPutDeviceCloseRequest(DeviceCloseRequest& rec, JyrWriter& out) {
  using R = DeviceCloseRequest;
  jyrPutDeviceRequest(rec.header, rec.dwSequenceNumber, rec.device, out);
  out.SetNext(R::FIXED_END);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

// ---- message descriptions -------------------------------------------------
namespace {
using F = jyrlayout::Kind;
using jyrlayout::Base;
using jyrlayout::Field;
using jyrlayout::Layout;
using jyrlayout::PlainLayout;

// Offsets count from the start of the message, header included, and the next offset shows a
// field's width: the String slot takes 8 bytes, 36 to 44, and the filter 12, 44 to 56. The numbers
// must equal the OFF_ constants that the encoder uses.
constexpr Field kDeviceOpenRequestFields[] = {
    {36, F::String, "DeviceName"},
    {44, F::DeviceFilter, "EventFilter"},
    {56, F::Word, "dwSoftkeysApplicationID"},
};
// The arguments are the name, the base whose leading fields the message shares, the end of the
// fixed part and the message's own fields. The base decides where those begin: 36 after Request,
// 44 after DeviceRequest, 48 after DeviceResponse, 40 after DeviceEvent and 32 after
// ProviderEvent.
constexpr Layout kDeviceOpenRequest = PlainLayout("DeviceOpenRequest", Base::Request, 60, kDeviceOpenRequestFields);

// Shared by the open and the register response, so a change here alters how both are decoded and
// dumped.
constexpr Field kOpenResponseFields[] = {
    {48, F::DeviceInfoShort, "DeviceInfo"},
};
constexpr Layout kDeviceOpenResponse = PlainLayout("DeviceOpenResponse", Base::DeviceResponse, 60, kOpenResponseFields);

// Rtp takes 8 bytes, MediaCaps and DwordArray 16 each and IPv6Detail 12; the last word at 120 then
// gives the end of 124 used below. The list serves the dump only, as the request has no decoder.
constexpr Field kRegisterRequestFields[] = {
    {36, F::String, "DeviceName"},
    {44, F::Rtp, "rtpDestination"},
    {52, F::Word, "dwMediaSpecificationTimeout"},
    {56, F::MediaCaps, "MediaCaps"},
    {72, F::DeviceFilter, "EventFilter"},
    {84, F::Word, "dwMediaTermination"},
    {88, F::Word, "dwFailureCloseDelay"},
    {92, F::DwordArray, "algorithmIDs"},
    {108, F::IPv6Detail, "rtpDestinationIPv6"},
    {120, F::Word, "dwIPv6AddressMode"},
};
constexpr Layout kDeviceRegisterDeviceRequest =
    PlainLayout("DeviceRegisterDeviceRequest", Base::Request, 124, kRegisterRequestFields);
constexpr Layout kDeviceRegisterDeviceResponse =
    PlainLayout("DeviceRegisterDeviceResponse", Base::DeviceResponse, 60, kOpenResponseFields);

constexpr Field kFilterRequestFields[] = {{44, F::DeviceFilter, "EventFilter"}};
constexpr Layout kDeviceChangeEventFilterRequest =
    PlainLayout("DeviceChangeEventFilterRequest", Base::DeviceRequest, 56, kFilterRequestFields);
// Without a field list only the shared leading fields are described, so the end, 48, is also the
// end of the DeviceResponse base.
constexpr Layout kDeviceChangeEventFilterResponse =
    PlainLayout("DeviceChangeEventFilterResponse", Base::DeviceResponse, 48);
constexpr Layout kDeviceCloseRequest = PlainLayout("DeviceCloseRequest", Base::DeviceRequest, 44);
constexpr Layout kDeviceCloseResponse = PlainLayout("DeviceCloseResponse", Base::DeviceResponse, 48);

constexpr Field kClosedEventFields[] = {{40, F::Word, "dwReason"}};
constexpr Layout kDeviceClosedEvent = PlainLayout("DeviceClosedEvent", Base::DeviceEvent, 44, kClosedEventFields);

// DeviceInfo takes 12 bytes, Unicode 16 (48 to 64) and HexAddress 8 (88 to 96); the other fields
// are 4 bytes each, which adds up to the end of 112.
constexpr Field kRegisteredEventFields[] = {
    {32, F::DeviceInfo, "DeviceInfo"},    {44, F::Word, "dwLoginAllowed"},   {48, F::Unicode, "unicodeLoginUserID"},
    {64, F::Word, "dwControllable"},      {68, F::Hex, "dwReason"},          {72, F::Word, "dwMediaTermination"},
    {76, F::Word, "dwSupportedEncoding"}, {80, F::Word, "dwCtiControl"},     {84, F::Hex, "ipV4Addr"},
    {88, F::HexAddress, "ipV6Addr"},      {96, F::Word, "activeIpAddrMode"}, {100, F::Word, "deviceUserPolicy"},
    {104, F::Word, "deviceAppPolicy"},    {108, F::Hex, "dwControlFlags"},
};
constexpr Layout kDeviceRegisteredEvent =
    PlainLayout("DeviceRegisteredEvent", Base::ProviderEvent, 112, kRegisteredEventFields);

// The user ID is one 16-byte field, 44 to 60. Its name string lists five part names split by bars,
// where the registered event gives a single name, so the string must stay one entry and keep its
// order.
constexpr Field kUnRegisteredEventFields[] = {
    {32, F::DeviceInfo, "DeviceInfo"},
    {44, F::Unicode,
     "dwLoginUserIdOffset|dwLoginUserIdSize|unicodeLoginUserIDElementCount|unicodeLoginUserIDElementSize|"
     "unicodeLoginUserID"},
    {60, F::Word, "dwControllable"},
    {64, F::Hex, "dwReason"},
    {68, F::Hex, "dwControlFlags"},
};
constexpr Layout kDeviceUnRegisteredEvent =
    PlainLayout("DeviceUnRegisteredEvent", Base::ProviderEvent, 72, kUnRegisteredEventFields);
}  // namespace

// ---- decoders ---------------------------------------------------------------
DWORD jyrGetDeviceRegisteredEvent(JyrParser& in) { return jyrlayout::Decode(in, kDeviceRegisteredEvent); }
// The decoders only pair the parser with the right layout; jyrlayout::Decode does the work and its
// result goes back unchanged.
DWORD jyrGetDeviceOpenResponse(JyrParser& in) { return jyrlayout::Decode(in, kDeviceOpenResponse); }
DWORD jyrGetDeviceRegisterDeviceResponse(JyrParser& in) { return jyrlayout::Decode(in, kDeviceRegisterDeviceResponse); }
DWORD jyrGetDeviceChangeEventFilterResponse(JyrParser& in) {
  return jyrlayout::Decode(in, kDeviceChangeEventFilterResponse);
}
DWORD jyrGetDeviceCloseResponse(JyrParser& in) { return jyrlayout::Decode(in, kDeviceCloseResponse); }
DWORD jyrGetDeviceClosedEvent(JyrParser& in) { return jyrlayout::Decode(in, kDeviceClosedEvent); }
DWORD jyrGetDeviceUnRegisteredEvent(JyrParser& in) { return jyrlayout::Decode(in, kDeviceUnRegisteredEvent); }

// ---- dumpers ----------------------------------------------------------------
void DeviceOpenRequest::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kDeviceOpenRequest, m); }
void DeviceRegisterDeviceRequest::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceRegisterDeviceRequest, m);
}
void DeviceChangeEventFilterRequest::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceChangeEventFilterRequest, m);
}
void DeviceCloseRequest::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kDeviceCloseRequest, m); }
// DumpParsed is for a message that has been decoded and DumpWire for one still in wire form. The
// string is the scope name the dump is given.
void DeviceOpenResponse::jyrTrace(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kDeviceOpenResponse, "jyrTrace", m);
}
void DeviceRegisterDeviceResponse::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceRegisterDeviceResponse, m);
}
void DeviceRegisterDeviceResponse::jyrTrace(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kDeviceRegisterDeviceResponse, "jyrTrace", m);
}
void DeviceChangeEventFilterResponse::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceChangeEventFilterResponse, m);
}
void DeviceChangeEventFilterResponse::jyrTrace(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kDeviceChangeEventFilterResponse, "jyrTrace", m);
}
void DeviceCloseResponse::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kDeviceCloseResponse, m); }
void DeviceCloseResponse::jyrTrace(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kDeviceCloseResponse, "jyrTrace", m);
}
void DeviceClosedEvent::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kDeviceClosedEvent, m); }
void DeviceRegisteredEvent::jyrTraceIn(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kDeviceRegisteredEvent, "jyrTraceIn", m);
}
void DeviceUnRegisteredEvent::jyrTrace(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kDeviceUnRegisteredEvent, "jyrTrace", m);
}

// ---- table entries ------------------------------------------------------------
namespace {
// After number and name come the decoder, the wire dumper, a slot that is null throughout this
// table, and two slots for parsed dumpers. Requests fill only the wire slot. The slot decides the
// use, not the function's name: DeviceUnRegisteredEvent::jyrTrace stands where the registered
// event has jyrTraceIn. All dumpers share one signature, so a pointer put in the wrong slot still
// compiles.
const JyrMessageEntry kDeviceOpenMessagesEntries[] = {
    {JyrMsg::DeviceRegisteredEvent, "DeviceRegisteredEvent", &jyrGetDeviceRegisteredEvent, nullptr, nullptr, &DeviceRegisteredEvent::jyrTraceIn,
     nullptr},
    {JyrMsg::DeviceOpenRequest, "DeviceOpenRequest", nullptr, &DeviceOpenRequest::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceOpenResponse, "DeviceOpenResponse", &jyrGetDeviceOpenResponse, nullptr, nullptr, nullptr, &DeviceOpenResponse::jyrTrace},
    {JyrMsg::DeviceRegisterDeviceRequest, "DeviceRegisterDeviceRequest", nullptr, &DeviceRegisterDeviceRequest::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceRegisterDeviceResponse, "DeviceRegisterDeviceResponse", &jyrGetDeviceRegisterDeviceResponse, &DeviceRegisterDeviceResponse::Trace,
     nullptr, nullptr, &DeviceRegisterDeviceResponse::jyrTrace},
    {JyrMsg::DeviceChangeEventFilterRequest, "DeviceChangeEventFilterRequest", nullptr, &DeviceChangeEventFilterRequest::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceChangeEventFilterResponse, "DeviceChangeEventFilterResponse", &jyrGetDeviceChangeEventFilterResponse,
     &DeviceChangeEventFilterResponse::Trace, nullptr, nullptr, &DeviceChangeEventFilterResponse::jyrTrace},
    {JyrMsg::DeviceCloseRequest, "DeviceCloseRequest", nullptr, &DeviceCloseRequest::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceCloseResponse, "DeviceCloseResponse", &jyrGetDeviceCloseResponse, &DeviceCloseResponse::Trace, nullptr, nullptr,
     &DeviceCloseResponse::jyrTrace},
    {JyrMsg::DeviceClosedEvent, "DeviceClosedEvent", &jyrGetDeviceClosedEvent, &DeviceClosedEvent::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceUnRegisteredEvent, "DeviceUnRegisteredEvent", &jyrGetDeviceUnRegisteredEvent, nullptr, nullptr,
     &DeviceUnRegisteredEvent::jyrTrace, nullptr},
};
}  // namespace

// The span refers to the static array above, so callers may keep it without copying the entries.
std::span<const JyrMessageEntry> DeviceOpenMessagesEntries() { return kDeviceOpenMessagesEntries; }
