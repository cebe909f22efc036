#pragma once
// Device, line and monitored-number enumeration messages: the open request
// that returns an enumeration handle, the fetch requests that return the
// records in batches while bMore is true, the close request, and the fetch
// of one named device.
#include <string_view>
#include <vector>

#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/MessageFamilies.h"
#include "provider/cti/wire/SharedStructures.h"

// Records wanted per fetch.
inline constexpr DWORD JYR_ENUMERATION_FETCH_COUNT = 100;

// ---- requests (records the builders fill) ---------------------------------
struct ProviderGetDeviceInfoRequest {
  static constexpr DWORD PDU = JyrMsg::ProviderGetDeviceInfoRequest, FIXED_SIZE = 8;
  static constexpr size_t FIXED_END = 40, OFF_dwDeviceGroup = 36;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  DWORD dwDeviceGroup = 0;  // 1 or 3
  static void Trace(const JyrMessageView& msg);
};

struct GetDeviceInfoFetchRequest {
  static constexpr DWORD PDU = JyrMsg::GetDeviceInfoFetchRequest, FIXED_SIZE = 12;
  static constexpr size_t FIXED_END = 44, OFF_dwCount = 40;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  DWORD dwEnumerationHandle = 0;
  DWORD dwCount = JYR_ENUMERATION_FETCH_COUNT;
  static void Trace(const JyrMessageView& msg);
};

struct GetDeviceInfoCloseRequest {
  static constexpr DWORD PDU = JyrMsg::GetDeviceInfoCloseRequest, FIXED_SIZE = 8;
  static constexpr size_t FIXED_END = 40;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  DWORD dwEnumerationHandle = 0;
  static void Trace(const JyrMessageView& msg);
};

struct DeviceGetLineInfoRequest {
  static constexpr DWORD PDU = JyrMsg::DeviceGetLineInfoRequest, FIXED_SIZE = 12;
  static constexpr size_t FIXED_END = 44, OFF_DeviceName = 36;
  static constexpr DWORD VARDATA_CAPACITY = 5;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  JYR_VarRef DeviceName;  // 8-bit text with its NUL
  static void Trace(const JyrMessageView& msg);
};

struct GetLineInfoFetchRequest {
  static constexpr DWORD PDU = JyrMsg::GetLineInfoFetchRequest, FIXED_SIZE = 12;
  static constexpr size_t FIXED_END = 44, OFF_dwCount = 40;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  DWORD dwEnumerationHandle = 0;
  DWORD dwCount = JYR_ENUMERATION_FETCH_COUNT;
  static void Trace(const JyrMessageView& msg);
};

struct GetLineInfoCloseRequest {
  static constexpr DWORD PDU = JyrMsg::GetLineInfoCloseRequest, FIXED_SIZE = 8;
  static constexpr size_t FIXED_END = 40;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  DWORD dwEnumerationHandle = 0;
  static void Trace(const JyrMessageView& msg);
};

// The three monitored-number requests are written straight into the
// message (no var-data); their builders below lay them out the same way.
struct ProviderGetMonitorDNInfoRequest {
  static constexpr DWORD PDU = JyrMsg::ProviderGetMonitorDNInfoRequest, FIXED_SIZE = 8;
  static constexpr size_t FIXED_END = 40, OFF_dwMonitorDNType = 36;
  static constexpr DWORD CALL_PARK_DNS = 0;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  DWORD dwMonitorDNType = CALL_PARK_DNS;
  static void Trace(const JyrMessageView& msg);
};

struct GetMonitorDNFetchRequest {
  static constexpr DWORD PDU = JyrMsg::GetMonitorDNFetchRequest, FIXED_SIZE = 12;
  static constexpr size_t FIXED_END = 44, OFF_dwCount = 40;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  DWORD dwEnumerationHandle = 0;
  DWORD dwCount = JYR_ENUMERATION_FETCH_COUNT;
  static void Trace(const JyrMessageView& msg);
};

struct GetMonitorDNCloseRequest {
  static constexpr DWORD PDU = JyrMsg::GetMonitorDNCloseRequest, FIXED_SIZE = 8;
  static constexpr size_t FIXED_END = 40;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  DWORD dwEnumerationHandle = 0;
  static void Trace(const JyrMessageView& msg);
};

struct GetSingleDeviceInfoRequest {
  static constexpr DWORD PDU = JyrMsg::GetSingleDeviceInfoRequest, FIXED_SIZE = 12;
  static constexpr size_t FIXED_END = 44, OFF_DeviceName = 36;
  static constexpr DWORD VARDATA_CAPACITY = 5;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  JYR_VarRef DeviceName;  // 8-bit text with its NUL
};

DWORD jyrPutProviderGetDeviceInfoRequest(ProviderGetDeviceInfoRequest& rec, JyrWriter& out);
DWORD jyrPutGetDeviceInfoFetchRequest(GetDeviceInfoFetchRequest& rec, JyrWriter& out);
DWORD jyrPutGetDeviceInfoCloseRequest(GetDeviceInfoCloseRequest& rec, JyrWriter& out);
DWORD jyrPutDeviceGetLineInfoRequest(DeviceGetLineInfoRequest& rec, JyrWriter& out, const JYR_VarDataTable& table);
DWORD jyrPutGetLineInfoFetchRequest(GetLineInfoFetchRequest& rec, JyrWriter& out);
DWORD jyrPutGetLineInfoCloseRequest(GetLineInfoCloseRequest& rec, JyrWriter& out);
DWORD jyrPutProviderGetMonitorDNInfoRequest(ProviderGetMonitorDNInfoRequest& rec, JyrWriter& out);
DWORD jyrPutGetMonitorDNFetchRequest(GetMonitorDNFetchRequest& rec, JyrWriter& out);
DWORD jyrPutGetMonitorDNCloseRequest(GetMonitorDNCloseRequest& rec, JyrWriter& out);
DWORD jyrPutGetSingleDeviceInfoRequest(GetSingleDeviceInfoRequest& rec, JyrWriter& out, const JYR_VarDataTable& table);

// ---- received messages (offsets of their fields) ---------------------------
struct ProviderGetDeviceInfoResponse {
  static constexpr DWORD PDU = JyrMsg::ProviderGetDeviceInfoResponse, FIXED_SIZE = 12;
  static constexpr size_t FIXED_END = 44, OFF_dwDeviceEnumerationHandle = 40;
  static void Trace(const JyrMessageView& msg);
  static void jyrTrace(const JyrMessageView& msg);
};

struct GetDeviceInfoFetchResponse {
  static constexpr DWORD PDU = JyrMsg::GetDeviceInfoFetchResponse, FIXED_SIZE = 44;
  static constexpr size_t FIXED_END = 76, OFF_Info = 40, OFF_bMore = 56, OFF_ControlFlags = 60;
  static void jyrTrace(const JyrMessageView& msg);
  // The control flags of device i of Info; 0 when the server sent fewer
  // flags than devices.
  static DWORD ControlFlagsOf(const JyrMessageView& parsed, DWORD i);
};

struct GetDeviceInfoCloseResponse {
  static constexpr DWORD PDU = JyrMsg::GetDeviceInfoCloseResponse, FIXED_SIZE = 8;
  static constexpr size_t FIXED_END = 40;
  static void Trace(const JyrMessageView& msg);
  static void jyrTrace(const JyrMessageView& msg);
};

struct DeviceGetLineInfoResponse {
  static constexpr DWORD PDU = JyrMsg::DeviceGetLineInfoResponse, FIXED_SIZE = 12;
  static constexpr size_t FIXED_END = 44, OFF_dwLineEnumerationHandle = 40;
  static void jyrTrace(const JyrMessageView& msg);
};

struct GetLineInfoFetchResponse {
  static constexpr DWORD PDU = JyrMsg::GetLineInfoFetchResponse, FIXED_SIZE = 28;
  static constexpr size_t FIXED_END = 60, OFF_LineInfo = 40, OFF_bMore = 56;
  static void jyrTraceIn(const JyrMessageView& msg);
};

struct GetLineInfoCloseResponse {
  static constexpr DWORD PDU = JyrMsg::GetLineInfoCloseResponse, FIXED_SIZE = 8;
  static constexpr size_t FIXED_END = 40;
  static void Trace(const JyrMessageView& msg);  // parsed form only
};

struct ProviderGetMonitorDNInfoResponse {
  static constexpr DWORD PDU = JyrMsg::ProviderGetMonitorDNInfoResponse, FIXED_SIZE = 12;
  static constexpr size_t FIXED_END = 44, OFF_dwMonitorDNEnumerationHandle = 40;
  static void Trace(const JyrMessageView& msg);
};

// Read as received (no decoder): see jyrReadGetMonitorDNFetchResponse.
struct GetMonitorDNFetchResponse {
  static constexpr DWORD PDU = JyrMsg::GetMonitorDNFetchResponse;
  static constexpr size_t OFF_ParkDNInfo = 40, OFF_bMore = 56, FIELDS_END = 60;
  // What the provider keeps of each record.
  static constexpr size_t PARK_DN_KEEP = 25, PARTITION_KEEP = 64;
  static void Trace(const JyrMessageView& msg);
};

struct GetMonitorDNCloseResponse {
  static constexpr DWORD PDU = JyrMsg::GetMonitorDNCloseResponse, FIXED_SIZE = 8;
  static constexpr size_t FIXED_END = 40;
  static void Trace(const JyrMessageView& msg);
};

struct GetSingleDeviceInfoResponse {
  static constexpr DWORD PDU = JyrMsg::GetSingleDeviceInfoResponse, FIXED_SIZE = 24;
  static constexpr size_t FIXED_END = 56, OFF_DeviceInfo = 40, OFF_dwControlFlags = 52;
  static void jyrTrace(const JyrMessageView& msg);
};

DWORD jyrGetProviderGetDeviceInfoResponse(JyrParser& in);
DWORD jyrGetGetDeviceInfoFetchResponse(JyrParser& in);
DWORD jyrGetGetDeviceInfoCloseResponse(JyrParser& in);
DWORD jyrGetDeviceGetLineInfoResponse(JyrParser& in);
DWORD jyrGetGetLineInfoFetchResponse(JyrParser& in);
DWORD jyrGetGetLineInfoCloseResponse(JyrParser& in);
DWORD jyrGetProviderGetMonitorDNInfoResponse(JyrParser& in);
DWORD jyrGetGetMonitorDNCloseResponse(JyrParser& in);
DWORD jyrGetGetSingleDeviceInfoResponse(JyrParser& in);

// A ParkDNInfo record of a received GetMonitorDNFetchResponse; the texts
// point into the message and stop at their NUL or at the item's end.
struct ParkDNInfoView {
  std::string_view ParkDN;
  DWORD dwPermanentLineID = 0;
  std::string_view dwParkDnPartition;
};
// Reads bMore (true only for 0xFFFFFFFF) and the records of a received
// GetMonitorDNFetchResponse, bounded by the message. Returns false when the
// array does not lie inside the message (the records that do are still
// returned).
bool jyrReadGetMonitorDNFetchResponse(const JyrMessageView& raw, bool* more, std::vector<ParkDNInfoView>* records);
