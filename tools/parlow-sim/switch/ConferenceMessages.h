#pragma once
// The messages of the simulated switch's conferences and transfers: the
// set-up responses naming the consult call, the conference-state event with
// its participant records, and the end of a conference set-up.
#include <cstdint>
#include <string>
#include <vector>

namespace parlowsim {

class WireMessage;

// One participant as the switch reports it.
struct ConferenceParty {
  std::string number;
  std::string name;
  uint32_t legId = 0;  // the participant's call leg
  uint32_t state = 8;
  std::string bridgeParticipantId;
  // A party that is a line of the switch names itself as hunt member, which
  // carries its partition.
  std::string huntMemberDN;
  std::string huntMemberPartition;
};

struct ConferenceEventData {
  uint32_t lineId = 0;
  uint32_t legId = 0;  // the leg the event is for
  uint32_t globalId = 0;
  uint32_t partyModified = 1;  // 1 added, 2 dropped, 3 updated
  ConferenceParty changed;
  std::vector<ConferenceParty> others;
  ConferenceParty controller;
  std::string controllerDeviceName;
  uint32_t reason = 0;
  std::vector<uint32_t> idleLegs;
  std::string bridgeId;
  std::string bridgeName;
  bool remoteInUse = false;  // the line's leg is in use on another phone
};

// A participant record behind the record descriptor at pos; a list of them
// behind the array descriptor at pos.
void PartyAt(WireMessage& m, size_t pos, const ConferenceParty& party);
void PartiesAt(WireMessage& m, size_t pos, const std::vector<ConferenceParty>& parties);

// The response to a conference (81) or transfer (83) set-up.
std::vector<uint8_t> SwitchSetupConsultResponse(uint32_t pdu, uint32_t sequence, uint32_t consultLegId,
                                                const std::string& consultDN, const std::string& consultPartition);
std::vector<uint8_t> SwitchConferenceStateEvent(const ConferenceEventData& event);
// The end of a conference set-up on a line (170): the requestor and the legs gone idle.
std::vector<uint8_t> SwitchConferenceEndedEvent(uint32_t lineId, const ConferenceParty& requestor,
                                                const std::string& requestorDevice,
                                                const std::vector<uint32_t>& idleLegs);

}  // namespace parlowsim
