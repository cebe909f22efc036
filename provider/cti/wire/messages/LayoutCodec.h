#pragma once
// Table-driven decoding and dumping of the messages of every family.
//
// Each message is described once by its base, the end of its fixed part and
// its fields (offset, kind, label). The generic decoder copies the fixed part
// and re-bases the variable items; the dumpers print the fields in the wire
// form (offsets and text as they travel) or the parsed form. The line and
// call families write their field lists as X-macros (see the helpers at the
// end of this file), which also give the offset constants of the message
// (JyrLayout::<Message>::<codeName>) for the code that reads parsed messages.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/base/Types.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/cti/wire/MessageTable.h"
#include "provider/cti/wire/TraceFormatters.h"

namespace jyrlayout {

// The base a message begins with.
enum class Base : uint8_t {
  Request,             // dwSequenceNumber
  EnumerationRequest,  // + dwEnumerationHandle at 36
  DeviceRequest,       // + CtiDeviceHandle at 36
  LineRequest,         // + CtiLineHandle at 36
  CallRequest,         // + CtiCallHandle at 44
  Response,            // dwSequenceNumber, dwResult
  DeviceResponse,      // + CtiDeviceHandle at 40
  LineResponse,        // + CtiLineHandle at 40
  ProviderEvent,       // the header alone
  DeviceEvent,         // CtiDeviceHandle at 32
  LineEvent,           // CtiLineHandle at 32
  CallEvent,           // + CtiCallHandle at 40
};

// How a dump lays out its lines.
//   Grouped: the base's fields share the header's line, six fields a line,
//            descriptor offsets in hex.
//   Plain:   the header alone on its line, the base's fields open the field
//            lines, four fields a line, every descriptor word in decimal;
//            16-bit names and DN records are written out in the wire form too.
enum class Listing : uint8_t { Grouped, Plain };

enum class Kind : uint8_t {
  Word,              // UINT32 printed as %u
  Hex,               // UINT32 printed as 0x%08X
  Int,               // UINT32 printed as %d
  Bool,              // BOOL32 printed as 0x%08X
  DetailedBool,      // BOOL32 printed at the Detailed level
  State,             // CtiCallState printed by name
  Skip,              // 4 bytes the decoder does not copy (zero in the parsed copy)
  DeviceHandle,      // 8 bytes
  LineHandle,
  CallHandle,
  GlobalCallHandle,
  Rtp,               // {ipAddr, rtpPortNumber}
  String,            // JYR_ByteArray, NUL-terminated text
  Bytes,             // JYR_ByteArray of binary data, never printed
  UserData,          // JYR_ByteArray printed by the user-data formatter
  IPv6Bytes,         // JYR_ByteArray of 16 address bytes; the mode word follows at +8
  Unicode,           // JYR_Array of 16-bit characters
  PartyDN,           // JYR_Struct of a PartyDNInfo_t
  Participant,       // JYR_Struct of a ParticipantInfo_t
  ParticipantArray,  // JYR_Array of ParticipantInfo_t
  HandleArray,       // JYR_Array of 8-byte handles, read elementSize apart
  PackedHandleArray, // JYR_Array of 8-byte handles, read 8 apart whatever the element size
  ForwardArray,      // JYR_Array of ForwardInfo
  Intercom,          // JYR_Struct of an IntercomSpeeddialInfo_t
  IPv6Record,        // JYR_Struct of the IPv6 address record; the mode word follows at +12
  LineFilter,        // LineEventFilter_t boolean array (requests only)
  CountGroups,       // 2 x {BOOL32, UINT32, UINT32} printed as six values joined by "/"
  DigitArray,        // JYR_Array of UINT32 digits (requests only)
  MediaDevice,       // JYR_ByteArray string followed by MediaResourceId (+8) and MediaConnType (+12)
  ByteText,          // JYR_ByteArray of bytes printed as text
  PassThroughData,   // JYR_ByteArray of bytes printed one line a byte
  HexAddress,        // JYR_ByteArray of bytes printed as at most 16 hex bytes
  DwordArray,        // JYR_Array of UINT32 (elements under the layout's element label, else "<label>[i]")
  DeviceInfo,        // JYR_Struct of one DeviceInfo_t (range-checked), long parsed form
  DeviceInfoShort,   // the same, short parsed form
  DeviceInfoArray,   // JYR_Array of DeviceInfo_t, long parsed form
  DeviceInfoArrayShort,  // the same, short parsed form
  LineInfoArray,     // JYR_Array of LineInfo_t
  AddrModeArray,     // JYR_Array of device address-mode elements
  ParkDnArray,       // JYR_Array of ParkDNInfo (read as received only)
  SnapshotArray,     // JYR_Array of CallSnapshotInfo (read as received only)
  Capabilities,      // JYR_Struct of CapabilitiesInfo
  FeatureParty,      // JYR_Struct of the feature party record
  FeatureRedirect,   // JYR_Struct of the feature redirect record
  IPv6Detail,        // JYR_Struct of the IPv6 address record, "<label>.ipv6Addr/.ipv6Port" at the Detailed level
  DeviceFilter,      // DeviceEventFilter_t boolean array
  MediaCaps,         // JYR_Array of CtiMediaCapabilityStructure
};

struct Field {
  uint16_t offset;
  Kind kind;
  // The trace label; nullptr: carried, not printed. A word's label that
  // begins with a newline is its whole printf format. A descriptor's label
  // may name its words before the text label, '|'-separated:
  // "<offset>|<size>|<text>" (JYR_ByteArray) or
  // "<offset>|<size>|<count>|<element size>|<text>" (JYR_Array); otherwise
  // the word names derive from the label.
  const char* label;
};

struct Layout {
  const char* name;          // structure name, e.g. "CallStateChangedEvent"
  Base base;
  uint16_t fixedEnd;         // end of the fixed part (variable part starts here)
  std::span<const Field> fields = {};      // in offset order
  std::span<const uint16_t> decodeOrder = {};  // offsets of the variable items; empty: field order
  std::span<const uint16_t> traceOrder = {};   // parsed form; empty: field order
  std::span<const uint16_t> wireOrder = {};    // wire form; empty: field order
  const char* elementLabel = nullptr;      // handle-array elements (parsed form), UINT32-array elements
  const char* wireElementLabel = nullptr;  // handle-array elements in the wire form
  const char* wireScope = nullptr;         // scope text of the wire dumper when not "<name>::Trace"
  const char* closingLine = nullptr;       // written last by the parsed dumpers
  const char* baseCallLabel = nullptr;     // label of the base's call handle when not the default
  void (*parsedExtra)(JyrDump& dump, const JyrMessageView& msg) = nullptr;  // after the fields (parsed forms)
  Listing listing = Listing::Grouped;
};

// A layout of the Plain listing, as the device and provider messages use.
constexpr Layout PlainLayout(const char* name, Base base, uint16_t fixedEnd, std::span<const Field> fields = {}) {
  return Layout{.name = name, .base = base, .fixedEnd = fixedEnd, .fields = fields, .listing = Listing::Plain};
}

// A layout of the Grouped listing (the default), as the call messages use.
constexpr Layout GroupedLayout(const char* name, Base base, uint16_t fixedEnd, std::span<const Field> fields = {}) {
  return Layout{.name = name, .base = base, .fixedEnd = fixedEnd, .fields = fields};
}

// Decodes a message laid out as `layout`: the base, the fixed part copied as
// received (except Skip fields), then the variable items re-based in decode
// order. Returns 0 or the parser's error.
DWORD Decode(JyrParser& in, const Layout& layout);
// Decode's first steps: the base and the fixed part (Skip fields cleared
// when clearSkipped). Returns 0, or the result Decode would return now.
DWORD DecodeFixedPart(JyrParser& in, const Layout& layout, bool clearSkipped = true);

constexpr bool HasSkipped(std::span<const Field> fields) {
  for (const Field& f : fields)
    if (f.kind == Kind::Skip) return true;
  return false;
}

// Dumpers. Wire form: offsets and text as they travel. Parsed forms: the
// parsed copy (or an outgoing request) with the shared formatters.
void DumpWire(const Layout& layout, const JyrMessageView& msg);
void DumpParsed(const Layout& layout, const char* suffix, const JyrMessageView& msg);

template <const Layout& L>
void WireDumper(const JyrMessageView& msg) { DumpWire(L, msg); }
template <const Layout& L>
void InDumper(const JyrMessageView& msg) { DumpParsed(L, "jyrTraceIn", msg); }
template <const Layout& L>
void ParsedDumper(const JyrMessageView& msg) { DumpParsed(L, "jyrTrace", msg); }
template <const Layout& L>
void OutDumper(const JyrMessageView& msg) { DumpParsed(L, "jyrTraceOut", msg); }

// End of each base's fixed part.
size_t BaseEnd(Base base);

// Pieces of the dumpers, for the few messages whose dump is written by hand.
void WriteWireBase(std::string& out, const Layout& layout, const JyrMessageView& msg);
void WriteParsedBase(std::string& out, const Layout& layout, const JyrMessageView& msg);
// The fields at the given offsets (all fields when empty), then a flush.
void WriteFields(JyrDump& dump, const Layout& layout, std::span<const uint16_t> order, const JyrMessageView& msg,
                 bool wire);
// A ParticipantInfo_t record at `record`: parsed form under "label:", or
// wire form with "label->" before each field and its DN information
// descriptor under dnLabel.
void WriteParticipantParsed(JyrDump& dump, const char* label, const JyrMessageView& msg, size_t record);
void WriteParticipantWire(JyrDump& dump, const char* label, const char* dnLabel, const JyrMessageView& msg,
                          size_t record);
// Descriptor words "<prefix><label><suffix> =..." of a JYR_Struct (3 words)
// or JYR_Array (4 words) with the given suffixes.
void WriteDescriptor(std::string& out, const char* prefix, const char* label, const char* const* suffixes, int words,
                     const JyrMessageView& msg, size_t pos);

}  // namespace jyrlayout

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

// X-macro helpers. A message's field list is a macro LIST(F, H, L) of rows
// F(offset, kind, name) (label = name), H(offset, kind, name) (carried, not
// printed) and L(offset, kind, name, "label").
#define JYR_OFF_F(off, kind, name) static constexpr size_t name = off;
#define JYR_OFF_L(off, kind, name, label) static constexpr size_t name = off;
#define JYR_ROW_F(off, kind, name) jyrlayout::Field{off, jyrlayout::Kind::kind, #name},
#define JYR_ROW_H(off, kind, name) jyrlayout::Field{off, jyrlayout::Kind::kind, nullptr},
#define JYR_ROW_L(off, kind, name, label) jyrlayout::Field{off, jyrlayout::Kind::kind, label},
// Offset constants inside a struct: JYR_LAYOUT_OFFSETS(JYR_<Message>_FIELDS)
#define JYR_LAYOUT_OFFSETS(LIST) LIST(JYR_OFF_F, JYR_OFF_F, JYR_OFF_L)
// Field-table rows: constexpr jyrlayout::Field k[] = {JYR_LAYOUT_ROWS(JYR_<Message>_FIELDS)};
#define JYR_LAYOUT_ROWS(LIST) LIST(JYR_ROW_F, JYR_ROW_H, JYR_ROW_L)
