#pragma once
// The pieces that the CTI messages share: the wire bases every request,
// response and event of a scope begins with, and the embedded records that
// several messages carry, each with its encoder and decoder.
//
// Structure decoders follow the item-decoder contract of JyrPrimitives.h:
// they take the parsed position of the structure's descriptor (already
// copied as received), copy the record behind the parsed next offset and
// rewrite the descriptor. A descriptor of a record that is absent, or that
// fails the variable-part range check, is cleared to zeros, so consumers
// never follow it.
#include <cstddef>

#include "platform/base/Types.h"
#include "provider/cti/wire/CtiHandles.h"
#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrPrimitives.h"

// ---- wire bases: offsets of their fields and the end of each base --------
inline constexpr size_t JYR_OFF_RESULT = 36;            // Response.dwResult
inline constexpr size_t JYR_OFF_REQUEST_HANDLE = 36;    // Device/LineRequest handle, dwEnumerationHandle
inline constexpr size_t JYR_OFF_CALL_REQUEST_CALL = 44; // CallRequest call handle
inline constexpr size_t JYR_OFF_RESPONSE_HANDLE = 40;   // Device/LineResponse handle
inline constexpr size_t JYR_OFF_EVENT_HANDLE = 32;      // Device/Line/CallEvent handle
inline constexpr size_t JYR_OFF_EVENT_CALL = 40;        // CallEvent call handle

inline constexpr size_t JYR_REQUEST_END = 36;
inline constexpr size_t JYR_ENUMERATION_REQUEST_END = 40;
inline constexpr size_t JYR_DEVICE_REQUEST_END = 44;
inline constexpr size_t JYR_LINE_REQUEST_END = 44;
inline constexpr size_t JYR_CALL_REQUEST_END = 52;
inline constexpr size_t JYR_RESPONSE_END = 40;
inline constexpr size_t JYR_DEVICE_RESPONSE_END = 48;
inline constexpr size_t JYR_LINE_RESPONSE_END = 48;
inline constexpr size_t JYR_PROVIDER_EVENT_END = 32;
inline constexpr size_t JYR_DEVICE_EVENT_END = 40;
inline constexpr size_t JYR_LINE_EVENT_END = 40;
inline constexpr size_t JYR_CALL_EVENT_END = 48;

// Base encoders: the header, then the base fields; each leaves the writer's
// next offset at the end of its base and returns 0.
DWORD jyrPutRequest(const JYR_Header& header, DWORD sequenceNumber, JyrWriter& out);
DWORD jyrPutProviderRequest(const JYR_Header& header, DWORD sequenceNumber, JyrWriter& out);
DWORD jyrPutEnumerationRequest(const JYR_Header& header, DWORD sequenceNumber, DWORD enumerationHandle, JyrWriter& out);
DWORD jyrPutDeviceRequest(const JYR_Header& header, DWORD sequenceNumber, const CtiDeviceHandle& device, JyrWriter& out);
DWORD jyrPutLineRequest(const JYR_Header& header, DWORD sequenceNumber, const CtiLineHandle& line, JyrWriter& out);
DWORD jyrPutCallRequest(const JYR_Header& header, DWORD sequenceNumber, const CtiLineHandle& line,
                        const CtiCallHandle& call, JyrWriter& out);

// Base decoders (the header has been copied by jyrGetMessage); each copies
// its fields and sets the parsed next offset to the end of its base.
DWORD jyrGetResponse(JyrParser& in);
DWORD jyrGetProviderResponse(JyrParser& in);
DWORD jyrGetEnumerationResponse(JyrParser& in);
DWORD jyrGetCallResponse(JyrParser& in);
DWORD jyrGetDeviceResponse(JyrParser& in);
DWORD jyrGetLineResponse(JyrParser& in);
DWORD jyrGetDeviceEvent(JyrParser& in);
DWORD jyrGetLineEvent(JyrParser& in);
DWORD jyrGetCallEvent(JyrParser& in);

// ---- shared records --------------------------------------------------------
// Element of a media capability list (JYR_Array with element size 12).
struct CtiMediaCapabilityStructure {
  DWORD dwPayloadCapability = 0;
  DWORD dwMaxFramesPerPacket = 0;
  DWORD dwBitRate = 0;
};
size_t jyrPutArray12(JyrWriter& out, size_t descPos, const CtiMediaCapabilityStructure* caps, DWORD count);

// Event filters: boolean arrays of this many elements.
inline constexpr DWORD PROVIDER_EVENT_FILTER_COUNT = 4;
inline constexpr DWORD DEVICE_EVENT_FILTER_COUNT = 31;
inline constexpr DWORD LINE_EVENT_FILTER_COUNT = 39;

// Forwarding types and their trace texts ("" for any other value).
const char* jyrForwardTypeText(DWORD fwdType);

// A forwarding entry of a request record: the type and the destination
// string as a var-data reference.
struct ForwardInfo {
  DWORD FwdType = 0;
  JYR_VarRef FwdDestn;
};
// Writes FwdType at elementPos and FwdDestn at elementPos + 4 (appended).
size_t jyrPutForwardInfo(JyrWriter& out, size_t elementPos, const ForwardInfo& entry, const JYR_VarDataTable& table);
// The element block (12 x count) at next, the strings behind it;
// descriptor {start, end - start, count, 12}; none: {0, 0, 0, 0}.
size_t jyrPutForwardInfoArray(JyrWriter& out, size_t descPos, const ForwardInfo* entries, DWORD count,
                              const JYR_VarDataTable& table);

// The intercom speed dial as the provider keeps it.
struct IntercomSpeeddialInfo_t {
  static constexpr size_t DN_SIZE = 49;
  static constexpr size_t NAME_SIZE = 101;
  static constexpr size_t UNICODE_NAME_CHARS = 100;
  char intercomSpeeddialDN[DN_SIZE];
  char intercomSpeeddialName[NAME_SIZE];
  WCHAR unicodeName[UNICODE_NAME_CHARS];
  IntercomSpeeddialInfo_t() { intercomSpeeddialDN[0] = 0; intercomSpeeddialName[0] = 0; unicodeName[0] = 0; }
};
// JYR_Struct {a, size, 32} of a 32-byte record and its three items.
size_t jyrPutIntercomSpeeddialInfo(JyrWriter& out, size_t descPos, const IntercomSpeeddialInfo_t& info);

// ---- wire layouts of the shared records (offsets inside the record) -------
namespace JyrLayout {
// RTP address pair (8 bytes).
inline constexpr size_t RtpAddress_ipAddr = 0, RtpAddress_rtpPortNumber = 4, RtpAddress_SIZE = 8;
// IPv6 record behind its JYR_Struct: {address JYR_ByteArray, port}.
inline constexpr size_t IPv6_address = 0, IPv6_port = 8, IPv6_FIXED = 12, IPv6_BYTES = 16;

struct CapabilitiesInfo {
  static constexpr size_t bControlAnyDevice = 0, dwMaximumNumberDevicesOpened = 4, bMonitorParkDNs = 8,
                          unnamed12 = 12, bAllowCallMoniroting = 16, bAllowCallRecording = 20, bEnableIpv6 = 24,
                          dwUserPermSystemConfig = 28, bAutoPickupEnabled = 32, SIZE = 36;
};
struct ForwardInfo {
  static constexpr size_t FwdType = 0, FwdDestn = 4, SIZE = 12;
};
struct IntercomSpeeddialInfo_t {
  static constexpr size_t intercomSpeeddialDN = 0, intercomSpeeddialName = 8, unicodeName = 16, FIXED = 32;
};
struct DeviceInfo_t {
  static constexpr size_t DeviceName = 0, dwType = 8, bAllowsRegistration = 12, dwDeviceId = 16, unnamed20 = 20,
                          dwProtocol = 24, bDeviceRestricted = 28, AltScript = 32, DeviceTypeName = 40,
                          dwDNDOption = 48, dwOutboundCallRollOverMode = 52, bBIBEnabled = 56,
                          dwDeviceIpAddrMode = 60, dwDeviceSupportsFeature = 64, bIsVisitingDevice = 68, SIZE = 72;
};
struct LineInfo_t {
  static constexpr size_t DN = 0, DisplayName = 8, dwPermanentLineID = 16, dwMaxNumCalls = 20, unnamed24 = 24,
                          dwBusyTrigger = 28, unicodeDisplayName = 32, Partition = 48, bDNRestricted = 56,
                          dwAutoAnswer = 60, dwDNUsage = 64, intercomSpeeddial = 68, dwRecordType = 80,
                          unnamedString84 = 84, unnamedArray92 = 92, unnamedString108 = 108,
                          CallPickupGroupNumber = 116, CallPickupGroupPartition = 124, SIZE = 132;
};
struct PartyDNInfo_t {
  static constexpr size_t firstSIPUrl = 0, secondSIPUrl = 12, partyString = 24, voiceMailbox = 32,
                          dwNumberType = 40, FIXED = 44;
};
struct SIPUrlInfo_t {
  static constexpr size_t user = 0, host = 8, port = 16, transportType = 20, urlType = 24, FIXED = 28;
};
struct FeaturePartyInfo {
  static constexpr size_t dwCause = 0, CtiCallHandle = 4, dwDeviceType = 12, dwIsHolding = 16, Partition = 20,
                          Pattern = 28, PartyDN = 36, DisplayName = 44, VoiceMailbox = 52, unicodeArray = 60,
                          unnamed76 = 76, SIZE = 80;
};
struct FeatureRedirectInfo {
  static constexpr size_t dwOriginalCause = 0, dwOriginalCalledPartyRedirectReason = 4, OriginalPartition = 8,
                          OriginalPattern = 16, OriginalCalledPartyDN = 24, OriginalCalledPartyVoiceMailbox = 32,
                          dwLastRedirectingCause = 40, dwLastRedirectingRedirectReason = 44,
                          LastRedirectingPartition = 48, LastRedirectingPattern = 56, LastRedirectingNumber = 64,
                          LastRedirectingNumberVoiceMailbox = 72, SIZE = 80;
};
struct DeviceAddrMode {
  static constexpr size_t DeviceName = 0, modeRecord = 8, SIZE = 20, MODE_RECORD_SIZE = 4;
};
struct ParkDNInfo {
  static constexpr size_t ParkDN = 0, dwPermanentLineID = 8, dwParkDnPartition = 12, SIZE = 20;
};
struct CallSnapshotInfo {
  static constexpr size_t vormelId = 0, callLegId = 4, securityStatusType = 8, SIZE = 12;
};
struct SRTPInfo {
  static constexpr size_t dwAlgorithmID = 0, dwKeyOffset = 12, dwKeySize = 16, dwSaltOffset = 20, dwSaltSize = 24,
                          bIsMKIPresent = 28, dwKeyDerivationRate = 32, dwSecurityIndicator = 36;
};
}  // namespace JyrLayout

// ---- structure decoders (descPos: the descriptor in the parsed copy) ------
void jyrGetIPv6Address(JyrParser& in, size_t descPos);
void jyrGetCapabilitiesInfo(JyrParser& in, size_t descPos);
// One DeviceInfo_t behind a JYR_Struct, range-checked against the variable
// part; returns -1 (and leaves nothing to follow) when the check fails.
int jyrGetDeviceInfo(JyrParser& in, size_t descPos);
void jyrGetDeviceInfoArray(JyrParser& in, size_t descPos);
void jyrGetLineInfo(JyrParser& in, size_t descPos);
void jyrGetIntercomSpeeddialInfo(JyrParser& in, size_t descPos);
void jyrGetForwardInfoArray(JyrParser& in, size_t descPos);
void jyrGetPartyDNInfo(JyrParser& in, size_t descPos);
void jyrGetSIPUrlInfo(JyrParser& in, size_t descPos);
void jyrGetFeaturePartyInfo(JyrParser& in, size_t descPos);
void jyrGetFeatureRedirectInfo(JyrParser& in, size_t descPos);
void jyrGetDeviceAddrModeArray(JyrParser& in, size_t descPos);
void jyrGetCallHandleArray(JyrParser& in, size_t descPos);
