#include "provider/cti/wire/messages/LayoutCodec.h"

#include <cstring>
#include <string>

#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/TraceFormatters.h"
#include "provider/cti/wire/messages/CallStateEvents.h"

namespace jyrlayout {

size_t BaseEnd(Base base) {
  switch (base) {
    case Base::Request: return JYR_REQUEST_END;
    case Base::EnumerationRequest: return JYR_ENUMERATION_REQUEST_END;
    case Base::DeviceRequest: return JYR_DEVICE_REQUEST_END;
    case Base::LineRequest: return JYR_LINE_REQUEST_END;
    case Base::CallRequest: return JYR_CALL_REQUEST_END;
    case Base::Response: return JYR_RESPONSE_END;
    case Base::DeviceResponse: return JYR_DEVICE_RESPONSE_END;
    case Base::LineResponse: return JYR_LINE_RESPONSE_END;
    case Base::ProviderEvent: return JYR_PROVIDER_EVENT_END;
    case Base::DeviceEvent: return JYR_DEVICE_EVENT_END;
    case Base::LineEvent: return JYR_LINE_EVENT_END;
    case Base::CallEvent: return JYR_CALL_EVENT_END;
  }
  return JYR_HEADER_SIZE;
}

namespace {

DWORD DecodeBase(JyrParser& in, Base base) {
  switch (base) {
    case Base::Response: return jyrGetResponse(in);
    case Base::DeviceResponse: return jyrGetDeviceResponse(in);
    case Base::LineResponse: return jyrGetLineResponse(in);
    case Base::ProviderEvent: return jyrGetMessageBase(in);
    case Base::DeviceEvent: return jyrGetDeviceEvent(in);
    case Base::LineEvent: return jyrGetLineEvent(in);
    case Base::CallEvent: return jyrGetCallEvent(in);
    case Base::Request:
    case Base::EnumerationRequest:
    case Base::DeviceRequest:
    case Base::LineRequest:
    case Base::CallRequest: break;
  }
  // Requests travel only from the provider; they have no decoder.
  in.Fail();
  return in.Result();
}

void DecodeItem(JyrParser& in, const Field& f) {
  switch (f.kind) {
    case Kind::String:
    case Kind::MediaDevice: jyrGetString(in, f.offset); break;
    case Kind::Bytes:
    case Kind::UserData:
    case Kind::IPv6Bytes:
    case Kind::ByteText:
    case Kind::PassThroughData:
    case Kind::HexAddress: jyrGetByteArray(in, f.offset); break;
    case Kind::Unicode:
    case Kind::DwordArray: jyrGetArray(in, f.offset); break;
    case Kind::DeviceInfo:
    case Kind::DeviceInfoShort: jyrGetDeviceInfo(in, f.offset); break;
    case Kind::DeviceInfoArray:
    case Kind::DeviceInfoArrayShort: jyrGetDeviceInfoArray(in, f.offset); break;
    case Kind::LineInfoArray: jyrGetLineInfo(in, f.offset); break;
    case Kind::AddrModeArray: jyrGetDeviceAddrModeArray(in, f.offset); break;
    case Kind::Capabilities: jyrGetCapabilitiesInfo(in, f.offset); break;
    case Kind::FeatureParty: jyrGetFeaturePartyInfo(in, f.offset); break;
    case Kind::FeatureRedirect: jyrGetFeatureRedirectInfo(in, f.offset); break;
    case Kind::PartyDN: jyrGetPartyDNInfo(in, f.offset); break;
    case Kind::Participant: jyrGetParticipantInfo(in, f.offset); break;
    case Kind::ParticipantArray: jyrGetParticipantInfoArray(in, f.offset); break;
    case Kind::HandleArray: jyrGetCallHandleArray(in, f.offset); break;
    case Kind::PackedHandleArray: jyrGetPackedCallHandleArray(in, f.offset); break;
    case Kind::ForwardArray: jyrGetForwardInfoArray(in, f.offset); break;
    case Kind::Intercom: jyrGetIntercomSpeeddialInfo(in, f.offset); break;
    case Kind::IPv6Record:
    case Kind::IPv6Detail: jyrGetIPv6Address(in, f.offset); break;
    default: break;
  }
}

const Field* FindField(const Layout& layout, uint16_t offset) {
  for (const Field& f : layout.fields)
    if (f.offset == offset) return &f;
  return nullptr;
}

}  // namespace

DWORD DecodeFixedPart(JyrParser& in, const Layout& layout, bool clearSkipped) {
  const DWORD base = DecodeBase(in, layout.base);
  if (base != 0) return base;
  jyrBeginFixedPart(in, layout.fixedEnd);
  if (in.Malformed()) return in.Result();
  // The fixed part as received in one copy; the words the decoder does not
  // copy (Skip) are cleared again, as the cleared fixed part had them.
  const size_t fixedStart = BaseEnd(layout.base);
  if (layout.fixedEnd > fixedStart) jyrGetDWORDs(in, fixedStart, (layout.fixedEnd - fixedStart) / 4);
  if (clearSkipped) {
    for (const Field& f : layout.fields)
      if (f.kind == Kind::Skip && f.offset >= fixedStart && f.offset + 4u <= layout.fixedEnd)
        in.SetParsedDword(f.offset, 0);
  }
  return 0;
}

DWORD Decode(JyrParser& in, const Layout& layout) {
  const DWORD fixed = DecodeFixedPart(in, layout);
  if (fixed != 0 || in.Malformed()) return fixed != 0 ? fixed : in.Result();
  // Then the variable items, re-based behind the fixed part.
  if (layout.decodeOrder.empty()) {
    for (const Field& f : layout.fields) {
      // Words and handles came with the fixed part; strings, arrays and byte
      // blocks, the common items, are decoded here without a call.
      const Kind kind = f.kind;
      if (kind < Kind::String) continue;
      if (in.Malformed()) break;
      switch (kind) {
        case Kind::String: jyrGetString(in, f.offset); break;
        case Kind::Unicode: jyrGetArray(in, f.offset); break;
        case Kind::Bytes:
        case Kind::IPv6Bytes: jyrGetByteArray(in, f.offset); break;
        default: DecodeItem(in, f); break;
      }
    }
  } else {
    for (uint16_t offset : layout.decodeOrder) {
      if (in.Malformed()) break;
      if (const Field* f = FindField(layout, offset)) DecodeItem(in, *f);
    }
  }
  return jyrFinishParsed(in, layout.fixedEnd);
}

// ---- dumpers -------------------------------------------------------------------
namespace {

bool IsRequest(Base b) {
  return b == Base::Request || b == Base::EnumerationRequest || b == Base::DeviceRequest || b == Base::LineRequest ||
         b == Base::CallRequest;
}
bool IsResponse(Base b) { return b == Base::Response || b == Base::DeviceResponse || b == Base::LineResponse; }
bool IsPlain(const Layout& layout) { return layout.listing == Listing::Plain; }

// A label's '|'-separated parts: the names of the descriptor words, then the
// text label. A label without parts is the text label, and the word names
// derive from it.
class Labels {
 public:
  explicit Labels(const char* label) {
    const char* start = label;
    for (const char* p = label;; ++p) {
      if (*p != '|' && *p != '\0') continue;
      if (count_ < kMaxParts) parts_[count_++].assign(start, p);
      if (*p == '\0') break;
      start = p + 1;
    }
  }
  const std::string& Text() const { return parts_[count_ - 1]; }
  bool NamesWords() const { return count_ > 1; }
  // Word i: its own name, else <prefix><text><suffix>.
  std::string Word(int i, const char* prefix, const char* suffix) const {
    if (i < count_ - 1) return parts_[i];
    return prefix + Text() + suffix;
  }

 private:
  static constexpr int kMaxParts = 5;
  std::string parts_[kMaxParts];
  int count_ = 0;
};

std::string HexBytes(std::span<const BYTE> bytes, size_t max) {
  std::string s;
  for (size_t i = 0; i < bytes.size() && i < max; ++i) jyrFmt(s, "%02X ", bytes[i]);
  return s;
}

// An element label may be a format with the element's index.
std::string ElementLabel(const char* label, DWORD index) {
  std::string s;
  if (std::strchr(label, '%'))
    jyrFmt(s, label, int(index));  // NOLINT: label is one of our own constants
  else
    s = label;
  return s;
}

// Descriptor words: "dw<label>Offset", "dw<label>Size" (2 words, byte
// arrays), "... dw<label>FixedSize" (3 words, structures), or
// "<label>Offset", "<label>Size", "<label>ElementCount", "<label>ElementSize"
// (arrays). The offset in hex, or in decimal like the other words.
void DescriptorWords(std::string& out, const Labels& labels, const JyrMessageView& msg, size_t pos, int words,
                     bool arrayNames, bool decimal = false) {
  static const char* kStruct[] = {"Offset", "Size", "FixedSize"};
  static const char* kArray[] = {"Offset", "Size", "ElementCount", "ElementSize"};
  for (int i = 0; i < words; ++i) {
    const std::string name = labels.Word(i, arrayNames ? "" : "dw", arrayNames ? kArray[i] : kStruct[i]);
    if (i == 0 && !decimal)
      jyrFmt(out, "%s%s =0x%08X", JYR_INDENT, name.c_str(), msg.Dword(pos));
    else
      jyrFmt(out, "%s%s =%u", JYR_INDENT, name.c_str(), msg.Dword(pos + 4 * i));
  }
}

void IPv6Lines(JyrDump& dump, const JyrMessageView& msg, const Field& f) {
  dump.Flush();
  if (f.kind == Kind::IPv6Bytes) {
    const JYR_ByteArray d = msg.ByteArrayAt(f.offset);
    jyrFmt(dump.Text(), "%sIPv6 Addressing Mode = 0x%08X%sIPv6 Address=%s", JYR_INDENT, msg.Dword(f.offset + 8),
           JYR_INDENT, HexBytes(msg.Bytes(d), 16).c_str());
  } else {
    const JYR_Struct s = msg.StructAt(f.offset);
    DWORD port = 0;
    std::string address;
    if (s.dwOffset != 0 && msg.Has(s.dwOffset, JyrLayout::IPv6_FIXED)) {
      port = msg.Dword(s.dwOffset + JyrLayout::IPv6_port);
      address = HexBytes(msg.Bytes(msg.ByteArrayAt(s.dwOffset + JyrLayout::IPv6_address)), 16);
    }
    jyrFmt(dump.Text(), "%sIPv6 Address mode=%d\n\tipv6 port=%d\n\tiPv6 Address=%s", JYR_INDENT,
           int(msg.Dword(f.offset + 12)), int(port), address.c_str());
  }
  dump.Flush(JYR_TRACE_LEVEL_DETAILED);
}

void HandleArray(JyrDump& dump, const Layout& layout, const Field& f, const JyrMessageView& msg, bool wire) {
  const JYR_Array a = msg.ArrayAt(f.offset);
  DescriptorWords(dump.Text(), Labels(f.label), msg, f.offset, 4, true);
  dump.Flush();
  const char* element = wire ? (layout.wireElementLabel ? layout.wireElementLabel : layout.elementLabel)
                             : layout.elementLabel;
  if (!element) element = f.label;
  // Overlapping elements are not listed (a hostile count could make the dump huge).
  const DWORD stride = wire ? a.dwElementSize : 8;
  if (stride < 8) return;
  for (DWORD i = 0; i < a.dwElementCount; ++i) {
    const uint64_t at = uint64_t(a.dwOffset) + uint64_t(i) * stride;
    if (!msg.Has(at, 8)) break;
    jyrFmtCallHandle(dump.Text(), ElementLabel(element, i).c_str(), msg, static_cast<size_t>(at));
    dump.Flush();
  }
}

void ForwardArray(JyrDump& dump, const Field& f, const JyrMessageView& msg, bool wire) {
  using L = JyrLayout::ForwardInfo;
  const JYR_Array a = msg.ArrayAt(f.offset);
  DescriptorWords(dump.Text(), Labels(f.label), msg, f.offset, 4, true);
  dump.Flush();
  const DWORD stride = wire ? a.dwElementSize : L::SIZE;
  if (stride < L::SIZE) return;
  for (DWORD i = 0; i < a.dwElementCount; ++i) {
    const uint64_t at = uint64_t(a.dwOffset) + uint64_t(i) * stride;
    if (!msg.Has(at, L::SIZE)) break;
    jyrFmt(dump.Text(), "%sForwardInfo[%u]:", JYR_INDENT, i);
    jyrFmtForwardType(dump.Text(), "FwdType", msg.Dword(static_cast<size_t>(at) + L::FwdType));
    if (wire)
      jyrFmtWireStringField(dump.Text(), "FwdDestn", msg, static_cast<size_t>(at) + L::FwdDestn);
    else
      jyrFmtParsedStringField(dump.Text(), "FwdDestn", msg, static_cast<size_t>(at) + L::FwdDestn);
    dump.Flush();
  }
}


// ---- items of the device and provider messages --------------------------------

bool StructPresent(const JyrMessageView& msg, const JYR_Struct& d, size_t recordSize) {
  return d.dwOffset != 0 && d.dwSize != 0 && msg.Has(d.dwOffset, recordSize);
}

// Opaque data passed through to a device: one line a byte, all but the last.
void PassThroughData(JyrDump& dump, const Field& f, const JyrMessageView& msg, bool decimal) {
  DescriptorWords(dump.Text(), Labels(f.label), msg, f.offset, 2, false, decimal);
  dump.Flush();
  const auto bytes = msg.Bytes(msg.ByteArrayAt(f.offset));
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    const BYTE b = bytes[i];
    // Control characters would break the trace line; show them as '.'.
    jyrFmt(dump.Text(), "%d [%c]", b, (b >= 0x20 && b < 0x7F) ? char(b) : '.');
    dump.Flush();
  }
}

void HexAddress(std::string& out, const Field& f, const JyrMessageView& msg, bool decimal) {
  const Labels labels(f.label);
  const JYR_ByteArray d = msg.ByteArrayAt(f.offset);
  DescriptorWords(out, labels, msg, f.offset, 2, false, decimal);
  jyrFmt(out, "%s%s =", JYR_INDENT, labels.Text().c_str());
  if (d.dwOffset != 0) out += HexBytes(msg.Bytes(d.dwOffset, d.dwSize < 16 ? d.dwSize : 16), 16);
}

void DwordArray(JyrDump& dump, const Layout& layout, const Field& f, const JyrMessageView& msg) {
  const Labels labels(f.label);
  const JYR_Array d = msg.ArrayAt(f.offset);
  DescriptorWords(dump.Text(), labels, msg, f.offset, 4, true, IsPlain(layout));
  dump.Flush();
  if (d.dwElementSize != 4) return;
  const JyrRecordRange r = jyrRecordsOf(msg, d, 4);
  for (DWORD i = 0; i < r.count; ++i) {
    if (layout.elementLabel)
      jyrFmtHex(dump.Text(), layout.elementLabel, msg, r.first + size_t(i) * 4);
    else
      jyrFmt(dump.Text(), "%s%s[%u] =0x%08X", JYR_INDENT, labels.Text().c_str(), i, msg.Dword(r.first + size_t(i) * 4));
    if (i % 8 == 7) dump.Flush();
  }
  dump.Flush();
}

void DeviceInfo(JyrDump& dump, const Field& f, const JyrMessageView& msg, bool wire, bool decimal) {
  const JYR_Struct d = msg.StructAt(f.offset);
  DescriptorWords(dump.Text(), Labels(f.label), msg, f.offset, 3, false, decimal);
  dump.Flush();
  if (!StructPresent(msg, d, JyrLayout::DeviceInfo_t::SIZE)) return;
  if (wire)
    jyrTraceDeviceInfoWire(dump, msg, d.dwOffset, 0);
  else
    jyrTraceDeviceInfoParsed(dump, msg, d.dwOffset, 0, f.kind == Kind::DeviceInfoShort);
  dump.Flush();
}

void DeviceInfoArray(JyrDump& dump, const Field& f, const JyrMessageView& msg, bool wire, bool decimal) {
  DescriptorWords(dump.Text(), Labels(f.label), msg, f.offset, 4, true, decimal);
  dump.Flush();
  const JyrRecordRange r = jyrRecordsOf(msg, msg.ArrayAt(f.offset), JyrLayout::DeviceInfo_t::SIZE);
  for (DWORD i = 0; i < r.count; ++i) {
    const size_t record = r.first + size_t(i) * r.stride;
    if (wire)
      jyrTraceDeviceInfoWire(dump, msg, record, int(i));
    else
      jyrTraceDeviceInfoParsed(dump, msg, record, int(i), f.kind == Kind::DeviceInfoArrayShort);
    dump.Flush();
  }
}

void LineInfoArray(JyrDump& dump, const Field& f, const JyrMessageView& msg, bool decimal) {
  DescriptorWords(dump.Text(), Labels(f.label), msg, f.offset, 4, true, decimal);
  dump.Flush();
  const JyrRecordRange r = jyrRecordsOf(msg, msg.ArrayAt(f.offset), JyrLayout::LineInfo_t::SIZE);
  for (DWORD i = 0; i < r.count; ++i) {
    jyrTraceLineInfo(dump, msg, r.first + size_t(i) * r.stride, int(i));
    dump.Flush();
  }
}

// Device address-mode elements: the name and the mode word behind its record.
void AddrModeArray(JyrDump& dump, const Field& f, const JyrMessageView& msg, bool wire, bool decimal) {
  using L = JyrLayout::DeviceAddrMode;
  DescriptorWords(dump.Text(), Labels(f.label), msg, f.offset, 4, true, decimal);
  dump.Flush();
  const JyrRecordRange r = jyrRecordsOf(msg, msg.ArrayAt(f.offset), L::SIZE);
  for (DWORD i = 0; i < r.count; ++i) {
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
    if (StructPresent(msg, mode, L::MODE_RECORD_SIZE)) jyrFmtDword(t, "dwDeviceIpAddrMode", msg, mode.dwOffset);
    dump.Flush();
  }
}

void ParkDnArray(JyrDump& dump, const Field& f, const JyrMessageView& msg, bool decimal) {
  using L = JyrLayout::ParkDNInfo;
  DescriptorWords(dump.Text(), Labels(f.label), msg, f.offset, 4, true, decimal);
  dump.Flush();
  const JyrRecordRange r = jyrRecordsOf(msg, msg.ArrayAt(f.offset), L::SIZE);
  for (DWORD i = 0; i < r.count; ++i) {
    const size_t e = r.first + size_t(i) * r.stride;
    std::string& t = dump.Text();
    jyrFmt(t, "ParkDNInfo[%d]", int(i));
    jyrFmtWireStringField(t, "ParkDN", msg, e + L::ParkDN);
    jyrFmtDword(t, "dwPermanentLineID", msg, e + L::dwPermanentLineID);
    const JYR_ByteArray part = msg.ByteArrayAt(e + L::dwParkDnPartition);
    jyrFmt(t, "\n        dwParkDnPartitionOffset =%u\n        dwParkDnPartitionSize =%u\n        dwParkDnPartition =",
           part.dwOffset, part.dwSize);
    jyrFmtWireString(t, msg, part);
    dump.Flush();
  }
}

void SnapshotArray(JyrDump& dump, const Field& f, const JyrMessageView& msg, bool decimal) {
  using L = JyrLayout::CallSnapshotInfo;
  DescriptorWords(dump.Text(), Labels(f.label), msg, f.offset, 4, true, decimal);
  dump.Flush();
  const JyrRecordRange r = jyrRecordsOf(msg, msg.ArrayAt(f.offset), L::SIZE);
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

void MediaCaps(JyrDump& dump, const Field& f, const JyrMessageView& msg, bool decimal) {
  const Labels labels(f.label);
  DescriptorWords(dump.Text(), labels, msg, f.offset, 4, true, decimal);
  dump.Flush();
  const JyrRecordRange r = jyrRecordsOf(msg, msg.ArrayAt(f.offset), 12);
  for (DWORD i = 0; i < r.count; ++i) {
    const size_t e = r.first + size_t(i) * r.stride;
    std::string& t = dump.Text();
    jyrFmt(t, "%s[%d]", labels.Text().c_str(), int(i));
    jyrFmtDword(t, "dwPayloadCapability", msg, e);
    jyrFmtDword(t, "dwMaxFramesPerPacket", msg, e + 4);
    jyrFmtDword(t, "dwBitRate", msg, e + 8);
    dump.Flush();
  }
}

void Capabilities(JyrDump& dump, const Field& f, const JyrMessageView& msg, bool decimal) {
  const JYR_Struct d = msg.StructAt(f.offset);
  DescriptorWords(dump.Text(), Labels(f.label), msg, f.offset, 3, false, decimal);
  dump.Flush();
  if (StructPresent(msg, d, JyrLayout::CapabilitiesInfo::SIZE)) jyrTraceCapabilitiesInfo(dump, msg, d.dwOffset);
}

// The IPv6 record: its descriptor at the Special level, the address and port
// at the Detailed level.
void IPv6Detail(JyrDump& dump, const Field& f, const JyrMessageView& msg, bool decimal) {
  namespace L = JyrLayout;
  const Labels labels(f.label);
  const char* name = labels.Text().c_str();
  const JYR_Struct d = msg.StructAt(f.offset);
  DescriptorWords(dump.Text(), labels, msg, f.offset, 3, false, decimal);
  dump.Flush();
  if (!StructPresent(msg, d, L::IPv6_FIXED)) return;
  const JYR_ByteArray addr = msg.ByteArrayAt(d.dwOffset + L::IPv6_address);
  std::string& t = dump.Text();
  jyrFmt(t, "%s.ipv6Addr =", name);
  if (addr.dwOffset != 0) t += HexBytes(msg.Bytes(addr.dwOffset, addr.dwSize < 16 ? addr.dwSize : 16), 16);
  jyrFmt(t, "%s%s.ipv6Port =%u", JYR_INDENT, name, msg.Dword(d.dwOffset + L::IPv6_port));
  dump.Flush(JYR_TRACE_LEVEL_DETAILED);
}

// "<label>.<field> =" and the text of a string of a feature record.
void FeatureString(std::string& t, const std::string& label, const char* field, const JyrMessageView& msg,
                   size_t pos, bool wire) {
  jyrFmt(t, "%s%s.%s =", JYR_INDENT, label.c_str(), field);
  if (wire)
    jyrFmtWireString(t, msg, msg.ByteArrayAt(pos));
  else
    jyrFmtParsedString(t, msg, msg.ByteArrayAt(pos));
}

// Feature party and redirect records: "<label>.<field>" for every field.
void FeatureParty(JyrDump& dump, const Field& f, const JyrMessageView& msg, bool wire, bool decimal) {
  using L = JyrLayout::FeaturePartyInfo;
  const Labels labels(f.label);
  const std::string& name = labels.Text();
  const JYR_Struct d = msg.StructAt(f.offset);
  DescriptorWords(dump.Text(), labels, msg, f.offset, 3, false, decimal);
  dump.Flush();
  if (!StructPresent(msg, d, L::SIZE)) return;
  const size_t r = d.dwOffset;
  std::string& t = dump.Text();
  jyrFmtDword(t, (name + ".dwCause").c_str(), msg, r + L::dwCause);
  jyrFmtCallHandle(t, (name + ".CtiCallHandle").c_str(), msg, r + L::CtiCallHandle);
  jyrFmtDword(t, (name + ".dwDeviceType").c_str(), msg, r + L::dwDeviceType);
  jyrFmtDword(t, (name + ".dwIsHolding").c_str(), msg, r + L::dwIsHolding);
  FeatureString(t, name, "Partition", msg, r + L::Partition, wire);
  FeatureString(t, name, "Pattern", msg, r + L::Pattern, wire);
  FeatureString(t, name, "PartyDN", msg, r + L::PartyDN, wire);
  FeatureString(t, name, "DisplayName", msg, r + L::DisplayName, wire);
  FeatureString(t, name, "VoiceMailbox", msg, r + L::VoiceMailbox, wire);
  dump.Flush();
}

void FeatureRedirect(JyrDump& dump, const Field& f, const JyrMessageView& msg, bool wire, bool decimal) {
  using L = JyrLayout::FeatureRedirectInfo;
  const Labels labels(f.label);
  const std::string& name = labels.Text();
  const JYR_Struct d = msg.StructAt(f.offset);
  DescriptorWords(dump.Text(), labels, msg, f.offset, 3, false, decimal);
  dump.Flush();
  if (!StructPresent(msg, d, L::SIZE)) return;
  const size_t r = d.dwOffset;
  std::string& t = dump.Text();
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
    if (x.text)
      FeatureString(t, name, x.name, msg, r + x.pos, wire);
    else
      jyrFmt(t, "%s%s.%s =%u", JYR_INDENT, name.c_str(), x.name, msg.Dword(r + x.pos));
  }
  dump.Flush();
}

}  // namespace

void WriteDescriptor(std::string& out, const char* prefix, const char* label, const char* const* suffixes, int words,
                     const JyrMessageView& msg, size_t pos) {
  for (int i = 0; i < words; ++i) {
    if (i == 0)
      jyrFmt(out, "%s%s%s%s =0x%08X", JYR_INDENT, prefix, label, suffixes[i], msg.Dword(pos));
    else
      jyrFmt(out, "%s%s%s%s =%u", JYR_INDENT, prefix, label, suffixes[i], msg.Dword(pos + 4 * i));
  }
}

void WriteParticipantParsed(JyrDump& dump, const char* label, const JyrMessageView& msg, size_t record) {
  using P = JyrLayout::ParticipantInfo_t;
  std::string& out = dump.Text();
  jyrFmt(out, "%s%s:", JYR_INDENT, label);
  if (record == 0 || !msg.Has(record, P::SIZE)) {
    dump.Flush();
    return;
  }
  jyrFmtParsedStringField(out, "ParticipantNumber", msg, record + P::ParticipantNumber);
  jyrFmtParsedStringField(out, "ParticipantUnmodifiedNumber", msg, record + P::ParticipantUnmodifiedNumber);
  jyrFmtParsedStringField(out, "ParticipantName", msg, record + P::ParticipantName);
  jyrFmtParsedStringField(out, "participantHuntMemberDN", msg, record + P::participantHuntMemberDN);
  jyrFmtParsedStringField(out, "participantHuntMemberPartition", msg, record + P::participantHuntMemberPartition);
  dump.Flush();
  jyrFmtHex(out, "bParticipantNumberPi", msg, record + P::bParticipantNumberPi);
  jyrFmtHex(out, "bParticipantNamePi", msg, record + P::bParticipantNamePi);
  jyrFmtDword(out, "dwEndpointType", msg, record + P::dwEndpointType);
  jyrFmtParsedUnicodeField(out, "unicodeParticipantName", msg, record + P::unicodeParticipantName);
  jyrFmtDword(out, "unicodeParticipantNameLocale", msg, record + P::unicodeParticipantNameLocale);
  const JYR_Struct dn = msg.StructAt(record + P::ParticipantDNInfo);
  DWORD numberType = 0;
  if (dn.dwOffset != 0 && msg.Has(dn.dwOffset, JyrLayout::PartyDNInfo_t::FIXED))
    numberType = msg.Dword(dn.dwOffset + JyrLayout::PartyDNInfo_t::dwNumberType);
  jyrFmt(out, "%sdwNumberType =%u", JYR_INDENT, numberType);
  jyrFmtParsedStringField(out, "BridgeParticipantID", msg, record + P::BridgeParticipantID);
  jyrFmtCtiCallState(out, "    dwCallState", msg.Dword(record + P::dwCallState), false);
  jyrFmtCallHandle(out, "Participant CallHandle", msg, record + P::ParticipantCallHandle);
  dump.Flush();
}

// Wire form: the first six fields behind the label, the state, the call
// handle and the DN information record's descriptor when it has a size.
void WriteParticipantWire(JyrDump& dump, const char* label, const char* dnLabel, const JyrMessageView& msg,
                     size_t record) {
  using P = JyrLayout::ParticipantInfo_t;
  std::string& out = dump.Text();
  if (record == 0 || !msg.Has(record, P::SIZE)) return;
  const struct {
    const char* name;
    size_t pos;
  } strings[] = {{"ParticipantNumber", P::ParticipantNumber},
                 {"ParticipantName", P::ParticipantName},
                 {"ParticipantUnmodifiedNumber", P::ParticipantUnmodifiedNumber}};
  for (const auto& s : strings) {
    const JYR_ByteArray d = msg.ByteArrayAt(record + s.pos);
    jyrFmt(out, "%s%s->dw%sOffset = 0x%08X%s%s->dw%sSize = %u%s%s->%s = ", JYR_INDENT, label, s.name, d.dwOffset,
           JYR_INDENT, label, s.name, d.dwSize, JYR_INDENT, label, s.name);
    jyrFmtWireString(out, msg, d);
  }
  jyrFmt(out, "%s%s->bParticipantNumberPi = 0x%08X%s%s->bParticipantNamePi = 0x%08X%s%s->dwEndpointType = %u",
         JYR_INDENT, label, msg.Dword(record + P::bParticipantNumberPi), JYR_INDENT, label,
         msg.Dword(record + P::bParticipantNamePi), JYR_INDENT, label, msg.Dword(record + P::dwEndpointType));
  const std::string stateLabel = std::string(label) + "->dwCallState";
  jyrFmtCtiCallState(out, stateLabel.c_str(), msg.Dword(record + P::dwCallState), true);
  jyrFmtCallHandle(out, (std::string(label) + "->CallHandle").c_str(), msg, record + P::ParticipantCallHandle);
  const JYR_Struct dn = msg.StructAt(record + P::ParticipantDNInfo);
  if (dn.dwSize != 0) jyrFmt(out, "%s%s = {0x%08X, %u, %u}", JYR_INDENT, dnLabel, dn.dwOffset, dn.dwSize, dn.dwFixedSize);
  dump.Flush();
}

namespace {

// A participant field's label may be "<descriptor label>|<record label>".
void ParticipantField(JyrDump& dump, const Field& f, const JyrMessageView& msg, bool wire) {
  std::string head = f.label, record = f.label;
  if (const char* bar = std::strchr(f.label, '|')) {
    head.assign(f.label, bar);
    record.assign(bar + 1);
  }
  if (f.kind == Kind::Participant) {
    const JYR_Struct s = msg.StructAt(f.offset);
    jyrFmt(dump.Text(), "%s%s : {0x%08X, %u, %u}", JYR_INDENT, head.c_str(), s.dwOffset, s.dwSize, s.dwFixedSize);
    dump.Flush();
    if (wire)
      WriteParticipantWire(dump, record.c_str(), record.c_str(), msg, s.dwOffset);
    else
      WriteParticipantParsed(dump, record.c_str(), msg, s.dwOffset);
    return;
  }
  const JYR_Array a = msg.ArrayAt(f.offset);
  jyrFmt(dump.Text(), "%s%s : {0x%08X, %u, %u, %u}", JYR_INDENT, head.c_str(), a.dwOffset, a.dwSize, a.dwElementCount,
         a.dwElementSize);
  dump.Flush();
  const DWORD stride = wire ? a.dwElementSize : DWORD(JyrLayout::ParticipantInfo_t::SIZE);
  if (stride < JyrLayout::ParticipantInfo_t::SIZE) return;  // overlapping elements are not listed
  for (DWORD i = 0; i < a.dwElementCount; ++i) {
    const uint64_t at = uint64_t(a.dwOffset) + uint64_t(i) * stride;
    if (!msg.Has(at, JyrLayout::ParticipantInfo_t::SIZE)) break;
    std::string label;
    jyrFmt(label, "%s[%u]", record.c_str(), i);
    if (wire)
      WriteParticipantWire(dump, label.c_str(), label.c_str(), msg, static_cast<size_t>(at));
    else
      WriteParticipantParsed(dump, label.c_str(), msg, static_cast<size_t>(at));
  }
}

void DigitArray(JyrDump& dump, const Field& f, const JyrMessageView& msg) {
  const JYR_Array a = msg.ArrayAt(f.offset);
  DescriptorWords(dump.Text(), Labels(f.label), msg, f.offset, 4, true);
  dump.Flush();
  std::string& out = dump.Text();
  out += "Digits are";
  for (DWORD i = 0; i < a.dwElementCount; ++i) {
    const uint64_t at = uint64_t(a.dwOffset) + uint64_t(i) * 4;
    if (!msg.Has(at, 4)) break;
    if (out.size() + 9 > 943) dump.Flush();
    jyrFmt(out, " %X", msg.Dword(static_cast<size_t>(at)));
  }
  dump.Flush();
}

void PrintField(JyrDump& dump, const Layout& layout, const Field& f, const JyrMessageView& msg, bool wire) {
  if (!f.label) return;
  std::string& out = dump.Text();
  const bool plain = IsPlain(layout);
  const bool ownFormat = f.label[0] == '\n';
  if (ownFormat && (f.kind == Kind::Word || f.kind == Kind::Hex || f.kind == Kind::Int || f.kind == Kind::Bool)) {
    jyrFmt(out, f.label, msg.Dword(f.offset));  // one of our own constant formats
    return;
  }
  switch (f.kind) {
    case Kind::Word: jyrFmtDword(out, f.label, msg, f.offset); break;
    case Kind::Hex:
    case Kind::Bool: jyrFmtHex(out, f.label, msg, f.offset); break;
    case Kind::Int: jyrFmt(out, "%s%s =%d", JYR_INDENT, f.label, int(msg.Dword(f.offset))); break;
    case Kind::DetailedBool:
      dump.Flush();
      jyrFmtHex(out, f.label, msg, f.offset);
      dump.Flush(JYR_TRACE_LEVEL_DETAILED);
      break;
    case Kind::State: jyrFmtCtiCallState(out, f.label, msg.Dword(f.offset), wire); break;
    case Kind::Skip: break;
    case Kind::DeviceHandle: jyrFmtDeviceHandle(out, f.label, msg, f.offset); break;
    case Kind::LineHandle: jyrFmtLineHandle(out, f.label, msg, f.offset); break;
    case Kind::CallHandle:
    case Kind::GlobalCallHandle: jyrFmtCallHandle(out, f.label, msg, f.offset); break;
    case Kind::Rtp: jyrFmtRtpAddress(out, f.label, msg, f.offset); break;
    case Kind::String:
    case Kind::ByteText: {
      const Labels l(f.label);
      const JYR_ByteArray d = msg.ByteArrayAt(f.offset);
      if (wire) {
        DescriptorWords(out, l, msg, f.offset, 2, false, plain);
        jyrFmt(out, "%s%s =", JYR_INDENT, l.Text().c_str());
        jyrFmtWireString(out, msg, d);
      } else {
        jyrFmt(out, "%s%s =", JYR_INDENT, l.Text().c_str());
        jyrFmtParsedString(out, msg, d);
      }
      break;
    }
    case Kind::Bytes: break;
    case Kind::UserData: {
      const JYR_ByteArray d = msg.ByteArrayAt(f.offset);
      std::span<const BYTE> bytes;
      if (plain) {
        // The descriptor words end the current line; an absent item shows no bytes.
        DescriptorWords(out, Labels(f.label), msg, f.offset, 2, false, true);
        if (d.dwOffset != 0) bytes = msg.Bytes(d);
      } else {
        bytes = msg.Bytes(d);
      }
      dump.Flush();
      jyrTraceUserData(dump, bytes.data(), bytes.size());
      break;
    }
    case Kind::IPv6Bytes:
    case Kind::IPv6Record: IPv6Lines(dump, msg, f); break;
    case Kind::Unicode: {
      const Labels l(f.label);
      if (plain && (wire || l.NamesWords())) {
        DescriptorWords(out, l, msg, f.offset, 4, true, true);
        jyrFmt(out, "%s%s =", JYR_INDENT, l.Text().c_str());
        jyrFmtParsedUnicode(out, msg, msg.ArrayAt(f.offset));
      } else if (wire) {
        DescriptorWords(out, l, msg, f.offset, 4, true);
      } else {
        jyrFmtParsedUnicodeField(out, l.Text().c_str(), msg, f.offset);
      }
      break;
    }
    case Kind::PartyDN:
      if (wire && !plain)
        DescriptorWords(out, Labels(f.label), msg, f.offset, 3, false);
      else
        jyrFmtPartyDNInfo(out, f.label, msg, f.offset);
      break;
    case Kind::PassThroughData: PassThroughData(dump, f, msg, plain); break;
    case Kind::HexAddress: HexAddress(out, f, msg, plain); break;
    case Kind::DwordArray: DwordArray(dump, layout, f, msg); break;
    case Kind::DeviceInfo:
    case Kind::DeviceInfoShort: DeviceInfo(dump, f, msg, wire, plain); break;
    case Kind::DeviceInfoArray:
    case Kind::DeviceInfoArrayShort: DeviceInfoArray(dump, f, msg, wire, plain); break;
    case Kind::LineInfoArray: LineInfoArray(dump, f, msg, plain); break;
    case Kind::AddrModeArray: AddrModeArray(dump, f, msg, wire, plain); break;
    case Kind::ParkDnArray: ParkDnArray(dump, f, msg, plain); break;
    case Kind::SnapshotArray: SnapshotArray(dump, f, msg, plain); break;
    case Kind::MediaCaps: MediaCaps(dump, f, msg, plain); break;
    case Kind::Capabilities: Capabilities(dump, f, msg, plain); break;
    case Kind::FeatureParty: FeatureParty(dump, f, msg, wire, plain); break;
    case Kind::FeatureRedirect: FeatureRedirect(dump, f, msg, wire, plain); break;
    case Kind::IPv6Detail: IPv6Detail(dump, f, msg, plain); break;
    case Kind::DeviceFilter:
      DescriptorWords(out, Labels(f.label), msg, f.offset, 3, false, plain);
      dump.Flush();
      jyrTraceDeviceEventFilter(dump, msg, f.offset);
      break;
    case Kind::Participant:
    case Kind::ParticipantArray:
      dump.Flush();
      ParticipantField(dump, f, msg, wire);
      break;
    case Kind::HandleArray:
    case Kind::PackedHandleArray:
      dump.Flush();
      HandleArray(dump, layout, f, msg, wire);
      break;
    case Kind::ForwardArray:
      dump.Flush();
      ForwardArray(dump, f, msg, wire);
      break;
    case Kind::Intercom:
      dump.Flush();
      if (wire)
        DescriptorWords(out, Labels(f.label), msg, f.offset, 3, false);
      else
        jyrTraceIntercomSpeeddialInfo(dump, f.label, msg, f.offset);
      break;
    case Kind::LineFilter:
      dump.Flush();
      DescriptorWords(out, Labels(f.label), msg, f.offset, 3, false);
      dump.Flush();
      jyrTraceLineEventFilter(dump, msg, f.offset);
      break;
    case Kind::CountGroups: {
      DWORD v[6];
      for (int i = 0; i < 6; ++i) v[i] = msg.Dword(f.offset + 4 * i);
      jyrFmt(out, "%s%s =%u/%u/%u/%u/%u/%u", JYR_INDENT, f.label, v[0], v[1], v[2], v[3], v[4], v[5]);
      break;
    }
    case Kind::DigitArray:
      dump.Flush();
      DigitArray(dump, f, msg);
      break;
    case Kind::MediaDevice: {
      const JYR_ByteArray d = msg.ByteArrayAt(f.offset);
      jyrFmt(out, "%sdwMediaDeviceNameOffset =0x%08X\n\t\tdwMediaDeviceNameSize =%u\n\t\tMediaDeviceName =", JYR_INDENT,
             d.dwOffset, d.dwSize);
      if (wire)
        jyrFmtWireString(out, msg, d);
      else
        jyrFmtParsedString(out, msg, d);
      jyrFmt(out, "\n\t\tMediaResourceId = %u\n\t\tMediaConnType = %u", msg.Dword(f.offset + 8),
             msg.Dword(f.offset + 12));
      break;
    }
  }
}

}  // namespace

void WriteFields(JyrDump& dump, const Layout& layout, std::span<const uint16_t> order, const JyrMessageView& msg,
                 bool wire) {
  const int perLine = IsPlain(layout) ? 4 : 6;
  int onLine = 0;
  auto print = [&](const Field& f) {
    PrintField(dump, layout, f, msg, wire);
    if (++onLine == perLine) {
      dump.Flush();
      onLine = 0;
    }
  };
  if (order.empty()) {
    for (const Field& f : layout.fields) print(f);
  } else {
    for (uint16_t offset : order)
      if (const Field* f = FindField(layout, offset)) print(*f);
  }
  dump.Flush();
}

namespace {

void WriteWireHeader(std::string& out, const Layout& layout, const JyrMessageView& msg) {
  if (IsRequest(layout.base) || IsResponse(layout.base)) jyrFmtWireSeq(out, msg);
  jyrFmtHeader(out, msg);
}

void WriteParsedHeader(std::string& out, const Layout& layout, const JyrMessageView& msg) {
  if (IsRequest(layout.base)) {
    jyrFmtParsedRequestSeq(out, msg);
    jyrFmtHeaderWithSeq(out, msg);
  } else if (IsResponse(layout.base)) {
    jyrFmtParsedResponseSeq(out, msg);
    jyrFmtHeader(out, msg);
  } else {
    jyrFmtHeader(out, msg);
  }
}

// The base's fields behind the header; the result word in the wire form only.
void WriteBaseFields(std::string& out, const Layout& layout, const JyrMessageView& msg, bool wire) {
  const char* requestCall = layout.baseCallLabel ? layout.baseCallLabel : wire ? "CallHandle" : "CtiCallHandle";
  const char* eventCall = layout.baseCallLabel ? layout.baseCallLabel : "CtiCallHandle";
  switch (layout.base) {
    case Base::Request:
    case Base::ProviderEvent: break;
    case Base::EnumerationRequest: jyrFmtHex(out, "dwEnumerationHandle", msg, JYR_OFF_REQUEST_HANDLE); break;
    case Base::DeviceRequest: jyrFmtDeviceHandle(out, "CtiDeviceHandle", msg, JYR_OFF_REQUEST_HANDLE); break;
    case Base::LineRequest: jyrFmtLineHandle(out, "CtiLineHandle", msg, JYR_OFF_REQUEST_HANDLE); break;
    case Base::CallRequest:
      jyrFmtLineHandle(out, "CtiLineHandle", msg, JYR_OFF_REQUEST_HANDLE);
      jyrFmtCallHandle(out, requestCall, msg, JYR_OFF_CALL_REQUEST_CALL);
      break;
    case Base::Response:
      if (wire) jyrFmtHex(out, "dwResult", msg, JYR_OFF_RESULT);
      break;
    case Base::DeviceResponse:
      if (wire) jyrFmtHex(out, "dwResult", msg, JYR_OFF_RESULT);
      jyrFmtDeviceHandle(out, "CtiDeviceHandle", msg, JYR_OFF_RESPONSE_HANDLE);
      break;
    case Base::LineResponse:
      if (wire) jyrFmtHex(out, "dwResult", msg, JYR_OFF_RESULT);
      jyrFmtLineHandle(out, "CtiLineHandle", msg, JYR_OFF_RESPONSE_HANDLE);
      break;
    case Base::DeviceEvent: jyrFmtDeviceHandle(out, "CtiDeviceHandle", msg, JYR_OFF_EVENT_HANDLE); break;
    case Base::LineEvent: jyrFmtLineHandle(out, "CtiLineHandle", msg, JYR_OFF_EVENT_HANDLE); break;
    case Base::CallEvent:
      jyrFmtLineHandle(out, "CtiLineHandle", msg, JYR_OFF_EVENT_HANDLE);
      jyrFmtCallHandle(out, eventCall, msg, JYR_OFF_EVENT_CALL);
      break;
  }
}

// Header and base: on one line (Grouped), or the header alone with the
// base's fields opening the field lines (Plain).
void WriteBase(JyrDump& dump, const Layout& layout, const JyrMessageView& msg, bool wire) {
  if (wire)
    WriteWireHeader(dump.Text(), layout, msg);
  else
    WriteParsedHeader(dump.Text(), layout, msg);
  if (IsPlain(layout)) dump.Flush();
  WriteBaseFields(dump.Text(), layout, msg, wire);
  if (!IsPlain(layout)) dump.Flush();
}

}  // namespace

void WriteWireBase(std::string& out, const Layout& layout, const JyrMessageView& msg) {
  WriteWireHeader(out, layout, msg);
  WriteBaseFields(out, layout, msg, true);
}

void WriteParsedBase(std::string& out, const Layout& layout, const JyrMessageView& msg) {
  WriteParsedHeader(out, layout, msg);
  WriteBaseFields(out, layout, msg, false);
}

void DumpWire(const Layout& layout, const JyrMessageView& msg) {
  const std::string scope = layout.wireScope ? std::string(layout.wireScope) : std::string(layout.name) + "::Trace";
  JyrDump dump(scope.c_str());
  if (!dump.Enabled()) return;
  WriteBase(dump, layout, msg, true);
  WriteFields(dump, layout, layout.wireOrder, msg, true);
}

void DumpParsed(const Layout& layout, const char* suffix, const JyrMessageView& msg) {
  const std::string scope = std::string(layout.name) + "::" + suffix;
  JyrDump dump(scope.c_str());
  if (!dump.Enabled()) return;
  WriteBase(dump, layout, msg, false);
  WriteFields(dump, layout, layout.traceOrder, msg, false);
  if (layout.parsedExtra) layout.parsedExtra(dump, msg);
  if (layout.closingLine) {
    dump.Text() += layout.closingLine;
    dump.Flush();
  }
}

}  // namespace jyrlayout

JyrRecordRange jyrRecordsOf(const JyrMessageView& msg, const JYR_Array& array, size_t recordSize) {
  JyrRecordRange range;
  range.first = array.dwOffset;
  range.stride = array.dwElementSize;
  if (array.dwElementCount == 0) return range;
  if (array.dwOffset == 0 || array.dwElementSize < recordSize || !msg.Has(array.dwOffset, 0)) {
    range.complete = false;
    return range;
  }
  // Elements whose whole record lies inside the message.
  const uint64_t room = msg.Length() - array.dwOffset;
  uint64_t fit = 0;
  if (room >= recordSize) fit = (room - recordSize) / array.dwElementSize + 1;
  range.count = static_cast<DWORD>(fit < array.dwElementCount ? fit : array.dwElementCount);
  range.complete = range.count == array.dwElementCount;
  return range;
}
