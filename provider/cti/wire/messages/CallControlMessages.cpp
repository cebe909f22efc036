/*
 * Encodes call-control requests, decodes the matching responses and the park status event, and
 * prints both kinds for the message trace. An encoder writes the common call-request block first,
 * then its own fields at fixed offsets with variable data behind the fixed part, and finishes the
 * message last. Decoding and nearly all dumping are table-driven: constexpr layouts built from
 * field lists go to Decode and to the dumper templates, so one layout can serve a message's
 * decoder and its dumpers alike. The entry table near the end ties message numbers to decoders and
 * dumpers, with null in unused slots; the encoders are not in it and are called directly.
 */
#include "provider/cti/wire/messages/CallControlMessages.h"

#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/TraceFormatters.h"

using jyrlayout::Base;
using jyrlayout::Field;
using jyrlayout::GroupedLayout;
using jyrlayout::Layout;

// ---- encoders ------------------------------------------------------------------
namespace {

// Deduces the message number and fixed size from the record's CallRequestRecord type, so an
// encoder cannot pair a record with another message's size. It has to run before any variable
// field is put: SetNext moves the append position to the end of the fixed part, and without that
// step strings and arrays could land on top of the fixed fields.
template <DWORD Pdu, DWORD FixedSize>
void PutBase(CallRequestRecord<Pdu, FixedSize>& rec, JyrWriter& out) {
  jyrPutCallRequest(rec.header, rec.dwSequenceNumber, rec.lineHandle, rec.callHandle, out);
  out.SetNext(CallRequestRecord<Pdu, FixedSize>::FIXED_END);
}

// Must be the last step of an encoder, once the variable data is in the writer. It is given the
// same FIXED_END that PutBase used, and its return value is what the encoders return to their
// callers.
template <DWORD Pdu, DWORD FixedSize>
DWORD Finish(CallRequestRecord<Pdu, FixedSize>& rec, JyrWriter& out) {
  return jyrFinishMessage(rec.header, out, CallRequestRecord<Pdu, FixedSize>::FIXED_END);
}

// For requests that carry nothing beyond the call-request block; their layouts below end at byte
// 52, which is where the own fields of the other requests begin.
template <typename Request>
DWORD PutBareRequest(Request& rec, JyrWriter& out) {
  PutBase(rec, out);
  return Finish(rec, out);
}

// Shared by accept and answer. The offsets come from CallAcceptRequest for both, which holds only
// while the two messages have the same fields: an 8-byte name descriptor and a 4-byte resource id
// after the 52-byte base, 64 bytes in all. If one of them gains a field, it needs an encoder of
// its own.
template <typename Request>
DWORD PutMediaRequest(Request& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  using M = JyrLayout::CallAcceptRequest;
  PutBase(rec, out);
  jyrPutStringVar(out, M::MediaDeviceName, rec.MediaDeviceName, table);
  jyrPutDWORD(out, M::MediaResourceId, rec.MediaResourceId);
  return Finish(rec, out);
}

// Shared by complete conference, complete transfer and direct transfer, using the offset of the
// first for all three. Each is the 52-byte base plus one 8-byte handle, so 60 bytes.
template <typename Request>
DWORD PutConsultRequest(Request& rec, JyrWriter& out) {
  PutBase(rec, out);
  jyrPutHandle(out, JyrLayout::CallCompleteConferenceRequest::ConsultCallHandle, rec.ConsultCallHandle.vormelId,
               rec.ConsultCallHandle.callLegId);
  return Finish(rec, out);
}

// The part that conference setup and transfer setup have in common: one 8-byte handle and three
// 8-byte descriptors, 32 bytes that take the fixed part from 52 to 84. It neither starts nor
// finishes the message, so the caller can add fields of its own before Finish, as the transfer
// request does.
template <typename Request>
void PutSetupFields(Request& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  using M = JyrLayout::CallSetupTransferRequest;
  // A global call handle pairs vormelId with callId, whereas the consult and drop-party handles
  // pair it with callLegId.
  jyrPutHandle(out, M::newGlobalCallHandle, rec.newGlobalCallHandle.vormelId, rec.newGlobalCallHandle.callId);
  jyrPutStringVar(out, M::CallingAddress, rec.CallingAddress, table);
  jyrPutStringVar(out, M::DestAddress, rec.DestAddress, table);
  jyrPutByteArrayVar(out, M::UserData, rec.UserData, table);
}

}  // namespace

DWORD jyrPutCallAcceptRequest(CallAcceptRequest& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  return PutMediaRequest(rec, out, table);
}
DWORD jyrPutCallAnswerRequest(CallAnswerRequest& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  return PutMediaRequest(rec, out, table);
}
DWORD jyrPutCallCloseRequest(CallCloseRequest& rec, JyrWriter& out) { return PutBareRequest(rec, out); }
DWORD jyrPutCallDisconnectRequest(CallDisconnectRequest& rec, JyrWriter& out) { return PutBareRequest(rec, out); }
DWORD jyrPutCallHoldRequest(CallHoldRequest& rec, JyrWriter& out) { return PutBareRequest(rec, out); }
DWORD jyrPutCallRetrieveRequest(CallRetrieveRequest& rec, JyrWriter& out) { return PutBareRequest(rec, out); }
DWORD jyrPutCallCompleteConferenceRequest(CallCompleteConferenceRequest& rec, JyrWriter& out) {
  return PutConsultRequest(rec, out);
}
DWORD jyrPutCallCompleteTransferRequest(CallCompleteTransferRequest& rec, JyrWriter& out) {
  return PutConsultRequest(rec, out);
}
DWORD jyrPutCallDirectTransferRequest(CallDirectTransferRequest& rec, JyrWriter& out) {
  return PutConsultRequest(rec, out);
}

// The address text goes through the table: the record's field names an entry there, and the fixed
// part only holds an 8-byte descriptor at 52, giving 60 bytes.
DWORD jyrPutCallDialRequest(CallDialRequest& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  PutBase(rec, out);
  jyrPutStringVar(out, JyrLayout::CallDialRequest::DestAddress, rec.DestAddress, table);
  return Finish(rec, out);
}

// Carries two handles: the base's callHandle, which the trace labels as the requestor, and the
// handle of the party to drop, written here.
DWORD jyrPutCallConferenceDropPartyRequest(CallConferenceDropPartyRequest& rec, JyrWriter& out) {
  PutBase(rec, out);
  jyrPutHandle(out, JyrLayout::CallConferenceDropPartyRequest::PartyToDropCallHandle,
               rec.PartyToDropCallHandle.vormelId, rec.PartyToDropCallHandle.callLegId);
  return Finish(rec, out);
}

// Writes the handle array by hand, as the elements have to be put one by one as pairs of words,
// and then fills a four-word descriptor: offset, size in bytes, element count and element size.
DWORD jyrPutCallJoinRequest(CallJoinRequest& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  using M = JyrLayout::CallJoinRequest;
  PutBase(rec, out);
  // The table entry is untyped, so the cast relies on the caller having stored an array of
  // CtiCallHandle there with at least dwCount elements. When the index resolves to null, the count
  // is forced to 0 and dwCount is ignored.
  const auto* calls = static_cast<const CtiCallHandle*>(table.Resolve(rec.CallInfo.dwIndex));
  const DWORD count = calls ? rec.CallInfo.dwCount : 0;
  size_t start = 0;
  // The zero test comes first, so an empty list reserves no space. In both cases of this branch
  // all four descriptor words are written as 0, so the fixed part holds no leftover bytes, and the
  // request still goes on to Finish.
  if (count == 0 || !out.Reserve(size_t(count) * 8, &start)) {
    // Absent, or more handles than the buffer holds (the writer remembers that).
    for (size_t i = 0; i < 4; ++i) jyrPutDWORD(out, M::CallInfo + 4 * i, 0);
  } else {
    // With three handles and a start of 68, the handles go to 68, 76 and 84, and the descriptor
    // words become 68, 24, 3 and 8.
    for (DWORD i = 0; i < count; ++i) jyrPutHandle(out, start + size_t(i) * 8, calls[i].vormelId, calls[i].callLegId);
    jyrPutDWORD(out, M::CallInfo, static_cast<DWORD>(start));
    jyrPutDWORD(out, M::CallInfo + 4, count * 8);
    jyrPutDWORD(out, M::CallInfo + 8, count);
    jyrPutDWORD(out, M::CallInfo + 12, 8);
  }
  return Finish(rec, out);
}

// The own fields fill bytes 52 to 116: five 8-byte string descriptors make 40 bytes, and the flag
// and five further words make 24.
DWORD jyrPutCallRedirectRequest(CallRedirectRequest& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  using M = JyrLayout::CallRedirectRequest;
  PutBase(rec, out);
  jyrPutStringVar(out, M::RedirectAddress, rec.RedirectAddress, table);
  // Written as a constant 0, so a redirect sent from here never has this flag set.
  jyrPutBOOL(out, M::bUnconditionalRedirect, 0);
  jyrPutDWORD(out, M::dwCallingSearchSpace, rec.dwCallingSearchSpace);
  jyrPutDWORD(out, M::dwOriginalCalled, rec.dwOriginalCalled);
  jyrPutDWORD(out, M::dwRedirectReason, rec.dwRedirectReason);
  jyrPutStringVar(out, M::SpecifiedOrigCalledAddress, rec.SpecifiedOrigCalledAddress, table);
  jyrPutStringVar(out, M::RedirectReserved, rec.RedirectReserved, table);
  jyrPutDWORD(out, M::dwRedirectReserved, rec.dwRedirectReserved);
  jyrPutStringVar(out, M::FAC, rec.FAC, table);
  jyrPutStringVar(out, M::CMC, rec.CMC, table);
  // Only 1 to 3 go out as given; any other value becomes 1. So 3 stays 3, while 0 (a field left
  // unset) and 4 both turn into 1.
  const DWORD priority = rec.dwFeaturePriority >= 1 && rec.dwFeaturePriority <= 3 ? rec.dwFeaturePriority : 1;
  jyrPutDWORD(out, M::dwFeaturePriority, priority);
  return Finish(rec, out);
}

DWORD jyrPutCallSetupConferenceRequest(CallSetupConferenceRequest& rec, JyrWriter& out,
                                       const JYR_VarDataTable& table) {
  PutBase(rec, out);
  PutSetupFields(rec, out, table);
  return Finish(rec, out);
}

// Same as conference setup up to byte 84, then one more flag word, which makes the fixed part 88
// bytes.
DWORD jyrPutCallSetupTransferRequest(CallSetupTransferRequest& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  PutBase(rec, out);
  PutSetupFields(rec, out, table);
  // Reduced to exactly 0 or 1, so a record holding some other non-zero value still sends a plain
  // true.
  jyrPutBOOL(out, JyrLayout::CallSetupTransferRequest::bNeverConnectMediaForConsultCall,
             rec.bNeverConnectMediaForConsultCall ? 1 : 0);
  return Finish(rec, out);
}

// Only appends to the text, sequence number and result first and then the header; the caller
// decides whether the dump is enabled and when to flush it.
void jyrTraceResponseBase(std::string& out, const JyrMessageView& msg) {
  jyrFmtParsedResponseSeq(out, msg);
  jyrFmtHeader(out, msg);
}

// ---- layouts -------------------------------------------------------------------
namespace {

// Builds a field array from a field list by name: JYR_FIELDS(CallParkRequest) turns
// JYR_CallParkRequest_FIELDS into kCallParkRequestFields. The macro supplies the closing semicolon
// itself, so its uses have none.
#define JYR_FIELDS(Message) constexpr Field k##Message##Fields[] = {JYR_LAYOUT_ROWS(JYR_##Message##_FIELDS)};
JYR_FIELDS(CallMediaRequest)
JYR_FIELDS(CallDialRequest)
JYR_FIELDS(CallConsultRequest)
JYR_FIELDS(CallConferenceDropPartyRequest)
JYR_FIELDS(CallJoinRequest)
JYR_FIELDS(CallRedirectRequest)
JYR_FIELDS(CallSetupConferenceRequest)
JYR_FIELDS(CallSetupTransferRequest)
JYR_FIELDS(CallParkRequest)
JYR_FIELDS(CallPlayToneRequest)
JYR_FIELDS(CallSetupConsultResponse)
JYR_FIELDS(CallParkResponse)
JYR_FIELDS(CallGetInfoResponse)
JYR_FIELDS(LineParkStatusEvent)
#undef JYR_FIELDS


// Requests.
constexpr Layout kAcceptRequest = GroupedLayout("CallAcceptRequest", Base::CallRequest, 64, kCallMediaRequestFields);
// Uses the same field array as the accept request, in line with the encoder that both share.
constexpr Layout kAnswerRequest = GroupedLayout("CallAnswerRequest", Base::CallRequest, 64, kCallMediaRequestFields);
// No field array: the message is the call-request base alone.
constexpr Layout kCloseRequest = GroupedLayout("CallCloseRequest", Base::CallRequest, 52);
// This and the other two consult requests share one field array, just as they share one encoder.
constexpr Layout kCompleteConferenceRequest =
    GroupedLayout("CallCompleteConferenceRequest", Base::CallRequest, 60, kCallConsultRequestFields);
constexpr Layout kCompleteTransferRequest =
    GroupedLayout("CallCompleteTransferRequest", Base::CallRequest, 60, kCallConsultRequestFields);
constexpr Layout kDialRequest = GroupedLayout("CallDialRequest", Base::CallRequest, 60, kCallDialRequestFields);
constexpr Layout kDisconnectRequest = GroupedLayout("CallDisconnectRequest", Base::CallRequest, 52);
constexpr Layout kPlayToneRequest = GroupedLayout("CallPlayToneRequest", Base::CallRequest, 60, kCallPlayToneRequestFields);
constexpr Layout kGetInfoRequest = GroupedLayout("CallGetInfoRequest", Base::CallRequest, 52);
constexpr Layout kHoldRequest = GroupedLayout("CallHoldRequest", Base::CallRequest, 52);
// The size has to agree with the encoder above, whose last word, the priority, sits at 112.
constexpr Layout kRedirectRequest = GroupedLayout("CallRedirectRequest", Base::CallRequest, 116, kCallRedirectRequestFields);
constexpr Layout kRetrieveRequest = GroupedLayout("CallRetrieveRequest", Base::CallRequest, 52);
constexpr Layout kSetupConferenceRequest =
    GroupedLayout("CallSetupConferenceRequest", Base::CallRequest, 84, kCallSetupConferenceRequestFields);
// Four bytes longer than conference setup, for the media flag at the end.
constexpr Layout kSetupTransferRequest =
    GroupedLayout("CallSetupTransferRequest", Base::CallRequest, 88, kCallSetupTransferRequestFields);
constexpr Layout kParkRequest = GroupedLayout("CallParkRequest", Base::CallRequest, 64, kCallParkRequestFields);
constexpr Layout kDirectTransferRequest =
    GroupedLayout("CallDirectTransferRequest", Base::CallRequest, 60, kCallConsultRequestFields);
// Fixed part of 52 plus the 16-byte array descriptor. The element label is a format with the
// handle's index in it, so the entries of the array can be told apart in the trace.
constexpr Layout kJoinRequest{.name = "CallJoinRequest",
                              .base = Base::CallRequest,
                              .fixedEnd = 68,
                              .fields = kCallJoinRequestFields,
                              .elementLabel = "CallInfo[%d]"};
// Overrides the label of the base's call handle, because this message has a second handle that
// could be confused with it.
constexpr Layout kDropPartyRequest{.name = "CallConferenceDropPartyRequest",
                                   .base = Base::CallRequest,
                                   .fixedEnd = 60,
                                   .fields = kCallConferenceDropPartyRequestFields,
                                   .baseCallLabel = "Requestor CallHandle"};

// Responses.
constexpr Layout kAcceptResponse = GroupedLayout("CallAcceptResponse", Base::Response, 40);
// Responses that end at byte 40 are the bare response base with no fields of their own, so
// decoding and dumping them needs no field array.
constexpr Layout kAnswerResponse = GroupedLayout("CallAnswerResponse", Base::Response, 40);
constexpr Layout kCloseResponse = GroupedLayout("CallCloseResponse", Base::Response, 40);
constexpr Layout kCompleteConferenceResponse = GroupedLayout("CallCompleteConferenceResponse", Base::Response, 40);
constexpr Layout kCompleteTransferResponse = GroupedLayout("CallCompleteTransferResponse", Base::Response, 40);
constexpr Layout kDialResponse = GroupedLayout("CallDialResponse", Base::Response, 40);
constexpr Layout kDisconnectResponse = GroupedLayout("CallDisconnectResponse", Base::Response, 40);
constexpr Layout kPlayDTMFResponse = GroupedLayout("CallPlayDTMFResponse", Base::Response, 40);
constexpr Layout kPlayToneResponse = GroupedLayout("CallPlayToneResponse", Base::Response, 40);
constexpr Layout kHoldResponse = GroupedLayout("CallHoldResponse", Base::Response, 40);
constexpr Layout kRedirectResponse = GroupedLayout("CallRedirectResponse", Base::Response, 40);
constexpr Layout kRetrieveResponse = GroupedLayout("CallRetrieveResponse", Base::Response, 40);
constexpr Layout kDirectTransferResponse = GroupedLayout("CallDirectTransferResponse", Base::Response, 40);
constexpr Layout kJoinResponse = GroupedLayout("CallJoinResponse", Base::Response, 40);
// Names its wire trace scope explicitly, since that scope differs from the message name used
// elsewhere.
constexpr Layout kDropPartyResponse{.name = "CallConferenceDropPartyResponse",
                                    .base = Base::Response,
                                    .fixedEnd = 40,
                                    .fields = {},
                                    .wireScope = "CallRemoveFromConferenceResponse::Trace"};

// Extra parsed output for both setup responses. It takes the offsets of the transfer response for
// the conference response too, which works because both layouts use the same field array; keep
// them the same when changing either.
void ConsultStrings(JyrDump& dump, const JyrMessageView& msg) {
  using M = JyrLayout::CallSetupTransferResponse;
  const std::string_view dn = msg.Text(msg.ByteArrayAt(M::ConsultCallDN));
  const std::string_view partition = msg.Text(msg.ByteArrayAt(M::ConsultCallPartition));
  // A string view need not end in a NUL, so the length is passed as the precision. It is capped at
  // 250 characters: a DN of 300 prints its first 250, one of 12 prints whole.
  jyrFmt(dump.Text(), "\n        Consult Call DN=%.*s\n", int(dn.size() > 250 ? 250 : dn.size()), dn.data());
  jyrFmt(dump.Text(), "\n        Consult Call Partition=%.*s\n", int(partition.size() > 250 ? 250 : partition.size()),
         partition.data());
  dump.Flush();
}
// Ends 24 bytes past the response base; the hook adds the two consult strings to the parsed dump.
constexpr Layout kSetupConferenceResponse{.name = "CallSetupConferenceResponse",
                                          .base = Base::Response,
                                          .fixedEnd = 64,
                                          .fields = kCallSetupConsultResponseFields,
                                          .parsedExtra = &ConsultStrings};
constexpr Layout kSetupTransferResponse{.name = "CallSetupTransferResponse",
                                        .base = Base::Response,
                                        .fixedEnd = 64,
                                        .fields = kCallSetupConsultResponseFields,
                                        .parsedExtra = &ConsultStrings};
// The response base of 40 plus 16 bytes of its own fields.
constexpr Layout kParkResponse = GroupedLayout("CallParkResponse", Base::Response, 56, kCallParkResponseFields);
// The wire form of the information response ends with the presentation flags
// (the user data included).
constexpr uint16_t kGetInfoWireOrder[] = {40,  48,  56,  64,  72,  80,  88,  96,  104, 108, 112, 116, 124, 132,
                                          140, 144, 148, 156, 164, 172, 180, 184, 188, 192, 196, 200, 204, 208};
// The order above gives fields by their byte offset, starting at 40 where the response base ends.
// It stops at 208 although the fixed part runs to 340, so a field added to the array does not join
// the order by itself.
constexpr Layout kGetInfoResponse{.name = "CallGetInfoResponse",
                                  .base = Base::Response,
                                  .fixedEnd = 340,
                                  .fields = kCallGetInfoResponseFields,
                                  .wireOrder = kGetInfoWireOrder};

// Field offsets in the order they are traced, which is not quite ascending: 76 comes before 68.
// The last one, at 92, is the final word of the 96-byte fixed part.
constexpr uint16_t kParkStatusTraceOrder[] = {40, 48, 56, 60, 76, 68, 84, 92};
// Built on the line-event base, not the response base.
constexpr Layout kParkStatusEvent{.name = "LineParkStatusEvent",
                                  .base = Base::LineEvent,
                                  .fixedEnd = 96,
                                  .fields = kLineParkStatusEventFields,
                                  .traceOrder = kParkStatusTraceOrder};

// The digits request: the descriptor and rate, then the digits.
void PlayDTMFRequestTrace(const JyrMessageView& msg) {
  using M = JyrLayout::CallPlayDTMFRequest;
  // Describes only the base of the message, with no fields, since the digits and rate are printed
  // by hand below. The 72 bytes are the 52-byte base, the 16-byte array descriptor and the 4-byte
  // rate.
  static constexpr Layout kBase = GroupedLayout("CallPlayDTMFRequest", Base::CallRequest, 72);
  JyrDump dump("CallPlayDTMFRequest::Trace");
  // Leaves before any text is built, so a disabled trace costs little more than opening the scope.
  if (!dump.Enabled()) return;
  // Stays valid over the flushes below: Flush empties the dump's own string for the next line, and
  // this refers to that same string.
  std::string& out = dump.Text();
  jyrlayout::WriteWireBase(out, kBase, msg);
  dump.Flush();
  // One suffix for each of the four descriptor words, in their order in the message.
  static const char* const kSuffixes[] = {"Offset", "Size", "ElementCount", "ElementSize"};
  jyrlayout::WriteDescriptor(out, "", "DtmfDigitsArray", kSuffixes, 4, msg, M::DtmfDigitsArray);
  jyrFmtDword(out, "dwRate", msg, M::dwRate);
  dump.Flush();
  const JYR_Array digits = msg.ArrayAt(M::DtmfDigitsArray);
  out += "Digits are";
  // The count comes from the message and may be far larger than the data behind it. The loop
  // therefore ends at the first element that does not lie inside the message, and what was
  // collected up to there is still written.
  for (DWORD i = 0; i < digits.dwElementCount; ++i) {
    // Computed in 64 bits so that it cannot wrap. With offset 100, digit 2 is read at 108; in 32
    // bits, index 0x40000000 would come round to 100 again and pass the bounds check. Elements are
    // taken as 4-byte words.
    const uint64_t at = uint64_t(digits.dwOffset) + uint64_t(i) * 4;
    if (!msg.Has(at, 4)) break;
    // A digit needs at most 9 characters, a blank and eight hex digits. At 934 characters it still
    // fits the limit of 943; at 935 the line is written first, and the digits go on in a new line
    // without the leading words.
    if (out.size() + 9 > 943) dump.Flush();
    // The bounds check has passed, so the position fits size_t. Digits print in hexadecimal: a
    // value of 10 shows as A.
    jyrFmt(out, " %X", msg.Dword(static_cast<size_t>(at)));
  }
  // Writes the last, partly filled line. With no digits, this is the leading words alone.
  dump.Flush();
}

using jyrlayout::InDumper;
using jyrlayout::OutDumper;
using jyrlayout::ParsedDumper;
using jyrlayout::WireDumper;

// Fills only the wire slot. Requests are sent and not received here, so the decoder stays null.
constexpr JyrMessageEntry RequestEntry(DWORD number, const char* name, JyrDumperFn wire) {
  return {number, name, nullptr, wire, nullptr, nullptr, nullptr};
}
// Fills the decoder, wire and parsed slots. A null parsed dumper is allowed, as the park response
// shows.
constexpr JyrMessageEntry ResponseEntry(DWORD number, const char* name, JyrDecoderFn decoder, JyrDumperFn wire,
                                        JyrDumperFn parsed) {
  return {number, name, decoder, wire, nullptr, nullptr, parsed};
}

// The slots after the name are decoder, wire, out, in and parsed dumper. Entries that need the out
// or in slot are spelled out in full, because the two helpers leave those null. Take care with the
// order there: the three dumpers after the wire slot are given as the same kind of pointer, so a
// swap would compile and only show in which trace appears.
const JyrMessageEntry kCallControlMessagesEntries[] = {
    RequestEntry(JyrMsg::CallAcceptRequest, "CallAcceptRequest", &WireDumper<kAcceptRequest>),
    ResponseEntry(JyrMsg::CallAcceptResponse, "CallAcceptResponse", &jyrGetCallAcceptResponse, &WireDumper<kAcceptResponse>,
                  &ParsedDumper<kAcceptResponse>),
    RequestEntry(JyrMsg::CallAnswerRequest, "CallAnswerRequest", &WireDumper<kAnswerRequest>),
    ResponseEntry(JyrMsg::CallAnswerResponse, "CallAnswerResponse", &jyrGetCallAnswerResponse, &WireDumper<kAnswerResponse>,
                  &ParsedDumper<kAnswerResponse>),
    RequestEntry(JyrMsg::CallCloseRequest, "CallCloseRequest", &WireDumper<kCloseRequest>),
    ResponseEntry(JyrMsg::CallCloseResponse, "CallCloseResponse", &jyrGetCallCloseResponse, &WireDumper<kCloseResponse>,
                  &ParsedDumper<kCloseResponse>),
    RequestEntry(JyrMsg::CallCompleteConferenceRequest, "CallCompleteConferenceRequest", &WireDumper<kCompleteConferenceRequest>),
    ResponseEntry(JyrMsg::CallCompleteConferenceResponse, "CallCompleteConferenceResponse", &jyrGetCallCompleteConferenceResponse,
                  &WireDumper<kCompleteConferenceResponse>, &ParsedDumper<kCompleteConferenceResponse>),
    RequestEntry(JyrMsg::CallCompleteTransferRequest, "CallCompleteTransferRequest", &WireDumper<kCompleteTransferRequest>),
    ResponseEntry(JyrMsg::CallCompleteTransferResponse, "CallCompleteTransferResponse", &jyrGetCallCompleteTransferResponse,
                  &WireDumper<kCompleteTransferResponse>, &ParsedDumper<kCompleteTransferResponse>),
    RequestEntry(JyrMsg::CallDialRequest, "CallDialRequest", &WireDumper<kDialRequest>),
    ResponseEntry(JyrMsg::CallDialResponse, "CallDialResponse", &jyrGetCallDialResponse, &WireDumper<kDialResponse>,
                  &ParsedDumper<kDialResponse>),
    RequestEntry(JyrMsg::CallDisconnectRequest, "CallDisconnectRequest", &WireDumper<kDisconnectRequest>),
    ResponseEntry(JyrMsg::CallDisconnectResponse, "CallDisconnectResponse", &jyrGetCallDisconnectResponse, &WireDumper<kDisconnectResponse>,
                  &ParsedDumper<kDisconnectResponse>),
    RequestEntry(JyrMsg::CallPlayDTMFRequest, "CallPlayDTMFRequest", &PlayDTMFRequestTrace),
    ResponseEntry(JyrMsg::CallPlayDTMFResponse, "CallPlayDTMFResponse", &jyrGetCallPlayDTMFResponse, &WireDumper<kPlayDTMFResponse>,
                  &ParsedDumper<kPlayDTMFResponse>),
    {JyrMsg::CallPlayToneRequest, "CallPlayToneRequest", nullptr, nullptr, &OutDumper<kPlayToneRequest>, nullptr, nullptr},
    {JyrMsg::CallPlayToneResponse, "CallPlayToneResponse", &jyrGetCallPlayToneResponse, nullptr, nullptr, &InDumper<kPlayToneResponse>,
     &ParsedDumper<kPlayToneResponse>},
    RequestEntry(JyrMsg::CallGetInfoRequest, "CallGetInfoRequest", &WireDumper<kGetInfoRequest>),
    // No decoder: the response object reads the message as received.
    RequestEntry(JyrMsg::CallGetInfoResponse, "CallGetInfoResponse", &WireDumper<kGetInfoResponse>),
    RequestEntry(JyrMsg::CallHoldRequest, "CallHoldRequest", &WireDumper<kHoldRequest>),
    ResponseEntry(JyrMsg::CallHoldResponse, "CallHoldResponse", &jyrGetCallHoldResponse, &WireDumper<kHoldResponse>,
                  &ParsedDumper<kHoldResponse>),
    RequestEntry(JyrMsg::CallRedirectRequest, "CallRedirectRequest", &WireDumper<kRedirectRequest>),
    ResponseEntry(JyrMsg::CallRedirectResponse, "CallRedirectResponse", &jyrGetCallRedirectResponse, &WireDumper<kRedirectResponse>,
                  &ParsedDumper<kRedirectResponse>),
    RequestEntry(JyrMsg::CallRetrieveRequest, "CallRetrieveRequest", &WireDumper<kRetrieveRequest>),
    ResponseEntry(JyrMsg::CallRetrieveResponse, "CallRetrieveResponse", &jyrGetCallRetrieveResponse, &WireDumper<kRetrieveResponse>,
                  &ParsedDumper<kRetrieveResponse>),
    RequestEntry(JyrMsg::CallSetupConferenceRequest, "CallSetupConferenceRequest", &WireDumper<kSetupConferenceRequest>),
    {JyrMsg::CallSetupConferenceResponse, "CallSetupConferenceResponse", &jyrGetCallSetupConferenceResponse, &WireDumper<kSetupConferenceResponse>,
     nullptr, &InDumper<kSetupConferenceResponse>, nullptr},
    RequestEntry(JyrMsg::CallSetupTransferRequest, "CallSetupTransferRequest", &WireDumper<kSetupTransferRequest>),
    {JyrMsg::CallSetupTransferResponse, "CallSetupTransferResponse", &jyrGetCallSetupTransferResponse, &WireDumper<kSetupTransferResponse>, nullptr,
     &InDumper<kSetupTransferResponse>, nullptr},
    RequestEntry(JyrMsg::CallParkRequest, "CallParkRequest", &WireDumper<kParkRequest>),
    ResponseEntry(JyrMsg::CallParkResponse, "CallParkResponse", &jyrGetCallParkResponse, &WireDumper<kParkResponse>, nullptr),
    RequestEntry(JyrMsg::CallDirectTransferRequest, "CallDirectTransferRequest", &WireDumper<kDirectTransferRequest>),
    ResponseEntry(JyrMsg::CallDirectTransferResponse, "CallDirectTransferResponse", &jyrGetCallDirectTransferResponse,
                  &WireDumper<kDirectTransferResponse>, &ParsedDumper<kDirectTransferResponse>),
    RequestEntry(JyrMsg::CallJoinRequest, "CallJoinRequest", &WireDumper<kJoinRequest>),
    ResponseEntry(JyrMsg::CallJoinResponse, "CallJoinResponse", &jyrGetCallJoinResponse, &WireDumper<kJoinResponse>,
                  &ParsedDumper<kJoinResponse>),
    RequestEntry(JyrMsg::CallConferenceDropPartyRequest, "CallConferenceDropPartyRequest", &WireDumper<kDropPartyRequest>),
    {JyrMsg::CallConferenceDropPartyResponse, "CallConferenceDropPartyResponse", &jyrGetCallConferenceDropPartyResponse, &WireDumper<kDropPartyResponse>,
     nullptr, &ParsedDumper<kDropPartyResponse>, nullptr},
    {JyrMsg::LineParkStatusEvent, "LineParkStatusEvent", &jyrGetLineParkStatusEvent, nullptr, nullptr, &InDumper<kParkStatusEvent>, nullptr},
};

}  // namespace

// Each decoder only binds its message's layout to the shared Decode and returns that result
// unchanged. They exist as separate functions because the entry table needs a plain function
// pointer per message.
DWORD jyrGetCallAcceptResponse(JyrParser& in) { return jyrlayout::Decode(in, kAcceptResponse); }
DWORD jyrGetCallAnswerResponse(JyrParser& in) { return jyrlayout::Decode(in, kAnswerResponse); }
DWORD jyrGetCallCloseResponse(JyrParser& in) { return jyrlayout::Decode(in, kCloseResponse); }
DWORD jyrGetCallCompleteConferenceResponse(JyrParser& in) {
  return jyrlayout::Decode(in, kCompleteConferenceResponse);
}
DWORD jyrGetCallCompleteTransferResponse(JyrParser& in) { return jyrlayout::Decode(in, kCompleteTransferResponse); }
DWORD jyrGetCallDialResponse(JyrParser& in) { return jyrlayout::Decode(in, kDialResponse); }
DWORD jyrGetCallDisconnectResponse(JyrParser& in) { return jyrlayout::Decode(in, kDisconnectResponse); }
DWORD jyrGetCallPlayDTMFResponse(JyrParser& in) { return jyrlayout::Decode(in, kPlayDTMFResponse); }
DWORD jyrGetCallPlayToneResponse(JyrParser& in) { return jyrlayout::Decode(in, kPlayToneResponse); }
DWORD jyrGetCallHoldResponse(JyrParser& in) { return jyrlayout::Decode(in, kHoldResponse); }
DWORD jyrGetCallRedirectResponse(JyrParser& in) { return jyrlayout::Decode(in, kRedirectResponse); }
DWORD jyrGetCallRetrieveResponse(JyrParser& in) { return jyrlayout::Decode(in, kRetrieveResponse); }
// This layout and the transfer one below also carry a parsed-dump hook, so a change to their
// shared fields affects both decoding and ConsultStrings.
DWORD jyrGetCallSetupConferenceResponse(JyrParser& in) { return jyrlayout::Decode(in, kSetupConferenceResponse); }
DWORD jyrGetCallSetupTransferResponse(JyrParser& in) { return jyrlayout::Decode(in, kSetupTransferResponse); }
DWORD jyrGetCallParkResponse(JyrParser& in) { return jyrlayout::Decode(in, kParkResponse); }
DWORD jyrGetCallDirectTransferResponse(JyrParser& in) { return jyrlayout::Decode(in, kDirectTransferResponse); }
DWORD jyrGetCallJoinResponse(JyrParser& in) { return jyrlayout::Decode(in, kJoinResponse); }
DWORD jyrGetCallConferenceDropPartyResponse(JyrParser& in) { return jyrlayout::Decode(in, kDropPartyResponse); }
// The one event among these decoders; its layout starts from the line-event base.
DWORD jyrGetLineParkStatusEvent(JyrParser& in) { return jyrlayout::Decode(in, kParkStatusEvent); }

// A view of the static table, not a copy, so it stays valid for the whole run of the program.
// Callers have to test a decoder or dumper for null before calling it.
std::span<const JyrMessageEntry> CallControlMessagesEntries() { return kCallControlMessagesEntries; }
