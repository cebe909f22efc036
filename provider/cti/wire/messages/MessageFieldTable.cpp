/*
 * Decodes and traces messages from a table: a JyrMessageSpec gives the base, the fixed size and
 * the fields, and generic code walks that list instead of one routine per message. jyrDecodeBySpec
 * takes the base, then the fixed words, then the variable items through a JyrParser. The two
 * jyrDump functions share DumpBySpec, which gathers text in a JyrDump and flushes it in pieces.
 * Decoding and tracing both switch on JyrField, so a new kind needs a matching width, decode case
 * and trace case. jyrRecordsOf limits the dumpers' array walks to records that lie inside the
 * message.
 */
#include "provider/cti/wire/messages/MessageFieldTable.h"

#include <cstdio>

#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/TraceFormatters.h"

namespace {

// Bytes a field occupies in the fixed part.
size_t FieldSize(JyrField kind) {
  // The widths follow the descriptors: 8 bytes for offset and size, 12 for a structure with its
  // fixed size added, 16 for an array with element count and element size. All are multiples of 4,
  // because jyrDecodeBySpec divides by 4 to get a word count, for example 16 / 4 = 4 words for an
  // array.
  switch (kind) {
    case JyrField::Dword:
    case JyrField::Hex:
    case JyrField::Bool:
    case JyrField::Reserved:
    case JyrField::CallState:
      return 4;
    case JyrField::DeviceHandle:
    case JyrField::CallHandle:
    case JyrField::GlobalCallHandle:
    case JyrField::RtpAddress:
    case JyrField::String:
    case JyrField::Bytes:
    case JyrField::PassThroughData:
    case JyrField::UserData:
    case JyrField::HexAddress:
      return 8;
    case JyrField::DeviceInfo:
    case JyrField::Capabilities:
    case JyrField::PartyDnInfo:
    case JyrField::FeatureParty:
    case JyrField::FeatureRedirect:
    case JyrField::IPv6Address:
    case JyrField::DeviceFilter:
      return 12;
    case JyrField::WordText:
    case JyrField::DwordArray:
    case JyrField::DeviceInfoArray:
    case JyrField::LineInfoArray:
    case JyrField::AddrModeArray:
    case JyrField::ParkDnArray:
    case JyrField::SnapshotArray:
    case JyrField::MediaCaps:
      return 16;
  }
  return 4;
}

// Follows one field's descriptor to its variable data. Nothing is returned: a failure is kept in
// the parser, and the caller checks in.Malformed() before the next item.
void DecodeItem(JyrParser& in, const JyrFieldSpec& field) {
  const size_t pos = field.offset;
  switch (field.kind) {
    case JyrField::String:
      jyrGetString(in, pos);
      break;
    case JyrField::Bytes:
    case JyrField::PassThroughData:
    case JyrField::UserData:
    case JyrField::HexAddress:
      jyrGetByteArray(in, pos);
      break;
    case JyrField::WordText:
    case JyrField::DwordArray:
      jyrGetArray(in, pos);
      break;
    case JyrField::DeviceInfo:
      jyrGetDeviceInfo(in, pos);
      break;
    case JyrField::DeviceInfoArray:
      jyrGetDeviceInfoArray(in, pos);
      break;
    case JyrField::LineInfoArray:
      jyrGetLineInfo(in, pos);
      break;
    case JyrField::AddrModeArray:
      jyrGetDeviceAddrModeArray(in, pos);
      break;
    case JyrField::Capabilities:
      jyrGetCapabilitiesInfo(in, pos);
      break;
    case JyrField::PartyDnInfo:
      jyrGetPartyDNInfo(in, pos);
      break;
    case JyrField::FeatureParty:
      jyrGetFeaturePartyInfo(in, pos);
      break;
    case JyrField::FeatureRedirect:
      jyrGetFeatureRedirectInfo(in, pos);
      break;
    case JyrField::IPv6Address:
      jyrGetIPv6Address(in, pos);
      break;
    default:
      break;  // scalars and request-only kinds have no item
  }
}

// The caller drops the returned code, so an error has to be recorded in the parser itself to reach
// the final in.Result().
DWORD DecodeBase(JyrParser& in, JyrBase base) {
  switch (base) {
    case JyrBase::Response:
      return jyrGetResponse(in);
    case JyrBase::DeviceResponse:
      return jyrGetDeviceResponse(in);
    case JyrBase::ProviderEvent:
      return jyrGetMessageBase(in);
    case JyrBase::DeviceEvent:
      return jyrGetDeviceEvent(in);
    case JyrBase::Request:
    case JyrBase::EnumerationRequest:
    case JyrBase::DeviceRequest:
      break;  // requests are never decoded
  }
  // Reached for request bases and for a value outside the enumeration. Marking the parser failed
  // keeps jyrDecodeBySpec from decoding any items for such a spec.
  in.Fail();
  return JYR_RESULT_MALFORMED;
}

}  // namespace

// The order matters: the base comes first, then the fixed words of all fields, and only then the
// variable items those words describe. The parser carries the state and the first failure from
// step to step, which is why the intermediate results need no checks of their own here.
DWORD jyrDecodeBySpec(JyrParser& in, const JyrMessageSpec& spec) {
  DecodeBase(in, spec.base);
  // spec.fixedSize does not count the header, while field offsets are measured from the start of
  // the message, so the header size is added.
  const size_t fixedEnd = JYR_HEADER_SIZE + spec.fixedSize;
  jyrBeginFixedPart(in, fixedEnd);
  for (const JyrFieldSpec& field : spec.fields) jyrGetDWORDs(in, field.offset, FieldSize(field.kind) / 4);
  // Without a decodeOrder the items are taken in field order. With one, its entries are indexes
  // into spec.fields and set the sequence; a field it leaves out gets its fixed words but no item
  // decoding, and an index past the end is skipped.
  if (spec.decodeOrder.empty()) {
    for (const JyrFieldSpec& field : spec.fields) {
      if (in.Malformed()) break;
      DecodeItem(in, field);
    }
  } else {
    for (BYTE index : spec.decodeOrder) {
      if (in.Malformed()) break;
      if (index < spec.fields.size()) DecodeItem(in, spec.fields[index]);
    }
  }
  const DWORD result = jyrFinishParsed(in, fixedEnd);
  // Done only after a successful finish, since the three sizes are read back from the parsed copy.
  // The sum is kept in 64 bits so that adding three 32-bit sizes cannot wrap before the
  // subtraction.
  if (result == 0 && spec.rewriteLength) {
    // The length rule of the frame, applied to the parsed copy.
    const uint64_t length = uint64_t(in.ParsedDword(JYR_OFF_HEADER_SIZE)) + in.ParsedDword(JYR_OFF_FIXED_SIZE) +
                            in.ParsedDword(JYR_OFF_VARIABLE_SIZE) - JYR_DUMMY_HEADER_SIZE;
    in.SetParsedDword(JYR_OFF_LEN, static_cast<DWORD>(length));
  }
  return in.Result();
}

// Works out how many records of an array can be read. The stride is the element size stated by the
// message, which may exceed recordSize, so longer elements are stepped over correctly while only
// the known leading part is read. complete tells a caller whether the whole stated count fits.
JyrRecordRange jyrRecordsOf(const JyrMessageView& msg, const JYR_Array& array, size_t recordSize) {
  JyrRecordRange range;
  range.first = array.dwOffset;
  range.stride = array.dwElementSize;
  // An empty array leaves before the checks below, so a zero offset or element size is no error
  // when the count is zero.
  if (array.dwElementCount == 0) return range;
  // These tests also protect the arithmetic that follows: the offset must lie within the message
  // before it is subtracted from the length, and an element size of at least recordSize keeps the
  // divisor above zero for the non-zero record sizes used here.
  if (array.dwOffset == 0 || array.dwElementSize < recordSize || !msg.Has(array.dwOffset, 0)) {
    range.complete = false;
    return range;
  }
  // Elements whose whole record lies inside the message.
  const uint64_t room = msg.Length() - array.dwOffset;
  uint64_t fit = 0;
  // The last record needs room for recordSize only, not for a full stride. With room 100,
  // recordSize 12 and stride 16 this gives 88 / 16 + 1 = 6: the sixth record starts at 80 and ends
  // at 92, while a seventh would end at 108. A stated count of 10 is then cut to 6 and complete
  // becomes false.
  if (room >= recordSize) fit = (room - recordSize) / array.dwElementSize + 1;
  range.count = static_cast<DWORD>(fit < array.dwElementCount ? fit : array.dwElementCount);
  range.complete = range.count == array.dwElementCount;
  return range;
}

// ---- dumpers ----------------------------------------------------------------
namespace {

// A null result means "use the default name", either because the spec has no labels or because
// this entry is null. The index is not checked, so a labels array needs three entries for byte
// text and four for an array field.
const char* Label(const JyrFieldSpec& f, int i) { return f.labels && f.labels[i] ? f.labels[i] : nullptr; }

// Events answer false both here and in IsResponse, which is how DumpBySpec knows to print no
// sequence line for them.
bool IsRequest(JyrBase base) {
  return base == JyrBase::Request || base == JyrBase::EnumerationRequest || base == JyrBase::DeviceRequest;
}
bool IsResponse(JyrBase base) { return base == JyrBase::Response || base == JyrBase::DeviceResponse; }

// "dw<Name>Offset", "dw<Name>Size" (byte arrays) and the text label.
void FmtByteArrayWords(std::string& t, const JyrFieldSpec& f, const JYR_ByteArray& d) {
  const char* off = Label(f, 0);
  const char* size = Label(f, 1);
  if (off)
    jyrFmt(t, "\n        %s =%u", off, d.dwOffset);
  else
    jyrFmt(t, "\n        dw%sOffset =%u", f.name, d.dwOffset);
  if (size)
    jyrFmt(t, "\n        %s =%u", size, d.dwSize);
  else
    jyrFmt(t, "\n        dw%sSize =%u", f.name, d.dwSize);
}
const char* TextLabel(const JyrFieldSpec& f) { return Label(f, 2) ? Label(f, 2) : f.name; }

// "dw<Name>Offset", "dw<Name>Size", "dw<Name>FixedSize" (structures).
void FmtStructWords(std::string& t, const char* name, const JYR_Struct& d) {
  jyrFmt(t, "\n        dw%sOffset =%u\n        dw%sSize =%u\n        dw%sFixedSize =%u", name, d.dwOffset, name,
         d.dwSize, name, d.dwFixedSize);
}

// "<Name>Offset", "<Name>Size", "<Name>ElementCount", "<Name>ElementSize" (arrays).
void FmtArrayWords(std::string& t, const JyrFieldSpec& f, const JYR_Array& d) {
  // The suffixes and the words below are paired by index, and the same index selects the override
  // label, so the three orders must stay alike.
  static const char* const kSuffix[] = {"Offset", "Size", "ElementCount", "ElementSize"};
  const DWORD words[] = {d.dwOffset, d.dwSize, d.dwElementCount, d.dwElementSize};
  for (int i = 0; i < 4; ++i) {
    if (Label(f, i))
      jyrFmt(t, "\n        %s =%u", Label(f, i), words[i]);
    else
      jyrFmt(t, "\n        %s%s =%u", f.name, kSuffix[i], words[i]);
  }
}

// Byte items as text: the wire form stops at a NUL and after 99 characters.
void FmtTextItem(std::string& t, const JyrFieldSpec& f, const JyrMessageView& msg, bool wire) {
  const JYR_ByteArray d = msg.ByteArrayAt(f.offset);
  // Only the wire dump shows the offset and size; the parsed dump prints just the label and the
  // text.
  if (wire) {
    FmtByteArrayWords(t, f, d);
    jyrFmt(t, "\n        %s =", TextLabel(f));
    jyrFmtWireString(t, msg, d);
  } else {
    jyrFmt(t, "\n        %s =", TextLabel(f));
    jyrFmtParsedString(t, msg, d);
  }
}

void FmtUnicodeItem(std::string& t, const JyrFieldSpec& f, const JyrMessageView& msg, bool wire) {
  const JYR_Array d = msg.ArrayAt(f.offset);
  // A parsed field without labels is left to the shared formatter. Labels force the long form,
  // since that formatter is given only the field name and could not apply them.
  if (!wire && !f.labels) {
    jyrFmtParsedUnicodeField(t, f.name, msg, f.offset);
    return;
  }
  FmtArrayWords(t, f, d);
  jyrFmt(t, "\n        %s =", f.name);
  jyrFmtParsedUnicode(t, msg, d);
}

// Opaque data passed through to a device: one line a byte, all but the last.
void TracePassThroughData(JyrDump& dump, const JyrFieldSpec& f, const JyrMessageView& msg) {
  const JYR_ByteArray d = msg.ByteArrayAt(f.offset);
  FmtByteArrayWords(dump.Text(), f, d);
  dump.Flush();
  const auto bytes = msg.Bytes(d);
  // Written as i + 1 < size() because size() - 1 would wrap to a huge value for empty data. Three
  // bytes give two lines, and a single byte gives none.
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    // Bytes from 0x7F upward are masked as well: 0x41 prints as "65 [A]", 0xE9 as "233 [.]". The
    // decimal value keeps the real content visible.
    const BYTE b = bytes[i];
    // Control characters would break the trace line; show them as '.'.
    jyrFmt(dump.Text(), "%d [%c]", b, (b >= 0x20 && b < 0x7F) ? char(b) : '.');
    dump.Flush();
  }
}

void TraceHexAddress(JyrDump& dump, const JyrFieldSpec& f, const JyrMessageView& msg) {
  const JYR_ByteArray d = msg.ByteArrayAt(f.offset);
  std::string& t = dump.Text();
  FmtByteArrayWords(t, f, d);
  jyrFmt(t, "\n        %s =", f.name);
  // At most 16 bytes are shown however large the stated size is, so a size of 40 still prints 16.
  // A zero offset means no address; without the test below, the start of the message would be
  // printed as one.
  const auto bytes = msg.Bytes(d.dwOffset, d.dwSize < 16 ? d.dwSize : 16);
  if (d.dwOffset != 0)
    for (BYTE b : bytes) jyrFmt(t, "%02X ", b);
}

void TraceDwordArray(JyrDump& dump, const JyrFieldSpec& f, const JyrMessageView& msg) {
  const JYR_Array d = msg.ArrayAt(f.offset);
  FmtArrayWords(dump.Text(), f, d);
  dump.Flush();
  // The loop reads whole 4-byte words with a fixed step of 4, so any other element size ends the
  // trace after the descriptor.
  if (d.dwElementSize != 4) return;
  const JyrRecordRange r = jyrRecordsOf(msg, d, 4);
  const char* label = f.element ? f.element : f.name;
  for (DWORD i = 0; i < r.count; ++i) {
    if (f.element)
      jyrFmtHex(dump.Text(), label, msg, r.first + size_t(i) * 4);
    else
      jyrFmt(dump.Text(), "\n        %s[%u] =0x%08X", label, i, msg.Dword(r.first + size_t(i) * 4));
    // Splits long arrays into lines of eight. Ten elements flush after index 7, and the flush
    // behind the loop writes the remaining two.
    if (i % 8 == 7) dump.Flush();
  }
  dump.Flush();
}

// Decides whether a structure's record may be read. The stated size only has to be non-zero; the
// bounds test uses recordSize, the length the caller is about to read, so callers must pass the
// full extent of what they access.
bool StructPresent(const JyrMessageView& msg, const JYR_Struct& d, size_t recordSize) {
  return d.dwOffset != 0 && d.dwSize != 0 && msg.Has(d.dwOffset, recordSize);
}

void TraceDeviceInfo(JyrDump& dump, const JyrFieldSpec& f, const JyrMessageView& msg, bool wire) {
  const JYR_Struct d = msg.StructAt(f.offset);
  FmtStructWords(dump.Text(), f.name, d);
  // The descriptor goes out before the presence test, so an absent record still leaves its offset
  // and sizes in the trace.
  dump.Flush();
  if (!StructPresent(msg, d, JyrLayout::DeviceInfo_t::SIZE)) return;
  if (wire)
    jyrTraceDeviceInfoWire(dump, msg, d.dwOffset, 0);
  else
    jyrTraceDeviceInfoParsed(dump, msg, d.dwOffset, 0, (f.flags & JYR_FIELD_SHORT_FORM) != 0);
  dump.Flush();
}

void TraceDeviceInfoArray(JyrDump& dump, const JyrFieldSpec& f, const JyrMessageView& msg, bool wire) {
  const JYR_Array d = msg.ArrayAt(f.offset);
  FmtArrayWords(dump.Text(), f, d);
  dump.Flush();
  const JyrRecordRange r = jyrRecordsOf(msg, d, JyrLayout::DeviceInfo_t::SIZE);
  for (DWORD i = 0; i < r.count; ++i) {
    // Widening i before multiplying makes the product a size_t, so it is not limited to 32 bits on
    // a 64-bit build. The step is the message's element size rather than DeviceInfo_t::SIZE.
    const size_t record = r.first + size_t(i) * r.stride;
    if (wire)
      jyrTraceDeviceInfoWire(dump, msg, record, int(i));
    else
      jyrTraceDeviceInfoParsed(dump, msg, record, int(i), (f.flags & JYR_FIELD_SHORT_FORM) != 0);
    dump.Flush();
  }
}

void TraceLineInfoArray(JyrDump& dump, const JyrFieldSpec& f, const JyrMessageView& msg) {
  const JYR_Array d = msg.ArrayAt(f.offset);
  FmtArrayWords(dump.Text(), f, d);
  dump.Flush();
  const JyrRecordRange r = jyrRecordsOf(msg, d, JyrLayout::LineInfo_t::SIZE);
  for (DWORD i = 0; i < r.count; ++i) {
    jyrTraceLineInfo(dump, msg, r.first + size_t(i) * r.stride, int(i));
    dump.Flush();
  }
}

// Device address-mode elements: the name and the mode word behind its record.
void TraceAddrModeArray(JyrDump& dump, const JyrFieldSpec& f, const JyrMessageView& msg, bool wire) {
  using L = JyrLayout::DeviceAddrMode;
  const JYR_Array d = msg.ArrayAt(f.offset);
  FmtArrayWords(dump.Text(), f, d);
  dump.Flush();
  const JyrRecordRange r = jyrRecordsOf(msg, d, L::SIZE);
  for (DWORD i = 0; i < r.count; ++i) {
    // e is the element's position in the message. The descriptors inside the element hold offsets
    // counted from the start of the message, not from e.
    const size_t e = r.first + size_t(i) * r.stride;
    std::string& t = dump.Text();
    jyrFmt(t, "DeviceInfo[%d]", int(i));
    const JYR_ByteArray name = msg.ByteArrayAt(e + L::DeviceName);
    if (wire) {
      jyrFmt(t, "\n        dwDeviceNameOffset =%u\n        dwDeviceNameSize =%u\n        DeviceName =", name.dwOffset,
             name.dwSize);
      jyrFmtWireString(t, msg, name);
    } else {
      jyrFmtParsedStringField(t, "DeviceName", msg, e + L::DeviceName);
    }
    const JYR_Struct mode = msg.StructAt(e + L::modeRecord);
    // The mode word lives outside the element, so it needs its own bounds test; jyrRecordsOf
    // vouched only for the element itself. When the record is absent, the name is printed alone.
    if (StructPresent(msg, mode, L::MODE_RECORD_SIZE)) jyrFmtDword(t, "dwDeviceIpAddrMode", msg, mode.dwOffset);
    dump.Flush();
  }
}

void TraceParkDnArray(JyrDump& dump, const JyrFieldSpec& f, const JyrMessageView& msg) {
  using L = JyrLayout::ParkDNInfo;
  const JYR_Array d = msg.ArrayAt(f.offset);
  FmtArrayWords(dump.Text(), f, d);
  dump.Flush();
  const JyrRecordRange r = jyrRecordsOf(msg, d, L::SIZE);
  for (DWORD i = 0; i < r.count; ++i) {
    const size_t e = r.first + size_t(i) * r.stride;
    std::string& t = dump.Text();
    jyrFmt(t, "ParkDNInfo[%d]", int(i));
    // Both strings use the wire formatter whichever dump is running, as this function is not told
    // which one it serves.
    jyrFmtWireStringField(t, "ParkDN", msg, e + L::ParkDN);
    jyrFmtDword(t, "dwPermanentLineID", msg, e + L::dwPermanentLineID);
    const JYR_ByteArray part = msg.ByteArrayAt(e + L::dwParkDnPartition);
    jyrFmt(t, "\n        dwParkDnPartitionOffset =%u\n        dwParkDnPartitionSize =%u\n        dwParkDnPartition =",
           part.dwOffset, part.dwSize);
    jyrFmtWireString(t, msg, part);
    dump.Flush();
  }
}

void TraceSnapshotArray(JyrDump& dump, const JyrFieldSpec& f, const JyrMessageView& msg) {
  using L = JyrLayout::CallSnapshotInfo;
  const JYR_Array d = msg.ArrayAt(f.offset);
  FmtArrayWords(dump.Text(), f, d);
  dump.Flush();
  const JyrRecordRange r = jyrRecordsOf(msg, d, L::SIZE);
  for (DWORD i = 0; i < r.count; ++i) {
    const size_t e = r.first + size_t(i) * r.stride;
    std::string& t = dump.Text();
    jyrFmt(t, "CallSnapshotInfo[%d]", int(i));
    jyrFmtDword(t, "vormelId", msg, e + L::vormelId);
    jyrFmtHex(t, "callLegId", msg, e + L::callLegId);
    jyrFmtDword(t, "securityStatusType", msg, e + L::securityStatusType);
    dump.Flush();
  }
}

void TraceMediaCaps(JyrDump& dump, const JyrFieldSpec& f, const JyrMessageView& msg) {
  const JYR_Array d = msg.ArrayAt(f.offset);
  FmtArrayWords(dump.Text(), f, d);
  dump.Flush();
  // A record is three words at 0, 4 and 8, hence 12. With an element size of 16, the second record
  // is read at first + 16 and the last 4 bytes of each element are ignored.
  const JyrRecordRange r = jyrRecordsOf(msg, d, 12);
  for (DWORD i = 0; i < r.count; ++i) {
    const size_t e = r.first + size_t(i) * r.stride;
    std::string& t = dump.Text();
    jyrFmt(t, "%s[%d]", f.name, int(i));
    jyrFmtDword(t, "dwPayloadCapability", msg, e);
    jyrFmtDword(t, "dwMaxFramesPerPacket", msg, e + 4);
    jyrFmtDword(t, "dwBitRate", msg, e + 8);
    dump.Flush();
  }
}

// The IPv6 record: its descriptor at the Special level, the address and port
// at the Detailed level.
void TraceIPv6Address(JyrDump& dump, const JyrFieldSpec& f, const JyrMessageView& msg) {
  namespace L = JyrLayout;
  // Two levels of descriptor are followed: the field points to the record, and the record holds
  // the port directly but only an offset and size for the address bytes.
  const JYR_Struct d = msg.StructAt(f.offset);
  FmtStructWords(dump.Text(), f.name, d);
  dump.Flush();
  if (!StructPresent(msg, d, L::IPv6_FIXED)) return;
  const JYR_ByteArray addr = msg.ByteArrayAt(d.dwOffset + L::IPv6_address);
  std::string& t = dump.Text();
  jyrFmt(t, "%s.ipv6Addr =", f.name);
  // A zero offset prints an empty address, and the port still follows. Longer data is cut at 16
  // bytes, the length of an IPv6 address.
  if (addr.dwOffset != 0)
    for (BYTE b : msg.Bytes(addr.dwOffset, addr.dwSize < 16 ? addr.dwSize : 16)) jyrFmt(t, "%02X ", b);
  jyrFmt(t, "\n        %s.ipv6Port =%u", f.name, msg.Dword(d.dwOffset + L::IPv6_port));
  dump.Flush(JYR_TRACE_LEVEL_DETAILED);
}

// Feature party and redirect records: "<label>.<field>" for every field.
void TraceFeatureParty(JyrDump& dump, const JyrFieldSpec& f, const JyrMessageView& msg, bool wire) {
  using L = JyrLayout::FeaturePartyInfo;
  const JYR_Struct d = msg.StructAt(f.offset);
  FmtStructWords(dump.Text(), f.name, d);
  dump.Flush();
  if (!StructPresent(msg, d, L::SIZE)) return;
  const size_t r = d.dwOffset;
  std::string& t = dump.Text();
  char label[96];
  // Each call overwrites the same buffer, so a returned label is good only until the next call and
  // must not appear twice in one format call. snprintf cuts labels longer than 95 characters
  // instead of overrunning.
  auto named = [&](const char* field) {
    snprintf(label, sizeof label, "%s.%s", f.name, field);
    return label;
  };
  jyrFmtDword(t, named("dwCause"), msg, r + L::dwCause);
  jyrFmtCallHandle(t, named("CtiCallHandle"), msg, r + L::CtiCallHandle);
  jyrFmtDword(t, named("dwDeviceType"), msg, r + L::dwDeviceType);
  jyrFmtDword(t, named("dwIsHolding"), msg, r + L::dwIsHolding);
  // The table order is the print order. The strings come after the plain words because they need
  // the wire or parsed choice.
  static const struct {
    size_t pos;
    const char* name;
  } kStrings[] = {{L::Partition, "Partition"},
                  {L::Pattern, "Pattern"},
                  {L::PartyDN, "PartyDN"},
                  {L::DisplayName, "DisplayName"},
                  {L::VoiceMailbox, "VoiceMailbox"}};
  for (const auto& s : kStrings) {
    jyrFmt(t, "\n        %s =", named(s.name));
    if (wire)
      jyrFmtWireString(t, msg, msg.ByteArrayAt(r + s.pos));
    else
      jyrFmtParsedString(t, msg, msg.ByteArrayAt(r + s.pos));
  }
  dump.Flush();
}

void TraceFeatureRedirect(JyrDump& dump, const JyrFieldSpec& f, const JyrMessageView& msg, bool wire) {
  using L = JyrLayout::FeatureRedirectInfo;
  const JYR_Struct d = msg.StructAt(f.offset);
  FmtStructWords(dump.Text(), f.name, d);
  dump.Flush();
  if (!StructPresent(msg, d, L::SIZE)) return;
  const size_t r = d.dwOffset;
  std::string& t = dump.Text();
  // The text flag says how to read the position: as a plain number, or as a string descriptor
  // whose bytes lie elsewhere in the message. A wrong flag would print an offset as if it were the
  // value.
  static const struct {
    size_t pos;
    const char* name;
    bool text;
  } kFields[] = {
      {L::dwOriginalCause, "dwOriginalCause", false},
      {L::dwOriginalCalledPartyRedirectReason, "dwOriginalCalledPartyRedirectReason", false},
      {L::OriginalPartition, "OriginalPartition", true},
      {L::OriginalPattern, "OriginalPattern", true},
      {L::OriginalCalledPartyDN, "OriginalCalledPartyDN", true},
      {L::OriginalCalledPartyVoiceMailbox, "OriginalCalledPartyVoiceMailbox", true},
      {L::dwLastRedirectingCause, "dwLastRedirectingCause", false},
      {L::dwLastRedirectingRedirectReason, "dwLastRedirectingRedirectReason", false},
      {L::LastRedirectingPartition, "LastRedirectingPartition", true},
      {L::LastRedirectingPattern, "LastRedirectingPattern", true},
      {L::LastRedirectingNumber, "LastRedirectingNumber", true},
      {L::LastRedirectingNumberVoiceMailbox, "LastRedirectingNumberVoiceMailbox", true},
  };
  for (const auto& x : kFields) {
    if (!x.text) {
      jyrFmt(t, "\n        %s.%s =%u", f.name, x.name, msg.Dword(r + x.pos));
      continue;
    }
    jyrFmt(t, "\n        %s.%s =", f.name, x.name);
    if (wire)
      jyrFmtWireString(t, msg, msg.ByteArrayAt(r + x.pos));
    else
      jyrFmtParsedString(t, msg, msg.ByteArrayAt(r + x.pos));
  }
  dump.Flush();
}

// Simple kinds only append to the pending text, while the larger ones flush it themselves, so
// fields collected earlier go out together with the first words of the larger field.
void TraceField(JyrDump& dump, const JyrFieldSpec& f, const JyrMessageView& msg, bool wire) {
  std::string& t = dump.Text();
  switch (f.kind) {
    case JyrField::Dword:
      jyrFmtDword(t, f.name, msg, f.offset);
      break;
    case JyrField::Hex:
    case JyrField::Bool:
      jyrFmtHex(t, f.name, msg, f.offset);
      break;
    // Prints nothing, yet DumpBySpec still counts the field towards its four per line.
    case JyrField::Reserved:
      break;
    case JyrField::CallState:
      jyrFmtCallState(t, f.name, msg.Dword(f.offset), wire);
      break;
    case JyrField::DeviceHandle:
      jyrFmtDeviceHandle(t, f.name, msg, f.offset);
      break;
    case JyrField::CallHandle:
    case JyrField::GlobalCallHandle:
      jyrFmtCallHandle(t, f.name, msg, f.offset);
      break;
    case JyrField::RtpAddress:
      jyrFmtRtpAddress(t, f.name, msg, f.offset);
      break;
    case JyrField::String:
    case JyrField::Bytes:
      FmtTextItem(t, f, msg, wire);
      break;
    case JyrField::PassThroughData:
      TracePassThroughData(dump, f, msg);
      break;
    case JyrField::UserData: {
      const JYR_ByteArray d = msg.ByteArrayAt(f.offset);
      FmtByteArrayWords(t, f, d);
      dump.Flush();
      // A zero offset is turned into an empty span, so the start of the message is not taken for
      // user data; the helper is still called, with length 0.
      const auto bytes = d.dwOffset != 0 ? msg.Bytes(d) : std::span<const BYTE>{};
      jyrTraceUserData(dump, bytes.data(), bytes.size());
      break;
    }
    case JyrField::HexAddress:
      TraceHexAddress(dump, f, msg);
      break;
    case JyrField::WordText:
      FmtUnicodeItem(t, f, msg, wire);
      break;
    case JyrField::DwordArray:
      TraceDwordArray(dump, f, msg);
      break;
    case JyrField::DeviceInfo:
      TraceDeviceInfo(dump, f, msg, wire);
      break;
    case JyrField::DeviceInfoArray:
      TraceDeviceInfoArray(dump, f, msg, wire);
      break;
    case JyrField::LineInfoArray:
      TraceLineInfoArray(dump, f, msg);
      break;
    case JyrField::AddrModeArray:
      TraceAddrModeArray(dump, f, msg, wire);
      break;
    case JyrField::ParkDnArray:
      TraceParkDnArray(dump, f, msg);
      break;
    case JyrField::SnapshotArray:
      TraceSnapshotArray(dump, f, msg);
      break;
    case JyrField::Capabilities: {
      const JYR_Struct d = msg.StructAt(f.offset);
      FmtStructWords(t, f.name, d);
      dump.Flush();
      // The record is read only if it lies wholly inside the message, whereas its descriptor is
      // printed either way.
      if (StructPresent(msg, d, JyrLayout::CapabilitiesInfo::SIZE)) jyrTraceCapabilitiesInfo(dump, msg, d.dwOffset);
      break;
    }
    case JyrField::PartyDnInfo:
      jyrFmtPartyDNInfo(t, f.name, msg, f.offset);
      break;
    case JyrField::FeatureParty:
      TraceFeatureParty(dump, f, msg, wire);
      break;
    case JyrField::FeatureRedirect:
      TraceFeatureRedirect(dump, f, msg, wire);
      break;
    case JyrField::IPv6Address:
      TraceIPv6Address(dump, f, msg);
      break;
    case JyrField::DeviceFilter:
      FmtStructWords(t, f.name, msg.StructAt(f.offset));
      dump.Flush();
      // This helper receives the position of the descriptor, not of the record as in the
      // Capabilities case.
      jyrTraceDeviceEventFilter(dump, msg, f.offset);
      break;
    case JyrField::MediaCaps:
      TraceMediaCaps(dump, f, msg);
      break;
  }
}

// Prints one message in a fixed order: sequence and header, then the fields of the base, then
// those of the spec. scope must outlive the dump object, which is given its character pointer; the
// callers' temporary string lasts until this call returns.
void DumpBySpec(const JyrMessageSpec& spec, const JyrMessageView& msg, const std::string& scope, bool wire) {
  JyrDump dump(scope.c_str());
  // Leaves before any formatting, so a disabled trace costs little more than building the scope
  // name.
  if (!dump.Enabled()) return;
  // The reference is reused after every flush, so it relies on Text() handing out the same string
  // throughout.
  std::string& t = dump.Text();
  const bool request = IsRequest(spec.base);
  const bool response = IsResponse(spec.base);
  if (wire) {
    if (request || response) jyrFmtWireSeq(t, msg);
    jyrFmtHeader(t, msg);
  } else if (request) {
    jyrFmtParsedRequestSeq(t, msg);
    jyrFmtHeaderWithSeq(t, msg);
  } else {
    if (response) jyrFmtParsedResponseSeq(t, msg);
    jyrFmtHeader(t, msg);
  }
  dump.Flush();

  // The base's own fields.
  switch (spec.base) {
    case JyrBase::Request:
    case JyrBase::ProviderEvent:
      break;
    // In requests the handle sits at 36, behind the 32-byte header and the 4-byte sequence number.
    case JyrBase::EnumerationRequest:
      jyrFmtHex(t, "dwEnumerationHandle", msg, 36);
      break;
    case JyrBase::DeviceRequest:
      jyrFmtDeviceHandle(t, "CtiDeviceHandle", msg, 36);
      break;
    // The result word takes offset 36 in responses, which moves the device handle to 40. The
    // parsed dump does not repeat dwResult as a field here.
    case JyrBase::Response:
      if (wire) jyrFmtHex(t, "dwResult", msg, 36);
      break;
    case JyrBase::DeviceResponse:
      if (wire) jyrFmtHex(t, "dwResult", msg, 36);
      jyrFmtDeviceHandle(t, "CtiDeviceHandle", msg, 40);
      break;
    // Events have no sequence number, so their handle directly follows the header at 32.
    case JyrBase::DeviceEvent:
      jyrFmtDeviceHandle(t, "CtiDeviceHandle", msg, 32);
      break;
  }

  // Counts fields since the last flush made by this loop. It is not reset when TraceField flushes
  // by itself: with two words, a DeviceInfo and another word, the first two leave with the
  // DeviceInfo and the fourth is flushed alone.
  int onLine = 0;
  for (const JyrFieldSpec& f : spec.fields) {
    // Untraced fields are skipped before counting, so they do not shorten a line.
    if (f.flags & JYR_FIELD_NOT_TRACED) continue;
    TraceField(dump, f, msg, wire);
    // A few fields per line.
    if (++onLine == 4) {
      dump.Flush();
      onLine = 0;
    }
  }
  // Writes a last, partly filled line. If the loop has just flushed, as after exactly four or
  // eight plain words, the text is empty and no blank entry is added.
  if (!dump.Text().empty()) dump.Flush();
}

}  // namespace

// The view must hold the message as received; the true flag selects the raw string forms,
// descriptor words and dwResult.
void jyrDumpWireBySpec(const JyrMessageSpec& spec, const JyrMessageView& msg, const char* suffix) {
  DumpBySpec(spec, msg, std::string(spec.name) + "::" + suffix, true);
}

// Uses the same field offsets as the wire dump, so the parsed copy has to keep the fixed layout of
// the message.
void jyrDumpParsedBySpec(const JyrMessageSpec& spec, const JyrMessageView& msg, const char* suffix) {
  DumpBySpec(spec, msg, std::string(spec.name) + "::" + suffix, false);
}
