#include "provider/cti/wire/SharedStructures.h"

#include <cstring>

#include "platform/base/Utf.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

// ---- base encoders -----------------------------------------------------------
DWORD jyrPutRequest(const JYR_Header& header, DWORD sequenceNumber, JyrWriter& out) {
  jyrPutMessage(header, out);
  jyrAppendDWORD(out, sequenceNumber);
  return 0;
}

DWORD jyrPutProviderRequest(const JYR_Header& header, DWORD sequenceNumber, JyrWriter& out) {
  return jyrPutRequest(header, sequenceNumber, out);
}

DWORD jyrPutEnumerationRequest(const JYR_Header& header, DWORD sequenceNumber, DWORD enumerationHandle,
                               JyrWriter& out) {
  jyrPutRequest(header, sequenceNumber, out);
  jyrPutDWORD(out, JYR_OFF_REQUEST_HANDLE, enumerationHandle);
  out.SetNext(JYR_ENUMERATION_REQUEST_END);
  return 0;
}

DWORD jyrPutDeviceRequest(const JYR_Header& header, DWORD sequenceNumber, const CtiDeviceHandle& device,
                          JyrWriter& out) {
  jyrPutRequest(header, sequenceNumber, out);
  jyrPutHandle(out, JYR_OFF_REQUEST_HANDLE, device.vormelId, device.deviceId);
  out.SetNext(JYR_DEVICE_REQUEST_END);
  return 0;
}

DWORD jyrPutLineRequest(const JYR_Header& header, DWORD sequenceNumber, const CtiLineHandle& line, JyrWriter& out) {
  jyrPutRequest(header, sequenceNumber, out);
  jyrPutHandle(out, JYR_OFF_REQUEST_HANDLE, line.vormelId, line.lineId);
  out.SetNext(JYR_LINE_REQUEST_END);
  return 0;
}

DWORD jyrPutCallRequest(const JYR_Header& header, DWORD sequenceNumber, const CtiLineHandle& line,
                        const CtiCallHandle& call, JyrWriter& out) {
  jyrPutLineRequest(header, sequenceNumber, line, out);
  jyrPutHandle(out, JYR_OFF_CALL_REQUEST_CALL, call.vormelId, call.callLegId);
  out.SetNext(JYR_CALL_REQUEST_END);
  return 0;
}

// ---- base decoders -----------------------------------------------------------
DWORD jyrGetResponse(JyrParser& in) {
  jyrGetDWORD(in, JYR_OFF_SEQUENCE);
  jyrGetDWORD(in, JYR_OFF_RESULT);
  in.SetNext(JYR_RESPONSE_END);
  return in.Result();
}

DWORD jyrGetProviderResponse(JyrParser& in) { return jyrGetResponse(in); }
DWORD jyrGetEnumerationResponse(JyrParser& in) { return jyrGetResponse(in); }
DWORD jyrGetCallResponse(JyrParser& in) { return jyrGetResponse(in); }

DWORD jyrGetDeviceResponse(JyrParser& in) {
  jyrGetResponse(in);
  jyrGetCtiDeviceHandle(in, JYR_OFF_RESPONSE_HANDLE);
  in.SetNext(JYR_DEVICE_RESPONSE_END);
  return in.Result();
}

DWORD jyrGetLineResponse(JyrParser& in) {
  jyrGetResponse(in);
  jyrGetCtiLineHandle(in, JYR_OFF_RESPONSE_HANDLE);
  in.SetNext(JYR_LINE_RESPONSE_END);
  return in.Result();
}

DWORD jyrGetDeviceEvent(JyrParser& in) {
  jyrGetCtiDeviceHandle(in, JYR_OFF_EVENT_HANDLE);
  in.SetNext(JYR_DEVICE_EVENT_END);
  return in.Result();
}

DWORD jyrGetLineEvent(JyrParser& in) {
  jyrGetCtiLineHandle(in, JYR_OFF_EVENT_HANDLE);
  in.SetNext(JYR_LINE_EVENT_END);
  return in.Result();
}

DWORD jyrGetCallEvent(JyrParser& in) {
  jyrGetLineEvent(in);
  jyrGetCtiCallHandle(in, JYR_OFF_EVENT_CALL);
  in.SetNext(JYR_CALL_EVENT_END);
  return in.Result();
}

// ---- shared record encoders ----------------------------------------------------
size_t jyrPutArray12(JyrWriter& out, size_t descPos, const CtiMediaCapabilityStructure* caps, DWORD count) {
  if (!caps || !count) return jyrPutArray12(out, descPos, static_cast<const DWORD*>(nullptr), 0);
  const uint64_t bytes = uint64_t(count) * 12;
  size_t start = 0;
  if (bytes > out.Capacity() || !out.Reserve(static_cast<size_t>(bytes), &start)) {
    out.Zero(out.Capacity(), 1);  // marks the overflow
    return jyrPutArray12(out, descPos, static_cast<const DWORD*>(nullptr), 0);
  }
  for (DWORD i = 0; i < count; ++i) {
    const size_t e = start + 12 * size_t(i);
    jyrPutDWORD(out, e, caps[i].dwPayloadCapability);
    jyrPutDWORD(out, e + 4, caps[i].dwMaxFramesPerPacket);
    jyrPutDWORD(out, e + 8, caps[i].dwBitRate);
  }
  jyrPutDWORD(out, descPos, static_cast<DWORD>(start));
  jyrPutDWORD(out, descPos + 4, 12 * count);
  jyrPutDWORD(out, descPos + 8, count);
  return jyrPutDWORD(out, descPos + 12, 12);
}

const char* jyrForwardTypeText(DWORD fwdType) {
  switch (fwdType) {
    case 0: return "Forward All Off";
    case 1: return "Forward All";
    case 2: return "Forward Busy";
    case 3: return "Forward Busy Off";
    case 4: return "Forward No Answer";
    case 5: return "Forward No Answer Off";
    default: return "";
  }
}

size_t jyrPutForwardInfo(JyrWriter& out, size_t elementPos, const ForwardInfo& entry, const JYR_VarDataTable& table) {
  jyrPutDWORD(out, elementPos + JyrLayout::ForwardInfo::FwdType, entry.FwdType);
  jyrPutStringVar(out, elementPos + JyrLayout::ForwardInfo::FwdDestn, entry.FwdDestn, table);
  return elementPos + JyrLayout::ForwardInfo::SIZE;
}

size_t jyrPutForwardInfoArray(JyrWriter& out, size_t descPos, const ForwardInfo* entries, DWORD count,
                              const JYR_VarDataTable& table) {
  size_t start = 0;
  const uint64_t bytes = uint64_t(count) * JyrLayout::ForwardInfo::SIZE;
  if (!entries || !count || bytes > out.Capacity() || !out.Reserve(static_cast<size_t>(bytes), &start)) {
    if (entries && count) out.Zero(out.Capacity(), 1);  // too many: marks the overflow
    jyrPutDWORD(out, descPos, 0);
    jyrPutDWORD(out, descPos + 4, 0);
    jyrPutDWORD(out, descPos + 8, 0);
    return jyrPutDWORD(out, descPos + 12, 0);
  }
  for (DWORD i = 0; i < count; ++i)
    jyrPutForwardInfo(out, start + JyrLayout::ForwardInfo::SIZE * size_t(i), entries[i], table);
  jyrPutDWORD(out, descPos, static_cast<DWORD>(start));
  jyrPutDWORD(out, descPos + 4, static_cast<DWORD>(out.Next() - start));
  jyrPutDWORD(out, descPos + 8, count);
  return jyrPutDWORD(out, descPos + 12, JyrLayout::ForwardInfo::SIZE);
}

size_t jyrPutIntercomSpeeddialInfo(JyrWriter& out, size_t descPos, const IntercomSpeeddialInfo_t& info) {
  using L = JyrLayout::IntercomSpeeddialInfo_t;
  OVQScope scope("CJYR_Builder::jyrPut:IntercomSpeeddialInfo_t () ", halvo::trace::kCategoryGeneral);
  // Terminated copies: the record's texts are used up to their buffer size.
  char dn[IntercomSpeeddialInfo_t::DN_SIZE];
  char name[IntercomSpeeddialInfo_t::NAME_SIZE];
  std::memcpy(dn, info.intercomSpeeddialDN, sizeof dn);
  dn[sizeof dn - 1] = 0;
  std::memcpy(name, info.intercomSpeeddialName, sizeof name);
  name[sizeof name - 1] = 0;
  const size_t unicodeChars = halvo::Utf16Length(info.unicodeName, IntercomSpeeddialInfo_t::UNICODE_NAME_CHARS);

  JYR_VarDataTable table(5);
  const JYR_VarRef dnRef = table.AddString(dn);
  const JYR_VarRef nameRef = table.AddString(name);
  const JYR_VarRef unicodeRef = table.AddData(info.unicodeName, static_cast<DWORD>(unicodeChars));

  size_t a = 0;
  if (!out.Reserve(L::FIXED, &a)) {
    jyrPutDWORD(out, descPos, 0);
    jyrPutDWORD(out, descPos + 4, 0);
    return jyrPutDWORD(out, descPos + 8, 0);
  }
  size_t cursor = a;
  jyrPutStringItem(out, dnRef, &cursor, table);
  jyrPutStringItem(out, nameRef, &cursor, table);
  jyrPutWordArrayItem(out, unicodeRef, &cursor, table);
  jyrPutDWORD(out, descPos, static_cast<DWORD>(a));
  jyrPutDWORD(out, descPos + 4, static_cast<DWORD>(out.Next() - a));
  return jyrPutDWORD(out, descPos + 8, L::FIXED);
}

// ---- shared record decoders ----------------------------------------------------
namespace {
void ClearDescriptor(JyrParser& in, size_t descPos, size_t words) {
  for (size_t i = 0; i < words; ++i) in.SetParsedDword(descPos + 4 * i, 0);
}

// Copies an embedded record of `fixed` bytes behind the parsed next offset
// (aligned to 4 when asked); returns false when the descriptor is absent (it
// is then cleared) or the message is malformed. start receives the copy's
// parsed offset.
bool CopyRecord(JyrParser& in, size_t descPos, size_t fixed, bool align, size_t* start) {
  const DWORD offset = in.ParsedDword(descPos);
  const DWORD size = in.ParsedDword(descPos + 4);
  if (in.Malformed()) return false;
  if (offset == 0 || size == 0) {
    ClearDescriptor(in, descPos, 3);
    return false;
  }
  if (align) in.AlignNext();
  if (!in.Reserve(fixed, start)) return false;
  return in.Copy(offset, *start, fixed);
}

// Copies `count` records of recordSize bytes, read elementSize apart, to the
// parsed next offset and rewrites the array descriptor
// {start, recordSize x count, count, recordSize}. An element size smaller
// than the record would make the records overlap: the message is malformed.
bool CopyRecordArray(JyrParser& in, size_t descPos, size_t recordSize, bool align, size_t* start, DWORD* countOut) {
  const DWORD offset = in.ParsedDword(descPos);
  const DWORD count = in.ParsedDword(descPos + 8);
  const DWORD elementSize = in.ParsedDword(descPos + 12);
  if (in.Malformed()) return false;
  if (align) in.AlignNext();
  if (count != 0) {
    if (elementSize < recordSize) { in.Fail(); return false; }
    const uint64_t span = uint64_t(count - 1) * elementSize + recordSize;
    if (!in.RawHas(offset, span)) { in.Fail(); return false; }
  }
  if (!in.Reserve(uint64_t(count) * recordSize, start)) return false;
  for (DWORD i = 0; i < count; ++i)
    in.Copy(uint64_t(offset) + uint64_t(i) * elementSize, *start + size_t(i) * recordSize, recordSize);
  in.SetParsedDword(descPos, static_cast<DWORD>(*start));
  in.SetParsedDword(descPos + 4, static_cast<DWORD>(uint64_t(count) * recordSize));
  in.SetParsedDword(descPos + 8, count);
  in.SetParsedDword(descPos + 12, static_cast<DWORD>(recordSize));
  *countOut = count;
  return !in.Malformed();
}

JYR_Header RawHeader(JyrParser& in) {
  if (!in.RawHas(0, JYR_HEADER_SIZE)) {
    in.Fail();
    return {};
  }
  return jyrReadHeader(in.Raw());
}

void GetDeviceInfoStrings(JyrParser& in, size_t record) {
  using L = JyrLayout::DeviceInfo_t;
  jyrGetString(in, record + L::DeviceName);
  jyrGetString(in, record + L::AltScript);
  jyrGetString(in, record + L::DeviceTypeName);
}
}  // namespace

void jyrGetIPv6Address(JyrParser& in, size_t descPos) {
  namespace L = JyrLayout;
  const DWORD size = in.ParsedDword(descPos + 4);
  size_t r = 0;
  if (!CopyRecord(in, descPos, L::IPv6_FIXED, true, &r)) return;
  in.SetParsedDword(descPos, static_cast<DWORD>(r));
  in.SetParsedDword(descPos + 4, size);
  in.SetParsedDword(descPos + 8, L::IPv6_FIXED);
  jyrGetByteArray(in, r + L::IPv6_address);
}

void jyrGetCapabilitiesInfo(JyrParser& in, size_t descPos) {
  using L = JyrLayout::CapabilitiesInfo;
  size_t r = 0;
  if (!CopyRecord(in, descPos, L::SIZE, false, &r)) return;
  in.SetParsedDword(descPos, static_cast<DWORD>(r));
  in.SetParsedDword(descPos + 4, L::SIZE);
  in.SetParsedDword(descPos + 8, L::SIZE);
}

int jyrGetDeviceInfo(JyrParser& in, size_t descPos) {
  using L = JyrLayout::DeviceInfo_t;
  const DWORD offset = in.ParsedDword(descPos);
  const DWORD size = in.ParsedDword(descPos + 4);
  const JYR_Header raw = RawHeader(in);
  if (in.Malformed()) return -1;
  if (!jyrIsInVariablePart(offset, size, raw) || (offset != 0 && size != 0 && !in.RawHas(offset, L::SIZE))) {
    ClearDescriptor(in, descPos, 3);
    return -1;
  }
  size_t r = 0;
  if (!CopyRecord(in, descPos, L::SIZE, true, &r)) return 0;
  GetDeviceInfoStrings(in, r);
  in.SetParsedDword(descPos, static_cast<DWORD>(r));
  in.SetParsedDword(descPos + 4, static_cast<DWORD>(in.Next() - r));
  in.SetParsedDword(descPos + 8, L::SIZE);
  return 0;
}

void jyrGetDeviceInfoArray(JyrParser& in, size_t descPos) {
  using L = JyrLayout::DeviceInfo_t;
  size_t start = 0;
  DWORD count = 0;
  if (!CopyRecordArray(in, descPos, L::SIZE, false, &start, &count)) return;
  for (DWORD i = 0; i < count; ++i) GetDeviceInfoStrings(in, start + size_t(i) * L::SIZE);
}

void jyrGetLineInfo(JyrParser& in, size_t descPos) {
  using L = JyrLayout::LineInfo_t;
  OVQScope scope("CJYR_Parser::jyrGet:LineInfo_t ", halvo::trace::kCategoryGeneral);
  size_t start = 0;
  DWORD count = 0;
  if (!CopyRecordArray(in, descPos, L::SIZE, false, &start, &count)) return;
  for (DWORD i = 0; i < count && !in.Malformed(); ++i) {
    const size_t r = start + size_t(i) * L::SIZE;
    jyrGetString(in, r + L::DN);
    jyrGetString(in, r + L::DisplayName);
    jyrGetArray(in, r + L::unicodeDisplayName);
    jyrGetString(in, r + L::Partition);
    jyrGetIntercomSpeeddialInfo(in, r + L::intercomSpeeddial);
    jyrGetString(in, r + L::unnamedString84);
    jyrGetArray(in, r + L::unnamedArray92);
    jyrGetString(in, r + L::unnamedString108);
    jyrGetString(in, r + L::CallPickupGroupNumber);
    jyrGetString(in, r + L::CallPickupGroupPartition);
  }
}

void jyrGetIntercomSpeeddialInfo(JyrParser& in, size_t descPos) {
  using L = JyrLayout::IntercomSpeeddialInfo_t;
  OVQScope scope("CJYR_Parser::jyrGet:IntercomSpeeddialInfo_t ", halvo::trace::kCategoryGeneral);
  const DWORD size = in.ParsedDword(descPos + 4);
  scope.Trace(halvo::trace::kLevelDetailed, "descriptor at %zu {0x%08X, %u, %u}, next %zu", descPos,
              in.ParsedDword(descPos), size, in.ParsedDword(descPos + 8), in.Next());
  size_t r = 0;
  if (!CopyRecord(in, descPos, L::FIXED, true, &r)) return;
  in.SetParsedDword(descPos, static_cast<DWORD>(r));
  in.SetParsedDword(descPos + 4, size);
  in.SetParsedDword(descPos + 8, L::FIXED);
  jyrGetString(in, r + L::intercomSpeeddialDN);
  jyrGetString(in, r + L::intercomSpeeddialName);
  jyrGetArray(in, r + L::unicodeName);
}

void jyrGetForwardInfoArray(JyrParser& in, size_t descPos) {
  using L = JyrLayout::ForwardInfo;
  size_t start = 0;
  DWORD count = 0;
  if (!CopyRecordArray(in, descPos, L::SIZE, true, &start, &count)) return;
  for (DWORD i = 0; i < count; ++i) jyrGetString(in, start + size_t(i) * L::SIZE + L::FwdDestn);
}

void jyrGetPartyDNInfo(JyrParser& in, size_t descPos) {
  using L = JyrLayout::PartyDNInfo_t;
  const DWORD offset = in.ParsedDword(descPos);
  const DWORD size = in.ParsedDword(descPos + 4);
  if (!in.RawHas(0, JYR_HEADER_SIZE)) in.Fail();
  if (in.Malformed()) return;
  // Only the header's two part sizes bound the record.
  JYR_Header raw;
  raw.dwFixedSize = jyrLoad32(in.Raw() + JYR_OFF_FIXED_SIZE);
  raw.dwVariableSize = jyrLoad32(in.Raw() + JYR_OFF_VARIABLE_SIZE);
  if (!jyrIsInVariablePart(offset, size, raw) || !in.RawHas(offset, L::FIXED)) {
    ClearDescriptor(in, descPos, 3);
    return;
  }
  size_t r = 0;
  if (!CopyRecord(in, descPos, L::FIXED, true, &r)) return;
  in.SetParsedDword(descPos, static_cast<DWORD>(r));
  in.SetParsedDword(descPos + 4, L::FIXED);
  in.SetParsedDword(descPos + 8, L::FIXED);
  jyrGetSIPUrlInfo(in, r + L::firstSIPUrl);
  jyrGetSIPUrlInfo(in, r + L::secondSIPUrl);
  jyrGetString(in, r + L::partyString);
  jyrGetString(in, r + L::voiceMailbox);
}

void jyrGetSIPUrlInfo(JyrParser& in, size_t descPos) {
  using L = JyrLayout::SIPUrlInfo_t;
  in.AlignNext();
  // The record's room is cleared even when it stays absent.
  if (in.ParsedHas(in.Next(), L::FIXED)) in.ZeroParsed(in.Next(), L::FIXED);
  size_t r = 0;
  if (!CopyRecord(in, descPos, L::FIXED, false, &r)) return;
  in.SetParsedDword(descPos, static_cast<DWORD>(r));
  in.SetParsedDword(descPos + 4, L::FIXED);
  in.SetParsedDword(descPos + 8, L::FIXED);
  jyrGetString(in, r + L::user);
  jyrGetString(in, r + L::host);
}

void jyrGetFeaturePartyInfo(JyrParser& in, size_t descPos) {
  using L = JyrLayout::FeaturePartyInfo;
  size_t r = 0;
  if (!CopyRecord(in, descPos, L::SIZE, true, &r)) return;
  in.SetParsedDword(descPos, static_cast<DWORD>(r));
  in.SetParsedDword(descPos + 4, L::SIZE);
  in.SetParsedDword(descPos + 8, L::SIZE);
  for (size_t s : {L::Partition, L::Pattern, L::PartyDN, L::DisplayName, L::VoiceMailbox}) jyrGetString(in, r + s);
  jyrGetArray(in, r + L::unicodeArray);
}

void jyrGetFeatureRedirectInfo(JyrParser& in, size_t descPos) {
  using L = JyrLayout::FeatureRedirectInfo;
  size_t r = 0;
  if (!CopyRecord(in, descPos, L::SIZE, true, &r)) return;
  in.SetParsedDword(descPos, static_cast<DWORD>(r));
  in.SetParsedDword(descPos + 4, L::SIZE);
  in.SetParsedDword(descPos + 8, L::SIZE);
  for (size_t s : {L::OriginalPartition, L::OriginalPattern, L::OriginalCalledPartyDN,
                   L::OriginalCalledPartyVoiceMailbox, L::LastRedirectingPartition, L::LastRedirectingPattern,
                   L::LastRedirectingNumber, L::LastRedirectingNumberVoiceMailbox})
    jyrGetString(in, r + s);
}

void jyrGetDeviceAddrModeArray(JyrParser& in, size_t descPos) {
  using L = JyrLayout::DeviceAddrMode;
  size_t start = 0;
  DWORD count = 0;
  if (!CopyRecordArray(in, descPos, L::SIZE, true, &start, &count)) return;
  for (DWORD i = 0; i < count && !in.Malformed(); ++i) {
    const size_t e = start + size_t(i) * L::SIZE;
    jyrGetString(in, e + L::DeviceName);
    size_t r = 0;
    if (!CopyRecord(in, e + L::modeRecord, L::MODE_RECORD_SIZE, true, &r)) continue;
    in.SetParsedDword(e + L::modeRecord, static_cast<DWORD>(r));
    in.SetParsedDword(e + L::modeRecord + 4, L::MODE_RECORD_SIZE);
    in.SetParsedDword(e + L::modeRecord + 8, L::MODE_RECORD_SIZE);
  }
}

void jyrGetCallHandleArray(JyrParser& in, size_t descPos) {
  size_t start = 0;
  DWORD count = 0;
  CopyRecordArray(in, descPos, 8, true, &start, &count);
}
