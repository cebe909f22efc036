/*
 * Declares, for each device media-resource message, its number, the byte offsets of its fields,
 * the end of its fixed part and a tracer, followed by the decoders for the messages that are
 * received. Offsets count from the start of the message, and FIXED_SIZE is FIXED_END minus 32. The
 * layouts in DeviceMediaMessages.cpp hold the same offsets as literal numbers, and nothing there
 * refers to these constants, so a change to a message has to be made in both places.
 */
#pragma once
// Device media-resource messages. The provider sends none of the requests;
// it decodes, traces and queues every answer and event, and its dumpers know
// the request layouts.
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/MessageFamilies.h"
#include "provider/cti/wire/SharedStructures.h"

// ---- requests (never sent; laid out as the dumpers read them) -------------
struct DeviceAllocateMediaResourceRequest {
  static constexpr DWORD PDU = JyrMsg::DeviceAllocateMediaResourceRequest;
  // Requests give FIELDS_END and no FIXED_SIZE. Their own fields start at 44, behind the request's
  // leading part; the last one, DeviceData, takes eight bytes, so 68 + 8 = 76.
  static constexpr size_t OFF_dwMediaResourceType = 44, OFF_MediaResourceName = 48, OFF_dwNumberOfPorts = 56,
                          OFF_AppData = 60, OFF_DeviceData = 68, FIELDS_END = 76;
  static void Trace(const JyrMessageView& msg);
};
struct DeviceDeallocateMediaResourceRequest {
  static constexpr DWORD PDU = JyrMsg::DeviceDeallocateMediaResourceRequest;
  static constexpr size_t OFF_dwMediaResourceID = 44, FIELDS_END = 48;
  static void Trace(const JyrMessageView& msg);
};
struct DeviceUpdateMediaResourceRequest {
  static constexpr DWORD PDU = JyrMsg::DeviceUpdateMediaResourceRequest;
  // The two user data fields take eight bytes each: 52 to 60 and 60 to 68.
  static constexpr size_t OFF_dwMediaResourceID = 44, OFF_dwNumberOfPorts = 48, OFF_AppData = 52, OFF_DeviceData = 60,
                          FIELDS_END = 68;
  static void Trace(const JyrMessageView& msg);
};
struct DeviceRemoveMediaConnectionRequest {
  static constexpr DWORD PDU = JyrMsg::DeviceRemoveMediaConnectionRequest;
  static constexpr size_t OFF_dwMediaResourceID = 44, OFF_dwConnectionCi = 48, FIELDS_END = 52;
  static void Trace(const JyrMessageView& msg);
};
struct DeviceGetConfigInfoRequest {
  static constexpr DWORD PDU = JyrMsg::DeviceGetConfigInfoRequest;
  // The name starts at 36, eight bytes earlier than the fields of the other requests, because this
  // one carries no device handle.
  static constexpr size_t OFF_DeviceName = 36, FIELDS_END = 44;
  static void Trace(const JyrMessageView& msg);
};
struct DeviceExistingMediaResourceRequest {
  static constexpr DWORD PDU = JyrMsg::DeviceExistingMediaResourceRequest;
  // The flag takes four bytes, which puts the ID at 48.
  static constexpr size_t OFF_bAllResources = 44, OFF_dwMediaResourceID = 48, FIELDS_END = 52;
  static void Trace(const JyrMessageView& msg);
};

// ---- received messages (offsets of their fields) ---------------------------
struct DeviceAllocateMediaResourceResponse {
  // 60 - 32 = 28: sixteen bytes up to the first field at 48, one word and eight bytes of
  // DeviceData.
  static constexpr DWORD PDU = JyrMsg::DeviceAllocateMediaResourceResponse, FIXED_SIZE = 28;
  static constexpr size_t FIXED_END = 60, OFF_dwMediaResourceId = 48, OFF_DeviceData = 52;
  static void Trace(const JyrMessageView& msg);
};

struct DeviceMediaResourceAllocatedEvent {
  static constexpr DWORD PDU = JyrMsg::DeviceMediaResourceAllocatedEvent, FIXED_SIZE = 44;
  // The resource type is the last field here, at 72; in the existing-resource event it is at 44,
  // so take the constant from the struct that matches the message number.
  static constexpr size_t FIXED_END = 76, OFF_dwMediaResourceID = 40, OFF_MediaResourceName = 44,
                          OFF_dwNumberOfPorts = 52, OFF_AppData = 56, OFF_dwCreatorApplicationId = 64,
                          OFF_dwCreatorProviderId = 68, OFF_dwMediaResourceType = 72;
  static void Trace(const JyrMessageView& msg);
};

struct DeviceDeallocateMediaResourceResponse {
  static constexpr DWORD PDU = JyrMsg::DeviceDeallocateMediaResourceResponse, FIXED_SIZE = 16;
  // No offsets are listed because nothing follows the part common to device responses, which ends
  // at 48.
  static constexpr size_t FIXED_END = 48;
  static void Trace(const JyrMessageView& msg);
};

struct DeviceMediaResourceDeallocatedEvent {
  static constexpr DWORD PDU = JyrMsg::DeviceMediaResourceDeallocatedEvent, FIXED_SIZE = 16;
  static constexpr size_t FIXED_END = 48, OFF_dwMediaResourceID = 40, OFF_dwReason = 44;
  static void Trace(const JyrMessageView& msg);
};

struct DeviceUpdateMediaResourceResponse {
  static constexpr DWORD PDU = JyrMsg::DeviceUpdateMediaResourceResponse, FIXED_SIZE = 24;
  // DeviceData is at 48 here but at 52 in the allocate response, which has the resource ID before
  // it.
  static constexpr size_t FIXED_END = 56, OFF_DeviceData = 48;
  static void Trace(const JyrMessageView& msg);
};

struct DeviceMediaResourceUpdatedEvent {
  static constexpr DWORD PDU = JyrMsg::DeviceMediaResourceUpdatedEvent, FIXED_SIZE = 36;
  // AppData takes 48 to 56, so the three words behind it lie at 56, 60 and 64 and the end is 68.
  static constexpr size_t FIXED_END = 68, OFF_dwMediaResourceID = 40, OFF_dwNumberOfPorts = 44, OFF_AppData = 48,
                          OFF_dwUpdatorApplicationId = 56, OFF_dwUpdatorProviderId = 60, OFF_dwReason = 64;
  static void Trace(const JyrMessageView& msg);
};

struct DeviceRemoveMediaConnectionResponse {
  static constexpr DWORD PDU = JyrMsg::DeviceRemoveMediaConnectionResponse, FIXED_SIZE = 16;
  static constexpr size_t FIXED_END = 48;
  static void Trace(const JyrMessageView& msg);
};

struct DeviceMediaConnectionAddedEvent {
  static constexpr DWORD PDU = JyrMsg::DeviceMediaConnectionAddedEvent, FIXED_SIZE = 20;
  // These offsets must stay equal to those of the removed event, since both messages are read
  // through one shared field list.
  static constexpr size_t FIXED_END = 52, OFF_dwMediaResourceID = 40, OFF_dwReason = 44, OFF_dwConnectionCi = 48;
  static void Trace(const JyrMessageView& msg);
};

struct DeviceMediaConnectionRemovedEvent {
  static constexpr DWORD PDU = JyrMsg::DeviceMediaConnectionRemovedEvent, FIXED_SIZE = 20;
  static constexpr size_t FIXED_END = 52, OFF_dwMediaResourceID = 40, OFF_dwReason = 44, OFF_dwConnectionCi = 48;
  static void Trace(const JyrMessageView& msg);
};

struct DeviceExistingMediaResourceEvent {
  static constexpr DWORD PDU = JyrMsg::DeviceExistingMediaResourceEvent, FIXED_SIZE = 56;
  // OFF_ConnectionCi marks the start of a 16-byte description of the array, 72 to 88, and not the
  // first connection value itself.
  static constexpr size_t FIXED_END = 88, OFF_dwMediaResourceID = 40, OFF_dwMediaResourceType = 44,
                          OFF_MediaResourceName = 48, OFF_dwNumberOfPorts = 56, OFF_AppData = 60,
                          OFF_dwCreatorApplicationId = 68, OFF_ConnectionCi = 72;
  static void Trace(const JyrMessageView& msg);
};

struct DeviceGetConfigInfoResponse {
  static constexpr DWORD PDU = JyrMsg::DeviceGetConfigInfoResponse, FIXED_SIZE = 16;
  // Fields start at 40 and not at 48 as in the other responses, because this answer has no device
  // handle.
  static constexpr size_t FIXED_END = 48, OFF_dwDeviceType = 40, OFF_dwConfiguredPorts = 44;
  static void Trace(const JyrMessageView& msg);
};

struct DeviceExistingMediaResourceResponse {
  static constexpr DWORD PDU = JyrMsg::DeviceExistingMediaResourceResponse, FIXED_SIZE = 16;
  static constexpr size_t FIXED_END = 48;
  static void Trace(const JyrMessageView& msg);
};

struct DeviceExistingMediaResourcesCompletedEvent {
  // The eight bytes are the device handle alone: 32 + 8 = 40.
  static constexpr DWORD PDU = JyrMsg::DeviceExistingMediaResourcesCompletedEvent, FIXED_SIZE = 8;
  static constexpr size_t FIXED_END = 40;
  static void Trace(const JyrMessageView& msg);
};

// One decoder for each struct above that has a FIXED_SIZE; the requests have none, and their table
// entries hold a null pointer in that place.
DWORD jyrGetDeviceAllocateMediaResourceResponse(JyrParser& in);
DWORD jyrGetDeviceMediaResourceAllocatedEvent(JyrParser& in);
DWORD jyrGetDeviceDeallocateMediaResourceResponse(JyrParser& in);
DWORD jyrGetDeviceMediaResourceDeallocatedEvent(JyrParser& in);
DWORD jyrGetDeviceUpdateMediaResourceResponse(JyrParser& in);
DWORD jyrGetDeviceMediaResourceUpdatedEvent(JyrParser& in);
DWORD jyrGetDeviceRemoveMediaConnectionResponse(JyrParser& in);
DWORD jyrGetDeviceMediaConnectionAddedEvent(JyrParser& in);
DWORD jyrGetDeviceMediaConnectionRemovedEvent(JyrParser& in);
DWORD jyrGetDeviceExistingMediaResourceEvent(JyrParser& in);
DWORD jyrGetDeviceGetConfigInfoResponse(JyrParser& in);
DWORD jyrGetDeviceExistingMediaResourceResponse(JyrParser& in);
DWORD jyrGetDeviceExistingMediaResourcesCompletedEvent(JyrParser& in);
