/*
 * Writes the outgoing requests for recording, monitoring and bridge media, and decodes and traces
 * the messages of the same families. A request is built in a fixed order: PutBase writes the
 * shared head and sets the writer's next position, the encoder puts its own words or strings at
 * the JyrLayout offsets, and jyrFinishMessage comes last and gives the result. Incoming messages
 * are driven by tables: a message's Layout serves its dumpers and, where it has a decoder,
 * jyrlayout::Decode as well. JyrLayout (offsets) and jyrlayout (codec) are two namespaces whose
 * names differ only in case.
 */
#include "provider/cti/wire/messages/CallRecordingMessages.h"

#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/TraceFormatters.h"

using jyrlayout::Base;
using jyrlayout::Field;
using jyrlayout::GroupedLayout;
using jyrlayout::Layout;

// ---- encoders ------------------------------------------------------------------
namespace {
// Works for a record that has header, dwSequenceNumber, lineHandle, callHandle and FIXED_END under
// exactly these names; the request structs share no base class, so a new one must keep the names.
template <typename Request>
void PutBase(Request& rec, JyrWriter& out) {
  jyrPutCallRequest(rec.header, rec.dwSequenceNumber, rec.lineHandle, rec.callHandle, out);
  // Must run before the first string is put, because string data goes behind the fixed part. For
  // the bridge start request the next position becomes 68, right behind the IVRDN descriptor that
  // fills 60 to 67.
  out.SetNext(Request::FIXED_END);
}
}  // namespace

// The base fills the message up to 52 and dwTone takes 52 to 55, which gives the end of 56 passed
// to jyrFinishMessage. The record comes in as a non-const reference and its header is handed to
// both the base writer and the finishing call, so callers should not count on the header staying
// as it was.
DWORD jyrPutCallStartRecordingRequest(CallStartRecordingRequest& rec, JyrWriter& out) {
  PutBase(rec, out);
  jyrPutDWORD(out, JyrLayout::CallStartRecordingRequest::dwTone, rec.dwTone);
  return jyrFinishMessage(rec.header, out, CallStartRecordingRequest::FIXED_END);
}

DWORD jyrPutCallStopRecordingRequest(CallStopRecordingRequest& rec, JyrWriter& out) {
  PutBase(rec, out);
  return jyrFinishMessage(rec.header, out, CallStopRecordingRequest::FIXED_END);
}

// The record holds only references to its two strings; the characters come from the table, so it
// must be the table those references were made for. The strings are put after PutBase has set the
// next position and before jyrFinishMessage.
DWORD jyrPutCallStartSendMediaToBIBRequest(CallStartSendMediaToBIBRequest& rec, JyrWriter& out,
                                           const JYR_VarDataTable& table) {
  using M = JyrLayout::CallStartSendMediaToBIBRequest;
  PutBase(rec, out);
  jyrPutStringVar(out, M::cgpnToIVR, rec.cgpnToIVR, table);
  jyrPutStringVar(out, M::IVRDN, rec.IVRDN, table);
  return jyrFinishMessage(rec.header, out, CallStartSendMediaToBIBRequest::FIXED_END);
}

DWORD jyrPutCallStopSendMediaToBIBRequest(CallStopSendMediaToBIBRequest& rec, JyrWriter& out) {
  PutBase(rec, out);
  return jyrFinishMessage(rec.header, out, CallStopSendMediaToBIBRequest::FIXED_END);
}

// The two words stand directly behind the base, at 52 and 56, so the message ends at 60 and has no
// variable data.
DWORD jyrPutCallMonitorUpdateRequest(CallMonitorUpdateRequest& rec, JyrWriter& out) {
  using M = JyrLayout::CallMonitorUpdateRequest;
  PutBase(rec, out);
  jyrPutDWORD(out, M::dwMonitorMode, rec.dwMonitorMode);
  jyrPutDWORD(out, M::dwTone, rec.dwTone);
  return jyrFinishMessage(rec.header, out, CallMonitorUpdateRequest::FIXED_END);
}

// ---- layouts -------------------------------------------------------------------
namespace {

// Turns a field list of the header into a constexpr row array: CallMonitorModeEvent gives
// kCallMonitorModeEventFields out of JYR_CallMonitorModeEvent_FIELDS. The JyrLayout offsets come
// from the same lists, so moving a field there moves it in both places.
#define JYR_FIELDS(Message) constexpr Field k##Message##Fields[] = {JYR_LAYOUT_ROWS(JYR_##Message##_FIELDS)};
// Messages that add nothing to their base have no line here. CallMonitorModeEvent is not a message
// of its own but the list that monitoring started and monitor updated share.
JYR_FIELDS(CallStartRecordingRequest)
JYR_FIELDS(CallMonitorUpdateRequest)
JYR_FIELDS(CallStartSendMediaToBIBRequest)
JYR_FIELDS(CallMonitorModeEvent)
JYR_FIELDS(CallMonitoringEndedEvent)
JYR_FIELDS(CallRecordingEndedEvent)
JYR_FIELDS(CallSendMediaToBIBEndedEvent)
JYR_FIELDS(LineMonitorTerminatedEvent)
#undef JYR_FIELDS


// The monitoring update prints the tone first.
void MonitorUpdateLines(JyrDump& dump, const JyrMessageView& msg) {
  using M = JyrLayout::CallMonitorUpdateRequest;
  // Both words are printed as signed numbers, so 0xFFFFFFFF appears as -1.
  jyrFmt(dump.Text(), "\n        dwTone=%d\n\t\tdwMonitorMode =%d ", int(msg.Dword(M::dwTone)),
         int(msg.Dword(M::dwMonitorMode)));
  dump.Flush();
}

// Hooked into kStartBridgeRequest as parsedExtra. It prints the two strings that the field list
// carries as H rows.
void BridgeRequestLines(JyrDump& dump, const JyrMessageView& msg) {
  using M = JyrLayout::CallStartSendMediaToBIBRequest;
  // The text is cut to 250 characters and copied into a std::string, because %s needs a
  // terminating null, which a piece cut out of a longer text does not have. A text of 300
  // characters prints its first 250; an empty one gives an empty string.
  const std::string cgpn(msg.Text(msg.ByteArrayAt(M::cgpnToIVR)).substr(0, 250));
  const std::string ivr(msg.Text(msg.ByteArrayAt(M::IVRDN)).substr(0, 250));
  jyrFmt(dump.Text(), "\n        cgpnToIVR = %s\n        IVRDN =%s", cgpn.c_str(), ivr.c_str());
  dump.Flush();
}

// Prints the H rows of the field list; AgentCallHandle, the one F row, is not handled here. The
// cause comes out before the transaction ID, although it lies behind it in the message (44 against
// 40).
void MonitorTerminatedLines(JyrDump& dump, const JyrMessageView& msg) {
  using M = JyrLayout::LineMonitorTerminatedEvent;
  const std::string number(msg.Text(msg.ByteArrayAt(M::AgentNumber)).substr(0, 250));
  const std::string partition(msg.Text(msg.ByteArrayAt(M::AgentPartition)).substr(0, 250));
  const std::string supervisor(msg.Text(msg.ByteArrayAt(M::OrigSuprevisorDeviceName)).substr(0, 250));
  // This call and the next two append to the same text, which the single Flush at the end then
  // hands on as one piece.
  jyrFmt(dump.Text(), "\n        dwCause = 0x%08X\n        dwTransactionID = 0x%08X", msg.Dword(M::dwCause),
         msg.Dword(M::dwTransactionID));
  jyrFmt(dump.Text(), "\n       Agents Info:\n\t\tNumber  = %s\n\t\tPartition\t= %s", number.c_str(),
         partition.c_str());
  jyrFmt(dump.Text(), "\n       Supervisor Info:\n\t\tOrigSuprevisorDeviceName\t= %s", supervisor.c_str());
  dump.Flush();
}

// The end is written as a number here and again as FIXED_END in the record and in JyrLayout. A
// field added to the list therefore needs all three raised, and the record's FIXED_SIZE with them.
constexpr Layout kStartRecordingRequest{.name = "CallStartRecordingRequest",
                                        .base = Base::CallRequest,
                                        .fixedEnd = 56,
                                        .fields = kCallStartRecordingRequestFields};
// GroupedLayout serves messages without fields of their own, so the number is simply the end of
// the base: 40 for a Response, 52 for a CallRequest, 48 for a CallEvent.
constexpr Layout kStartRecordingResponse = GroupedLayout("CallStartRecordingResponse", Base::Response, 40);
constexpr Layout kStopRecordingRequest = GroupedLayout("CallStopRecordingRequest", Base::CallRequest, 52);
constexpr Layout kStopRecordingResponse = GroupedLayout("CallStopRecordingResponse", Base::Response, 40);
// Uses the same rows as kMonitorUpdated below, so a change to that list alters both events.
constexpr Layout kMonitoringStarted{.name = "CallMonitoringStartedEvent",
                                    .base = Base::CallEvent,
                                    .fixedEnd = 56,
                                    .fields = kCallMonitorModeEventFields};
constexpr Layout kMonitoringEnded{.name = "CallMonitoringEndedEvent",
                                  .base = Base::CallEvent,
                                  .fixedEnd = 64,
                                  .fields = kCallMonitoringEndedEventFields};
constexpr Layout kRecordingStarted = GroupedLayout("CallRecordingStartedEvent", Base::CallEvent, 48);
constexpr Layout kRecordingEnded{.name = "CallRecordingEndedEvent",
                                 .base = Base::CallEvent,
                                 .fixedEnd = 56,
                                 .fields = kCallRecordingEndedEventFields};
// The LineEvent base ends at 40. Two words, two strings, a call handle and a third string follow,
// 4 + 4 + 8 + 8 + 8 + 8 = 40 bytes, which gives 80.
constexpr Layout kMonitorTerminated{.name = "LineMonitorTerminatedEvent",
                                    .base = Base::LineEvent,
                                    .fixedEnd = 80,
                                    .fields = kLineMonitorTerminatedEventFields,
                                    .parsedExtra = &MonitorTerminatedLines};
constexpr Layout kStartBridgeRequest{.name = "CallStartSendMediaToBIBRequest",
                                     .base = Base::CallRequest,
                                     .fixedEnd = 68,
                                     .fields = kCallStartSendMediaToBIBRequestFields,
                                     .parsedExtra = &BridgeRequestLines};
constexpr Layout kStartBridgeResponse = GroupedLayout("CallStartSendMediaToBIBResponse", Base::Response, 40);
constexpr Layout kStopBridgeRequest = GroupedLayout("CallStopSendMediaToBIBRequest", Base::CallRequest, 52);
constexpr Layout kStopBridgeResponse = GroupedLayout("CallStopSendMediaToBIBResponse", Base::Response, 40);
constexpr Layout kBridgeStarted = GroupedLayout("CallSendMediaToBIBStartedEvent", Base::CallEvent, 48);
// The flag at 48 is the only value taken; the Skip row at 52 accounts for the last four bytes
// before 56.
constexpr Layout kBridgeEnded{.name = "CallSendMediaToBIBEndedEvent",
                              .base = Base::CallEvent,
                              .fixedEnd = 56,
                              .fields = kCallSendMediaToBIBEndedEventFields};
constexpr Layout kMonitorUpdateRequest{.name = "CallMonitorUpdateRequest",
                                       .base = Base::CallRequest,
                                       .fixedEnd = 60,
                                       .fields = kCallMonitorUpdateRequestFields,
                                       .parsedExtra = &MonitorUpdateLines};
constexpr Layout kMonitorUpdateResponse = GroupedLayout("CallMonitorUpdateResponse", Base::Response, 40);
constexpr Layout kMonitorUpdated{.name = "CallMonitorUpdatedEvent",
                                 .base = Base::CallEvent,
                                 .fixedEnd = 56,
                                 .fields = kCallMonitorModeEventFields};

using jyrlayout::InDumper;
using jyrlayout::OutDumper;
using jyrlayout::WireDumper;

// 234 and 236 to 240 have no decoder: their objects read the message as
// received, and so do their dumpers.
const JyrMessageEntry kCallRecordingMessagesEntries[] = {
    {JyrMsg::CallStartRecordingRequest, "CallStartRecordingRequest", nullptr, &WireDumper<kStartRecordingRequest>, nullptr, nullptr, nullptr},
    {JyrMsg::CallStartRecordingResponse, "CallStartRecordingResponse", nullptr, &WireDumper<kStartRecordingResponse>, nullptr, nullptr, nullptr},
    {JyrMsg::CallStopRecordingRequest, "CallStopRecordingRequest", nullptr, &WireDumper<kStopRecordingRequest>, nullptr, nullptr, nullptr},
    {JyrMsg::CallStopRecordingResponse, "CallStopRecordingResponse", nullptr, &WireDumper<kStopRecordingResponse>, nullptr, nullptr, nullptr},
    {JyrMsg::CallMonitoringStartedEvent, "CallMonitoringStartedEvent", nullptr, nullptr, nullptr, &InDumper<kMonitoringStarted>, nullptr},
    {JyrMsg::CallMonitoringEndedEvent, "CallMonitoringEndedEvent", nullptr, nullptr, nullptr, &InDumper<kMonitoringEnded>, nullptr},
    {JyrMsg::CallRecordingStartedEvent, "CallRecordingStartedEvent", nullptr, &WireDumper<kRecordingStarted>, nullptr, nullptr, nullptr},
    {JyrMsg::CallRecordingEndedEvent, "CallRecordingEndedEvent", nullptr, &WireDumper<kRecordingEnded>, nullptr, nullptr, nullptr},
    {JyrMsg::LineMonitorTerminatedEvent, "LineMonitorTerminatedEvent", &jyrGetLineMonitorTerminatedEvent, nullptr, nullptr,
     &InDumper<kMonitorTerminated>, nullptr},
    {JyrMsg::CallStartSendMediaToBIBRequest, "CallStartSendMediaToBIBRequest", nullptr, nullptr, &OutDumper<kStartBridgeRequest>, nullptr, nullptr},
    {JyrMsg::CallStartSendMediaToBIBResponse, "CallStartSendMediaToBIBResponse", &jyrGetCallStartSendMediaToBIBResponse, nullptr, nullptr,
     &InDumper<kStartBridgeResponse>, nullptr},
    {JyrMsg::CallStopSendMediaToBIBRequest, "CallStopSendMediaToBIBRequest", nullptr, nullptr, &OutDumper<kStopBridgeRequest>, nullptr, nullptr},
    {JyrMsg::CallStopSendMediaToBIBResponse, "CallStopSendMediaToBIBResponse", &jyrGetCallStopSendMediaToBIBResponse, nullptr, nullptr,
     &InDumper<kStopBridgeResponse>, nullptr},
    {JyrMsg::CallSendMediaToBIBStartedEvent, "CallSendMediaToBIBStartedEvent", &jyrGetCallSendMediaToBIBStartedEvent, nullptr, nullptr,
     &InDumper<kBridgeStarted>, nullptr},
    {JyrMsg::CallSendMediaToBIBEndedEvent, "CallSendMediaToBIBEndedEvent", &jyrGetCallSendMediaToBIBEndedEvent, nullptr, nullptr,
     &InDumper<kBridgeEnded>, nullptr},
    {JyrMsg::CallMonitorUpdateRequest, "CallMonitorUpdateRequest", nullptr, nullptr, &OutDumper<kMonitorUpdateRequest>, nullptr, nullptr},
    {JyrMsg::CallMonitorUpdateResponse, "CallMonitorUpdateResponse", &jyrGetCallMonitorUpdateResponse, nullptr, nullptr,
     &InDumper<kMonitorUpdateResponse>, nullptr},
    {JyrMsg::CallMonitorUpdatedEvent, "CallMonitorUpdatedEvent", &jyrGetCallMonitorUpdatedEvent, nullptr, nullptr, &InDumper<kMonitorUpdated>,
     nullptr},
};

}  // namespace

// The decoders only bind a layout to jyrlayout::Decode. The entry table above stores their
// addresses, so their signature has to stay the one JyrMessageEntry expects, and a new decoder
// takes effect there only once it is entered.
DWORD jyrGetLineMonitorTerminatedEvent(JyrParser& in) { return jyrlayout::Decode(in, kMonitorTerminated); }
DWORD jyrGetCallStartSendMediaToBIBResponse(JyrParser& in) { return jyrlayout::Decode(in, kStartBridgeResponse); }
DWORD jyrGetCallStopSendMediaToBIBResponse(JyrParser& in) { return jyrlayout::Decode(in, kStopBridgeResponse); }
DWORD jyrGetCallSendMediaToBIBStartedEvent(JyrParser& in) { return jyrlayout::Decode(in, kBridgeStarted); }
DWORD jyrGetCallSendMediaToBIBEndedEvent(JyrParser& in) { return jyrlayout::Decode(in, kBridgeEnded); }
DWORD jyrGetCallMonitorUpdateResponse(JyrParser& in) { return jyrlayout::Decode(in, kMonitorUpdateResponse); }
DWORD jyrGetCallMonitorUpdatedEvent(JyrParser& in) { return jyrlayout::Decode(in, kMonitorUpdated); }

// The span points into a constant array of static lifetime, so it can be kept for as long as the
// program runs.
std::span<const JyrMessageEntry> CallRecordingMessagesEntries() { return kCallRecordingMessagesEntries; }
