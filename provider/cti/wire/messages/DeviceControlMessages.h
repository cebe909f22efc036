/*
 * Defines the wire shape of the device control messages in two forms. Requests that are sent are
 * records with data members, which a builder fills and a jyrPut function encodes. Received
 * messages hold no data: they are sets of offsets and static dumpers applied to a JyrMessageView.
 * Offsets count from the start of the message, and a message's own fields begin at 44 in a
 * request, 48 in a response and 40 in an event.
 */
#pragma once
// Device control, data and state messages: display, lamps, data passed
// through to the device, a call's RTP address, do-not-disturb, early-offer
// port support and the snapshot of the device's calls.
#include <vector>

#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/MessageFamilies.h"
#include "provider/cti/wire/SharedStructures.h"

// ---- requests (records the builders fill) ---------------------------------
struct DeviceDisplayStringRequest {
  // FIXED_SIZE is FIXED_END less 32, here 72 - 32 = 40, and the same difference holds for the
  // other pairs in this header. Adding a field means raising both.
  static constexpr DWORD PDU = JyrMsg::DeviceDisplayStringRequest, FIXED_SIZE = 40;
  // The text reference takes 8 bytes (44 to 51), the reserved word 4 and the 16-bit text reference
  // 16, which ends the fixed part at 72.
  static constexpr size_t FIXED_END = 72, OFF_DisplayString = 44, OFF_reserved52 = 52, OFF_unicodeDisplayString = 56;
  // Declared only by the requests that have JYR_VarRef members, the same ones whose encoders take
  // a JYR_VarDataTable.
  static constexpr DWORD VARDATA_CAPACITY = 5;
  // Number and size are set on construction, so a builder only has to fill the members below.
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiDeviceHandle device;
  JYR_VarRef DisplayString;         // 8-bit text with its NUL
  DWORD reserved = 0;               // always 0
  JYR_VarRef unicodeDisplayString;  // 16-bit characters + 1, or count 0 when empty
};

struct DeviceSetLampModeRequest {
  static constexpr DWORD PDU = JyrMsg::DeviceSetLampModeRequest, FIXED_SIZE = 24;
  // Three adjoining words, 44 + 3 * 4 = 56, and no variable-length data.
  static constexpr size_t FIXED_END = 56, OFF_dwLamp = 44, OFF_dwInstance = 48, OFF_dwMode = 52;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiDeviceHandle device;
  DWORD dwLamp = 0;
  DWORD dwInstance = 0;
  DWORD dwMode = 0;
  static void Trace(const JyrMessageView& msg);
};

struct DeviceDataPassThroughRequest {
  static constexpr DWORD PDU = JyrMsg::DeviceDataPassThroughRequest, FIXED_SIZE = 24;
  // DeviceData is an 8-byte reference at 44, so the media resource id lies at 52 and the fixed
  // part ends at 56.
  static constexpr size_t FIXED_END = 56, OFF_DeviceData = 44, OFF_dwMediaResourceId = 52;
  static constexpr DWORD VARDATA_CAPACITY = 5;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiDeviceHandle device;
  JYR_VarRef DeviceData;  // opaque bytes with the caller's count
  DWORD dwMediaResourceId = 0;
  static void Trace(const JyrMessageView& msg);
};

struct DeviceSetRTPForCallRequest {
  static constexpr DWORD PDU = JyrMsg::DeviceSetRTPForCallRequest, FIXED_SIZE = 40;
  // Field widths are 8 for the call handle, 8 for the address with its port and 12 for the IPv6
  // reference: 44, 52, 60 and the end at 72.
  static constexpr size_t FIXED_END = 72, OFF_CallHandle = 44, OFF_rtpDestination = 52, OFF_rtpDestinationIPv6 = 60;
  static constexpr DWORD VARDATA_CAPACITY = 5;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiDeviceHandle device;
  CtiCallHandle CallHandle;
  uint64_t rtpDestination = 0;    // low word the IPv4 address, high word the port
  JYR_VarRef rtpDestinationIPv6;  // a CtiIPv6Address when the caller has one
  static void Trace(const JyrMessageView& msg);
};

struct DeviceGetSnapshotRequest {
  static constexpr DWORD PDU = JyrMsg::DeviceGetSnapshotRequest, FIXED_SIZE = 12;
  // With no fields of its own, the request ends where the common part does: 32 bytes, then the
  // 4-byte sequence number and the 8-byte device handle.
  static constexpr size_t FIXED_END = 44;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiDeviceHandle device;
  static void Trace(const JyrMessageView& msg);
};

struct DeviceDNDSetRequest {
  static constexpr DWORD PDU = JyrMsg::DeviceDNDSetRequest, FIXED_SIZE = 16;
  // One four-byte flag from 44 to the end at 48.
  static constexpr size_t FIXED_END = 48, OFF_bDNDStatus = 44;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiDeviceHandle device;
  DWORD bDNDStatus = 0;  // non-zero low byte switches do-not-disturb on
  static void jyrTraceOut(const JyrMessageView& msg);
};

struct DeviceSetGetPortSupportRequest {
  static constexpr DWORD PDU = JyrMsg::DeviceSetGetPortSupportRequest, FIXED_SIZE = 16;
  static constexpr size_t FIXED_END = 48, OFF_bGetPortEnabled = 44;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiDeviceHandle device;
  // Held as a DWORD because the flag fills four bytes on the wire.
  DWORD bGetPortEnabled = 0;
  static void jyrTraceOut(const JyrMessageView& msg);
};

// Never sent; its layout serves the dumper.
struct DeviceGetDeviceStateRequest {
  static constexpr DWORD PDU = JyrMsg::DeviceGetDeviceStateRequest;
  // The end is called FIELDS_END in the messages that have neither an encoder nor a decoder here,
  // and FIXED_END in the others.
  static constexpr size_t FIELDS_END = 44;
  static void Trace(const JyrMessageView& msg);
};

// The encoders take the record by non-const reference because they pass its header on while
// writing. Where a table is needed, it must be the one that the record's JYR_VarRef indexes refer
// to.
DWORD jyrPutDeviceDisplayStringRequest(DeviceDisplayStringRequest& rec, JyrWriter& out, const JYR_VarDataTable& table);
DWORD jyrPutDeviceSetLampModeRequest(DeviceSetLampModeRequest& rec, JyrWriter& out);
DWORD jyrPutDeviceDataPassThroughRequest(DeviceDataPassThroughRequest& rec, JyrWriter& out,
                                         const JYR_VarDataTable& table);
DWORD jyrPutDeviceSetRTPForCallRequest(DeviceSetRTPForCallRequest& rec, JyrWriter& out, const JYR_VarDataTable& table);
DWORD jyrPutDeviceGetSnapshotRequest(DeviceGetSnapshotRequest& rec, JyrWriter& out);
DWORD jyrPutDeviceDNDSetRequest(DeviceDNDSetRequest& rec, JyrWriter& out);
DWORD jyrPutDeviceSetGetPortSupportRequest(DeviceSetGetPortSupportRequest& rec, JyrWriter& out);

// ---- received messages (offsets of their fields) ---------------------------
struct DeviceDisplayStringResponse {
  // FIXED_SIZE 16 and FIXED_END 48 mean that the response consists of the common response part
  // alone. The lamp mode, RTP, do-not-disturb and get-port responses have the same size.
  static constexpr DWORD PDU = JyrMsg::DeviceDisplayStringResponse, FIXED_SIZE = 16;
  static constexpr size_t FIXED_END = 48;
  static void Trace(const JyrMessageView& msg);
  static void jyrTrace(const JyrMessageView& msg);
};

struct DeviceSetLampModeResponse {
  static constexpr DWORD PDU = JyrMsg::DeviceSetLampModeResponse, FIXED_SIZE = 16;
  static constexpr size_t FIXED_END = 48;
  static void Trace(const JyrMessageView& msg);
  static void jyrTrace(const JyrMessageView& msg);
};

struct DeviceDataPassThroughResponse {
  static constexpr DWORD PDU = JyrMsg::DeviceDataPassThroughResponse, FIXED_SIZE = 24;
  // The data reference is at 48 here but at 44 in the request and 40 in the event, so the constant
  // must be taken from the matching struct.
  static constexpr size_t FIXED_END = 56, OFF_DeviceData = 48;
  static void Trace(const JyrMessageView& msg);
  static void jyrTrace(const JyrMessageView& msg);
};

struct DeviceDataPassThroughEvent {
  static constexpr DWORD PDU = JyrMsg::DeviceDataPassThroughEvent, FIXED_SIZE = 20;
  // The 8-byte data reference comes first and the media resource id follows at 48, ending the
  // event at 52.
  static constexpr size_t FIXED_END = 52, OFF_DeviceData = 40, OFF_dwMediaResourceId = 48;
  static void Trace(const JyrMessageView& msg);
  static void jyrTrace(const JyrMessageView& msg);
};

struct DeviceSetRTPForCallResponse {
  static constexpr DWORD PDU = JyrMsg::DeviceSetRTPForCallResponse, FIXED_SIZE = 16;
  static constexpr size_t FIXED_END = 48;
  static void Trace(const JyrMessageView& msg);
  static void jyrTrace(const JyrMessageView& msg);
};

struct DeviceDNDSetResponse {
  static constexpr DWORD PDU = JyrMsg::DeviceDNDSetResponse, FIXED_SIZE = 16;
  static constexpr size_t FIXED_END = 48;
  static void jyrTraceIn(const JyrMessageView& msg);
};

struct DeviceDNDStatusChangedEvent {
  static constexpr DWORD PDU = JyrMsg::DeviceDNDStatusChangedEvent, FIXED_SIZE = 12;
  // The flag is at 40, not at 44 as in DeviceDNDSetRequest, because events have a shorter common
  // part.
  static constexpr size_t FIXED_END = 44, OFF_bDNDStatus = 40;
  static void jyrTraceIn(const JyrMessageView& msg);
};

struct DeviceDNDOptionChangedEvent {
  static constexpr DWORD PDU = JyrMsg::DeviceDNDOptionChangedEvent, FIXED_SIZE = 12;
  // Same offset and size as the status event, but the word is an option value and not a flag.
  static constexpr size_t FIXED_END = 44, OFF_dwDNDOption = 40;
  static void jyrTraceIn(const JyrMessageView& msg);
};

struct DeviceSetGetPortSupportResponse {
  static constexpr DWORD PDU = JyrMsg::DeviceSetGetPortSupportResponse, FIXED_SIZE = 16;
  static constexpr size_t FIXED_END = 48;
  static void jyrTraceIn(const JyrMessageView& msg);
};

// Read as received (no decoder).
struct DeviceGetSnapshotResponse {
  static constexpr DWORD PDU = JyrMsg::DeviceGetSnapshotResponse;
  static constexpr size_t FIELDS_END = 48;
  static void Trace(const JyrMessageView& msg);
};

struct DeviceSnapshotEvent {
  static constexpr DWORD PDU = JyrMsg::DeviceSnapshotEvent;
  // The array descriptor takes the 16 bytes from 40 to 55. jyrReadDeviceSnapshotEvent requires the
  // message to reach FIELDS_END before it looks at the descriptor.
  static constexpr size_t OFF_CallSnapshots = 40, FIELDS_END = 56;
  static void Trace(const JyrMessageView& msg);
};

struct DeviceSnapshotCompletedEvent {
  static constexpr DWORD PDU = JyrMsg::DeviceSnapshotCompletedEvent;
  // Carries nothing beyond the common event part, so its arrival is the whole message.
  static constexpr size_t FIELDS_END = 40;
  static void Trace(const JyrMessageView& msg);
};

struct DeviceGetDeviceStateResponse {
  static constexpr DWORD PDU = JyrMsg::DeviceGetDeviceStateResponse;
  static constexpr size_t OFF_dwDeviceState = 48, FIELDS_END = 52;
  // Reads the word straight from the message, with no decoding step before it. The word takes
  // bytes 48 to 51, so a message must reach FIELDS_END, 52, to hold it.
  static DWORD DeviceState(const JyrMessageView& raw) { return raw.Dword(OFF_dwDeviceState); }
  static void Trace(const JyrMessageView& msg);
};

// Each decoder is bound to one message layout, so the message number has to be matched before the
// call. DeviceControlMessagesEntries pairs the two.
DWORD jyrGetDeviceDisplayStringResponse(JyrParser& in);
DWORD jyrGetDeviceSetLampModeResponse(JyrParser& in);
DWORD jyrGetDeviceDataPassThroughResponse(JyrParser& in);
DWORD jyrGetDeviceDataPassThroughEvent(JyrParser& in);
DWORD jyrGetDeviceSetRTPForCallResponse(JyrParser& in);
DWORD jyrGetDeviceDNDSetResponse(JyrParser& in);
DWORD jyrGetDeviceDNDStatusChangedEvent(JyrParser& in);
DWORD jyrGetDeviceDNDOptionChangedEvent(JyrParser& in);
DWORD jyrGetDeviceSetGetPortSupportResponse(JyrParser& in);

// One call of a received DeviceSnapshotEvent.
struct CallSnapshotInfoView {
  // Filled from two separate words of the record, vormelId and callLegId.
  CtiCallHandle callHandle;
  DWORD securityStatusType = 0;
};
// Reads the calls of a received DeviceSnapshotEvent, bounded by the message.
// Returns false when the array does not lie inside the message (the calls
// that do are still returned).
bool jyrReadDeviceSnapshotEvent(const JyrMessageView& raw, std::vector<CallSnapshotInfoView>* calls);
