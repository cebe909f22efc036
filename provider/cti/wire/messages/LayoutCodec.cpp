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
    case Base::LineRequest: return JYR_LINE_REQUEST_END;
    case Base::CallRequest: return JYR_CALL_REQUEST_END;
    case Base::Response: return JYR_RESPONSE_END;
    case Base::LineResponse: return JYR_LINE_RESPONSE_END;
    case Base::DeviceEvent: return JYR_DEVICE_EVENT_END;
    case Base::LineEvent: return JYR_LINE_EVENT_END;
    case Base::CallEvent: return JYR_CALL_EVENT_END;
  }
  return JYR_HEADER_SIZE;
}

namespace {

DWORD DecodeBase(JyrParser& in, Base base) {
  switch (base) {
    case Base::Response: return jyrGetCallResponse(in);
    case Base::LineResponse: return jyrGetLineResponse(in);
    case Base::DeviceEvent: return jyrGetDeviceEvent(in);
    case Base::LineEvent: return jyrGetLineEvent(in);
    case Base::CallEvent: return jyrGetCallEvent(in);
    case Base::Request:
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
    case Kind::IPv6Bytes: jyrGetByteArray(in, f.offset); break;
    case Kind::Unicode: jyrGetArray(in, f.offset); break;
    case Kind::PartyDN: jyrGetPartyDNInfo(in, f.offset); break;
    case Kind::Participant: jyrGetParticipantInfo(in, f.offset); break;
    case Kind::ParticipantArray: jyrGetParticipantInfoArray(in, f.offset); break;
    case Kind::HandleArray: jyrGetCallHandleArray(in, f.offset); break;
    case Kind::PackedHandleArray: jyrGetPackedCallHandleArray(in, f.offset); break;
    case Kind::ForwardArray: jyrGetForwardInfoArray(in, f.offset); break;
    case Kind::Intercom: jyrGetIntercomSpeeddialInfo(in, f.offset); break;
    case Kind::IPv6Record: jyrGetIPv6Address(in, f.offset); break;
    default: break;
  }
}

const Field* FindField(const Layout& layout, uint16_t offset) {
  for (const Field& f : layout.fields)
    if (f.offset == offset) return &f;
  return nullptr;
}

}  // namespace

DWORD Decode(JyrParser& in, const Layout& layout) {
  const DWORD base = DecodeBase(in, layout.base);
  if (base != 0) return base;
  jyrBeginFixedPart(in, layout.fixedEnd);
  if (in.Malformed()) return in.Result();
  // The fixed part as received, word runs between the fields never copied.
  size_t pos = BaseEnd(layout.base);
  for (const Field& f : layout.fields) {
    if (f.kind != Kind::Skip) continue;
    if (f.offset > pos) jyrGetDWORDs(in, pos, (f.offset - pos) / 4);
    pos = f.offset + 4;
  }
  if (layout.fixedEnd > pos) jyrGetDWORDs(in, pos, (layout.fixedEnd - pos) / 4);
  // Then the variable items, re-based behind the fixed part.
  if (layout.decodeOrder.empty()) {
    for (const Field& f : layout.fields) DecodeItem(in, f);
  } else {
    for (uint16_t offset : layout.decodeOrder)
      if (const Field* f = FindField(layout, offset)) DecodeItem(in, *f);
  }
  return jyrFinishParsed(in, layout.fixedEnd);
}

// ---- dumpers -------------------------------------------------------------------
namespace {

bool IsRequest(Base b) { return b == Base::Request || b == Base::LineRequest || b == Base::CallRequest; }
bool IsResponse(Base b) { return b == Base::Response || b == Base::LineResponse; }

// "<a>|<b>|<c>" -> the three labels of a string field, or derived ones.
struct StringLabels {
  std::string offset, size, text;
};
StringLabels LabelsOf(const char* label) {
  StringLabels l;
  const char* bar1 = std::strchr(label, '|');
  const char* bar2 = bar1 ? std::strchr(bar1 + 1, '|') : nullptr;
  if (bar1 && bar2) {
    l.offset.assign(label, bar1);
    l.size.assign(bar1 + 1, bar2);
    l.text.assign(bar2 + 1);
  } else {
    l.offset = std::string("dw") + label + "Offset";
    l.size = std::string("dw") + label + "Size";
    l.text = label;
  }
  return l;
}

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

void DescriptorWords(std::string& out, const char* label, const JyrMessageView& msg, size_t pos, int words,
                     bool arrayNames) {
  static const char* kStruct[] = {"Offset", "Size", "FixedSize"};
  static const char* kArray[] = {"Offset", "Size", "ElementCount", "ElementSize"};
  for (int i = 0; i < words; ++i) {
    const char* suffix = arrayNames ? kArray[i] : kStruct[i];
    if (i == 0)
      jyrFmt(out, "%s%s%s%s =0x%08X", JYR_INDENT, arrayNames ? "" : "dw", label, suffix, msg.Dword(pos));
    else
      jyrFmt(out, "%s%s%s%s =%u", JYR_INDENT, arrayNames ? "" : "dw", label, suffix, msg.Dword(pos + 4 * i));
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
  DescriptorWords(dump.Text(), f.label, msg, f.offset, 4, true);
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
  DescriptorWords(dump.Text(), f.label, msg, f.offset, 4, true);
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
  DescriptorWords(dump.Text(), f.label, msg, f.offset, 4, true);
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
    case Kind::String: {
      const StringLabels l = LabelsOf(f.label);
      const JYR_ByteArray d = msg.ByteArrayAt(f.offset);
      if (wire) {
        jyrFmt(out, "%s%s =0x%08X%s%s =%u%s%s =", JYR_INDENT, l.offset.c_str(), d.dwOffset, JYR_INDENT,
               l.size.c_str(), d.dwSize, JYR_INDENT, l.text.c_str());
        jyrFmtWireString(out, msg, d);
      } else {
        jyrFmt(out, "%s%s =", JYR_INDENT, l.text.c_str());
        jyrFmtParsedString(out, msg, d);
      }
      break;
    }
    case Kind::Bytes: break;
    case Kind::UserData: {
      dump.Flush();
      const std::span<const BYTE> bytes = msg.Bytes(msg.ByteArrayAt(f.offset));
      jyrTraceUserData(dump, bytes.data(), bytes.size());
      break;
    }
    case Kind::IPv6Bytes:
    case Kind::IPv6Record: IPv6Lines(dump, msg, f); break;
    case Kind::Unicode:
      if (wire)
        DescriptorWords(out, f.label, msg, f.offset, 4, true);
      else
        jyrFmtParsedUnicodeField(out, f.label, msg, f.offset);
      break;
    case Kind::PartyDN:
      if (wire)
        DescriptorWords(out, f.label, msg, f.offset, 3, false);
      else
        jyrFmtPartyDNInfo(out, f.label, msg, f.offset);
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
        DescriptorWords(out, f.label, msg, f.offset, 3, false);
      else
        jyrTraceIntercomSpeeddialInfo(dump, f.label, msg, f.offset);
      break;
    case Kind::LineFilter:
      dump.Flush();
      DescriptorWords(out, f.label, msg, f.offset, 3, false);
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
  int onLine = 0;
  auto print = [&](const Field& f) {
    PrintField(dump, layout, f, msg, wire);
    if (++onLine == 6) {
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

void WriteWireBase(std::string& out, const Layout& layout, const JyrMessageView& msg) {
  if (IsRequest(layout.base) || IsResponse(layout.base)) jyrFmtWireSeq(out, msg);
  jyrFmtHeader(out, msg);
  switch (layout.base) {
    case Base::Request: break;
    case Base::LineRequest: jyrFmtLineHandle(out, "CtiLineHandle", msg, JYR_OFF_REQUEST_HANDLE); break;
    case Base::CallRequest:
      jyrFmtLineHandle(out, "CtiLineHandle", msg, JYR_OFF_REQUEST_HANDLE);
      jyrFmtCallHandle(out, layout.baseCallLabel ? layout.baseCallLabel : "CallHandle", msg,
                       JYR_OFF_CALL_REQUEST_CALL);
      break;
    case Base::Response: jyrFmtHex(out, "dwResult", msg, JYR_OFF_RESULT); break;
    case Base::LineResponse:
      jyrFmtHex(out, "dwResult", msg, JYR_OFF_RESULT);
      jyrFmtLineHandle(out, "CtiLineHandle", msg, JYR_OFF_RESPONSE_HANDLE);
      break;
    case Base::DeviceEvent: jyrFmtDeviceHandle(out, "CtiDeviceHandle", msg, JYR_OFF_EVENT_HANDLE); break;
    case Base::LineEvent: jyrFmtLineHandle(out, "CtiLineHandle", msg, JYR_OFF_EVENT_HANDLE); break;
    case Base::CallEvent:
      jyrFmtLineHandle(out, "CtiLineHandle", msg, JYR_OFF_EVENT_HANDLE);
      jyrFmtCallHandle(out, layout.baseCallLabel ? layout.baseCallLabel : "CtiCallHandle", msg, JYR_OFF_EVENT_CALL);
      break;
  }
}

void WriteParsedBase(std::string& out, const Layout& layout, const JyrMessageView& msg) {
  if (IsRequest(layout.base)) {
    jyrFmtParsedRequestSeq(out, msg);
    jyrFmtHeaderWithSeq(out, msg);
  } else if (IsResponse(layout.base)) {
    jyrFmtParsedResponseSeq(out, msg);
    jyrFmtHeader(out, msg);
  } else {
    jyrFmtHeader(out, msg);
  }
  switch (layout.base) {
    case Base::Request:
    case Base::Response: break;
    case Base::LineRequest: jyrFmtLineHandle(out, "CtiLineHandle", msg, JYR_OFF_REQUEST_HANDLE); break;
    case Base::CallRequest:
      jyrFmtLineHandle(out, "CtiLineHandle", msg, JYR_OFF_REQUEST_HANDLE);
      jyrFmtCallHandle(out, layout.baseCallLabel ? layout.baseCallLabel : "CtiCallHandle", msg,
                       JYR_OFF_CALL_REQUEST_CALL);
      break;
    case Base::LineResponse: jyrFmtLineHandle(out, "CtiLineHandle", msg, JYR_OFF_RESPONSE_HANDLE); break;
    case Base::DeviceEvent: jyrFmtDeviceHandle(out, "CtiDeviceHandle", msg, JYR_OFF_EVENT_HANDLE); break;
    case Base::LineEvent: jyrFmtLineHandle(out, "CtiLineHandle", msg, JYR_OFF_EVENT_HANDLE); break;
    case Base::CallEvent:
      jyrFmtLineHandle(out, "CtiLineHandle", msg, JYR_OFF_EVENT_HANDLE);
      jyrFmtCallHandle(out, layout.baseCallLabel ? layout.baseCallLabel : "CtiCallHandle", msg, JYR_OFF_EVENT_CALL);
      break;
  }
}

void DumpWire(const Layout& layout, const JyrMessageView& msg) {
  const std::string scope = layout.wireScope ? std::string(layout.wireScope) : std::string(layout.name) + "::Trace";
  JyrDump dump(scope.c_str());
  if (!dump.Enabled()) return;
  WriteWireBase(dump.Text(), layout, msg);
  dump.Flush();
  WriteFields(dump, layout, layout.wireOrder, msg, true);
}

void DumpParsed(const Layout& layout, const char* suffix, const JyrMessageView& msg) {
  const std::string scope = std::string(layout.name) + "::" + suffix;
  JyrDump dump(scope.c_str());
  if (!dump.Enabled()) return;
  WriteParsedBase(dump.Text(), layout, msg);
  dump.Flush();
  WriteFields(dump, layout, layout.traceOrder, msg, false);
  if (layout.parsedExtra) layout.parsedExtra(dump, msg);
  if (layout.closingLine) {
    dump.Text() += layout.closingLine;
    dump.Flush();
  }
}

}  // namespace jyrlayout
