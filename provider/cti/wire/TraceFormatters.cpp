#include "provider/cti/wire/TraceFormatters.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/base/Utf.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/trace/OVQ.h"

namespace {
// A trace line holds 1023 characters: the scope's three markers, its name
// (at most 77 characters) and a blank come before the text.
constexpr size_t kTraceLineChars = OVQScope::kLineBuffer - 1;
constexpr size_t kWireStringMax = 99;
constexpr size_t kParsedStringText = 250;
constexpr size_t kUnicodeChars = 100;
constexpr size_t kUnicodeText = 150;
constexpr char kNulShown = 0x0F;
}  // namespace

// ---- the dump ------------------------------------------------------------------
JyrDump::JyrDump(const char* scopeName) : scope_(JYR_TRACE_CATEGORY, "%s", scopeName) {
  lineRoom_ = kTraceLineChars - (3 + strnlen(scopeName, OVQScope::kMaxName) + 1);
  OVQ* trace = scope_.GetTraceObject();
  enabled_ = trace != nullptr && trace->IsMaskEnabled(JYR_TRACE_CATEGORY | JYR_TRACE_LEVEL);
}

JyrDump::~JyrDump() { Flush(); }

void JyrDump::Flush(unsigned level) {
  if (text_.empty()) return;
  if (enabled_) {
    size_t start = 0;
    while (start < text_.size()) {
      size_t n = std::min(lineRoom_, text_.size() - start);
      if (start + n < text_.size()) {
        // Prefer to break before a field (at a line feed).
        const size_t lf = text_.rfind('\n', start + n);
        if (lf != std::string::npos && lf > start) n = lf - start;
      }
      scope_.Trace(level, "%s", text_.substr(start, n).c_str());
      start += n;
    }
  }
  text_.clear();
}

// ---- scalar formatters -----------------------------------------------------------
void jyrFmt(std::string& out, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n > 0) out.append(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1));
}

void jyrFmtWireSeq(std::string& out, const JyrMessageView& msg) {
  jyrFmt(out, ":dwSequenceNumber = 0x%08X", msg.Dword(JYR_OFF_SEQUENCE));
}

void jyrFmtParsedRequestSeq(std::string& out, const JyrMessageView& msg) {
  jyrFmt(out, "seq# =0x%08X", msg.Dword(JYR_OFF_SEQUENCE));
}

void jyrFmtParsedResponseSeq(std::string& out, const JyrMessageView& msg) {
  jyrFmt(out, "seq# =0x%08X result =0x%08X", msg.Dword(JYR_OFF_SEQUENCE), msg.Dword(JYR_OFF_RESULT));
}

void jyrFmtHeader(std::string& out, const JyrMessageView& msg) {
  const JYR_Header h = msg.Header();
  jyrFmt(out,
         "\n        dummyHeader.dwLen =%u\n        dummyHeader.dwType =%u\n        dwMagicCookie =0x%08X"
         "\n        dwProtocolVersion =0x%08X\n        dwPDUNumber =%u\n        dwHeaderSize =%u"
         "\n        dwFixedSize =%u\n        dwVariableSize =%u",
         h.dummyHeader.dwLen, h.dummyHeader.dwType, h.dwMagicCookie, h.dwProtocolVersion, h.dwPDUNumber,
         h.dwHeaderSize, h.dwFixedSize, h.dwVariableSize);
}

void jyrFmtHeaderWithSeq(std::string& out, const JyrMessageView& msg) {
  jyrFmtHeader(out, msg);
  jyrFmt(out, "\n        dwSequenceNumber  =%u", msg.Dword(JYR_OFF_SEQUENCE));
}

void jyrFmtDword(std::string& out, const char* label, const JyrMessageView& msg, size_t pos) {
  jyrFmt(out, "\n        %s =%u", label, msg.Dword(pos));
}

void jyrFmtHex(std::string& out, const char* label, const JyrMessageView& msg, size_t pos) {
  jyrFmt(out, "\n        %s =0x%08X", label, msg.Dword(pos));
}

namespace {
// A CTI handle: its vormelId and its id word under the handle kind's name.
void FmtHandle(std::string& out, const char* label, const char* idName, const JyrMessageView& msg, size_t pos) {
  jyrFmt(out, "\n        %s.vormelId =%u\n        %s.%s =0x%08X", label, msg.Dword(pos), label, idName,
         msg.Dword(pos + 4));
}
}  // namespace

void jyrFmtDeviceHandle(std::string& out, const char* label, const JyrMessageView& msg, size_t pos) {
  FmtHandle(out, label, "deviceId", msg, pos);
}

void jyrFmtLineHandle(std::string& out, const char* label, const JyrMessageView& msg, size_t pos) {
  FmtHandle(out, label, "lineId", msg, pos);
}

void jyrFmtCallHandle(std::string& out, const char* label, const JyrMessageView& msg, size_t pos) {
  FmtHandle(out, label, "callLegId", msg, pos);
}

void jyrFmtRtpAddress(std::string& out, const char* label, const JyrMessageView& msg, size_t pos) {
  jyrFmt(out, "\n        %s.ipAddr=0x%08X\n        %s.rtpPortNumber =0x%08X", label, msg.Dword(pos), label,
         msg.Dword(pos + 4));
}

const char* jyrCallStateText(DWORD state, bool wireForm) {
  // The protocol's CTI call states in the protocol's numbering. The parsed
  // form names 0 to 15; the wire form also knows 16 and 17.
  static const char* const kStates[] = {
      "CtiUnknownState = 0",         "CtiIdleState = 1",
      "CtiOfferingState = 2",        "CtiAcceptedState = 3",
      "CtiDialtoneState = 4",        "CtiDialingState = 5",
      "CtiRingbackState = 6",        "CtiBusyState = 7",
      "CtiConnectedState = 8",       "CtiProceedingState = 9",
      "CtiOnholdState = 10",         "CtiOnholdPendingState = 11",
      "CtiTransferOnholdState = 12", "CtiTransferOnholdPendingState = 13",
      "CtiDisconnectedState = 14",   "CtiCallWaitingState = 15",
      "CtiRemoteInUseState = 16",    "CtiProgressingState = 17",
  };
  const DWORD last = wireForm ? 17 : 15;
  return state <= last ? kStates[state] : nullptr;
}

void jyrFmtCallState(std::string& out, const char* label, DWORD state, bool wireForm) {
  const char* text = jyrCallStateText(state, wireForm);
  if (text) jyrFmt(out, "\n        %s = %s", label, text);
  else jyrFmt(out, "\n        %s = Invalid CtiCallState", label);
}

// ---- strings ----------------------------------------------------------------------
void jyrFmtWireString(std::string& out, const JyrMessageView& msg, const JYR_ByteArray& d) {
  // An absent item prints nothing; a present one never past its own size.
  if (d.dwOffset == 0 || d.dwSize == 0 || d.dwOffset >= msg.Length()) return;
  const size_t room = std::min({kWireStringMax, size_t(d.dwSize), msg.Length() - d.dwOffset});
  const char* text = reinterpret_cast<const char*>(msg.Data() + d.dwOffset);
  out.append(text, strnlen(text, room));
}

void jyrFmtWireStringField(std::string& out, const char* name, const JyrMessageView& msg, size_t descPos) {
  const JYR_ByteArray d = msg.ByteArrayAt(descPos);
  jyrFmt(out, "\n        dw%sOffset =%u\n        dw%sSize =%u\n        %s =", name, d.dwOffset, name, d.dwSize,
         name);
  jyrFmtWireString(out, msg, d);
}

void jyrFmtWireUnicodeField(std::string& out, const char* name, const JyrMessageView& msg, size_t descPos) {
  const JYR_Array d = msg.ArrayAt(descPos);
  jyrFmt(out,
         "\n        %sOffset =%u\n        %sSize =%u\n        %sElementCount =%u\n        %sElementSize =%u"
         "\n        %s =",
         name, d.dwOffset, name, d.dwSize, name, d.dwElementCount, name, d.dwElementSize, name);
  std::u16string chars = msg.Utf16(d);
  const size_t end = chars.find(u'\0');
  if (end != std::u16string::npos) chars.resize(end);
  if (chars.size() > kWireStringMax) chars.resize(kWireStringMax);
  out += halvo::Utf16ToUtf8(chars);
}

void jyrFmtParsedString(std::string& out, const JyrMessageView& msg, const JYR_ByteArray& d) {
  std::string text;
  jyrFmt(text, "{0x%08X, %u, ", d.dwOffset, d.dwSize);
  if (d.dwOffset != 0) {
    const size_t room = text.size() < kParsedStringText - 1 ? kParsedStringText - 1 - text.size() : 0;
    auto bytes = msg.Bytes(d.dwOffset, std::min<uint64_t>(d.dwSize, room));
    for (BYTE b : bytes) text.push_back(b == 0 ? kNulShown : char(b));
  }
  text.push_back('}');
  out += text;
}

void jyrFmtParsedStringField(std::string& out, const char* name, const JyrMessageView& msg, size_t descPos) {
  jyrFmt(out, "\n        %s =", name);
  jyrFmtParsedString(out, msg, msg.ByteArrayAt(descPos));
}

void jyrFmtParsedUnicode(std::string& out, const JyrMessageView& msg, const JYR_Array& d) {
  std::string text;
  jyrFmt(text, "{{0x%08X, %u, %u, %u, ", d.dwOffset, d.dwSize, d.dwElementCount, d.dwElementSize);
  std::u16string chars = msg.Utf16(d);
  if (chars.size() > kUnicodeChars) chars.resize(kUnicodeChars);
  std::string converted = halvo::Utf16ToUtf8(chars);
  for (char& c : converted)
    if (c == 0) c = kNulShown;
  const size_t room = text.size() < kUnicodeText - 1 ? kUnicodeText - 1 - text.size() : 0;
  if (converted.size() > room) converted.resize(room);
  text += converted;
  text.push_back('}');
  out += text;
}

void jyrFmtParsedUnicodeField(std::string& out, const char* name, const JyrMessageView& msg, size_t descPos) {
  jyrFmt(out, "\n        %s =", name);
  jyrFmtParsedUnicode(out, msg, msg.ArrayAt(descPos));
}

void jyrFmtHidden(std::string& out, const char* name, const JYR_ByteArray& d) {
  jyrFmt(out, "\n        %s ={0x%08X, %u, <hidden>}", name, d.dwOffset, d.dwSize);
}

void jyrFmtPartyDNInfo(std::string& out, const char* name, const JyrMessageView& msg, size_t descPos) {
  const JYR_Struct d = msg.StructAt(descPos);
  jyrFmt(out, "\n        %s ={0x%08X, %u, %u, voiceMailbox=", name, d.dwOffset, d.dwSize, d.dwFixedSize);
  if (d.dwOffset != 0 && d.dwSize != 0 && msg.Has(d.dwOffset, JyrLayout::PartyDNInfo_t::FIXED))
    jyrFmtParsedString(out, msg, msg.ByteArrayAt(d.dwOffset + JyrLayout::PartyDNInfo_t::voiceMailbox));
  out.push_back('}');
}

void jyrFmtForwardType(std::string& out, const char* label, DWORD fwdType) {
  jyrFmt(out, "\n        %s =%s", label, jyrForwardTypeText(fwdType));
}

// ---- multi-line groups ------------------------------------------------------------
void jyrTraceUserData(JyrDump& dump, const BYTE* data, size_t size) {
  jyrFmt(dump.Text(), "\n        UserData:size = %d", static_cast<int>(size));
  size_t row = 0;
  for (size_t i = 0; data && i < size; ++i) {
    if (i % 10 == 0) dump.Text() += JYR_INDENT;
    jyrFmt(dump.Text(), "0x%02X ", data[i]);
    if (i % 10 == 9 || i + 1 == size) {
      ++row;
      if (row == 1 || row % 10 == 1 || dump.Text().size() > 700) dump.Flush();
    }
  }
  dump.Flush();
}

namespace {
struct FilterElement {
  DWORD index;
  const char* name;
};

void TraceFilter(JyrDump& dump, const char* type, const JyrMessageView& msg, size_t descPos,
                 std::initializer_list<std::initializer_list<FilterElement>> lines) {
  const JYR_Struct d = msg.StructAt(descPos);
  for (const auto& line : lines) {
    for (const FilterElement& e : line) {
      const DWORD value = e.index < d.dwFixedSize ? msg.Dword(size_t(d.dwOffset) + 4 * size_t(e.index)) : 0;
      jyrFmt(dump.Text(), "\n        %s.%s =0x%08X", type, e.name, value);
    }
    dump.Flush();
  }
}
}  // namespace

void jyrTraceLineEventFilter(JyrDump& dump, const JyrMessageView& msg, size_t descPos) {
  TraceFilter(dump, "LineEventFilter_t", msg, descPos,
              {{{0, "bCallStateChanged"}, {1, "bDtmf"}, {2, "bRing"}, {3, "dwToneChanged"},
                {4, "bGlobalCallHandleChanged"}, {5, "bPartyInfoChanged"}, {8, "bLineForwardStatus"},
                {6, "bExistingCallEvent"}, {7, "bNewCallEvent"}, {9, "bTransferStarted"}, {10, "bTransferEnded"},
                {11, "bTransferFailed"}, {12, "bConferenceStarted"}, {13, "bConferenceEnded"},
                {14, "bConferenceFailed"}, {15, "bBargeStarted"}, {33, "bLineParkStatusEvent"}},
               {{16, "bBargeEnded"}, {17, "bCBargeStarted"}, {18, "bCBargeEnded"}, {19, "bPrivacyChanged"},
                {20, "bCallSelectChanged"}, {21, "bExistingCallCompleted"}, {23, "bIntercomSpeeddialChanged"},
                {24, "bIntercomRestorationFailed"}, {25, "bMonitoringStarted"}, {26, "bMonitoringEnded"},
                {27, "bRecordingStarted"}, {28, "bRecordingEnded"}, {29, "bCallAttributeInfo"},
                {30, "bCallSecurityStatusUpdate"}, {34, "bLineHuntCallStatusEvent"},
                {35, "bMonitorTerminatedEvent"}, {36, "bCallOrphanStatusEvent"}},
               {{38, "bSendMediaToBIBEvents"}, {37, "bCallMonitorUpdatedEvent"}}});
}

void jyrTraceDeviceEventFilter(JyrDump& dump, const JyrMessageView& msg, size_t descPos) {
  TraceFilter(dump, "DeviceEventFilter_t", msg, descPos,
              {{{0, "bDeviceModeChanged"}, {1, "bKeyPressed"}, {2, "bFeatureButtonPressed"},
                {3, "bLampModeChanged"}, {4, "bRingModeChanged"}, {5, "bDisplayChanged"},
                {6, "bStartTransmission"}, {7, "bStopTransmission"}, {8, "bStartReception"},
                {9, "bStopReception"}, {10, "bSoftkeyPressed"}, {11, "bOpenLogicalChannel"}, {12, "bDeviceData"},
                {13, "bMediaResourceAllocated"}, {14, "bMediaResourceDeallocated"},
                {15, "bMediaResourceUpdated"}, {16, "bMediaConnectionAdded"}, {17, "bMediaConnectionRemoved"},
                {18, "bMediaResourceExisting"}, {19, "bExistingMediaResourcesCompleted"},
                {28, "bDeviceDNDStatusChange"}, {29, "bDeviceDNDOptionChange"}}});
}

void jyrTraceProviderEventFilter(JyrDump& dump, const JyrMessageView& msg, size_t descPos) {
  const JYR_Struct d = msg.StructAt(descPos);
  jyrFmt(dump.Text(), "\n        dwProviderEventFilterOffset =%u\n        dwProviderEventFilterSize =%u"
                      "\n        dwProviderEventFilterFixedSize =%u",
         d.dwOffset, d.dwSize, d.dwFixedSize);
  TraceFilter(dump, "ProviderEventFilter_t", msg, descPos,
              {{{0, "bDeviceRegistered"}, {1, "bDeviceUnRegistered"}, {2, "bDirectoryChangeNotify"}}});
}

void jyrTraceDeviceInfoWire(JyrDump& dump, const JyrMessageView& msg, size_t record, int index) {
  using L = JyrLayout::DeviceInfo_t;
  std::string& t = dump.Text();
  jyrFmt(t, "DeviceInfo[%d]", index);
  const JYR_ByteArray name = msg.ByteArrayAt(record + L::DeviceName);
  jyrFmt(t, "\n        dwNameOffset =%u\n        dwNameSize =%u\n        DeviceName =", name.dwOffset, name.dwSize);
  jyrFmtWireString(t, msg, name);
  jyrFmtDword(t, "dwType", msg, record + L::dwType);
  const JYR_ByteArray typeName = msg.ByteArrayAt(record + L::DeviceTypeName);
  jyrFmt(t, "\n        dwTypeNameOffset =%u\n        dwTypeNameSize =%u\n        DeviceTypeName =",
         typeName.dwOffset, typeName.dwSize);
  jyrFmtWireString(t, msg, typeName);
  jyrFmtHex(t, "bAllowsRegistration", msg, record + L::bAllowsRegistration);
  jyrFmtHex(t, "dwDeviceId", msg, record + L::dwDeviceId);
  jyrFmtDword(t, "dwProtocol", msg, record + L::dwProtocol);
  jyrFmtHex(t, "bDeviceRestricted", msg, record + L::bDeviceRestricted);
  t += "\n        AltScript =";
  jyrFmtWireString(t, msg, msg.ByteArrayAt(record + L::AltScript));
  dump.Flush();
}

void jyrTraceDeviceInfoParsed(JyrDump& dump, const JyrMessageView& msg, size_t record, int index, bool shortForm) {
  using L = JyrLayout::DeviceInfo_t;
  std::string& t = dump.Text();
  jyrFmt(t, "DeviceInfo[%d]", index);
  jyrFmtParsedStringField(t, "DeviceName", msg, record + L::DeviceName);
  jyrFmtDword(t, "dwType", msg, record + L::dwType);
  jyrFmtHex(t, "bAllowsRegistration", msg, record + L::bAllowsRegistration);
  jyrFmtHex(t, "dwDeviceId", msg, record + L::dwDeviceId);
  jyrFmtDword(t, "dwProtocol", msg, record + L::dwProtocol);
  jyrFmtHex(t, "bDeviceRestricted", msg, record + L::bDeviceRestricted);
  jyrFmtParsedStringField(t, "AltScript", msg, record + L::AltScript);
  jyrFmtDword(t, "dwDNDOption", msg, record + L::dwDNDOption);
  jyrFmtDword(t, "dwOutboundCallRollOverMode", msg, record + L::dwOutboundCallRollOverMode);
  jyrFmtHex(t, "bBIBEnabled", msg, record + L::bBIBEnabled);
  if (!shortForm) jyrFmtDword(t, "dwDeviceIpAddrMode", msg, record + L::dwDeviceIpAddrMode);
  jyrFmtHex(t, "dwDeviceSupportsFeature", msg, record + L::dwDeviceSupportsFeature);
  if (!shortForm) jyrFmtHex(t, "bIsVisitingDevice", msg, record + L::bIsVisitingDevice);
  dump.Flush();
}

void jyrTraceIntercomSpeeddialInfo(JyrDump& dump, const char* label, const JyrMessageView& msg, size_t descPos) {
  using L = JyrLayout::IntercomSpeeddialInfo_t;
  std::string& t = dump.Text();
  jyrFmt(t, "\n        %s:", label);
  const JYR_Struct d = msg.StructAt(descPos);
  if (d.dwOffset == 0 || !msg.Has(d.dwOffset, L::FIXED)) {
    jyrFmt(t, "{0x%08X, %u, %u}", d.dwOffset, d.dwSize, d.dwFixedSize);
    return;
  }
  jyrFmtParsedStringField(t, "intercomSpeeddialDN", msg, d.dwOffset + L::intercomSpeeddialDN);
  jyrFmtParsedStringField(t, "intercomSpeeddialName", msg, d.dwOffset + L::intercomSpeeddialName);
  jyrFmtParsedUnicodeField(t, "intercomSpeeddialName", msg, d.dwOffset + L::unicodeName);
}

void jyrTraceLineInfo(JyrDump& dump, const JyrMessageView& msg, size_t record, int index) {
  using L = JyrLayout::LineInfo_t;
  using I = JyrLayout::IntercomSpeeddialInfo_t;
  std::string& t = dump.Text();
  jyrFmt(t, "LineInfo[%d]", index);
  jyrFmtParsedStringField(t, "DN", msg, record + L::DN);
  jyrFmtParsedStringField(t, "DisplayName", msg, record + L::DisplayName);
  jyrFmtHex(t, "dwPermanentLineID", msg, record + L::dwPermanentLineID);
  jyrFmtDword(t, "dwMaxNumCalls", msg, record + L::dwMaxNumCalls);
  jyrFmtDword(t, "dwBusyTrigger", msg, record + L::dwBusyTrigger);
  jyrFmtParsedUnicodeField(t, "unicodeDisplayName", msg, record + L::unicodeDisplayName);
  jyrFmtParsedStringField(t, "Partition", msg, record + L::Partition);
  jyrFmtHex(t, "bDNRestricted", msg, record + L::bDNRestricted);
  dump.Flush();
  jyrFmtDword(t, "dwAutoAnswer", msg, record + L::dwAutoAnswer);
  jyrFmtDword(t, "dwDNUsage", msg, record + L::dwDNUsage);
  jyrFmtDword(t, "dwRecordType", msg, record + L::dwRecordType);
  const JYR_Struct ic = msg.StructAt(record + L::intercomSpeeddial);
  if (ic.dwOffset != 0 && msg.Has(ic.dwOffset, I::FIXED)) {
    jyrFmtParsedStringField(t, "IntercomDN", msg, ic.dwOffset + I::intercomSpeeddialDN);
    jyrFmtParsedStringField(t, "IntercomName", msg, ic.dwOffset + I::intercomSpeeddialName);
    jyrFmtParsedUnicodeField(t, "IntercomunicodeName", msg, ic.dwOffset + I::unicodeName);
  } else {
    t += "\n        IntercomDN ={0x00000000, 0, }\n        IntercomName ={0x00000000, 0, }"
         "\n        IntercomunicodeName ={{0x00000000, 0, 0, 0, }";
  }
  jyrFmtParsedStringField(t, "CallPickupGroupNumber", msg, record + L::CallPickupGroupNumber);
  jyrFmtParsedStringField(t, "CallPickupGroupPartition", msg, record + L::CallPickupGroupPartition);
  dump.Flush();
}

void jyrTraceCapabilitiesInfo(JyrDump& dump, const JyrMessageView& msg, size_t record) {
  using L = JyrLayout::CapabilitiesInfo;
  std::string& t = dump.Text();
  jyrFmtHex(t, "bControlAnyDevice", msg, record + L::bControlAnyDevice);
  jyrFmtDword(t, "dwMaximumNumberDevicesOpened", msg, record + L::dwMaximumNumberDevicesOpened);
  jyrFmtHex(t, "bMonitorParkDNs", msg, record + L::bMonitorParkDNs);
  jyrFmtHex(t, "bAllowCallMoniroting", msg, record + L::bAllowCallMoniroting);
  jyrFmtHex(t, "bAllowCallRecording", msg, record + L::bAllowCallRecording);
  jyrFmtHex(t, "bEnableIpv6", msg, record + L::bEnableIpv6);
  jyrFmtHex(t, "dwUserPermSystemConfig", msg, record + L::dwUserPermSystemConfig);
  jyrFmtHex(t, "bAutoPickupEnabled", msg, record + L::bAutoPickupEnabled);
  dump.Flush();
}

void jyrTraceSRTPInfo(JyrDump& dump, const JyrMessageView& msg, size_t record) {
  using L = JyrLayout::SRTPInfo;
  std::string& t = dump.Text();
  t += "\n  SRTP info";
  jyrFmtDword(t, "dwAlgorithmID", msg, record + L::dwAlgorithmID);
  // Key and salt are secrets: only where they are and how long they are.
  jyrFmtDword(t, "dwKeyOffset", msg, record + L::dwKeyOffset);
  jyrFmtDword(t, "dwKeySize", msg, record + L::dwKeySize);
  t += "\n        Key =<hidden>";
  jyrFmtDword(t, "dwSaltOffset", msg, record + L::dwSaltOffset);
  jyrFmtDword(t, "dwSaltSize", msg, record + L::dwSaltSize);
  t += "\n        Salt =<hidden>";
  jyrFmtHex(t, "bIsMKIPresent", msg, record + L::bIsMKIPresent);
  jyrFmtDword(t, "dwKeyDerivationRate", msg, record + L::dwKeyDerivationRate);
  jyrFmtDword(t, "dwSecurityIndicator", msg, record + L::dwSecurityIndicator);
  dump.Flush();
}
