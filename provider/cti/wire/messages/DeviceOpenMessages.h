/*
 * Request structs are records: a builder fills the members, and the matching jyrPut function
 * writes them at the OFF_ offsets, taking variable data from a JYR_VarDataTable. Structs for
 * received messages hold no data at all, only the message number, sizes, offsets and static
 * dumpers; their fields are read from the message itself. A jyrGet function decodes a received
 * message through its parser before the parsed dumpers are used.
 */
#pragma once
// Device open, registration and close messages, the device event filter
// change, the server's device-closed event and the provider events that
// report devices registering and unregistering in the cluster.
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/MessageFamilies.h"
#include "provider/cti/wire/SharedStructures.h"

// ---- requests (records the builders fill) ---------------------------------
struct DeviceOpenRequest {
  // FIXED_SIZE leaves out the first 32 bytes of the message and FIXED_END includes them: 60 - 32 =
  // 28. The same gap holds for every message in this header, so a field added at the end must
  // raise both by its width.
  static constexpr DWORD PDU = JyrMsg::DeviceOpenRequest, FIXED_SIZE = 28;
  // The filter's slot is the 12 bytes from 44 to 56, so a wider filter would move
  // dwSoftkeysApplicationID and the end as well.
  static constexpr size_t FIXED_END = 60, OFF_DeviceName = 36, OFF_EventFilter = 44, OFF_dwSoftkeysApplicationID = 56;
  static constexpr DWORD VARDATA_CAPACITY = 5;
  // A new record already carries its message number and fixed size, so a builder sets only the
  // members below.
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  JYR_VarRef DeviceName;                             // 8-bit text with its NUL
  BYTE EventFilter[DEVICE_EVENT_FILTER_COUNT] = {};  // non-zero = wanted
  DWORD dwSoftkeysApplicationID = 0;
  static void Trace(const JyrMessageView& msg);
};

// The JYR_VarRef members are references into the table handed to the encoder, not the data itself.
// The record therefore means something only together with that table, which must stay alive and
// unchanged until jyrPutDeviceRegisterDeviceRequest has run.
struct DeviceRegisterDeviceRequest {
  static constexpr DWORD PDU = JyrMsg::DeviceRegisterDeviceRequest, FIXED_SIZE = 92;
  static constexpr size_t FIXED_END = 124, OFF_DeviceName = 36, OFF_rtpDestination = 44,
                          OFF_dwMediaSpecificationTimeout = 52, OFF_MediaCaps = 56, OFF_EventFilter = 72,
                          OFF_dwMediaTermination = 84, OFF_dwFailureCloseDelay = 88, OFF_algorithmIDs = 92,
                          OFF_rtpDestinationIPv6 = 108, OFF_dwIPv6AddressMode = 120;
  static constexpr DWORD VARDATA_CAPACITY = 10;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  JYR_VarRef DeviceName;        // 8-bit text with its NUL
  uint64_t rtpDestination = 0;  // low word the IPv4 address, high word the port
  JYR_VarRef MediaCaps;         // CtiMediaCapabilityStructure elements
  BYTE EventFilter[DEVICE_EVENT_FILTER_COUNT] = {};
  // Goes out as stored, so a raw kind of 5 left here would be sent as 5 and not as 6.
  DWORD dwMediaTermination = 0;  // already mapped (jyrMapMediaTermination)
  DWORD dwFailureCloseDelay = 0;
  JYR_VarRef algorithmIDs;        // DWORD elements
  JYR_VarRef rtpDestinationIPv6;  // a CtiIPv6Address (IPv6 form), else none
  DWORD dwIPv6AddressMode = 0;
  static void Trace(const JyrMessageView& msg);
};

// The caller's media termination kind 1..6 as sent: 1, 2, 3, 4, 6, 7; any
// other kind gives 0.
DWORD jyrMapMediaTermination(DWORD kind);

// Names the device by handle, not by text. The whole filter is sent each time, so a builder must
// set every wanted entry and not just the changed ones; an entry left at 0 goes out as not wanted.
struct DeviceChangeEventFilterRequest {
  static constexpr DWORD PDU = JyrMsg::DeviceChangeEventFilterRequest, FIXED_SIZE = 24;
  static constexpr size_t FIXED_END = 56, OFF_EventFilter = 44;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiDeviceHandle device;
  BYTE EventFilter[DEVICE_EVENT_FILTER_COUNT] = {};
  static void Trace(const JyrMessageView& msg);
};

struct DeviceCloseRequest {
  static constexpr DWORD PDU = JyrMsg::DeviceCloseRequest, FIXED_SIZE = 12;
  static constexpr size_t FIXED_END = 44;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiDeviceHandle device;
  static void Trace(const JyrMessageView& msg);
};

// The encoders take the record by non-const reference and hand its header on to shared helpers, so
// don't count on the header being unchanged after the call.
DWORD jyrPutDeviceOpenRequest(DeviceOpenRequest& rec, JyrWriter& out, const JYR_VarDataTable& table);
DWORD jyrPutDeviceRegisterDeviceRequest(DeviceRegisterDeviceRequest& rec, JyrWriter& out,
                                        const JYR_VarDataTable& table);
DWORD jyrPutDeviceChangeEventFilterRequest(DeviceChangeEventFilterRequest& rec, JyrWriter& out);
DWORD jyrPutDeviceCloseRequest(DeviceCloseRequest& rec, JyrWriter& out);

// ---- received messages (offsets of their fields) ---------------------------
struct DeviceOpenResponse {
  static constexpr DWORD PDU = JyrMsg::DeviceOpenResponse, FIXED_SIZE = 28;
  // DeviceInfo directly follows the shared device response part and its 12 bytes, 48 to 60, reach
  // the end of the fixed fields.
  static constexpr size_t FIXED_END = 60, OFF_DeviceInfo = 48;
  static void jyrTrace(const JyrMessageView& msg);
};

// Has the same offsets as DeviceOpenResponse and uses the same field list for decoding, but
// carries its own message number and can also be dumped in wire form.
struct DeviceRegisterDeviceResponse {
  static constexpr DWORD PDU = JyrMsg::DeviceRegisterDeviceResponse, FIXED_SIZE = 28;
  static constexpr size_t FIXED_END = 60, OFF_DeviceInfo = 48;
  static void Trace(const JyrMessageView& msg);
  static void jyrTrace(const JyrMessageView& msg);
};

struct DeviceChangeEventFilterResponse {
  static constexpr DWORD PDU = JyrMsg::DeviceChangeEventFilterResponse, FIXED_SIZE = 16;
  static constexpr size_t FIXED_END = 48;
  static void Trace(const JyrMessageView& msg);
  static void jyrTrace(const JyrMessageView& msg);
};

struct DeviceCloseResponse {
  static constexpr DWORD PDU = JyrMsg::DeviceCloseResponse, FIXED_SIZE = 16;
  static constexpr size_t FIXED_END = 48;
  static void Trace(const JyrMessageView& msg);
  static void jyrTrace(const JyrMessageView& msg);
};

struct DeviceClosedEvent {
  static constexpr DWORD PDU = JyrMsg::DeviceClosedEvent, FIXED_SIZE = 12;
  static constexpr size_t FIXED_END = 44, OFF_dwReason = 40;
  static void Trace(const JyrMessageView& msg);
};

struct DeviceRegisteredEvent {
  static constexpr DWORD PDU = JyrMsg::DeviceRegisteredEvent, FIXED_SIZE = 80;
  static constexpr size_t FIXED_END = 112, OFF_DeviceInfo = 32, OFF_dwLoginAllowed = 44, OFF_unicodeLoginUserID = 48,
                          OFF_dwControllable = 64, OFF_dwReason = 68, OFF_dwMediaTermination = 72,
                          OFF_dwSupportedEncoding = 76, OFF_dwCtiControl = 80, OFF_ipV4Addr = 84, OFF_ipV6Addr = 88,
                          OFF_activeIpAddrMode = 96, OFF_deviceUserPolicy = 100, OFF_deviceAppPolicy = 104,
                          OFF_dwControlFlags = 108;
  static constexpr size_t LOGIN_USER_ID_KEEP = 129;  // characters
  static void jyrTraceIn(const JyrMessageView& msg);
};

// Field names match those of DeviceRegisteredEvent but the offsets do not. There is no
// dwLoginAllowed, so the user ID starts at 44 instead of 48 and dwReason lies at 64 instead of 68.
// Never read one event with the other's constants.
struct DeviceUnRegisteredEvent {
  static constexpr DWORD PDU = JyrMsg::DeviceUnRegisteredEvent, FIXED_SIZE = 40;
  static constexpr size_t FIXED_END = 72, OFF_DeviceInfo = 32, OFF_unicodeLoginUserID = 44, OFF_dwControllable = 60,
                          OFF_dwReason = 64, OFF_dwControlFlags = 68;
  static void jyrTrace(const JyrMessageView& msg);  // the in dumper
};

// These signatures must stay alike, because the message table stores the decoders as plain
// function pointers in one column.
DWORD jyrGetDeviceRegisteredEvent(JyrParser& in);
DWORD jyrGetDeviceOpenResponse(JyrParser& in);
DWORD jyrGetDeviceRegisterDeviceResponse(JyrParser& in);
DWORD jyrGetDeviceChangeEventFilterResponse(JyrParser& in);
DWORD jyrGetDeviceCloseResponse(JyrParser& in);
DWORD jyrGetDeviceClosedEvent(JyrParser& in);
DWORD jyrGetDeviceUnRegisteredEvent(JyrParser& in);
