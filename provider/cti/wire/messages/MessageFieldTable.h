#pragma once
// Table-driven decoding and dumping for the device and provider message
// families. Each message is described once by its base, its fixed size and
// its fields (offset, kind, name); the decoder copies the fixed part and
// re-bases the variable items in field order, and the dumpers print the
// fields in the same order in wire form (offsets as received) or parsed
// form (offsets into the parsed copy).
#include <cstddef>
#include <span>
#include <string>

#include "platform/base/Types.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/JyrPrimitives.h"

enum class JyrBase : BYTE {
  Request,             // dwSequenceNumber
  EnumerationRequest,  // Request + dwEnumerationHandle
  DeviceRequest,       // Request + CtiDeviceHandle
  Response,            // dwSequenceNumber, dwResult
  DeviceResponse,      // Response + CtiDeviceHandle
  ProviderEvent,       // the header alone
  DeviceEvent,         // CtiDeviceHandle
};

enum class JyrField : BYTE {
  Dword,             // UINT32 printed as %u
  Hex,               // UINT32 printed as 0x%08X
  Bool,              // BOOL32 printed as 0x%08X
  Reserved,          // UINT32 copied but not printed
  CallState,         // UINT32 printed through the call-state formatter
  DeviceHandle,      // 8 bytes
  CallHandle,        // 8 bytes
  GlobalCallHandle,  // 8 bytes
  RtpAddress,        // ipAddr, rtpPortNumber
  String,            // JYR_ByteArray, string rule
  Bytes,             // JYR_ByteArray, raw bytes printed as text
  PassThroughData,   // JYR_ByteArray, raw bytes printed one line a byte
  UserData,          // JYR_ByteArray, raw bytes printed as hex rows
  HexAddress,        // JYR_ByteArray, raw bytes printed as at most 16 hex bytes
  WordText,          // JYR_Array of 16-bit characters
  DwordArray,        // JYR_Array of UINT32
  DeviceInfo,        // JYR_Struct of one DeviceInfo_t (range-checked)
  DeviceInfoArray,   // JYR_Array of DeviceInfo_t
  LineInfoArray,     // JYR_Array of LineInfo_t
  AddrModeArray,     // JYR_Array of device address-mode elements
  ParkDnArray,       // JYR_Array of ParkDNInfo (read as received only)
  SnapshotArray,     // JYR_Array of CallSnapshotInfo (read as received only)
  Capabilities,      // JYR_Struct of CapabilitiesInfo
  PartyDnInfo,       // JYR_Struct of PartyDNInfo_t
  FeatureParty,      // JYR_Struct of the feature party record
  FeatureRedirect,   // JYR_Struct of the feature redirect record
  IPv6Address,       // JYR_Struct of the IPv6 address record
  DeviceFilter,      // boolean array of DeviceEventFilter_t
  MediaCaps,         // JYR_Array of CtiMediaCapabilityStructure
};

// Field flags.
inline constexpr BYTE JYR_FIELD_NOT_TRACED = 1;  // decoded but left out of the dumps
inline constexpr BYTE JYR_FIELD_SHORT_FORM = 2;  // DeviceInfo_t in its short parsed form

struct JyrFieldSpec {
  DWORD offset;
  JyrField kind;
  const char* name;
  // Labels of the descriptor words when they are not derived from the name
  // (dw<name>Offset / dw<name>Size, <name>Offset / ... / <name>ElementSize).
  // For a JYR_ByteArray: {offset, size, text}; for a JYR_Array: {offset,
  // size, element count, element size}; a null entry keeps the default.
  const char* const* labels = nullptr;
  BYTE flags = 0;
  // Label of each element line of a UINT32 array (default: the name).
  const char* element = nullptr;
};

struct JyrMessageSpec {
  DWORD number;
  const char* name;  // structure name; scopes are "<name>::<suffix>"
  JyrBase base;
  DWORD fixedSize;  // dwFixedSize; the fixed part ends at 32 + fixedSize
  std::span<const JyrFieldSpec> fields;
  // Order in which the variable items are re-based (indexes into fields);
  // empty means field order.
  std::span<const BYTE> decodeOrder = {};
  // The decoder also rewrites the parsed dummyHeader.dwLen.
  bool rewriteLength = false;
};

// Decodes a received message by its description (after jyrGetMessage has
// copied the header). Returns 0 or JYR_RESULT_MALFORMED.
DWORD jyrDecodeBySpec(JyrParser& in, const JyrMessageSpec& spec);

// Dumpers. Wire form: from the bytes as sent or received. Parsed form: from
// a parsed copy or an outgoing message. The suffix completes the scope name.
void jyrDumpWireBySpec(const JyrMessageSpec& spec, const JyrMessageView& msg, const char* suffix = "Trace");
void jyrDumpParsedBySpec(const JyrMessageSpec& spec, const JyrMessageView& msg, const char* suffix);

// Records of a JYR_Array lying inside the message: the element count clipped
// so that every record of recordSize bytes, read elementSize apart, lies
// inside. An element size below the record size gives no records.
struct JyrRecordRange {
  DWORD first = 0;       // offset of element 0
  DWORD stride = 0;      // element size
  DWORD count = 0;       // elements that lie inside the message
  bool complete = true;  // false when the descriptor promised more
};
JyrRecordRange jyrRecordsOf(const JyrMessageView& msg, const JYR_Array& array, size_t recordSize);
