#pragma once
// Table-driven decoding and dumping of the line and call messages.
//
// Each message is described once by an X-macro list of its fields behind the
// base (see the helpers at the end of this file). The same list gives the offset
// constants of the message (JyrLayout::<Message>::<codeName>) for the code
// that reads parsed messages, and the field table that the generic decoder
// and dumpers walk.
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
  Request,       // dwSequenceNumber
  LineRequest,   // + CtiLineHandle at 36
  CallRequest,   // + CtiCallHandle at 44
  Response,      // dwSequenceNumber, dwResult
  LineResponse,  // + CtiLineHandle at 40
  DeviceEvent,   // CtiDeviceHandle at 32
  LineEvent,     // CtiLineHandle at 32
  CallEvent,     // + CtiCallHandle at 40
};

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
};

struct Field {
  uint16_t offset;
  Kind kind;
  // The trace label; nullptr: carried, not printed. A string label may hold
  // three '|'-separated labels for its offset word, size word and text; a
  // word's label that begins with a newline is its whole printf format.
  const char* label;
};

struct Layout {
  const char* name;          // structure name, e.g. "CallStateChangedEvent"
  Base base;
  uint16_t fixedEnd;         // end of the fixed part (variable part starts here)
  std::span<const Field> fields;           // in offset order
  std::span<const uint16_t> decodeOrder = {};  // offsets of the variable items; empty: field order
  std::span<const uint16_t> traceOrder = {};   // parsed form; empty: field order
  std::span<const uint16_t> wireOrder = {};    // wire form; empty: field order
  const char* elementLabel = nullptr;      // handle-array elements in the parsed form
  const char* wireElementLabel = nullptr;  // handle-array elements in the wire form
  const char* wireScope = nullptr;         // scope text of the wire dumper when not "<name>::Trace"
  const char* closingLine = nullptr;       // written last by the parsed dumpers
  const char* baseCallLabel = nullptr;     // label of the base's call handle when not the default
  void (*parsedExtra)(JyrDump& dump, const JyrMessageView& msg) = nullptr;  // after the fields (parsed forms)
};

// Decodes a message laid out as `layout`: the base, the fixed part copied as
// received (except Skip fields), then the variable items re-based in decode
// order. Returns 0 or the parser's error.
DWORD Decode(JyrParser& in, const Layout& layout);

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
