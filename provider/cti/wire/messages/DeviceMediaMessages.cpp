#include "provider/cti/wire/messages/DeviceMediaMessages.h"

#include "provider/cti/wire/messages/MessageFieldTable.h"

// ---- message descriptions -------------------------------------------------
namespace {
using F = JyrField;

constexpr JyrFieldSpec kAllocateRequestFields[] = {
    {44, F::Dword, "dwMediaResourceType"}, {48, F::String, "MediaResourceName"}, {56, F::Dword, "dwNumberOfPorts"},
    {60, F::UserData, "AppData"},          {68, F::UserData, "DeviceData"},
};
constexpr JyrMessageSpec kDeviceAllocateMediaResourceRequest{180, "DeviceAllocateMediaResourceRequest",
                                                             JyrBase::DeviceRequest, 44, kAllocateRequestFields};
constexpr JyrFieldSpec kAllocateResponseFields[] = {
    {48, F::Dword, "dwMediaResourceId"},
    {52, F::UserData, "DeviceData"},
};
constexpr JyrMessageSpec kDeviceAllocateMediaResourceResponse{181, "DeviceAllocateMediaResourceResponse",
                                                              JyrBase::DeviceResponse, 28, kAllocateResponseFields};
constexpr JyrFieldSpec kAllocatedEventFields[] = {
    {40, F::Dword, "dwMediaResourceID"},      {44, F::String, "MediaResourceName"},
    {52, F::Dword, "dwNumberOfPorts"},        {56, F::UserData, "AppData"},
    {64, F::Dword, "dwCreatorApplicationId"}, {68, F::Dword, "dwCreatorProviderId"},
    {72, F::Dword, "dwMediaResourceType"},
};
constexpr JyrMessageSpec kDeviceMediaResourceAllocatedEvent{182, "DeviceMediaResourceAllocatedEvent",
                                                            JyrBase::DeviceEvent, 44, kAllocatedEventFields};

constexpr JyrFieldSpec kResourceIdFields[] = {{44, F::Dword, "dwMediaResourceID"}};
constexpr JyrMessageSpec kDeviceDeallocateMediaResourceRequest{183, "DeviceDeallocateMediaResourceRequest",
                                                               JyrBase::DeviceRequest, 16, kResourceIdFields};
constexpr JyrMessageSpec kDeviceDeallocateMediaResourceResponse{
    184, "DeviceDeallocateMediaResourceResponse", JyrBase::DeviceResponse, 16, {}};
constexpr JyrFieldSpec kDeallocatedEventFields[] = {
    {40, F::Dword, "dwMediaResourceID"},
    {44, F::Dword, "dwReason"},
};
constexpr JyrMessageSpec kDeviceMediaResourceDeallocatedEvent{185, "DeviceMediaResourceDeallocatedEvent",
                                                              JyrBase::DeviceEvent, 16, kDeallocatedEventFields};

constexpr JyrFieldSpec kUpdateRequestFields[] = {
    {44, F::Dword, "dwMediaResourceID"},
    {48, F::Dword, "dwNumberOfPorts"},
    {52, F::UserData, "AppData"},
    {60, F::UserData, "DeviceData"},
};
constexpr JyrMessageSpec kDeviceUpdateMediaResourceRequest{186, "DeviceUpdateMediaResourceRequest",
                                                           JyrBase::DeviceRequest, 36, kUpdateRequestFields};
constexpr JyrFieldSpec kUpdateResponseFields[] = {{48, F::UserData, "DeviceData"}};
constexpr JyrMessageSpec kDeviceUpdateMediaResourceResponse{187, "DeviceUpdateMediaResourceResponse",
                                                            JyrBase::DeviceResponse, 24, kUpdateResponseFields};
constexpr JyrFieldSpec kUpdatedEventFields[] = {
    {40, F::Dword, "dwMediaResourceID"},      {44, F::Dword, "dwNumberOfPorts"},     {48, F::UserData, "AppData"},
    {56, F::Dword, "dwUpdatorApplicationId"}, {60, F::Dword, "dwUpdatorProviderId"}, {64, F::Dword, "dwReason"},
};
constexpr JyrMessageSpec kDeviceMediaResourceUpdatedEvent{188, "DeviceMediaResourceUpdatedEvent", JyrBase::DeviceEvent,
                                                          36, kUpdatedEventFields};

constexpr JyrFieldSpec kRemoveConnectionRequestFields[] = {
    {44, F::Dword, "dwMediaResourceID"},
    {48, F::Dword, "dwConnectionCi"},
};
constexpr JyrMessageSpec kDeviceRemoveMediaConnectionRequest{
    189, "DeviceRemoveMediaConnectionRequest", JyrBase::DeviceRequest, 20, kRemoveConnectionRequestFields};
constexpr JyrMessageSpec kDeviceRemoveMediaConnectionResponse{
    190, "DeviceRemoveMediaConnectionResponse", JyrBase::DeviceResponse, 16, {}};
constexpr JyrFieldSpec kConnectionEventFields[] = {
    {40, F::Dword, "dwMediaResourceID"},
    {44, F::Dword, "dwReason"},
    {48, F::Dword, "dwConnectionCi"},
};
constexpr JyrMessageSpec kDeviceMediaConnectionAddedEvent{191, "DeviceMediaConnectionAddedEvent", JyrBase::DeviceEvent,
                                                          20, kConnectionEventFields};
constexpr JyrMessageSpec kDeviceMediaConnectionRemovedEvent{192, "DeviceMediaConnectionRemovedEvent",
                                                            JyrBase::DeviceEvent, 20, kConnectionEventFields};

constexpr const char* kConnectionCiLabels[] = {nullptr, nullptr, "dwNumberOfConnections",
                                               "dwConnectionCiElementFixedSize"};
constexpr JyrFieldSpec kExistingEventFields[] = {
    {40, F::Dword, "dwMediaResourceID"},
    {44, F::Dword, "dwMediaResourceType"},
    {48, F::String, "MediaResourceName"},
    {56, F::Dword, "dwNumberOfPorts"},
    {60, F::UserData, "AppData"},
    {68, F::Dword, "dwCreatorApplicationId"},
    {72, F::DwordArray, "ConnectionCi", kConnectionCiLabels, 0, "dwConnectionCi"},
};
constexpr JyrMessageSpec kDeviceExistingMediaResourceEvent{193, "DeviceExistingMediaResourceEvent",
                                                           JyrBase::DeviceEvent, 56, kExistingEventFields};

constexpr JyrFieldSpec kConfigRequestFields[] = {{36, F::String, "DeviceName"}};
constexpr JyrMessageSpec kDeviceGetConfigInfoRequest{194, "DeviceGetConfigInfoRequest", JyrBase::Request, 12,
                                                     kConfigRequestFields};
constexpr JyrFieldSpec kConfigResponseFields[] = {
    {40, F::Dword, "dwDeviceType"},
    {44, F::Dword, "dwConfiguredPorts"},
};
constexpr JyrMessageSpec kDeviceGetConfigInfoResponse{195, "DeviceGetConfigInfoResponse", JyrBase::Response, 16,
                                                      kConfigResponseFields};

constexpr JyrFieldSpec kExistingRequestFields[] = {
    {44, F::Bool, "bAllResources"},
    {48, F::Dword, "dwMediaResourceID"},
};
constexpr JyrMessageSpec kDeviceExistingMediaResourceRequest{198, "DeviceExistingMediaResourceRequest",
                                                             JyrBase::DeviceRequest, 20, kExistingRequestFields};
constexpr JyrMessageSpec kDeviceExistingMediaResourceResponse{
    199, "DeviceExistingMediaResourceResponse", JyrBase::DeviceResponse, 16, {}};
constexpr JyrMessageSpec kDeviceExistingMediaResourcesCompletedEvent{
    205, "DeviceExistingMediaResourcesCompletedEvent", JyrBase::DeviceEvent, 8, {}};
}  // namespace

// ---- decoders ---------------------------------------------------------------
DWORD jyrGetDeviceAllocateMediaResourceResponse(JyrParser& in) {
  return jyrDecodeBySpec(in, kDeviceAllocateMediaResourceResponse);
}
DWORD jyrGetDeviceMediaResourceAllocatedEvent(JyrParser& in) {
  return jyrDecodeBySpec(in, kDeviceMediaResourceAllocatedEvent);
}
DWORD jyrGetDeviceDeallocateMediaResourceResponse(JyrParser& in) {
  return jyrDecodeBySpec(in, kDeviceDeallocateMediaResourceResponse);
}
DWORD jyrGetDeviceMediaResourceDeallocatedEvent(JyrParser& in) {
  return jyrDecodeBySpec(in, kDeviceMediaResourceDeallocatedEvent);
}
DWORD jyrGetDeviceUpdateMediaResourceResponse(JyrParser& in) {
  return jyrDecodeBySpec(in, kDeviceUpdateMediaResourceResponse);
}
DWORD jyrGetDeviceMediaResourceUpdatedEvent(JyrParser& in) {
  return jyrDecodeBySpec(in, kDeviceMediaResourceUpdatedEvent);
}
DWORD jyrGetDeviceRemoveMediaConnectionResponse(JyrParser& in) {
  return jyrDecodeBySpec(in, kDeviceRemoveMediaConnectionResponse);
}
DWORD jyrGetDeviceMediaConnectionAddedEvent(JyrParser& in) {
  return jyrDecodeBySpec(in, kDeviceMediaConnectionAddedEvent);
}
DWORD jyrGetDeviceMediaConnectionRemovedEvent(JyrParser& in) {
  return jyrDecodeBySpec(in, kDeviceMediaConnectionRemovedEvent);
}
DWORD jyrGetDeviceExistingMediaResourceEvent(JyrParser& in) {
  return jyrDecodeBySpec(in, kDeviceExistingMediaResourceEvent);
}
DWORD jyrGetDeviceGetConfigInfoResponse(JyrParser& in) { return jyrDecodeBySpec(in, kDeviceGetConfigInfoResponse); }
DWORD jyrGetDeviceExistingMediaResourceResponse(JyrParser& in) {
  return jyrDecodeBySpec(in, kDeviceExistingMediaResourceResponse);
}
DWORD jyrGetDeviceExistingMediaResourcesCompletedEvent(JyrParser& in) {
  return jyrDecodeBySpec(in, kDeviceExistingMediaResourcesCompletedEvent);
}

// ---- dumpers (wire form only) ---------------------------------------------
void DeviceAllocateMediaResourceRequest::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceAllocateMediaResourceRequest, m);
}
void DeviceAllocateMediaResourceResponse::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceAllocateMediaResourceResponse, m);
}
void DeviceMediaResourceAllocatedEvent::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceMediaResourceAllocatedEvent, m);
}
void DeviceDeallocateMediaResourceRequest::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceDeallocateMediaResourceRequest, m);
}
void DeviceDeallocateMediaResourceResponse::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceDeallocateMediaResourceResponse, m);
}
void DeviceMediaResourceDeallocatedEvent::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceMediaResourceDeallocatedEvent, m);
}
void DeviceUpdateMediaResourceRequest::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceUpdateMediaResourceRequest, m);
}
void DeviceUpdateMediaResourceResponse::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceUpdateMediaResourceResponse, m);
}
void DeviceMediaResourceUpdatedEvent::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceMediaResourceUpdatedEvent, m);
}
void DeviceRemoveMediaConnectionRequest::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceRemoveMediaConnectionRequest, m);
}
void DeviceRemoveMediaConnectionResponse::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceRemoveMediaConnectionResponse, m);
}
void DeviceMediaConnectionAddedEvent::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceMediaConnectionAddedEvent, m);
}
void DeviceMediaConnectionRemovedEvent::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceMediaConnectionRemovedEvent, m);
}
void DeviceExistingMediaResourceEvent::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceExistingMediaResourceEvent, m);
}
void DeviceGetConfigInfoRequest::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceGetConfigInfoRequest, m); }
void DeviceGetConfigInfoResponse::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceGetConfigInfoResponse, m); }
void DeviceExistingMediaResourceRequest::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceExistingMediaResourceRequest, m);
}
void DeviceExistingMediaResourceResponse::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceExistingMediaResourceResponse, m);
}
void DeviceExistingMediaResourcesCompletedEvent::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceExistingMediaResourcesCompletedEvent, m);
}

// ---- table entries ------------------------------------------------------------
namespace {
const JyrMessageEntry kEntries[] = {
    {180, "DeviceAllocateMediaResourceRequest", nullptr, &DeviceAllocateMediaResourceRequest::Trace, nullptr, nullptr,
     nullptr},
    {181, "DeviceAllocateMediaResourceResponse", &jyrGetDeviceAllocateMediaResourceResponse,
     &DeviceAllocateMediaResourceResponse::Trace, nullptr, nullptr, nullptr},
    {182, "DeviceMediaResourceAllocatedEvent", &jyrGetDeviceMediaResourceAllocatedEvent,
     &DeviceMediaResourceAllocatedEvent::Trace, nullptr, nullptr, nullptr},
    {183, "DeviceDeallocateMediaResourceRequest", nullptr, &DeviceDeallocateMediaResourceRequest::Trace, nullptr,
     nullptr, nullptr},
    {184, "DeviceDeallocateMediaResourceResponse", &jyrGetDeviceDeallocateMediaResourceResponse,
     &DeviceDeallocateMediaResourceResponse::Trace, nullptr, nullptr, nullptr},
    {185, "DeviceMediaResourceDeallocatedEvent", &jyrGetDeviceMediaResourceDeallocatedEvent,
     &DeviceMediaResourceDeallocatedEvent::Trace, nullptr, nullptr, nullptr},
    {186, "DeviceUpdateMediaResourceRequest", nullptr, &DeviceUpdateMediaResourceRequest::Trace, nullptr, nullptr,
     nullptr},
    {187, "DeviceUpdateMediaResourceResponse", &jyrGetDeviceUpdateMediaResourceResponse,
     &DeviceUpdateMediaResourceResponse::Trace, nullptr, nullptr, nullptr},
    {188, "DeviceMediaResourceUpdatedEvent", &jyrGetDeviceMediaResourceUpdatedEvent,
     &DeviceMediaResourceUpdatedEvent::Trace, nullptr, nullptr, nullptr},
    {189, "DeviceRemoveMediaConnectionRequest", nullptr, &DeviceRemoveMediaConnectionRequest::Trace, nullptr, nullptr,
     nullptr},
    {190, "DeviceRemoveMediaConnectionResponse", &jyrGetDeviceRemoveMediaConnectionResponse,
     &DeviceRemoveMediaConnectionResponse::Trace, nullptr, nullptr, nullptr},
    {191, "DeviceMediaConnectionAddedEvent", &jyrGetDeviceMediaConnectionAddedEvent,
     &DeviceMediaConnectionAddedEvent::Trace, nullptr, nullptr, nullptr},
    {192, "DeviceMediaConnectionRemovedEvent", &jyrGetDeviceMediaConnectionRemovedEvent,
     &DeviceMediaConnectionRemovedEvent::Trace, nullptr, nullptr, nullptr},
    {193, "DeviceExistingMediaResourceEvent", &jyrGetDeviceExistingMediaResourceEvent,
     &DeviceExistingMediaResourceEvent::Trace, nullptr, nullptr, nullptr},
    {194, "DeviceGetConfigInfoRequest", nullptr, &DeviceGetConfigInfoRequest::Trace, nullptr, nullptr, nullptr},
    {195, "DeviceGetConfigInfoResponse", &jyrGetDeviceGetConfigInfoResponse, &DeviceGetConfigInfoResponse::Trace,
     nullptr, nullptr, nullptr},
    {198, "DeviceExistingMediaResourceRequest", nullptr, &DeviceExistingMediaResourceRequest::Trace, nullptr, nullptr,
     nullptr},
    {199, "DeviceExistingMediaResourceResponse", &jyrGetDeviceExistingMediaResourceResponse,
     &DeviceExistingMediaResourceResponse::Trace, nullptr, nullptr, nullptr},
    {205, "DeviceExistingMediaResourcesCompletedEvent", &jyrGetDeviceExistingMediaResourcesCompletedEvent,
     &DeviceExistingMediaResourcesCompletedEvent::Trace, nullptr, nullptr, nullptr},
};
}  // namespace

std::span<const JyrMessageEntry> DeviceMediaMessagesEntries() { return kEntries; }
