#include "tools/parlow-sim/switch/ConferenceMessages.h"

#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/messages/CallControlMessages.h"
#include "provider/cti/wire/messages/CallStateEvents.h"
#include "provider/cti/wire/messages/TransferConferenceEvents.h"
#include "tools/parlow-sim/switch/SwitchMessages.h"

namespace parlowsim {

namespace {

constexpr uint32_t kConferenceStateChangedEvent = 107;
constexpr uint32_t kConferenceEndedEvent = 170;
constexpr size_t kParticipantSize = JyrLayout::ParticipantInfo_t::SIZE;

// A message in a buffer of the client's size: header, zeroed fixed part,
// items appended behind it in the order they are written.
class Writer {
 public:
  Writer(uint32_t pdu, size_t fixedEnd)
      : m_bytes(JYR_MESSAGE_BUFFER_SIZE, 0),
        m_out(m_bytes.data(), m_bytes.size()),
        m_header(pdu, static_cast<DWORD>(fixedEnd - JYR_HEADER_SIZE)),
        m_fixedEnd(fixedEnd) {
    jyrPutHeader(m_header, m_out);
    m_out.SetNext(fixedEnd);
  }
  void Word(size_t pos, uint32_t value) { jyrPutDWORD(m_out, pos, value); }
  void Handle(size_t pos, uint32_t id) { jyrPutHandle(m_out, pos, kSwitchVormelId, id); }
  void Text(size_t pos, const std::string& text, size_t room) {
    const std::string bounded = text.substr(0, room - 1);
    if (!bounded.empty()) jyrPutString(m_out, pos, bounded.c_str(), static_cast<DWORD>(bounded.size() + 1));
  }
  // Room for `size` bytes at the next multiple of 4; its position.
  size_t Claim(size_t size) {
    m_out.SetNext((m_out.Next() + 3) & ~size_t(3));
    size_t start = 0;
    m_out.Reserve(size, &start);
    return start;
  }
  void Party(size_t record, const ConferenceParty& p) {
    using P = JyrLayout::ParticipantInfo_t;
    Text(record + P::ParticipantNumber, p.number, 49);
    Text(record + P::ParticipantUnmodifiedNumber, p.number, 49);
    Text(record + P::ParticipantName, p.name, 100);
    jyrPutBOOL(m_out, record + P::bParticipantNumberPi, 1);
    jyrPutBOOL(m_out, record + P::bParticipantNamePi, 1);
    Word(record + P::dwCallState, p.state);
    Handle(record + P::ParticipantCallHandle, p.legId);
    Text(record + P::BridgeParticipantID, p.bridgeParticipantId, 256);
    Text(record + P::participantHuntMemberDN, p.huntMemberDN, 49);
    Text(record + P::participantHuntMemberPartition, p.huntMemberPartition, 64);
  }
  // A participant behind the record descriptor at pos.
  void PartyAt(size_t pos, const ConferenceParty& p) {
    const size_t record = Claim(kParticipantSize);
    Word(pos, static_cast<uint32_t>(record));
    Word(pos + 4, kParticipantSize);
    Word(pos + 8, kParticipantSize);
    Party(record, p);
  }
  void PartiesAt(size_t pos, const std::vector<ConferenceParty>& parties) {
    const size_t start = Claim(kParticipantSize * parties.size());
    Word(pos, static_cast<uint32_t>(start));
    Word(pos + 4, static_cast<uint32_t>(kParticipantSize * parties.size()));
    Word(pos + 8, static_cast<uint32_t>(parties.size()));
    Word(pos + 12, kParticipantSize);
    for (size_t i = 0; i < parties.size(); ++i) Party(start + i * kParticipantSize, parties[i]);
  }
  void HandlesAt(size_t pos, const std::vector<uint32_t>& legs) {
    const size_t start = Claim(8 * legs.size());
    Word(pos, static_cast<uint32_t>(start));
    Word(pos + 4, static_cast<uint32_t>(8 * legs.size()));
    Word(pos + 8, static_cast<uint32_t>(legs.size()));
    Word(pos + 12, 8);
    for (size_t i = 0; i < legs.size(); ++i) Handle(start + 8 * i, legs[i]);
  }
  std::vector<uint8_t> Finish() {
    jyrFinishMessage(m_header, m_out, m_fixedEnd);
    m_bytes.resize(m_out.Next());
    return std::move(m_bytes);
  }

 private:
  std::vector<uint8_t> m_bytes;
  JyrWriter m_out;
  JYR_Header m_header;
  size_t m_fixedEnd;
};

}  // namespace

std::vector<uint8_t> SwitchSetupConsultResponse(uint32_t pdu, uint32_t sequence, uint32_t consultLegId,
                                                const std::string& consultDN, const std::string& consultPartition) {
  using R = JyrLayout::CallSetupConferenceResponse;
  Writer w(pdu, R::FIXED_END);
  w.Word(JYR_OFF_SEQUENCE, sequence);
  w.Handle(R::consultCallHandle, consultLegId);
  w.Text(R::ConsultCallDN, consultDN, 49);
  w.Text(R::ConsultCallPartition, consultPartition, 64);
  return w.Finish();
}

std::vector<uint8_t> SwitchConferenceStateEvent(const ConferenceEventData& e) {
  using L = JyrLayout::CallConferenceStateChangedEvent;
  Writer w(kConferenceStateChangedEvent, L::FIXED_END);
  w.Handle(JYR_OFF_EVENT_HANDLE, e.lineId);
  w.Handle(JYR_OFF_EVENT_HANDLE + 8, e.legId);
  w.Handle(L::globalCallHandle, e.globalId);
  w.Word(L::dwPartyModified, e.partyModified);
  w.Word(L::dwCallReason, e.reason);
  w.Text(L::ControllerDeviceName, e.controllerDeviceName, 16);
  w.Text(L::LocalConferenceBridgeId, e.bridgeId, 49);
  w.Text(L::LocalConferenceBridgeName, e.bridgeName, 100);
  w.PartyAt(L::ChangedParticipantInfo, e.changed);
  w.PartiesAt(L::OtherParticipantsInfo, e.others);
  w.PartyAt(L::ControllerParticipantInfo, e.controller);
  w.HandlesAt(L::IdleCallHandles, e.idleLegs);
  return w.Finish();
}

std::vector<uint8_t> SwitchConferenceEndedEvent(uint32_t lineId, const ConferenceParty& requestor,
                                                const std::string& requestorDevice,
                                                const std::vector<uint32_t>& idleLegs) {
  using L = JyrLayout::LineCallConferenceEndedEvent;
  Writer w(kConferenceEndedEvent, L::FIXED_END);
  w.Handle(JYR_OFF_EVENT_HANDLE, lineId);
  w.Word(L::bSuccess, 1);
  w.HandlesAt(L::IdleCallHandles, idleLegs);
  w.Text(L::controllerNumber, requestor.number, 49);
  w.Text(L::controllerName, requestor.name, 100);
  w.Text(L::controllerDeviceName, requestorDevice, 16);
  w.Text(L::controllerHuntMemberDN, requestor.huntMemberDN, 49);
  w.Text(L::controllerHuntMemberPartition, requestor.huntMemberPartition, 64);
  w.Text(L::requestorNumber, requestor.number, 49);
  w.Text(L::requestorName, requestor.name, 100);
  w.Text(L::requestorDeviceName, requestorDevice, 16);
  w.Text(L::requestorHuntMemberDN, requestor.huntMemberDN, 49);
  w.Text(L::requestorHuntMemberPartition, requestor.huntMemberPartition, 64);
  return w.Finish();
}

}  // namespace parlowsim
