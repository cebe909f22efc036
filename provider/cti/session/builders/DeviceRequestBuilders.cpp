// Requests that act on one device: open (with or without registration),
// close, event filter, display, lamps, pass-through data, per-call RTP
// address, snapshot, do-not-disturb and early-offer support.
#include <algorithm>
#include <cstring>
#include <string>

#include "provider/cti/session/builders/DeviceRequests.h"
#include "provider/cti/session/builders/RequestBuilderSupport.h"
#include "provider/cti/wire/messages/DeviceControlMessages.h"
#include "provider/cti/wire/messages/DeviceOpenMessages.h"

using namespace ctireq;

namespace {

// Encodes device messages in two styles: opening and closing are CCtiInterface methods that send
// what they encode, while the Build functions stop once *request is filled and leave the sending
// to the caller. Both styles fill a record, add texts and arrays to a JYR_VarDataTable where the
// record has them, and run Encode into a local buffer. An Encode error is returned before anything
// is sent or *request is written. The two OpenDevice overloads pack their arguments into one
// struct of borrowed pointers, so a single routine can choose between the register message and the
// plain open, wait for the answer and hand it to the matching Process method.
struct OpenArguments {
  const char* deviceName;
  BYTE registerFlag;
  const BYTE* eventFilter;
  uint64_t rtpAddress;
  DWORD capabilityCount;
  const CtiMediaCapabilityStructure* capabilities;
  DWORD algorithmCount;
  const DWORD* algorithmIds;
  const CtiIPv6Address* ipv6Address;
  DWORD ipv6AddressMode;
  CtiDeviceHandle* handle;
  DWORD mediaTermination;
  DWORD softkeysApplicationId;
  DWORD failureCloseDelay;
  bool ipv6;
};

// The array reference ties the copy to exactly DEVICE_EVENT_FILTER_COUNT entries, so a non-null
// filter must have that many readable bytes. Values are normalised: 0, 5, 1 becomes 0, 1, 1. A
// null filter clears the whole array.
void CopyFilter(BYTE (&dst)[DEVICE_EVENT_FILTER_COUNT], const BYTE* filter) {
  for (DWORD i = 0; i < DEVICE_EVENT_FILTER_COUNT; ++i) dst[i] = filter && filter[i] ? 1 : 0;
}

}  // namespace

// Blocks until the server answers or the wait runs out. The caller's pointers are used only during
// this call, and a.handle is passed on only once an answer has arrived with result 0.
static DWORD OpenDeviceCommon(CCtiInterface& cti, const OpenArguments& a) {
  OVQScope scope(halvo::trace::kCategoryGeneral, a.ipv6 ? "CCtiInterface::OpenDevice() IPv6 [%s]" : "CCtiInterface::OpenDevice() [%s]",
                 a.deviceName ? a.deviceName : "");
  CCtiMsgBuffer buffer;
  CTapiApiObject* response = nullptr;
  // Only the exact value 1 registers; 0 or 2 falls through to the plain open. That path sends just
  // the name, the filter and the softkeys application id, so the addresses, capabilities,
  // algorithms, media termination and close delay are dropped there. The register message in turn
  // does not carry the softkeys id.
  if (a.registerFlag == 1) {
    DeviceRegisterDeviceRequest rec;
    JYR_VarDataTable table(DeviceRegisterDeviceRequest::VARDATA_CAPACITY);
    rec.DeviceName = table.AddString(a.deviceName);
    rec.rtpDestination = a.rtpAddress;
    // Both the pointer and a non-zero count are needed; otherwise MediaCaps keeps the record's
    // initial value.
    if (a.capabilities && a.capabilityCount) rec.MediaCaps = table.AddData(a.capabilities, a.capabilityCount);
    CopyFilter(rec.EventFilter, a.eventFilter);
    // The caller's value is translated first, unlike the close delay on the next line, which goes
    // out as given.
    rec.dwMediaTermination = jyrMapMediaTermination(a.mediaTermination);
    rec.dwFailureCloseDelay = a.failureCloseDelay;
    rec.algorithmIDs = table.AddData(a.algorithmIds, a.algorithmCount);
    // The IPv6 address is added beside the 64-bit rtpDestination set above, not in place of it. A
    // null address leaves the field as the record initialised it, though the mode below is still
    // sent.
    if (a.ipv6 && a.ipv6Address) rec.rtpDestinationIPv6 = table.AddData(a.ipv6Address, 1);
    rec.dwIPv6AddressMode = a.ipv6 ? a.ipv6AddressMode : 0;
    // The put function needs the table as well as the record, so the lambda captures it by
    // reference. All table entries must be added before this call.
    DWORD r = Encode(buffer, rec, [&](auto& x, auto& out) { return jyrPutDeviceRegisterDeviceRequest(x, out, table); });
    if (r != 0) return r;
    scope.Trace(halvo::trace::kLevelDetailed, "Sending DEVICE_REGISTER_DEVICE_REQUEST");
    scope.Trace(halvo::trace::kLevelDetailed, "msgBuffer=%d msgSize=%d", 0, int(buffer.m_Length));
    DWORD result = cti.sendSynchronousCtiRequest(buffer, &response, DeviceRegisterDeviceRequest::PDU);
    // Checked ahead of the general result test, so that a wait that ran out is traced and reported
    // as CTIERR_TIMEOUT rather than as the raw send result.
    if (TimedOut(result, scope, "Timeout waiting for RegisterDeviceResponse")) return CTIERR_TIMEOUT;
    if (result != 0) return result;
    return cti.ProcessRegisterDeviceResponse(response, a.handle);
  }
  DeviceOpenRequest rec;
  JYR_VarDataTable table(DeviceOpenRequest::VARDATA_CAPACITY);
  rec.DeviceName = table.AddString(a.deviceName);
  CopyFilter(rec.EventFilter, a.eventFilter);
  rec.dwSoftkeysApplicationID = a.softkeysApplicationId;
  DWORD r = Encode(buffer, rec, [&](auto& x, auto& out) { return jyrPutDeviceOpenRequest(x, out, table); });
  if (r != 0) return r;
  scope.Trace(halvo::trace::kLevelDetailed, "Sending DEVICE_OPEN_REQUEST");
  scope.Trace(halvo::trace::kLevelDetailed, "msgBuffer=%d msgSize=%d", 0, int(buffer.m_Length));
  DWORD result = cti.sendSynchronousCtiRequest(buffer, &response, DeviceOpenRequest::PDU);
  scope.Trace(halvo::trace::kLevelDetailed, "sendSynchronousCtiRequest() returned %d", int(result));
  if (TimedOut(result, scope,
               a.ipv6 ? "Timeout waiting for DeviceOpenResponse" : "Timeout waiting for DevicepenResponse")) {
    return CTIERR_TIMEOUT;
  }
  if (result != 0) return result;
  return cti.ProcessDeviceOpenResponse(response, a.handle);
}

// The form without IPv6: it passes a null address, mode 0 and false, which makes the register
// message carry mode 0 and no IPv6 destination.
DWORD CCtiInterface::OpenDevice(const char* deviceName, BYTE registerFlag, const BYTE* eventFilter,
                                uint64_t rtpAddress, DWORD capabilityCount,
                                const CtiMediaCapabilityStructure* capabilities, DWORD algorithmCount,
                                const DWORD* algorithmIds, CtiDeviceHandle* handle, DWORD mediaTermination,
                                DWORD softkeysApplicationId, DWORD failureCloseDelay) {
  return OpenDeviceCommon(*this, {deviceName, registerFlag, eventFilter, rtpAddress, capabilityCount, capabilities,
                                  algorithmCount, algorithmIds, nullptr, 0, handle, mediaTermination,
                                  softkeysApplicationId, failureCloseDelay, false});
}

// The final true changes the trace texts and lets the IPv6 address and mode into the register
// message. With a registerFlag other than 1, the message sent is the same as from the other
// overload.
DWORD CCtiInterface::OpenDevice(const char* deviceName, BYTE registerFlag, const BYTE* eventFilter,
                                uint64_t rtpAddress, DWORD capabilityCount,
                                const CtiMediaCapabilityStructure* capabilities, DWORD algorithmCount,
                                const DWORD* algorithmIds, const CtiIPv6Address* ipv6Address, DWORD ipv6AddressMode,
                                CtiDeviceHandle* handle, DWORD mediaTermination, DWORD softkeysApplicationId,
                                DWORD failureCloseDelay) {
  return OpenDeviceCommon(*this, {deviceName, registerFlag, eventFilter, rtpAddress, capabilityCount, capabilities,
                                  algorithmCount, algorithmIds, ipv6Address, ipv6AddressMode, handle,
                                  mediaTermination, softkeysApplicationId, failureCloseDelay, true});
}

// Unlike opening, this does not process a response: a result of 0 speaks for the asynchronous
// send, not for the server having closed the device.
DWORD CCtiInterface::CloseDevice(const CtiDeviceHandle& handle) {
  OVQScope scope(halvo::trace::kCategoryGeneral, "CCtiInterface::CloseDevice() [0x%08X]", handle.deviceId);
  CCtiMsgBuffer buffer;
  DeviceCloseRequest rec;
  rec.device = handle;
  DWORD r = Encode(buffer, rec, [](auto& x, auto& out) { return jyrPutDeviceCloseRequest(x, out); });
  if (r != 0) return r;
  return sendAsynchronousCtiDeviceRequest(buffer, DeviceCloseRequest::PDU, handle, -1);
}

// Each entry of the filter is written, so the caller passes the full set of wanted events and not
// just the ones that change.
DWORD BuildDeviceChangeEventFilterRequest(const CtiDeviceHandle& handle, const BYTE* eventFilter, CtiRequest* request) {
  CCtiMsgBuffer buffer;
  DeviceChangeEventFilterRequest rec;
  rec.device = handle;
  CopyFilter(rec.EventFilter, eventFilter);
  DWORD r = Encode(buffer, rec, [](auto& x, auto& out) { return jyrPutDeviceChangeEventFilterRequest(x, out); });
  if (r != 0) return r;
  *request = Built(DeviceChangeEventFilterRequest::PDU, buffer);
  return 0;
}

// The two texts are independent table entries. The 8-bit text is always handed to the table, the
// 16-bit one only when it has at least one character.
DWORD BuildDeviceDisplayStringRequest(const CtiDeviceHandle& handle, const char* text, const char16_t* unicodeText,
                                      DWORD value, CtiRequest* request) {
  CCtiMsgBuffer buffer;
  DeviceDisplayStringRequest rec;
  JYR_VarDataTable table(DeviceDisplayStringRequest::VARDATA_CAPACITY);
  rec.device = handle;
  rec.DisplayString = table.AddString(text);
  rec.reserved = value;
  size_t chars = 0;
  // Counts 16-bit units up to the terminator, with JYR_MESSAGE_BUFFER_SIZE as the upper bound of
  // the scan.
  if (unicodeText) {
    while (chars < JYR_MESSAGE_BUFFER_SIZE && unicodeText[chars] != 0) ++chars;
  }
  // The terminator is sent too: for u"Hi" chars is 2 and 3 units are added. An empty or null text
  // gives 0 and leaves the field unset.
  if (chars) rec.unicodeDisplayString = table.AddData(unicodeText, DWORD(chars + 1));
  DWORD r = Encode(buffer, rec, [&](auto& x, auto& out) { return jyrPutDeviceDisplayStringRequest(x, out, table); });
  if (r != 0) return r;
  *request = Built(DeviceDisplayStringRequest::PDU, buffer);
  return 0;
}

// Lamp, instance and mode are copied without a range check here, so the caller must supply valid
// numbers.
DWORD BuildDeviceSetLampModeRequest(const CtiDeviceHandle& handle, DWORD lamp, DWORD instance, DWORD mode,
                                    CtiRequest* request) {
  CCtiMsgBuffer buffer;
  DeviceSetLampModeRequest rec;
  rec.device = handle;
  rec.dwLamp = lamp;
  rec.dwInstance = instance;
  rec.dwMode = mode;
  DWORD r = Encode(buffer, rec, [](auto& x, auto& out) { return jyrPutDeviceSetLampModeRequest(x, out); });
  if (r != 0) return r;
  *request = Built(DeviceSetLampModeRequest::PDU, buffer);
  return 0;
}

DWORD BuildDeviceDataPassThroughRequest(const CtiDeviceHandle& handle, const BYTE* data, DWORD count,
                                        DWORD mediaResourceId, CtiRequest* request) {
  CCtiMsgBuffer buffer;
  DeviceDataPassThroughRequest rec;
  JYR_VarDataTable table(DeviceDataPassThroughRequest::VARDATA_CAPACITY);
  rec.device = handle;
  // A null pointer or a zero count still produces a request, with no data entry but with the media
  // resource id.
  if (data && count) rec.DeviceData = table.AddData(data, count);
  rec.dwMediaResourceId = mediaResourceId;
  DWORD r =
      Encode(buffer, rec, [&](auto& x, auto& out) { return jyrPutDeviceDataPassThroughRequest(x, out, table); });
  if (r != 0) return r;
  *request = Built(DeviceDataPassThroughRequest::PDU, buffer);
  return 0;
}

DWORD BuildDeviceSetRTPForCallRequest(const CtiDeviceHandle& handle, const CtiCallHandle& call, uint64_t rtpAddress,
                                      const CtiIPv6Address* ipv6Address, BYTE ipv6Flag, CtiRequest* request) {
  CCtiMsgBuffer buffer;
  DeviceSetRTPForCallRequest rec;
  JYR_VarDataTable table(DeviceSetRTPForCallRequest::VARDATA_CAPACITY);
  rec.device = handle;
  rec.CallHandle = call;
  rec.rtpDestination = rtpAddress;
  // Needs both the flag and an address. With the flag set and a null address the request still
  // goes out, carrying rtpAddress alone; that field is filled in either case.
  if (ipv6Flag && ipv6Address) rec.rtpDestinationIPv6 = table.AddData(ipv6Address, 1);
  DWORD r = Encode(buffer, rec, [&](auto& x, auto& out) { return jyrPutDeviceSetRTPForCallRequest(x, out, table); });
  if (r != 0) return r;
  *request = Built(DeviceSetRTPForCallRequest::PDU, buffer);
  return 0;
}

// The handle is the only input, and there is no variable data, so no table is needed.
DWORD BuildDeviceGetSnapshotRequest(const CtiDeviceHandle& handle, CtiRequest* request) {
  CCtiMsgBuffer buffer;
  DeviceGetSnapshotRequest rec;
  rec.device = handle;
  DWORD r = Encode(buffer, rec, [](auto& x, auto& out) { return jyrPutDeviceGetSnapshotRequest(x, out); });
  if (r != 0) return r;
  *request = Built(DeviceGetSnapshotRequest::PDU, buffer);
  return 0;
}

DWORD BuildDeviceDNDSetRequest(const CtiDeviceHandle& handle, bool on, CtiRequest* request) {
  CCtiMsgBuffer buffer;
  DeviceDNDSetRequest rec;
  rec.device = handle;
  // True is encoded as all 32 bits set, not as 1; keep this form if the value is ever built
  // elsewhere.
  rec.bDNDStatus = on ? 0xFFFFFFFF : 0;
  DWORD r = Encode(buffer, rec, [](auto& x, auto& out) { return jyrPutDeviceDNDSetRequest(x, out); });
  if (r != 0) return r;
  *request = Built(DeviceDNDSetRequest::PDU, buffer);
  return 0;
}

DWORD BuildDeviceSetGetPortSupportRequest(const CtiDeviceHandle& handle, bool enable, CtiRequest* request) {
  CCtiMsgBuffer buffer;
  DeviceSetGetPortSupportRequest rec;
  rec.device = handle;
  // Uses the same all-bits-set form for true as the do-not-disturb request.
  rec.bGetPortEnabled = enable ? 0xFFFFFFFF : 0;
  DWORD r = Encode(buffer, rec, [](auto& x, auto& out) { return jyrPutDeviceSetGetPortSupportRequest(x, out); });
  if (r != 0) return r;
  *request = Built(DeviceSetGetPortSupportRequest::PDU, buffer);
  return 0;
}

