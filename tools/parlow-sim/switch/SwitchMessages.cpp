/*
 * Encodes the messages the switch sends, one function for each, returning the finished bytes and
 * keeping nothing. Each starts a WireMessage with a PDU number and the size of its fixed part,
 * writes fields at the layout's offsets and calls Finish last. Responses repeat the request's
 * sequence number, by which they are matched to it; events have none and name the line by its
 * handle. The new-call, existing-call and call-state events share templates that write one
 * LegEventData at the offsets of whichever layout they are given.
 */
#include "tools/parlow-sim/switch/SwitchMessages.h"

#include "provider/cti/wire/messages/CallStateEvents.h"
#include "provider/cti/wire/messages/LineCallMessages.h"
#include "provider/cti/wire/messages/LineOpenMessages.h"
#include "provider/cti/wire/messages/NewCallEvents.h"
#include "provider/cti/wire/messages/ProviderSessionMessages.h"
#include "tools/parlow-sim/switch/WireMessage.h"

namespace parlowsim {

namespace {

// PDU numbers of what the switch sends.
constexpr uint32_t kLineOpenResponse = 38;
constexpr uint32_t kLineCloseResponse = 42;
constexpr uint32_t kLineCallInitiateResponse = 44;
constexpr uint32_t kLineGetInfoResponse = 46;
constexpr uint32_t kLineInServiceEvent = 114;
constexpr uint32_t kLineOutOfServiceEvent = 113;
constexpr uint32_t kNewCallEvent = 48;
constexpr uint32_t kExistingCallEvent = 49;
constexpr uint32_t kExistingCallCompletedEvent = 204;
constexpr uint32_t kCallStateChangedEvent = 85;

// Ends of the bases (header, sequence and result, handle).
constexpr size_t kResponseEnd = 40;
// Eight bytes more than kResponseEnd, for the line's handle. The close response has no fields of
// its own, so this is its whole size.
constexpr size_t kLineResponseEnd = 48;

// Bounded like the fields the client copies them into.
std::string Bounded(const std::string& text, size_t room) { return text.substr(0, room - 1); }

}  // namespace

// The result field is not written here; only SwitchFailureResponse sets JYR_OFF_RESULT.
std::vector<uint8_t> SwitchLineOpenResponse(uint32_t sequence, uint32_t lineId) {
  return WireMessage(kLineOpenResponse, JyrLayout::LineOpenResponse::FIXED_END)
      .Word(JYR_OFF_SEQUENCE, sequence)
      .Handle(JYR_OFF_RESPONSE_HANDLE, lineId)
      .Finish();
}

// Writes the fields of fixed place first, then an array of the forwards that are set, whose
// destinations are kept in a string table. An empty forward gets no entry at all.
std::vector<uint8_t> SwitchLineInfoResponse(uint32_t sequence, uint32_t lineId, const std::string& deviceName,
                                            const std::string& number, const LineInfoData& info) {
  using L = JyrLayout::LineGetInfoResponse;
  WireMessage m(kLineGetInfoResponse, L::FIXED_END);
  // Bounded keeps one character less than the room, for the closing zero: 15 of a device name and
  // 48 of a number. A number that IsDialable accepts therefore goes out whole.
  m.Word(JYR_OFF_SEQUENCE, sequence)
      .Handle(JYR_OFF_RESPONSE_HANDLE, lineId)
      .Text(L::DeviceName, Bounded(deviceName, 16))
      .Text(L::LineDir, Bounded(number, 49))
      .Word(L::dwMessageWaitingLampMode, info.lampMode);
  // The destinations set, by their forwarding types (all 1, busy 2, no answer 4).
  const std::string all = Bounded(info.forwardAll, 49), busy = Bounded(info.forwardBusy, 49),
                    noAnswer = Bounded(info.forwardNoAnswer, 49);
  // Sized for the three forwarding types. The loop below has three turns, so it cannot run past
  // the end of entries.
  JYR_VarDataTable table(3);
  ForwardInfo entries[3];
  DWORD count = 0;
  // Only the first pair spells out its type; the list takes it from there for the other two. The
  // pairs point to the bounded copies above, which live until the message is finished.
  for (const auto& [type, destination] : {std::pair<DWORD, const std::string*>{1, &all}, {2, &busy}, {4, &noAnswer}}) {
    // Skipping before count moves keeps the entries packed: with only busy and no answer set,
    // entries[0] has type 2, entries[1] has type 4 and count ends at 2.
    if (destination->empty()) continue;
    entries[count].FwdType = type;
    entries[count++].FwdDestn = table.AddString(destination->c_str());
  }
  // Entries from count on were never filled, so count must go along, not 3. The strings have to be
  // in the table by now, as the entries refer to them.
  jyrPutForwardInfoArray(m.Writer(), L::ForwardInfo, entries, count, table);
  return m.Finish();
}

std::vector<uint8_t> SwitchLineCloseResponse(uint32_t sequence, uint32_t lineId) {
  return WireMessage(kLineCloseResponse, kLineResponseEnd)
      .Word(JYR_OFF_SEQUENCE, sequence)
      .Handle(JYR_OFF_RESPONSE_HANDLE, lineId)
      .Finish();
}

std::vector<uint8_t> SwitchLineInServiceEvent(uint32_t lineId) {
  // No intercom speed dial: both records absent.
  return WireMessage(kLineInServiceEvent, JyrLayout::LineInServiceEvent::FIXED_END)
      .Handle(JYR_OFF_EVENT_HANDLE, lineId)
      .Finish();
}

std::vector<uint8_t> SwitchLineOutOfServiceEvent(uint32_t lineId, uint32_t reason) {
  return WireMessage(kLineOutOfServiceEvent, JyrLayout::LineOutOfServiceEvent::FIXED_END)
      .Handle(JYR_OFF_EVENT_HANDLE, lineId)
      .Word(JyrLayout::LineOutOfServiceEvent::dwReason, reason)
      .Finish();
}

// Carries two handles: the line's in the response base and the new leg's in a field of its own.
// Later events must use the same legId for the provider to tie them to this call.
std::vector<uint8_t> SwitchCallInitiateResponse(uint32_t sequence, uint32_t lineId, uint32_t legId) {
  return WireMessage(kLineCallInitiateResponse, JyrLayout::LineCallInitiateResponse::FIXED_END)
      .Word(JYR_OFF_SEQUENCE, sequence)
      .Handle(JYR_OFF_RESPONSE_HANDLE, lineId)
      .Handle(JyrLayout::LineCallInitiateResponse::callHandle, legId)
      .Finish();
}

// The number goes out as given, so the caller must pass that of the response, not of the request.
// No handle is written; the sequence alone ties it to its request.
std::vector<uint8_t> SwitchCallResponse(uint32_t pdu, uint32_t sequence) {
  return WireMessage(pdu, kResponseEnd).Word(JYR_OFF_SEQUENCE, sequence).Finish();
}

// Uses one PDU number whatever the request was, so only the sequence tells which request failed.
// The text is cut to 1023 characters.
std::vector<uint8_t> SwitchFailureResponse(uint32_t sequence, uint32_t code, const std::string& text) {
  return WireMessage(FailureResponse::PDU, FailureResponse::FIXED_END)
      .Word(JYR_OFF_SEQUENCE, sequence)
      .Word(JYR_OFF_RESULT, code)
      .Text(FailureResponse::OFF_Description, Bounded(text, 1024))
      .Finish();
}

namespace {

// Presentation allowed for every party's number and name.
template <class L>
WireMessage& AllPresented(WireMessage& m) {
  // L cannot be deduced from m, so callers have to name it. It must be the layout m was built for,
  // or the flags land at another message's offsets.
  return m.Bool(L::bCallingPartyPi, true)
      .Bool(L::bCallingPartyNamePi, true)
      .Bool(L::bCalledPartyPi, true)
      .Bool(L::bCalledPartyNamePi, true)
      .Bool(L::bOriginalCalledPartyPi, true)
      .Bool(L::bOriginalCalledPartyNamePi, true)
      .Bool(L::bLastRedirectingPartyPi, true)
      .Bool(L::bLastRedirectingPartyNamePi, true);
}

// The parties' names and partitions, at the offsets of each layout.
template <class L>
WireMessage& Named(WireMessage& m, const LegEventData& leg) {
  // The original called party repeats the called party's name and partition, as LegEventData holds
  // no separate ones. Names are cut to 99 characters and partitions to 63.
  return m.Text(L::CallingPartyName, Bounded(leg.callingName, 100))
      .Text(L::CalledPartyName, Bounded(leg.calledName, 100))
      .Text(L::OriginalCalledPartyName, Bounded(leg.calledName, 100))
      .PartyPartition(L::callingPartyDNInfo, Bounded(leg.callingPartition, 64))
      .PartyPartition(L::calledPartyDNInfo, Bounded(leg.calledPartition, 64))
      .PartyPartition(L::originalCalledPartyDNInfo, Bounded(leg.calledPartition, 64));
}

// The new-call and existing-call events: the same fields at the offsets of
// each layout.
template <class L>
std::vector<uint8_t> OfferedCall(uint32_t pdu, const LegEventData& leg) {
  // leg.cause is not sent here; of the call events only SwitchCallStateEvent carries it.
  WireMessage m(pdu, L::FIXED_END);
  m.Handle(JYR_OFF_EVENT_HANDLE, leg.lineId)
      .Bool(L::bLineHandleSpecified, true)
      .Handle(L::CallHandle, leg.legId)
      .Handle(L::GlobalCallHandle, leg.globalId)
      .Word(L::dwState, leg.state)
      .Word(L::dwOrigin, leg.origin)
      .Word(L::dwCallReason, leg.reason)
      .Bool(L::CallPresentable, true)
      .Word(L::FeaturePriority, 1)
      .Text(L::DeviceName, Bounded(leg.deviceName, 16))
      .Text(L::CallingParty, Bounded(leg.calling, 49))
      .Text(L::CalledParty, Bounded(leg.called, 49))
      .Text(L::OriginalCalledParty, Bounded(leg.called, 49));
  // The switch transforms no number: the untransformed ones are the same.
  m.Text(L::UnmodifiedCallingParty, Bounded(leg.calling, 49))
      .Text(L::UnmodifiedCalledParty, Bounded(leg.called, 49))
      .Text(L::UnmodifiedOriginalCalledParty, Bounded(leg.called, 49));
  // Named and AllPresented write into this same m and hand it back, so Finish sees all the fields.
  return AllPresented<L>(Named<L>(m, leg)).Finish();
}

}  // namespace

std::vector<uint8_t> SwitchNewCallEvent(const LegEventData& leg) {
  return OfferedCall<JyrLayout::NewCallEvent>(kNewCallEvent, leg);
}

std::vector<uint8_t> SwitchExistingCallEvent(const LegEventData& leg) {
  return OfferedCall<JyrLayout::ExistingCallEvent>(kExistingCallEvent, leg);
}

std::vector<uint8_t> SwitchExistingCallCompletedEvent(uint32_t lineId) {
  return WireMessage(kExistingCallCompletedEvent, JyrLayout::ExistingCallCompletedEvent::FIXED_END)
      .Handle(JYR_OFF_EVENT_HANDLE, lineId)
      .Finish();
}

// Sends the cause but, unlike OfferedCall, no origin, global id or device name, so a receiver can
// have those only from the event that offered the call.
std::vector<uint8_t> SwitchCallStateEvent(const LegEventData& leg) {
  using L = JyrLayout::CallStateChangedEvent;
  WireMessage m(kCallStateChangedEvent, L::FIXED_END);
  m.Handle(JYR_OFF_EVENT_HANDLE, leg.lineId)
      .Handle(JYR_OFF_EVENT_HANDLE + 8, leg.legId)
      .Word(L::dwState, leg.state)
      .Word(L::dwCause, leg.cause)
      .Word(L::dwCallReason, leg.reason)
      .Text(L::CallingParty, Bounded(leg.calling, 49))
      .Text(L::CalledParty, Bounded(leg.called, 49))
      .Text(L::OriginalCalledParty, Bounded(leg.called, 49));
  // The switch transforms no number: the untransformed ones are the same.
  m.Text(L::UnmodifiedCallingParty, Bounded(leg.calling, 49))
      .Text(L::UnmodifiedCalledParty, Bounded(leg.called, 49))
      .Text(L::UnmodifiedOriginalCalledParty, Bounded(leg.called, 49));
  return AllPresented<L>(Named<L>(m, leg)).Finish();
}

}  // namespace parlowsim
