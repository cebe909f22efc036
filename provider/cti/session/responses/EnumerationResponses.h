#pragma once
// The responses of the three enumerations (devices, the lines of a device,
// monitored park numbers) and the records they carry: the provider's working
// form of a device, a line and a park number.
#include <vector>

#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/foundation/RecordSlabBuffer.h"

#include "provider/cti/session/responses/TapiResponse.h"

// A device, from one DeviceInfo_t.
struct DeviceInfoRecord {
  char DeviceName[16] = {};
  DWORD dwType = 0;
  DWORD dwDeviceId = 0;
  BYTE bAllowsRegistration = 0;
  DWORD dwUnnamed20 = 0;  // the word behind dwDeviceId
  BYTE bDeviceRestricted = 0;
  char AltScript[21] = {};
  char DeviceTypeName[101] = {};
  DWORD dwDNDOption = 0;
  DWORD dwOutboundCallRollOverMode = 0;
  BYTE bBIBEnabled = 0;
  DWORD dwDeviceIpAddrMode = 0;
  DWORD dwDeviceSupportsFeature = 0;
  BYTE bIsVisitingDevice = 0;
  DWORD dwControlFlags = 0;
};

// The intercom speed dial as a line keeps it.
struct LineIntercomSpeeddial {
  char IntercomDN[49] = {};
  char IntercomName[100] = {};
  char16_t IntercomunicodeName[100] = {};
};

// A line in the provider's in-memory form, from one 132-byte wire record.
struct LineInfo_t {
  char DN[25] = {};
  char DisplayName[100] = {};
  DWORD dwPermanentLineID = 0;
  DWORD dwMaxNumCalls = 0;
  DWORD dwBusyTrigger = 0;
  char16_t unicodeDisplayName[100] = {};
  BYTE bDNRestricted = 0;
  char Partition[64] = {};
  DWORD dwAutoAnswer = 0;
  DWORD dwDNUsage = 0;
  LineIntercomSpeeddial intercom;
  DWORD dwRecordType = 0;
  DWORD dwUnnamed24 = 0;
  char UnnamedText84[100] = {};
  char16_t UnnamedUnicode92[100] = {};
  char UnnamedText108[49] = {};
  char CallPickupGroupNumber[49] = {};
  char CallPickupGroupPartition[64] = {};
};

// A call park number, from one 20-byte ParkDNInfo.
struct ParkDNRecord {
  char ParkDN[25] = {};
  DWORD dwPermanentLineID = 0;
  char ParkDnPartition[64] = {};
};

// A whole device enumeration is gathered before any device is added: ten
// thousand records take megabytes, mapped in large blocks.
using DeviceInfoRecords = std::vector<DeviceInfoRecord, halvo::RecordSlabBufferAllocator<DeviceInfoRecord>>;

// One batch of devices, or a whole enumeration gathered by its requester.
struct DeviceInfoFetchResult {
  CtiResponseData head;
  int32_t count = 0;
  DWORD more = 0;
  DeviceInfoRecords devices;
  DWORD fetches = 0;  // a gathered enumeration: the fetch answers taken so far
};

struct LineInfoFetchResult {
  CtiResponseData head;
  DWORD more = 0;
  DWORD count = 0;
  std::vector<LineInfo_t> lines;
  DWORD fetches = 0;  // a gathered enumeration: the fetch answers taken so far
};

struct MonitorDNFetchResult {
  CtiResponseData head;
  int32_t count = 0;
  std::vector<ParkDNRecord> parkNumbers;
  BYTE more = 0;
};

// The most lines one fetch batch keeps (the provider asks for this many).
inline constexpr DWORD kLineFetchBatch = 100;
inline constexpr DWORD kDeviceFetchBatch = 100;

// Conversions of one wire DeviceInfo_t at `record` of the message.
// The list form (device fetch batches) and the single form (the single
// device response), which differ in some tests (see the fields).
void ConvertDeviceInfoForList(DeviceInfoRecord& out, const JyrMessageView& msg, size_t record);
void ConvertDeviceInfoSingle(DeviceInfoRecord& out, const JyrMessageView& msg, size_t descriptorPos);

// A response of the CTI protocol that is not completed by the routing: the
// CtiResponseData head and the class's fields.
template <class Body>
class CTapiPlainResponse : public CTapiApiObject {
 public:
  CTapiPlainResponse(int32_t apiId, const JyrMessageView& msg) : CTapiApiObject(apiId) {
    SetResult(0);
    SetSequenceNumber(msg.Dword(JYR_OFF_SEQUENCE));
    m_Body.head.messageNumber = msg.PduNumber();
    m_Body.head.sequenceNumber = msg.Dword(JYR_OFF_SEQUENCE);
  }
  Body m_Body{};
};

struct CtiEnumerationHandleData : CtiResponseData {
  DWORD dwEnumerationHandle = 0;
};
struct CtiPlainHeadData {
  CtiResponseData head;
};
struct CtiPlainEnumerationHandleData {
  CtiResponseData head;
  DWORD dwLineEnumerationHandle = 0;
};

class CTapiResponseProviderGetDeviceInfo
    : public CTapiResponseWithBody<CTapiResponseProvider, CtiEnumerationHandleData> {
 public:
  explicit CTapiResponseProviderGetDeviceInfo(const JyrMessageView& msg);
};
class CTapiResponseProviderGetMonitorDNInfo
    : public CTapiResponseWithBody<CTapiResponseProvider, CtiEnumerationHandleData> {
 public:
  explicit CTapiResponseProviderGetMonitorDNInfo(const JyrMessageView& msg);
};
class CTapiResponseDeviceGetLineInfo : public CTapiPlainResponse<CtiPlainEnumerationHandleData> {
 public:
  explicit CTapiResponseDeviceGetLineInfo(const JyrMessageView& msg);
};
class CTapiResponseGetDeviceInfoClose : public CTapiPlainResponse<CtiPlainHeadData> {
 public:
  explicit CTapiResponseGetDeviceInfoClose(const JyrMessageView& msg) : CTapiPlainResponse(JyrMsg::GetDeviceInfoCloseResponse, msg) {}
};
class CTapiResponseGetLineInfoClose : public CTapiPlainResponse<CtiPlainHeadData> {
 public:
  explicit CTapiResponseGetLineInfoClose(const JyrMessageView& msg) : CTapiPlainResponse(JyrMsg::GetLineInfoCloseResponse, msg) {}
};
class CTapiResponseGetMonitorDNClose : public CTapiPlainResponse<CtiPlainHeadData> {
 public:
  explicit CTapiResponseGetMonitorDNClose(const JyrMessageView& msg) : CTapiPlainResponse(JyrMsg::GetMonitorDNCloseResponse, msg) {}
};

class CTapiResponseGetDeviceInfoFetch : public CTapiPlainResponse<DeviceInfoFetchResult> {
 public:
  // Builds the head and converts the batch (the receive thread's list step).
  explicit CTapiResponseGetDeviceInfoFetch(const JyrMessageView& msg);
};
class CTapiResponseGetLineInfoFetch : public CTapiPlainResponse<LineInfoFetchResult> {
 public:
  explicit CTapiResponseGetLineInfoFetch(const JyrMessageView& msg);
};
class CTapiResponseGetMonitorDNFetch : public CTapiPlainResponse<MonitorDNFetchResult> {
 public:
  // Reads the message as received.
  explicit CTapiResponseGetMonitorDNFetch(const JyrMessageView& msg);
};
