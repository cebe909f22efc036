#pragma once
// The provider's handling of the server's conference events on a line's
// call: a party added to, dropped from or updated in a conference, and the
// end of a conference set-up. The line finds the call the event names and
// hands both here; the handlers build TAPI's model of a parent call with
// its members and report it.
//
// Event thread only.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/Types.h"
#include "provider/calls/conference/ConferenceParties.h"
#include "provider/cti/session/events/NewCallEventObjects.h"
#include "provider/cti/session/events/TransferConferenceEventObjects.h"

class CQuenfelTSPCall;
class IConferenceLine;

namespace halvo::conference {

// What one conference-state event says, derived once: the participants with
// their conference numbers (the counts kept within the event's 16 slots),
// the controller, and the event's flags.
struct ConferenceEventView {
  explicit ConferenceEventView(const CtiCallConferenceStateChangedEventData& event);

  const CtiCallConferenceStateChangedEventData& event;
  Party changed;
  std::vector<Party> others;
  Party controller;          // the requestor when the event names one fully, else the controller
  Party controllerOfRecord;  // always the event's controller
  const char* controllerDeviceName = "";
  std::vector<CtiCallHandle> consultHandles;
  bool remoteInUse = false;
  bool advanceAdhoc = false;
  DWORD reason = 0;
};

// Entry of the conference-state event for the call E it names.
void CallConferenceStateChangedEvent(IConferenceLine& line, CQuenfelTSPCall& eventCall,
                                     const CtiCallConferenceStateChangedEventData& event);
// Entry of the conference-ended event for one call it lists as gone idle.
void CallConferenceEndedEvent(IConferenceLine& line, CQuenfelTSPCall& call, const CtiCallConferenceEndedEventData& event);

// A call joined into a conference another line of the device controls is
// mirrored there: a copy of `call` (a call of `own`) on `target`, with
// target's party where own's was (in the requestor's hunt member form when
// `hunt` names one), announced on target. Null, with the failure traced,
// when target's call list is full.
struct MirrorHunt {
  const char* number = "";
  const char* partition = "";
  const char* huntDN = "";
  const char* huntPartition = "";
};
std::shared_ptr<CQuenfelTSPCall> MirrorCallOnLine(IConferenceLine& target, IConferenceLine& own, CQuenfelTSPCall& call,
                                                  const MirrorHunt* hunt, const char* failure);

// Tears down a conference set-up that the consult call leaves for another
// conference: a parent of more than two members loses its last one and goes
// on hold; one of two gives the original call its leg back and goes IDLE,
// the original call going on hold.
void CleanUpAnotherConferenceInProgress(DWORD mediaMode, CQuenfelTSPCall* consult, CQuenfelTSPCall* orig,
                                        CQuenfelTSPCall* parent, bool remoteInUse);

// The calls a parent lists, live ones only.
std::vector<std::shared_ptr<CQuenfelTSPCall>> LiveMembers(const CQuenfelTSPCall& parent);
// Takes the call out of the parent's member list (the other members keep their order).
void EraseMember(CQuenfelTSPCall& parent, const CQuenfelTSPCall& member);

// Stored conference participant types: 0 none, 1 this leg controls, 2 another does; others store 0.
DWORD NormalisedParticipantType(DWORD type);

}  // namespace halvo::conference
