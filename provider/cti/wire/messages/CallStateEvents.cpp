/*
 * Decodes the events about a call's state, parties, conference and end, and writes their trace
 * lines. A constexpr Layout built from the header's field lists describes each event and serves
 * both its decoder and its dumpers; ConferenceWire is the one dumper written by hand. Participant
 * records and call handle arrays are copied from the received message into the parsed copy by the
 * three jyrGet functions at the top. Each of them reads the descriptor first and then overwrites
 * it to point at the copy, so it must run only once per descriptor. Errors stay in the parser,
 * where Malformed() shows them.
 */
#include "provider/cti/wire/messages/CallStateEvents.h"

#include <cstring>

#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/TraceFormatters.h"
#include "provider/cti/wire/messages/LayoutSteps.h"

using jyrlayout::Base;
using jyrlayout::Field;
using jyrlayout::Layout;

// ---- ParticipantInfo_t ---------------------------------------------------------
namespace {

// The sub-items of one participant whose 104 bytes lie at `record` in the
// parsed copy: three strings, the Unicode name, the DN information record,
// three strings.
void GetParticipantItems(JyrParser& in, size_t record) {
  using P = JyrLayout::ParticipantInfo_t;
  // The descriptors are found inside the copied record, so the record must already be in the
  // parsed copy. The order of the calls sets the order in which the items' data is laid down
  // there, so it is part of the result.
  jyrGetString(in, record + P::ParticipantNumber);
  jyrGetString(in, record + P::ParticipantUnmodifiedNumber);
  jyrGetString(in, record + P::ParticipantName);
  jyrGetArray(in, record + P::unicodeParticipantName);
  jyrGetPartyDNInfo(in, record + P::ParticipantDNInfo);
  jyrGetString(in, record + P::participantHuntMemberDN);
  jyrGetString(in, record + P::participantHuntMemberPartition);
  jyrGetString(in, record + P::BridgeParticipantID);
}

// Zeroes consecutive 4-byte words of the parsed copy: pos 100 with 3 words clears 100, 104 and
// 108.
void ClearWords(JyrParser& in, size_t pos, int words) {
  for (int i = 0; i < words; ++i) in.SetParsedDword(pos + 4 * size_t(i), 0);
}

}  // namespace

// descPos is the place, in the parsed copy, of a three-word descriptor: offset, size and element
// size. On entry the offset counts in the received message; after a successful return it counts in
// the parsed copy. A participant that is left out gives three zero words and no error, so users
// must test for zero before following the offset.
void jyrGetParticipantInfo(JyrParser& in, size_t descPos) {
  using P = JyrLayout::ParticipantInfo_t;
  const DWORD offset = in.ParsedDword(descPos);
  const DWORD size = in.ParsedDword(descPos + 4);
  // Covers both descriptor reads above, and makes sure a whole header is there before
  // jyrReadHeader takes it from the raw bytes.
  if (in.Malformed() || !in.RawHas(0, JYR_HEADER_SIZE)) return;
  // A participant the server left out, or one that does not lie in the
  // variable part, is not followed.
  const JYR_Header header = jyrReadHeader(in.Raw());
  if (offset == 0 || size == 0 || !jyrIsInVariablePart(offset, size, header) || !in.RawHas(offset, P::SIZE)) {
    // All three words are cleared so that no offset into the received message is left where a
    // reader expects one into the parsed copy.
    ClearWords(in, descPos, 3);
    return;
  }
  // Has to come before Reserve, so that the record starts at an aligned position whatever the
  // preceding strings left behind.
  in.AlignNext();
  size_t record = 0;
  // If either step fails, the descriptor is still the received one, with an offset into the raw
  // message; it must not be followed then.
  if (!in.Reserve(P::SIZE, &record) || !in.Copy(offset, record, P::SIZE)) return;
  in.SetParsedDword(descPos, static_cast<DWORD>(record));
  // The copy is 104 bytes whatever size the sender stated, so the stated size is replaced here and
  // in the next word.
  in.SetParsedDword(descPos + 4, P::SIZE);
  in.SetParsedDword(descPos + 8, P::SIZE);
  GetParticipantItems(in, record);
}

// Works in two passes: first the records are copied back to back, then the sub-items of each are
// fetched. Fetching a record's strings right after copying it would put them between the records
// and break the 104-byte step by which the array is read later. With a count of 0 nothing is
// copied, and the descriptor ends with size 0, count 0 and element size 104.
void jyrGetParticipantInfoArray(JyrParser& in, size_t descPos) {
  using P = JyrLayout::ParticipantInfo_t;
  const DWORD offset = in.ParsedDword(descPos);
  const DWORD count = in.ParsedDword(descPos + 8);
  // Used only as the step between records in the received message. With offset 200, count 3 and
  // element size 120 the records are read at 200, 320 and 440, and the last ends at 544; in the
  // copy they stand at start, start + 104 and start + 208.
  const DWORD elementSize = in.ParsedDword(descPos + 12);
  if (in.Malformed()) return;
  in.AlignNext();
  // The sender's element size sets where each record is read; every record
  // is 104 bytes and stays inside the message.
  if (count != 0 && !in.RawHas(offset, uint64_t(count - 1) * elementSize + P::SIZE)) {
    // Unlike a single participant, which is just cleared, an array that does not fit inside the
    // message fails the parse.
    in.Fail();
    return;
  }
  size_t start = 0;
  // The product is formed in 64 bits because the count comes from the message. In 32 bits a count
  // of 41,297,763 would wrap to 56 bytes, and far too little room would be reserved.
  if (!in.Reserve(uint64_t(count) * P::SIZE, &start)) return;
  for (DWORD i = 0; i < count; ++i)
    if (!in.Copy(uint64_t(offset) + uint64_t(i) * elementSize, start + size_t(i) * P::SIZE, P::SIZE)) return;
  // From here on the four words describe the copy: its start, its total size, the count and the
  // new step of 104.
  in.SetParsedDword(descPos, static_cast<DWORD>(start));
  in.SetParsedDword(descPos + 4, static_cast<DWORD>(uint64_t(count) * P::SIZE));
  in.SetParsedDword(descPos + 8, count);
  in.SetParsedDword(descPos + 12, P::SIZE);
  // Testing Malformed() in the condition ends the loop at the first bad item instead of running on
  // through the remaining records.
  for (DWORD i = 0; i < count && !in.Malformed(); ++i) {
    // The strings of the record before may end at any byte, so the position is aligned again for
    // each participant.
    in.AlignNext();
    GetParticipantItems(in, start + size_t(i) * P::SIZE);
  }
}

// Copies an array of 8-byte call handles and redirects its four-word descriptor to the copy. The
// element size in the message is not consulted: the handles are taken as lying 8 bytes apart, so a
// count of 3 reads 24 bytes from the offset.
void jyrGetPackedCallHandleArray(JyrParser& in, size_t descPos) {
  const DWORD offset = in.ParsedDword(descPos);
  const DWORD count = in.ParsedDword(descPos + 8);
  if (in.Malformed()) return;
  in.AlignNext();
  const uint64_t bytes = uint64_t(count) * 8;
  size_t start = 0;
  // The offset is tested only when there are handles, so an empty array passes whatever its offset
  // says. One that reaches past the message fails the parse.
  if (count != 0 && !in.RawHas(offset, bytes)) {
    in.Fail();
    return;
  }
  if (!in.Reserve(bytes, &start)) return;
  if (count != 0 && !in.Copy(offset, start, bytes)) return;
  in.SetParsedDword(descPos, static_cast<DWORD>(start));
  // The size is worked out from the count, 3 handles giving 24, and replaces the one received; the
  // element size below becomes 8 in the same way.
  in.SetParsedDword(descPos + 4, static_cast<DWORD>(bytes));
  in.SetParsedDword(descPos + 8, count);
  in.SetParsedDword(descPos + 12, 8);
}

// This function and the next only forward to the shared formatters, so a change to the state texts
// belongs there.
const char* jyrCallStateName(DWORD state, bool wireForm) { return jyrCallStateText(state, wireForm); }

void jyrFmtCtiCallState(std::string& out, const char* label, DWORD state, bool wireForm) {
  jyrFmtCallState(out, label, state, wireForm);
}

// ---- layouts -------------------------------------------------------------------
namespace {

// The macro brings its own semicolon, so the uses below have none. It is undefined again after the
// last use, which leaves the name free for another definition.
#define JYR_FIELDS(Message) constexpr Field k##Message##Fields[] = {JYR_LAYOUT_ROWS(JYR_##Message##_FIELDS)};
// CallRingEvent and LineCallHoldReversionEvent are missing here because they add no fields to
// their base; their layouts state an empty list.
JYR_FIELDS(CallStateChangedEvent)
JYR_FIELDS(CallPartyInfoChangedEvent)
JYR_FIELDS(CallConferenceStateChangedEvent)
JYR_FIELDS(CallGlobalCallHandleChangedEvent)
JYR_FIELDS(CallPrivacyChangedEvent)
JYR_FIELDS(CallSelectChangedEvent)
JYR_FIELDS(CallAttributeInfoEvent)
JYR_FIELDS(CallToneChangedEvent)
JYR_FIELDS(CallPlayDTMFCompleteEvent)
JYR_FIELDS(CallFeatureCancelledEvent)
JYR_FIELDS(CallClosedEvent)
JYR_FIELDS(CallDTMFEvent)
JYR_FIELDS(CallSecurityStatusUpdateEvent)
JYR_FIELDS(CallPresentEvent)
#undef JYR_FIELDS

// The device names at 392 and 400 land before the hunt-member strings.
constexpr uint16_t kPartyInfoDecodeOrder[] = {52,  60,  72,  80,  88,  96,  104, 112, 136, 144, 152, 160, 200, 216, 232,
                                              248, 280, 292, 304, 316, 328, 336, 344, 392, 400, 352, 360, 368, 376};
// The wire form of the global-handle event stops after the presentation flags.
constexpr uint16_t kGlobalHandleWireOrder[] = {48,  56,  60,  68,  76,  84,  92,  100, 108, 116, 124,
                                               128, 132, 140, 148, 156, 164, 168, 172, 176, 180, 184, 188, 192};
// Begins with the same 24 offsets as the wire order and goes on with twelve more, from 196 to 312.
// UniqueCallRefID is added by GlobalHandleClosing.
constexpr uint16_t kGlobalHandleTraceOrder[] = {48,  56,  60,  68,  76,  84,  92,  100, 108, 116, 124, 128, 132, 140,
                                                148, 156, 164, 168, 172, 176, 180, 184, 188, 192, 196, 212, 228, 244,
                                                260, 264, 268, 272, 276, 288, 300, 312};

// Hooked into the layout as parsedExtra to print the unique call reference.
void GlobalHandleClosing(JyrDump& dump, const JyrMessageView& msg) {
  const std::string_view id = msg.Text(msg.ByteArrayAt(JyrLayout::CallGlobalCallHandleChangedEvent::UniqueCallRefID));
  // The precision in %.*s limits the output to the view's own length, so neither a copy nor a
  // terminating null is needed. The printf family expects that argument as an int, hence the cast.
  // An ID of 300 characters prints 250, an empty one prints nothing after the equals sign.
  jyrFmt(dump.Text(), "\n  UniqueCallRefID=%.*s", int(id.size() > 250 ? 250 : id.size()), id.data());
  dump.Flush();
}

constexpr Layout kCallStateChangedEvent{
    .name = "CallStateChangedEvent", .base = Base::CallEvent, .fixedEnd = 464, .fields = kCallStateChangedEventFields};
// decodeOrder departs from the offset order: 392 and 400 come before 352 to 376. A field added to
// the list also needs its place in that order.
constexpr Layout kCallPartyInfoChangedEvent{.name = "CallPartyInfoChangedEvent",
                                            .base = Base::CallEvent,
                                            .fixedEnd = 412,
                                            .fields = kCallPartyInfoChangedEventFields,
                                            .decodeOrder = kPartyInfoDecodeOrder};
// The element label is the one ConferenceWire gives to each idle call handle, so both traces name
// them alike.
constexpr Layout kCallConferenceStateChangedEvent{.name = "CallConferenceStateChangedEvent",
                                                  .base = Base::CallEvent,
                                                  .fixedEnd = 180,
                                                  .fields = kCallConferenceStateChangedEventFields,
                                                  .elementLabel = "ConsultCallHandle"};
// Carries two orders because the entry table gives this event both a WireDumper and an InDumper,
// and the wire form is the shorter one.
constexpr Layout kCallGlobalCallHandleChangedEvent{.name = "CallGlobalCallHandleChangedEvent",
                                                   .base = Base::CallEvent,
                                                   .fixedEnd = 340,
                                                   .fields = kCallGlobalCallHandleChangedEventFields,
                                                   .traceOrder = kGlobalHandleTraceOrder,
                                                   .wireOrder = kGlobalHandleWireOrder,
                                                   .parsedExtra = &GlobalHandleClosing};
constexpr Layout kCallPrivacyChangedEvent{.name = "CallPrivacyChangedEvent",
                                          .base = Base::CallEvent,
                                          .fixedEnd = 196,
                                          .fields = kCallPrivacyChangedEventFields};
constexpr Layout kCallSelectChangedEvent{
    .name = "CallSelectChangedEvent", .base = Base::CallEvent, .fixedEnd = 200, .fields = kCallSelectChangedEventFields};
constexpr Layout kCallAttributeInfoEvent{
    .name = "CallAttributeInfoEvent", .base = Base::CallEvent, .fixedEnd = 92, .fields = kCallAttributeInfoEventFields};
constexpr Layout kCallToneChangedEvent{
    .name = "CallToneChangedEvent", .base = Base::CallEvent, .fixedEnd = 64, .fields = kCallToneChangedEventFields};
constexpr Layout kCallPlayDTMFCompleteEvent{.name = "CallPlayDTMFCompleteEvent",
                                            .base = Base::CallEvent,
                                            .fixedEnd = 56,
                                            .fields = kCallPlayDTMFCompleteEventFields};
constexpr Layout kCallFeatureCancelledEvent{.name = "CallFeatureCancelledEvent",
                                            .base = Base::CallEvent,
                                            .fixedEnd = 56,
                                            .fields = kCallFeatureCancelledEventFields};
constexpr Layout kCallClosedEvent{
    .name = "CallClosedEvent", .base = Base::CallEvent, .fixedEnd = 52, .fields = kCallClosedEventFields};
constexpr Layout kCallDTMFEvent{
    .name = "CallDTMFEvent", .base = Base::CallEvent, .fixedEnd = 52, .fields = kCallDTMFEventFields};
constexpr Layout kCallSecurityStatusUpdateEvent{.name = "CallSecurityStatusUpdateEvent",
                                                .base = Base::CallEvent,
                                                .fixedEnd = 52,
                                                .fields = kCallSecurityStatusUpdateEventFields};
constexpr Layout kCallPresentEvent{
    .name = "CallPresentEvent", .base = Base::CallEvent, .fixedEnd = 52, .fields = kCallPresentEventFields};
// Nothing follows the CallEvent base, which ends at 48.
constexpr Layout kCallRingEvent{.name = "CallRingEvent", .base = Base::CallEvent, .fixedEnd = 48, .fields = {}};
// Built on the CallEvent base in spite of the Line in its name.
constexpr Layout kLineCallHoldReversionEvent{
    .name = "LineCallHoldReversionEvent", .base = Base::CallEvent, .fixedEnd = 48, .fields = {}};

// Wire form of the conference event: the participants' leading fields, their
// call handles and DN information descriptors; the requestor is left out.
void ConferenceWire(const JyrMessageView& msg) {
  using M = JyrLayout::CallConferenceStateChangedEvent;
  JyrDump dump("CallConferenceStateChangedEvent::Trace");
  // Leaves before any text is built, since the work below grows with the number of participants
  // and handles.
  if (!dump.Enabled()) return;
  // A reference to the dump's own text: what is appended to out is what the next Flush writes, and
  // the helpers that take the dump work on the same text.
  std::string& out = dump.Text();
  jyrlayout::WriteWireBase(out, kCallConferenceStateChangedEvent, msg);
  dump.Flush();
  jyrFmtDword(out, "dwConferenceStateChangedId", msg, M::dwConferenceStateChangedId);
  jyrFmtCallHandle(out, "globalCallHandle", msg, M::globalCallHandle);
  jyrFmtDword(out, "dwPartyModified", msg, M::dwPartyModified);
  dump.Flush();
  // Labels for the words of a descriptor, three for a single record and four for an array. They
  // are passed as a bare pointer, so the 3 or 4 given with them must match the length of the
  // table.
  static const char* const kStruct[] = {"Offset", "Size", "ElementFixedSize"};
  static const char* const kArray[] = {"Offset", "Size", "Count", "ElementFixedSize"};
  static const char* const kIdle[] = {"Offset", "Size", "Count", "FixedSize"};
  // The offsets printed here count in the message as received, not in the parsed copy.
  jyrlayout::WriteDescriptor(out, "dw", "ChangedParticipantInfo", kStruct, 3, msg, M::ChangedParticipantInfo);
  dump.Flush();
  jyrlayout::WriteParticipantWire(dump, "ChangedParticipantInfo", "ChangedPariticipantDNInfo", msg,
                                  msg.Dword(M::ChangedParticipantInfo));
  const JYR_Array others = msg.ArrayAt(M::OtherParticipantsInfo);
  jyrlayout::WriteDescriptor(out, "dw", "OtherParticipantsInfo", kArray, 4, msg, M::OtherParticipantsInfo);
  dump.Flush();
  // Overlapping elements are not listed (a hostile count could make the dump huge).
  const bool listOthers = others.dwElementSize >= JyrLayout::ParticipantInfo_t::SIZE;
  // Ends at the first record that does not lie wholly inside the message. As the step is at least
  // 104 here, the records behind it would lie still further out. With offset 300 and element size
  // 120, participant 2 is looked for at 540.
  for (DWORD i = 0; listOthers && i < others.dwElementCount; ++i) {
    const uint64_t at = uint64_t(others.dwOffset) + uint64_t(i) * others.dwElementSize;
    if (!msg.Has(at, JyrLayout::ParticipantInfo_t::SIZE)) break;
    // Declared inside the loop because jyrFmt appends: a label kept from the previous round would
    // still carry the text of the participant before.
    std::string label, dnLabel;
    jyrFmt(label, "OtherParticipantInfo[%u]", i);
    jyrFmt(dnLabel, "OtherPariticipantDNInfo[%d]", int(i));
    jyrlayout::WriteParticipantWire(dump, label.c_str(), dnLabel.c_str(), msg, static_cast<size_t>(at));
  }
  jyrlayout::WriteDescriptor(out, "dw", "ControllerParticipantInfo", kStruct, 3, msg, M::ControllerParticipantInfo);
  dump.Flush();
  jyrlayout::WriteParticipantWire(dump, "ControllerParticipantInfo", "controllerParticipantInfo", msg,
                                  msg.Dword(M::ControllerParticipantInfo));
  jyrFmtDword(out, "dwCallReason", msg, M::dwCallReason);
  jyrFmtHex(out, "bRemoteInUse", msg, M::bRemoteInUse);
  jyrFmtHex(out, "bPrivacy", msg, M::bPrivacy);
  jyrFmtWireStringField(out, "ControllerDeviceName", msg, M::ControllerDeviceName);
  dump.Flush();
  const JYR_Array idle = msg.ArrayAt(M::IdleCallHandles);
  jyrlayout::WriteDescriptor(out, "dw", "IdleCallHandles", kIdle, 4, msg, M::IdleCallHandles);
  dump.Flush();
  // The element size is not used; handles are read 8 bytes apart, as in
  // jyrGetPackedCallHandleArray. No overlap test is needed, because each round moves on by 8 bytes
  // and the message length limits the loop: 1000 bytes can give at most 125 lines, whatever the
  // count says.
  for (DWORD i = 0; i < idle.dwElementCount; ++i) {
    const uint64_t at = uint64_t(idle.dwOffset) + uint64_t(i) * 8;
    if (!msg.Has(at, 8)) break;
    jyrFmtCallHandle(out, "ConsultCallHandle", msg, static_cast<size_t>(at));
    dump.Flush();
  }
  jyrFmtWireStringField(out, "RequestorDeviceName", msg, M::RequestorDeviceName);
  jyrFmtWireStringField(out, "LocalConferenceBridgeId", msg, M::LocalConferenceBridgeId);
  jyrFmtWireStringField(out, "LocalConferenceBridgeName", msg, M::LocalConferenceBridgeName);
  jyrFmtDword(out, "AdvanceAdhocConferenceEnabled", msg, M::AdvanceAdhocConferenceEnabled);
  dump.Flush();
}

using jyrlayout::InDumper;
using jyrlayout::ParsedDumper;
using jyrlayout::WireDumper;

// The pointers are told apart by position alone. The third column is the decoder, the fourth
// traces the wire form and the sixth the received event; the fifth and the last stay null in this
// table. Every event has a decoder and at least one dumper.
const JyrMessageEntry kCallStateEventsEntries[] = {
    {JyrMsg::CallClosedEvent, "CallClosedEvent", &jyrGetCallClosedEvent, &WireDumper<kCallClosedEvent>, nullptr, nullptr, nullptr},
    {JyrMsg::CallStateChangedEvent, "CallStateChangedEvent", &jyrGetCallStateChangedEvent, nullptr, nullptr,
     &InDumper<kCallStateChangedEvent>, nullptr},
    {JyrMsg::CallDTMFEvent, "CallDTMFEvent", &jyrGetCallDTMFEvent, &WireDumper<kCallDTMFEvent>, nullptr, nullptr, nullptr},
    {JyrMsg::CallRingEvent, "CallRingEvent", &jyrGetCallRingEvent, &WireDumper<kCallRingEvent>, nullptr, nullptr, nullptr},
    {JyrMsg::CallGlobalCallHandleChangedEvent, "CallGlobalCallHandleChangedEvent", &jyrGetCallGlobalCallHandleChangedEvent,
     &WireDumper<kCallGlobalCallHandleChangedEvent>, nullptr, &InDumper<kCallGlobalCallHandleChangedEvent>, nullptr},
    {JyrMsg::CallToneChangedEvent, "CallToneChangedEvent", &jyrGetCallToneChangedEvent, nullptr, nullptr, &InDumper<kCallToneChangedEvent>,
     nullptr},
    {JyrMsg::CallPlayDTMFCompleteEvent, "CallPlayDTMFCompleteEvent", &jyrGetCallPlayDTMFCompleteEvent, &WireDumper<kCallPlayDTMFCompleteEvent>,
     nullptr, nullptr, nullptr},
    {JyrMsg::CallConferenceStateChangedEvent, "CallConferenceStateChangedEvent", &jyrGetCallConferenceStateChangedEvent, &ConferenceWire, nullptr,
     &InDumper<kCallConferenceStateChangedEvent>, nullptr},
    {JyrMsg::CallPartyInfoChangedEvent, "CallPartyInfoChangedEvent", &jyrGetCallPartyInfoChangedEvent, nullptr, nullptr,
     &InDumper<kCallPartyInfoChangedEvent>, nullptr},
    {JyrMsg::CallPrivacyChangedEvent, "CallPrivacyChangedEvent", &jyrGetCallPrivacyChangedEvent, &WireDumper<kCallPrivacyChangedEvent>, nullptr,
     nullptr, nullptr},
    {JyrMsg::CallSelectChangedEvent, "CallSelectChangedEvent", &jyrGetCallSelectChangedEvent, &WireDumper<kCallSelectChangedEvent>, nullptr,
     nullptr, nullptr},
    {JyrMsg::LineCallHoldReversionEvent, "LineCallHoldReversionEvent", &jyrGetLineCallHoldReversionEvent, &WireDumper<kLineCallHoldReversionEvent>,
     nullptr, nullptr, nullptr},
    {JyrMsg::CallAttributeInfoEvent, "CallAttributeInfoEvent", &jyrGetCallAttributeInfoEvent, nullptr, nullptr,
     &InDumper<kCallAttributeInfoEvent>, nullptr},
    {JyrMsg::CallSecurityStatusUpdateEvent, "CallSecurityStatusUpdateEvent", &jyrGetCallSecurityStatusUpdateEvent,
     &WireDumper<kCallSecurityStatusUpdateEvent>, nullptr, nullptr, nullptr},
    {JyrMsg::CallPresentEvent, "CallPresentEvent", &jyrGetCallPresentEvent, nullptr, nullptr, &InDumper<kCallPresentEvent>, nullptr},
    // Its received-message dumper carries the shared "jyrTrace" suffix.
    {JyrMsg::CallFeatureCancelledEvent, "CallFeatureCancelledEvent", &jyrGetCallFeatureCancelledEvent, nullptr, nullptr,
     &ParsedDumper<kCallFeatureCancelledEvent>, nullptr},
};

}  // namespace

DWORD jyrGetCallClosedEvent(JyrParser& in) { return jyrlayout::Decode(in, kCallClosedEvent); }
// The most frequent event of a busy line: its decoder is written out.
static_assert(!jyrlayout::HasSkipped(kCallStateChangedEventFields) && kCallStateChangedEvent.decodeOrder.empty());
// JYR_LAYOUT_STEPS expands the field list into steps in list order, in place of going by the
// layout's rows. Those steps know nothing of a Skip row or a decodeOrder, which is why the
// assertion above rules out both: adding either to this event stops the build, where otherwise
// this decoder would differ from what Decode does with the same layout.
DWORD jyrGetCallStateChangedEvent(JyrParser& in) {
  return jyrlayout::DecodeSteps(in, kCallStateChangedEvent,
                                [](JyrParser& in) { JYR_LAYOUT_STEPS(JYR_CallStateChangedEvent_FIELDS) });
}
DWORD jyrGetCallDTMFEvent(JyrParser& in) { return jyrlayout::Decode(in, kCallDTMFEvent); }
DWORD jyrGetCallRingEvent(JyrParser& in) { return jyrlayout::Decode(in, kCallRingEvent); }
// Decoding does not follow the layout's traceOrder or wireOrder, which concern the dumpers; this
// layout sets no decodeOrder.
DWORD jyrGetCallGlobalCallHandleChangedEvent(JyrParser& in) {
  return jyrlayout::Decode(in, kCallGlobalCallHandleChangedEvent);
}
DWORD jyrGetCallToneChangedEvent(JyrParser& in) { return jyrlayout::Decode(in, kCallToneChangedEvent); }
DWORD jyrGetCallPlayDTMFCompleteEvent(JyrParser& in) { return jyrlayout::Decode(in, kCallPlayDTMFCompleteEvent); }
// The received-message dumper uses this same layout, while ConferenceWire picks its fields by
// hand. A field added to the list therefore does not appear in the wire trace until it is written
// there too.
DWORD jyrGetCallConferenceStateChangedEvent(JyrParser& in) {
  return jyrlayout::Decode(in, kCallConferenceStateChangedEvent);
}
DWORD jyrGetCallPartyInfoChangedEvent(JyrParser& in) { return jyrlayout::Decode(in, kCallPartyInfoChangedEvent); }
DWORD jyrGetCallPrivacyChangedEvent(JyrParser& in) { return jyrlayout::Decode(in, kCallPrivacyChangedEvent); }
DWORD jyrGetCallSelectChangedEvent(JyrParser& in) { return jyrlayout::Decode(in, kCallSelectChangedEvent); }
DWORD jyrGetLineCallHoldReversionEvent(JyrParser& in) { return jyrlayout::Decode(in, kLineCallHoldReversionEvent); }
DWORD jyrGetCallAttributeInfoEvent(JyrParser& in) { return jyrlayout::Decode(in, kCallAttributeInfoEvent); }
DWORD jyrGetCallSecurityStatusUpdateEvent(JyrParser& in) {
  return jyrlayout::Decode(in, kCallSecurityStatusUpdateEvent);
}
DWORD jyrGetCallPresentEvent(JyrParser& in) { return jyrlayout::Decode(in, kCallPresentEvent); }
// The same layout goes to ParsedDumper in the entry table, where the other layout-driven dumpers
// are InDumper or WireDumper.
DWORD jyrGetCallFeatureCancelledEvent(JyrParser& in) { return jyrlayout::Decode(in, kCallFeatureCancelledEvent); }

// The array has static lifetime and is constant, so the span stays valid after the call. The size
// comes from the array itself, and a new row needs no count changed.
std::span<const JyrMessageEntry> CallStateEventsEntries() { return kCallStateEventsEntries; }
