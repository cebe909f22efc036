/*
 * Describes the device media-resource messages as data and lets two generic routines do the work:
 * jyrlayout::Decode for received messages and jyrlayout::DumpWire for traces. Each message has a
 * constexpr layout made of a name, a base, the end of its fixed part and a field list. Thin
 * decoder and dumper functions bind one layout each, and a table joins message number, name,
 * decoder and dumper. Other code gets that table as a span from DeviceMediaMessagesEntries. Where
 * a message has both a decoder and a dumper, they use the same layout, so both follow a change
 * made there.
 */
#include "provider/cti/wire/messages/DeviceMediaMessages.h"

#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/messages/LayoutCodec.h"

// ---- message descriptions -------------------------------------------------
namespace {
using F = jyrlayout::Kind;
using jyrlayout::Base;
using jyrlayout::Field;
using jyrlayout::Layout;
using jyrlayout::Listing;
using jyrlayout::PlainLayout;

// An entry holds the byte offset, the kind and the label of a field. Offsets must run without gaps
// by the width of the kind: a Word takes 4 bytes, a String or UserData 8, whatever the length of
// the content. Here that gives 44 + 4 = 48, 48 + 8 = 56, 56 + 4 = 60, 60 + 8 = 68 and 68 + 8 = 76.
constexpr Field kAllocateRequestFields[] = {
    {44, F::Word, "dwMediaResourceType"}, {48, F::String, "MediaResourceName"}, {56, F::Word, "dwNumberOfPorts"},
    {60, F::UserData, "AppData"},         {68, F::UserData, "DeviceData"},
};
// The number passed is the end of the fixed part, so it has to equal the end of the last field,
// here 76. Adding a field means raising it as well as extending the list. The base stands for the
// leading bytes, which is why the list starts at 44 and does not mention them.
constexpr Layout kDeviceAllocateMediaResourceRequest =
    PlainLayout("DeviceAllocateMediaResourceRequest", Base::DeviceRequest, 76, kAllocateRequestFields);
// Fields behind a DeviceResponse base start at 48, four bytes later than behind a DeviceRequest.
// The label is spelled dwMediaResourceId here but dwMediaResourceID in the other lists, which
// matters when searching trace output for it.
constexpr Field kAllocateResponseFields[] = {
    {48, F::Word, "dwMediaResourceId"},
    {52, F::UserData, "DeviceData"},
};
constexpr Layout kDeviceAllocateMediaResourceResponse =
    PlainLayout("DeviceAllocateMediaResourceResponse", Base::DeviceResponse, 60, kAllocateResponseFields);
// Fields behind a DeviceEvent base start at 40. The resource type comes last here, at 72, while
// the allocate request has it first and the existing-resource event has it second, so these lists
// cannot stand in for one another.
constexpr Field kAllocatedEventFields[] = {
    {40, F::Word, "dwMediaResourceID"},   {44, F::String, "MediaResourceName"},    {52, F::Word, "dwNumberOfPorts"},
    {56, F::UserData, "AppData"},         {64, F::Word, "dwCreatorApplicationId"}, {68, F::Word, "dwCreatorProviderId"},
    {72, F::Word, "dwMediaResourceType"},
};
constexpr Layout kDeviceMediaResourceAllocatedEvent =
    PlainLayout("DeviceMediaResourceAllocatedEvent", Base::DeviceEvent, 76, kAllocatedEventFields);

// One word behind the DeviceRequest base: 44 + 4 = 48.
constexpr Field kResourceIdFields[] = {{44, F::Word, "dwMediaResourceID"}};
constexpr Layout kDeviceDeallocateMediaResourceRequest =
    PlainLayout("DeviceDeallocateMediaResourceRequest", Base::DeviceRequest, 48, kResourceIdFields);
// Without a field list the message consists of its base alone, so the end is 48, the place where
// the first field of a DeviceResponse would start.
constexpr Layout kDeviceDeallocateMediaResourceResponse =
    PlainLayout("DeviceDeallocateMediaResourceResponse", Base::DeviceResponse, 48);
// The end is 48 as in the deallocate response, but for another reason: the event base stops at 40
// and two words follow.
constexpr Field kDeallocatedEventFields[] = {
    {40, F::Word, "dwMediaResourceID"},
    {44, F::Word, "dwReason"},
};
constexpr Layout kDeviceMediaResourceDeallocatedEvent =
    PlainLayout("DeviceMediaResourceDeallocatedEvent", Base::DeviceEvent, 48, kDeallocatedEventFields);

// The order differs from the allocate request: the resource ID takes the place of the type and
// there is no name, so the user data starts at 52 instead of 60.
constexpr Field kUpdateRequestFields[] = {
    {44, F::Word, "dwMediaResourceID"},
    {48, F::Word, "dwNumberOfPorts"},
    {52, F::UserData, "AppData"},
    {60, F::UserData, "DeviceData"},
};
constexpr Layout kDeviceUpdateMediaResourceRequest =
    PlainLayout("DeviceUpdateMediaResourceRequest", Base::DeviceRequest, 68, kUpdateRequestFields);
// No resource ID comes back in this answer, so DeviceData starts at 48, whereas in the allocate
// response it follows the ID at 52. The end is 48 + 8 = 56.
constexpr Field kUpdateResponseFields[] = {{48, F::UserData, "DeviceData"}};
constexpr Layout kDeviceUpdateMediaResourceResponse =
    PlainLayout("DeviceUpdateMediaResourceResponse", Base::DeviceResponse, 56, kUpdateResponseFields);
// The eight bytes of AppData, 48 to 56, sit between the words, so the later ones are at 56, 60 and
// 64 and the end is 68.
constexpr Field kUpdatedEventFields[] = {
    {40, F::Word, "dwMediaResourceID"},      {44, F::Word, "dwNumberOfPorts"},     {48, F::UserData, "AppData"},
    {56, F::Word, "dwUpdatorApplicationId"}, {60, F::Word, "dwUpdatorProviderId"}, {64, F::Word, "dwReason"},
};
constexpr Layout kDeviceMediaResourceUpdatedEvent =
    PlainLayout("DeviceMediaResourceUpdatedEvent", Base::DeviceEvent, 68, kUpdatedEventFields);

// Two words behind the request base, 44 to 52. The same pair is not adjacent in the connection
// events, where dwReason lies between them.
constexpr Field kRemoveConnectionRequestFields[] = {
    {44, F::Word, "dwMediaResourceID"},
    {48, F::Word, "dwConnectionCi"},
};
constexpr Layout kDeviceRemoveMediaConnectionRequest =
    PlainLayout("DeviceRemoveMediaConnectionRequest", Base::DeviceRequest, 52, kRemoveConnectionRequestFields);
constexpr Layout kDeviceRemoveMediaConnectionResponse =
    PlainLayout("DeviceRemoveMediaConnectionResponse", Base::DeviceResponse, 48);
// Used by both the added and the removed event, which have the same wire form. An edit here
// changes how both are decoded and dumped; if only one of them changes, it needs a list of its
// own.
constexpr Field kConnectionEventFields[] = {
    {40, F::Word, "dwMediaResourceID"},
    {44, F::Word, "dwReason"},
    {48, F::Word, "dwConnectionCi"},
};
constexpr Layout kDeviceMediaConnectionAddedEvent =
    PlainLayout("DeviceMediaConnectionAddedEvent", Base::DeviceEvent, 52, kConnectionEventFields);
// Separate from the added event's layout only in its name, so that each message is described under
// its own.
constexpr Layout kDeviceMediaConnectionRemovedEvent =
    PlainLayout("DeviceMediaConnectionRemovedEvent", Base::DeviceEvent, 52, kConnectionEventFields);

// The last entry packs several labels into one string, split by bars. The first four name an
// offset, a size, a count and an element size; as words they take 4 * 4 = 16 bytes, which fills 72
// to 88. The fifth names the array. The number and order of the labels therefore have to stay as
// they are.
constexpr Field kExistingEventFields[] = {
    {40, F::Word, "dwMediaResourceID"},
    {44, F::Word, "dwMediaResourceType"},
    {48, F::String, "MediaResourceName"},
    {56, F::Word, "dwNumberOfPorts"},
    {60, F::UserData, "AppData"},
    {68, F::Word, "dwCreatorApplicationId"},
    {72, F::DwordArray,
     "ConnectionCiOffset|ConnectionCiSize|dwNumberOfConnections|dwConnectionCiElementFixedSize|ConnectionCi"},
};
// Filled in member by member because it sets elementLabel and listing, which the PlainLayout calls
// in this file do not pass. The end of 88 covers the 16 bytes that describe the connection array
// and not its elements, so it stays the same for any number of connections.
constexpr Layout kDeviceExistingMediaResourceEvent{.name = "DeviceExistingMediaResourceEvent",
                                                   .base = Base::DeviceEvent,
                                                   .fixedEnd = 88,
                                                   .fields = kExistingEventFields,
                                                   .elementLabel = "dwConnectionCi",
                                                   .listing = Listing::Plain};

// Uses the plain Request base, since the device is given by name and not by handle. Without the
// eight handle bytes the first field is at 36 instead of 44, and 36 + 8 = 44 is the end.
constexpr Field kConfigRequestFields[] = {{36, F::String, "DeviceName"}};
constexpr Layout kDeviceGetConfigInfoRequest =
    PlainLayout("DeviceGetConfigInfoRequest", Base::Request, 44, kConfigRequestFields);
// The answer has no device handle either, so its fields start at 40 and not at 48 as behind a
// DeviceResponse. Using the device base here would not fit these offsets.
constexpr Field kConfigResponseFields[] = {
    {40, F::Word, "dwDeviceType"},
    {44, F::Word, "dwConfiguredPorts"},
};
constexpr Layout kDeviceGetConfigInfoResponse =
    PlainLayout("DeviceGetConfigInfoResponse", Base::Response, 48, kConfigResponseFields);

// A Bool takes a full four-byte word on the wire, so the next field is at 48 and not at 45.
constexpr Field kExistingRequestFields[] = {
    {44, F::Bool, "bAllResources"},
    {48, F::Word, "dwMediaResourceID"},
};
constexpr Layout kDeviceExistingMediaResourceRequest =
    PlainLayout("DeviceExistingMediaResourceRequest", Base::DeviceRequest, 52, kExistingRequestFields);
constexpr Layout kDeviceExistingMediaResourceResponse =
    PlainLayout("DeviceExistingMediaResourceResponse", Base::DeviceResponse, 48);
// The message is just the event base, header and device handle, and ends at 40.
constexpr Layout kDeviceExistingMediaResourcesCompletedEvent =
    PlainLayout("DeviceExistingMediaResourcesCompletedEvent", Base::DeviceEvent, 40);
}  // namespace

// ---- decoders ---------------------------------------------------------------
DWORD jyrGetDeviceAllocateMediaResourceResponse(JyrParser& in) {
  return jyrlayout::Decode(in, kDeviceAllocateMediaResourceResponse);
}
DWORD jyrGetDeviceMediaResourceAllocatedEvent(JyrParser& in) {
  return jyrlayout::Decode(in, kDeviceMediaResourceAllocatedEvent);
}
DWORD jyrGetDeviceDeallocateMediaResourceResponse(JyrParser& in) {
  return jyrlayout::Decode(in, kDeviceDeallocateMediaResourceResponse);
}
DWORD jyrGetDeviceMediaResourceDeallocatedEvent(JyrParser& in) {
  return jyrlayout::Decode(in, kDeviceMediaResourceDeallocatedEvent);
}
DWORD jyrGetDeviceUpdateMediaResourceResponse(JyrParser& in) {
  return jyrlayout::Decode(in, kDeviceUpdateMediaResourceResponse);
}
DWORD jyrGetDeviceMediaResourceUpdatedEvent(JyrParser& in) {
  return jyrlayout::Decode(in, kDeviceMediaResourceUpdatedEvent);
}
DWORD jyrGetDeviceRemoveMediaConnectionResponse(JyrParser& in) {
  return jyrlayout::Decode(in, kDeviceRemoveMediaConnectionResponse);
}
// The added and removed decoders differ only in the layout they pass. As both layouts share one
// field list, swapping them would still decode the same fields but under the wrong message name.
DWORD jyrGetDeviceMediaConnectionAddedEvent(JyrParser& in) {
  return jyrlayout::Decode(in, kDeviceMediaConnectionAddedEvent);
}
DWORD jyrGetDeviceMediaConnectionRemovedEvent(JyrParser& in) {
  return jyrlayout::Decode(in, kDeviceMediaConnectionRemovedEvent);
}
DWORD jyrGetDeviceExistingMediaResourceEvent(JyrParser& in) {
  return jyrlayout::Decode(in, kDeviceExistingMediaResourceEvent);
}
// Requests have no function in this group, so the config request can be dumped but not decoded.
DWORD jyrGetDeviceGetConfigInfoResponse(JyrParser& in) { return jyrlayout::Decode(in, kDeviceGetConfigInfoResponse); }
DWORD jyrGetDeviceExistingMediaResourceResponse(JyrParser& in) {
  return jyrlayout::Decode(in, kDeviceExistingMediaResourceResponse);
}
DWORD jyrGetDeviceExistingMediaResourcesCompletedEvent(JyrParser& in) {
  return jyrlayout::Decode(in, kDeviceExistingMediaResourcesCompletedEvent);
}

// ---- dumpers (wire form only) ---------------------------------------------
void DeviceAllocateMediaResourceRequest::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceAllocateMediaResourceRequest, m);
}
void DeviceAllocateMediaResourceResponse::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceAllocateMediaResourceResponse, m);
}
void DeviceMediaResourceAllocatedEvent::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceMediaResourceAllocatedEvent, m);
}
void DeviceDeallocateMediaResourceRequest::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceDeallocateMediaResourceRequest, m);
}
void DeviceDeallocateMediaResourceResponse::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceDeallocateMediaResourceResponse, m);
}
void DeviceMediaResourceDeallocatedEvent::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceMediaResourceDeallocatedEvent, m);
}
void DeviceUpdateMediaResourceRequest::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceUpdateMediaResourceRequest, m);
}
void DeviceUpdateMediaResourceResponse::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceUpdateMediaResourceResponse, m);
}
void DeviceMediaResourceUpdatedEvent::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceMediaResourceUpdatedEvent, m);
}
void DeviceRemoveMediaConnectionRequest::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceRemoveMediaConnectionRequest, m);
}
void DeviceRemoveMediaConnectionResponse::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceRemoveMediaConnectionResponse, m);
}
void DeviceMediaConnectionAddedEvent::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceMediaConnectionAddedEvent, m);
}
void DeviceMediaConnectionRemovedEvent::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceMediaConnectionRemovedEvent, m);
}
// The layout passed here is the one with an array, so the dump also depends on its elementLabel
// and listing settings.
void DeviceExistingMediaResourceEvent::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceExistingMediaResourceEvent, m);
}
void DeviceGetConfigInfoRequest::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kDeviceGetConfigInfoRequest, m); }
void DeviceGetConfigInfoResponse::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceGetConfigInfoResponse, m);
}
void DeviceExistingMediaResourceRequest::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceExistingMediaResourceRequest, m);
}
void DeviceExistingMediaResourceResponse::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceExistingMediaResourceResponse, m);
}
void DeviceExistingMediaResourcesCompletedEvent::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceExistingMediaResourcesCompletedEvent, m);
}

// ---- table entries ------------------------------------------------------------
namespace {
// Entries are positional: message number, name, decoder, dumper, then three pointers that are null
// throughout. The decoder is null in the six requests, so a caller has to test it before calling.
// All decoders have one type and all dumpers another, so the compiler does not notice an entry
// that pairs a number with another message's functions; number, name and both pointers must be
// matched by eye.
const JyrMessageEntry kDeviceMediaMessagesEntries[] = {
    {JyrMsg::DeviceAllocateMediaResourceRequest, "DeviceAllocateMediaResourceRequest", nullptr, &DeviceAllocateMediaResourceRequest::Trace, nullptr, nullptr,
     nullptr},
    {JyrMsg::DeviceAllocateMediaResourceResponse, "DeviceAllocateMediaResourceResponse", &jyrGetDeviceAllocateMediaResourceResponse,
     &DeviceAllocateMediaResourceResponse::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceMediaResourceAllocatedEvent, "DeviceMediaResourceAllocatedEvent", &jyrGetDeviceMediaResourceAllocatedEvent,
     &DeviceMediaResourceAllocatedEvent::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceDeallocateMediaResourceRequest, "DeviceDeallocateMediaResourceRequest", nullptr, &DeviceDeallocateMediaResourceRequest::Trace, nullptr,
     nullptr, nullptr},
    {JyrMsg::DeviceDeallocateMediaResourceResponse, "DeviceDeallocateMediaResourceResponse", &jyrGetDeviceDeallocateMediaResourceResponse,
     &DeviceDeallocateMediaResourceResponse::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceMediaResourceDeallocatedEvent, "DeviceMediaResourceDeallocatedEvent", &jyrGetDeviceMediaResourceDeallocatedEvent,
     &DeviceMediaResourceDeallocatedEvent::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceUpdateMediaResourceRequest, "DeviceUpdateMediaResourceRequest", nullptr, &DeviceUpdateMediaResourceRequest::Trace, nullptr, nullptr,
     nullptr},
    {JyrMsg::DeviceUpdateMediaResourceResponse, "DeviceUpdateMediaResourceResponse", &jyrGetDeviceUpdateMediaResourceResponse,
     &DeviceUpdateMediaResourceResponse::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceMediaResourceUpdatedEvent, "DeviceMediaResourceUpdatedEvent", &jyrGetDeviceMediaResourceUpdatedEvent,
     &DeviceMediaResourceUpdatedEvent::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceRemoveMediaConnectionRequest, "DeviceRemoveMediaConnectionRequest", nullptr, &DeviceRemoveMediaConnectionRequest::Trace, nullptr, nullptr,
     nullptr},
    {JyrMsg::DeviceRemoveMediaConnectionResponse, "DeviceRemoveMediaConnectionResponse", &jyrGetDeviceRemoveMediaConnectionResponse,
     &DeviceRemoveMediaConnectionResponse::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceMediaConnectionAddedEvent, "DeviceMediaConnectionAddedEvent", &jyrGetDeviceMediaConnectionAddedEvent,
     &DeviceMediaConnectionAddedEvent::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceMediaConnectionRemovedEvent, "DeviceMediaConnectionRemovedEvent", &jyrGetDeviceMediaConnectionRemovedEvent,
     &DeviceMediaConnectionRemovedEvent::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceExistingMediaResourceEvent, "DeviceExistingMediaResourceEvent", &jyrGetDeviceExistingMediaResourceEvent,
     &DeviceExistingMediaResourceEvent::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceGetConfigInfoRequest, "DeviceGetConfigInfoRequest", nullptr, &DeviceGetConfigInfoRequest::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceGetConfigInfoResponse, "DeviceGetConfigInfoResponse", &jyrGetDeviceGetConfigInfoResponse, &DeviceGetConfigInfoResponse::Trace,
     nullptr, nullptr, nullptr},
    {JyrMsg::DeviceExistingMediaResourceRequest, "DeviceExistingMediaResourceRequest", nullptr, &DeviceExistingMediaResourceRequest::Trace, nullptr, nullptr,
     nullptr},
    {JyrMsg::DeviceExistingMediaResourceResponse, "DeviceExistingMediaResourceResponse", &jyrGetDeviceExistingMediaResourceResponse,
     &DeviceExistingMediaResourceResponse::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceExistingMediaResourcesCompletedEvent, "DeviceExistingMediaResourcesCompletedEvent", &jyrGetDeviceExistingMediaResourcesCompletedEvent,
     &DeviceExistingMediaResourcesCompletedEvent::Trace, nullptr, nullptr, nullptr},
};
}  // namespace

// The span points into the static table, so it stays valid for the whole run and nothing has to be
// freed. Its length comes from the array, so a new entry needs no count to be adjusted.
std::span<const JyrMessageEntry> DeviceMediaMessagesEntries() { return kDeviceMediaMessagesEntries; }
