// Trace dumpers of the provider session messages.
#include "provider/cti/wire/TraceFormatters.h"
#include "provider/cti/wire/messages/ProviderSessionMessages.h"

namespace {
// Wire form of a request or response with nothing behind its base.
void TraceWireBare(const char* scopeName, const JyrMessageView& msg, bool response) {
  JyrDump dump(scopeName);
  // Checked before any formatting, so a disabled trace costs no field reads or string work. The
  // dumpers below keep the same order.
  if (!dump.Enabled()) return;
  jyrFmtWireSeq(dump.Text(), msg);
  jyrFmtHeader(dump.Text(), msg);
  // Only a response has a result. A caller that passes true for a request would print bytes that
  // are not a result.
  if (response) jyrFmtHex(dump.Text(), "dwResult", msg, JYR_OFF_RESULT);
}

// Common start of the dumpers for decoded responses. It does not test dump.Enabled() itself, so
// callers do that first. The flush sends the head off on its own, and the fields a caller adds
// afterwards start with an emptied text.
void TraceParsedResponseHead(JyrDump& dump, const JyrMessageView& msg) {
  jyrFmtParsedResponseSeq(dump.Text(), msg);
  jyrFmtHeader(dump.Text(), msg);
  dump.Flush();
}

// ProviderOpenCompletedEvent in either form: the same fields, its strings
// read from the wire descriptors or from the parsed copy.
void TraceOpenCompleted(const char* scopeName, const JyrMessageView& msg, bool wireForm) {
  using E = ProviderOpenCompletedEvent;
  JyrDump dump(scopeName);
  if (!dump.Enabled()) return;
  // Only strings differ between the two forms; the numbers below are read at the same offsets in
  // both. The two functions of each pair need the same signature and no overloads, or the
  // conditional has no single type for auto to take.
  const auto stringField = wireForm ? jyrFmtWireStringField : jyrFmtParsedStringField;
  const auto unicodeField = wireForm ? jyrFmtWireUnicodeField : jyrFmtParsedUnicodeField;
  // The reference is used again after each Flush, so Flush has to go on working with the same
  // string object.
  std::string& t = dump.Text();
  // No separate sequence line as in the responses: this event carries its sequence number as a
  // field of its own, printed below.
  jyrFmtHeader(t, msg);
  dump.Flush();
  jyrFmtHex(t, "dwReason", msg, E::OFF_dwReason);
  jyrFmtDword(t, "dwSequnceNumber", msg, E::OFF_dwSequenceNumber);
  stringField(t, "ProviderInfo", msg, E::OFF_ProviderInfo);
  jyrFmtDword(t, "dwClientHeartbeat", msg, E::OFF_dwClientHeartbeat);
  jyrFmtDword(t, "dwServerHeartbeat", msg, E::OFF_dwServerHeartbeat);
  stringField(t, "Description", msg, E::OFF_Description);
  dump.Flush();
  jyrFmtHex(t, "bMonitorCallParkDNs", msg, E::OFF_bMonitorCallParkDNs);
  jyrFmtDword(t, "dwProviderId", msg, E::OFF_dwProviderId);
  jyrFmtDword(t, "dwDSCPForCTI2Apps", msg, E::OFF_dwDSCPForCTI2Apps);
  jyrFmtHex(t, "bEnableIpv6", msg, E::OFF_bEnableIpv6);
  unicodeField(t, "unicodeLoginUserID", msg, E::OFF_unicodeLoginUserID);
}

// ProviderClosedEvent: the same in both forms.
void TraceProviderClosed(const char* scopeName, const JyrMessageView& msg) {
  JyrDump dump(scopeName);
  if (!dump.Enabled()) return;
  // A single number and no strings, so nothing here depends on whether the message was decoded.
  jyrFmtHeader(dump.Text(), msg);
  jyrFmtHex(dump.Text(), "dwReason", msg, ProviderClosedEvent::OFF_dwReason);
}
}  // namespace

void ProviderOpenRequest::Trace(const JyrMessageView& msg) {
  using R = ProviderOpenRequest;
  JyrDump dump("ProviderOpenRequest::Trace");
  if (!dump.Enabled()) return;
  std::string& t = dump.Text();
  jyrFmtWireSeq(t, msg);
  jyrFmtHeader(t, msg);
  dump.Flush();
  // The formatters follow the encoder's choice per field: Login is written as a word array and
  // therefore read as Unicode, the names as 8-bit strings.
  jyrFmtWireStringField(t, "ProviderName", msg, R::OFF_ProviderName);
  jyrFmtWireStringField(t, "JYRClientVersion", msg, R::OFF_JYRClientVersion);
  jyrFmtWireUnicodeField(t, "Login", msg, R::OFF_Login);
  // The password is a secret: its place and size only.
  jyrFmtHidden(t, "Password", msg.ByteArrayAt(R::OFF_Password));
  dump.Flush();
  jyrTraceProviderEventFilter(dump, msg, R::OFF_ProviderEventFilter);
  jyrFmtWireStringField(t, "ApplicationID", msg, R::OFF_ApplicationID);
  jyrFmtDword(t, "dwWantServerHeartbeat", msg, R::OFF_dwWantServerHeartbeat);
  jyrFmtDword(t, "dwVMAssignedApplicationID", msg, R::OFF_dwVMAssignedApplicationID);
  jyrFmtWireStringField(t, "PluginName", msg, R::OFF_PluginName);
  jyrFmtHex(t, "bLightWeightProviderOpen", msg, R::OFF_bLightWeightProviderOpen);
  // Same rule as for Password: the descriptor is shown, the ticket's bytes are not. A plain string
  // formatter here would put a credential into the trace.
  jyrFmtHidden(t, "SingleSignOnTicket", msg.ByteArrayAt(R::OFF_SingleSignOnTicket));
  jyrFmtDword(t, "dwAuthenticationType", msg, R::OFF_dwAuthenticationType);
}

void ProviderCloseRequest::Trace(const JyrMessageView& msg) {
  TraceWireBare("ProviderCloseRequest::Trace", msg, false);
}

void ProviderAllocateGlobalCallHandleRequest::Trace(const JyrMessageView& msg) {
  TraceWireBare("ProviderAllocateGlobalCallHandleRequest::Trace", msg, false);
}

void ProviderGetCapabilitiesRequest::jyrTraceOut(const JyrMessageView& msg) {
  JyrDump dump("ProviderGetCapabilitiesRequest::jyrTraceOut");
  if (!dump.Enabled()) return;
  // This request is dumped with the parsed-request formatters, while the other requests here use
  // the wire ones.
  jyrFmtParsedRequestSeq(dump.Text(), msg);
  jyrFmtHeaderWithSeq(dump.Text(), msg);
}

void Heartbeat::Trace(const JyrMessageView& msg) {
  // Reads only the header, which is why the message table can use this one function both as the
  // wire dumper and as the dumper in the last slot.
  JyrDump dump("Heartbeat::Trace");
  if (!dump.Enabled()) return;
  jyrFmtHeader(dump.Text(), msg);
}

void FailureResponse::jyrTrace(const JyrMessageView& msg) {
  JyrDump dump("FailureResponse::jyrTrace");
  if (!dump.Enabled()) return;
  TraceParsedResponseHead(dump, msg);
  // Expects the string that jyrGetFailureResponse has already fetched; on an undecoded message the
  // wire formatter would be needed instead.
  jyrFmtParsedStringField(dump.Text(), "Description", msg, OFF_Description);
}

void ProviderOpenResponse::jyrTraceIn(const JyrMessageView& msg) {
  JyrDump dump("ProviderOpenResponse::jyrTraceIn");
  if (!dump.Enabled()) return;
  TraceParsedResponseHead(dump, msg);
  std::string& t = dump.Text();
  // The three strings need the parsed formatter because jyrGetProviderOpenResponse has fetched
  // them; the numbers between them are printed straight from their offsets.
  jyrFmtParsedStringField(t, "ProviderInfo", msg, OFF_ProviderInfo);
  jyrFmtDword(t, "dwClientHeartbeat", msg, OFF_dwClientHeartbeat);
  jyrFmtDword(t, "dwServerHeartbeat", msg, OFF_dwServerHeartbeat);
  jyrFmtParsedStringField(t, "PluginVersionInfo", msg, OFF_PluginVersionInfo);
  jyrFmtParsedStringField(t, "PluginLocation", msg, OFF_PluginLocation);
  jyrFmtDword(t, "dwProviderId", msg, OFF_dwProviderId);
}

void ProviderCloseResponse::Trace(const JyrMessageView& msg) {
  // The wire form prints dwResult through the shared helper, whereas jyrTrace below relies on the
  // parsed response head.
  TraceWireBare("ProviderCloseResponse::Trace", msg, true);
}

void ProviderCloseResponse::jyrTrace(const JyrMessageView& msg) {
  JyrDump dump("ProviderCloseResponse::jyrTrace");
  if (!dump.Enabled()) return;
  TraceParsedResponseHead(dump, msg);
}

void ProviderAllocateGlobalCallHandleResponse::jyrTrace(const JyrMessageView& msg) {
  JyrDump dump("ProviderAllocateGlobalCallHandleResponse::jyrTrace");
  if (!dump.Enabled()) return;
  TraceParsedResponseHead(dump, msg);
  jyrFmtCallHandle(dump.Text(), "globalCallHandle", msg, OFF_globalCallHandle);
}

void ProviderOpenCompletedEvent::Trace(const JyrMessageView& msg) {
  TraceOpenCompleted("ProviderOpenCompletedEvent::Trace", msg, true);
}

void ProviderOpenCompletedEvent::jyrTrace(const JyrMessageView& msg) {
  // false selects the parsed string formatters, so this must run on a message that
  // jyrGetProviderOpenCompletedEvent has decoded.
  TraceOpenCompleted("ProviderOpenCompletedEvent::jyrTrace", msg, false);
}

void ProviderGetCapabilitiesResponse::jyrTraceIn(const JyrMessageView& msg) {
  JyrDump dump("ProviderGetCapabilitiesResponse::jyrTraceIn");
  if (!dump.Enabled()) return;
  TraceParsedResponseHead(dump, msg);
  const JYR_Struct d = msg.StructAt(OFF_CapabilitiesInfo);
  // The three descriptor numbers are printed before the check below, so the trace shows them even
  // when the structure is absent or does not fit.
  jyrFmt(dump.Text(), "\n        dwCapabilitiesInfoOffset =%u\n        dwCapabilitiesInfoSize =%u"
                      "\n        dwCapabilitiesInfoFixedSize =%u",
         d.dwOffset, d.dwSize, d.dwFixedSize);
  // Offset 0 means no structure. Otherwise the full layout size must lie inside the message,
  // because jyrTraceCapabilitiesInfo gets only the offset and cannot know the length the
  // descriptor claims. With offset 0 the dump ends after the three numbers.
  if (d.dwOffset != 0 && msg.Has(d.dwOffset, JyrLayout::CapabilitiesInfo::SIZE))
    jyrTraceCapabilitiesInfo(dump, msg, d.dwOffset);
}

void ProviderClosedEvent::Trace(const JyrMessageView& msg) { TraceProviderClosed("ProviderClosedEvent::Trace", msg); }

void ProviderClosedEvent::jyrTrace(const JyrMessageView& msg) {
  TraceProviderClosed("ProviderClosedEvent::jyrTrace", msg);
}
