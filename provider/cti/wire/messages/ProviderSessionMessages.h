/*
 * Lays out the provider-level messages byte by byte and declares the functions that write and read
 * them. A request is a record: the caller fills its members and hands it to the matching jyrPut
 * function together with a writer. A received message has no members here, just the offsets at
 * which its fields lie. Offsets count from the start of the message, header included. The fixed
 * part follows a 32-byte header, so in each type FIXED_END is 32 plus FIXED_SIZE, and the two have
 * to change together.
 */
#pragma once
// Provider session messages: open, close, capabilities, global call handle,
// heartbeat, the provider events of the session and the failure response.
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/MessageFamilies.h"
#include "provider/cti/wire/SharedStructures.h"

// ---- requests (records the builders fill) ---------------------------------
struct ProviderOpenRequest {
  // The last field, dwAuthenticationType at 132, is 4 bytes wide and closes the fixed part at 136,
  // which is 32 + 104.
  static constexpr DWORD PDU = JyrMsg::ProviderOpenRequest, FIXED_SIZE = 104;
  static constexpr size_t FIXED_END = 136;
  // The record has six JYR_VarRef members, which is below this number.
  static constexpr DWORD VARDATA_CAPACITY = 10;
  // Offsets of the fields in the message.
  static constexpr size_t OFF_ProviderName = 36, OFF_JYRClientVersion = 44, OFF_Login = 52, OFF_Password = 68,
                          OFF_ProviderEventFilter = 76, OFF_ApplicationID = 88, OFF_dwWantServerHeartbeat = 96,
                          OFF_reserved100 = 100, OFF_dwVMAssignedApplicationID = 104, OFF_PluginName = 108,
                          OFF_reserved116 = 116, OFF_bLightWeightProviderOpen = 120,
                          OFF_SingleSignOnTicket = 124, OFF_dwAuthenticationType = 132;

  // The two reserved fields, bLightWeightProviderOpen, SingleSignOnTicket and dwAuthenticationType
  // have offsets above but no member here, so a caller cannot set them through the record.
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  JYR_VarRef ProviderName;      // 8-bit text with its NUL
  JYR_VarRef JYRClientVersion;  // 8-bit text with its NUL
  // Its slot in the message is 16 bytes, 52 to 68, while ProviderName, JYRClientVersion and
  // Password take 8 each.
  JYR_VarRef Login;             // 16-bit characters, count includes the terminating 0
  JYR_VarRef Password;          // bytes as handed over
  // By default just the fourth entry, index 3, is wanted; entries after it would start at 0.
  BYTE ProviderEventFilter[PROVIDER_EVENT_FILTER_COUNT] = {0, 0, 0, 1};  // non-zero = wanted
  JYR_VarRef ApplicationID;
  DWORD dwWantServerHeartbeat = 0;
  DWORD dwVMAssignedApplicationID = 0;
  JYR_VarRef PluginName;

  static void Trace(const JyrMessageView& msg);
};

// The sequence number is the whole body: 4 bytes at 32, ending at 36.
struct ProviderCloseRequest {
  static constexpr DWORD PDU = JyrMsg::ProviderCloseRequest, FIXED_SIZE = 4;
  static constexpr size_t FIXED_END = 36;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  static void Trace(const JyrMessageView& msg);
};

// Has the same 4-byte body as the close request, so PDU alone tells the two apart on the wire.
struct ProviderAllocateGlobalCallHandleRequest {
  static constexpr DWORD PDU = JyrMsg::ProviderAllocateGlobalCallHandleRequest, FIXED_SIZE = 4;
  static constexpr size_t FIXED_END = 36;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  static void Trace(const JyrMessageView& msg);
};

struct ProviderGetCapabilitiesRequest {
  static constexpr DWORD PDU = JyrMsg::ProviderGetCapabilitiesRequest, FIXED_SIZE = 4;
  static constexpr size_t FIXED_END = 36;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  // The other request records call this dumper Trace, so the name cannot be assumed when wiring up
  // a table.
  static void jyrTraceOut(const JyrMessageView& msg);
};

// Consists of the bare header: the body is 0 bytes, FIXED_END stays at 32 and there is no sequence
// number.
struct Heartbeat {
  static constexpr DWORD PDU = JyrMsg::Heartbeat, FIXED_SIZE = 0;
  static constexpr size_t FIXED_END = 32;
  JYR_Header header{PDU, FIXED_SIZE};
  static void Trace(const JyrMessageView& msg);
};

// Takes a table because this is the one request here with variable-length data; the references in
// rec have to come from the table passed along.
DWORD jyrPutProviderOpenRequest(ProviderOpenRequest& rec, JyrWriter& out, const JYR_VarDataTable& table);
DWORD jyrPutProviderCloseRequest(ProviderCloseRequest& rec, JyrWriter& out);
DWORD jyrPutProviderAllocateGlobalCallHandleRequest(ProviderAllocateGlobalCallHandleRequest& rec, JyrWriter& out);
DWORD jyrPutProviderGetCapabilitiesRequest(ProviderGetCapabilitiesRequest& rec, JyrWriter& out);
DWORD jyrPutHeartbeat(Heartbeat& rec, JyrWriter& out);

// ---- received messages (offsets of their fields) ---------------------------
struct FailureResponse {
  // Description starts 8 bytes into the body and fills the rest of it, from 40 to 48.
  static constexpr DWORD PDU = JyrMsg::FailureResponse, FIXED_SIZE = 16;
  static constexpr size_t FIXED_END = 48, OFF_Description = 40;
  static void jyrTrace(const JyrMessageView& msg);
};

struct ProviderOpenResponse {
  // ProviderInfo and both heartbeat values share their offsets with ProviderOpenCompletedEvent,
  // but dwProviderId does not: it is at 76 here and at 68 there.
  static constexpr DWORD PDU = JyrMsg::ProviderOpenResponse, FIXED_SIZE = 48;
  static constexpr size_t FIXED_END = 80;
  static constexpr size_t OFF_ProviderInfo = 40, OFF_dwClientHeartbeat = 48, OFF_dwServerHeartbeat = 52,
                          OFF_reserved56 = 56, OFF_PluginVersionInfo = 60, OFF_PluginLocation = 68,
                          OFF_dwProviderId = 76;
  static void jyrTraceIn(const JyrMessageView& msg);
};

struct ProviderCloseResponse {
  static constexpr DWORD PDU = JyrMsg::ProviderCloseResponse, FIXED_SIZE = 8;
  static constexpr size_t FIXED_END = 40;
  static void Trace(const JyrMessageView& msg);
  static void jyrTrace(const JyrMessageView& msg);
};

struct ProviderAllocateGlobalCallHandleResponse {
  static constexpr DWORD PDU = JyrMsg::ProviderAllocateGlobalCallHandleResponse, FIXED_SIZE = 16;
  static constexpr size_t FIXED_END = 48, OFF_globalCallHandle = 40;
  static void jyrTrace(const JyrMessageView& msg);
};

struct ProviderOpenCompletedEvent {
  // The reason comes first in the body and the sequence number second, at 36, so code that expects
  // a sequence number at 32 would read the reason.
  static constexpr DWORD PDU = JyrMsg::ProviderOpenCompletedEvent, FIXED_SIZE = 64;
  static constexpr size_t FIXED_END = 96;
  static constexpr size_t OFF_dwReason = 32, OFF_dwSequenceNumber = 36, OFF_ProviderInfo = 40,
                          OFF_dwClientHeartbeat = 48, OFF_dwServerHeartbeat = 52, OFF_Description = 56,
                          OFF_bMonitorCallParkDNs = 64, OFF_dwProviderId = 68, OFF_dwDSCPForCTI2Apps = 72,
                          OFF_bEnableIpv6 = 76, OFF_unicodeLoginUserID = 80;
  // The duplicate-certificate reason.
  static constexpr DWORD REASON_DUPLICATE_CERTIFICATE = 0x8CCC00D7;
  static void Trace(const JyrMessageView& msg);
  static void jyrTrace(const JyrMessageView& msg);
};

struct ProviderGetCapabilitiesResponse {
  static constexpr DWORD PDU = JyrMsg::ProviderGetCapabilitiesResponse, FIXED_SIZE = 20;
  static constexpr size_t FIXED_END = 52, OFF_CapabilitiesInfo = 40;
  static void jyrTraceIn(const JyrMessageView& msg);
};

struct ProviderClosedEvent {
  // Its duplicate-certificate reason is the small number 7, not the 0x8CCC00D7 of
  // ProviderOpenCompletedEvent, so the two constants of the same name cannot stand in for each
  // other.
  static constexpr DWORD PDU = JyrMsg::ProviderClosedEvent, FIXED_SIZE = 4;
  static constexpr size_t FIXED_END = 36, OFF_dwReason = 32;
  // The reasons the provider acts on: a duplicate certificate is reported
  // before the reconnection; after the other four the server will not take
  // the provider back, so it does not try again.
  static constexpr DWORD REASON_DUPLICATE_CERTIFICATE = 7;
  // The final reasons are not a continuous range: 10 lies between them and is not one, so test for
  // the four values and not for "8 to 12".
  static constexpr DWORD REASON_FINAL_1 = 8, REASON_FINAL_2 = 9, REASON_FINAL_3 = 11, REASON_FINAL_4 = 12;
  static void Trace(const JyrMessageView& msg);
  static void jyrTrace(const JyrMessageView& msg);
};

DWORD jyrGetFailureResponse(JyrParser& in);
DWORD jyrGetProviderOpenResponse(JyrParser& in);
DWORD jyrGetProviderCloseResponse(JyrParser& in);
DWORD jyrGetProviderAllocateGlobalCallHandleResponse(JyrParser& in);
DWORD jyrGetProviderOpenCompletedEvent(JyrParser& in);
DWORD jyrGetProviderGetCapabilitiesResponse(JyrParser& in);
DWORD jyrGetProviderClosedEvent(JyrParser& in);
