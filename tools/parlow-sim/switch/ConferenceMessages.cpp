/*
 * Builds the byte messages for a conference set-up response, a conference's changed state and its
 * ended set-up. Each builder opens a WireMessage with the message's number and fixed size, fills
 * in handles, words and texts, and returns the bytes from Finish. Participant records and handle
 * lists do not fit the fixed part: room for them is claimed behind it, and a descriptor in the
 * fixed part holds their offset and size. PartyAt and PartiesAt share one record writer, so a
 * single participant and a list of them have the same layout.
 */
#include "tools/parlow-sim/switch/ConferenceMessages.h"

#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/messages/CallControlMessages.h"
#include "provider/cti/wire/messages/CallStateEvents.h"
#include "provider/cti/wire/messages/TransferConferenceEvents.h"
#include "tools/parlow-sim/switch/WireMessage.h"

namespace parlowsim {

namespace {

constexpr uint32_t kConferenceStateChangedEvent = 107;
constexpr uint32_t kConferenceEndedEvent = 170;
constexpr size_t kParticipantSize = JyrLayout::ParticipantInfo_t::SIZE;

// Text cut to its field's room; an empty text is sent absent.
void Text(WireMessage& m, size_t pos, const std::string& text, size_t room) { m.Text(pos, text.substr(0, room - 1)); }

// Room for `size` bytes at the next multiple of 4; its position.
size_t Claim(WireMessage& m, size_t size) {
  JyrWriter& out = m.Writer();
  // The next free position is rounded up, not down, so bytes already written stay untouched: 101
  // becomes 104, while 104 stays 104.
  out.SetNext((out.Next() + 3) & ~size_t(3));
  size_t start = 0;
  out.Reserve(size, &start);
  return start;
}

// Every field lies at the record's start plus its own offset, so the record must have been claimed
// before this runs. Texts longer than their room lose their end: a number keeps at most 48
// characters, a name 99.
void Party(WireMessage& m, size_t record, const ConferenceParty& p) {
  using P = JyrLayout::ParticipantInfo_t;
  Text(m, record + P::ParticipantNumber, p.number, 49);
  Text(m, record + P::ParticipantUnmodifiedNumber, p.number, 49);
  Text(m, record + P::ParticipantName, p.name, 100);
  // Both flags are set for each party, even one without a name.
  m.Bool(record + P::bParticipantNumberPi, true).Bool(record + P::bParticipantNamePi, true);
  m.Word(record + P::dwCallState, p.state).Handle(record + P::ParticipantCallHandle, p.legId);
  Text(m, record + P::BridgeParticipantID, p.bridgeParticipantId, 256);
  Text(m, record + P::participantHuntMemberDN, p.huntMemberDN, 49);
  Text(m, record + P::participantHuntMemberPartition, p.huntMemberPartition, 64);
}

}  // namespace

void PartyAt(WireMessage& m, size_t pos, const ConferenceParty& p) {
  const size_t record = Claim(m, kParticipantSize);
  // Three words describe a single record: its offset, then its size twice. An array descriptor has
  // a fourth word and puts the element count third.
  m.Word(pos, static_cast<uint32_t>(record)).Word(pos + 4, kParticipantSize).Word(pos + 8, kParticipantSize);
  Party(m, record, p);
}

void PartiesAt(WireMessage& m, size_t pos, const std::vector<ConferenceParty>& parties) {
  // All the records are claimed as one block before the first is filled, so record i starts
  // exactly i * kParticipantSize behind the first. An empty list still gets its descriptor, with
  // length 0, count 0 and the usual element size.
  const size_t start = Claim(m, kParticipantSize * parties.size());
  m.Word(pos, static_cast<uint32_t>(start))
      .Word(pos + 4, static_cast<uint32_t>(kParticipantSize * parties.size()))
      .Word(pos + 8, static_cast<uint32_t>(parties.size()))
      .Word(pos + 12, kParticipantSize);
  for (size_t i = 0; i < parties.size(); ++i) Party(m, start + i * kParticipantSize, parties[i]);
}

namespace {

// Each handle takes 8 bytes. Three legs give a length of 24, a count of 3 and a step of 8, with
// the handles at start, start + 8 and start + 16.
void HandlesAt(WireMessage& m, size_t pos, const std::vector<uint32_t>& legs) {
  const size_t start = Claim(m, 8 * legs.size());
  m.Word(pos, static_cast<uint32_t>(start))
      .Word(pos + 4, static_cast<uint32_t>(8 * legs.size()))
      .Word(pos + 8, static_cast<uint32_t>(legs.size()))
      .Word(pos + 12, 8);
  for (size_t i = 0; i < legs.size(); ++i) m.Handle(start + 8 * i, legs[i]);
}

}  // namespace

std::vector<uint8_t> SwitchSetupConsultResponse(uint32_t pdu, uint32_t sequence, uint32_t consultLegId,
                                                const std::string& consultDN, const std::string& consultPartition) {
  using R = JyrLayout::CallSetupConferenceResponse;
  // The number passed in is the response's own, so one builder serves both kinds of set-up. The
  // caller has already added one to the request's number.
  WireMessage m(pdu, R::FIXED_END);
  m.Word(JYR_OFF_SEQUENCE, sequence).Handle(R::consultCallHandle, consultLegId);
  Text(m, R::ConsultCallDN, consultDN, 49);
  Text(m, R::ConsultCallPartition, consultPartition, 64);
  return m.Finish();
}

std::vector<uint8_t> SwitchConferenceStateEvent(const ConferenceEventData& e) {
  using L = JyrLayout::CallConferenceStateChangedEvent;
  WireMessage m(kConferenceStateChangedEvent, L::FIXED_END);
  // The line's handle takes 8 bytes, so the leg's handle follows directly at + 8.
  m.Handle(JYR_OFF_EVENT_HANDLE, e.lineId)
      .Handle(JYR_OFF_EVENT_HANDLE + 8, e.legId)
      .Handle(L::globalCallHandle, e.globalId)
      .Word(L::dwPartyModified, e.partyModified)
      .Word(L::dwCallReason, e.reason)
      .Bool(L::bRemoteInUse, e.remoteInUse);
  Text(m, L::ControllerDeviceName, e.controllerDeviceName, 16);
  Text(m, L::LocalConferenceBridgeId, e.bridgeId, 49);
  Text(m, L::LocalConferenceBridgeName, e.bridgeName, 100);
  PartyAt(m, L::ChangedParticipantInfo, e.changed);
  PartiesAt(m, L::OtherParticipantsInfo, e.others);
  PartyAt(m, L::ControllerParticipantInfo, e.controller);
  HandlesAt(m, L::IdleCallHandles, e.idleLegs);
  return m.Finish();
}

std::vector<uint8_t> SwitchConferenceEndedEvent(uint32_t lineId, const ConferenceParty& requestor,
                                                const std::string& requestorDevice,
                                                const std::vector<uint32_t>& idleLegs) {
  using L = JyrLayout::LineCallConferenceEndedEvent;
  WireMessage m(kConferenceEndedEvent, L::FIXED_END);
  m.Handle(JYR_OFF_EVENT_HANDLE, lineId).Word(L::bSuccess, 1);
  HandlesAt(m, L::IdleCallHandles, idleLegs);
  // The requestor controls the conferences the switch builds.
  for (const size_t number : {L::controllerNumber, L::requestorNumber}) Text(m, number, requestor.number, 49);
  // Controller and requestor fields get the same values from the one party, here and in the loops
  // below.
  for (const size_t name : {L::controllerName, L::requestorName}) Text(m, name, requestor.name, 100);
  for (const size_t device : {L::controllerDeviceName, L::requestorDeviceName}) Text(m, device, requestorDevice, 16);
  for (const size_t dn : {L::controllerHuntMemberDN, L::requestorHuntMemberDN}) Text(m, dn, requestor.huntMemberDN, 49);
  for (const size_t partition : {L::controllerHuntMemberPartition, L::requestorHuntMemberPartition}) {
    Text(m, partition, requestor.huntMemberPartition, 64);
  }
  return m.Finish();
}

}  // namespace parlowsim
