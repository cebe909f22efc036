#pragma once
// The participants of a conference-state event as the conference code sees
// them, and how they compare with the line and with the line's calls.
//
// A participant's conference number and partition are its hunt member's
// when the server names one, else its unmodified number and the partition of
// its number information. A call stands for a participant when the party at
// its other end (its connected party) has that number, partition and name.
#include <cstddef>
#include <vector>

#include "platform/base/Types.h"
#include "provider/cti/session/events/NewCallEventObjects.h"

class CQuenfelTSPCall;
class IConferenceLine;

namespace halvo::conference {

struct Party {
  const CtiParticipantRecord* record = nullptr;
  char dn[49] = {};
  char partition[64] = {};
};

Party MakeParty(const CtiParticipantRecord& record);

// One side of a call: number (hunt member's when set), name, partition, Unicode name.
struct Side {
  const char* number = "";
  const char* name = "";
  const char* partition = "";
  const char16_t* unicodeName = u"";
};
Side CallingSideOf(const CQuenfelTSPCall& call);
Side CalledSideOf(const CQuenfelTSPCall& call);
// The party at the call's other end: the called side when the calling
// number is the line's, else the calling side.
Side ConnectedPartyOf(const CQuenfelTSPCall& call, const IConferenceLine& line);

bool SideIsLine(const Side& side, const IConferenceLine& line);
bool SideIsParty(const Side& side, const Party& party);
// A call party's partition matches the participant's; one the server left
// out of the call's party matches any.
bool SamePartition(const char* callSide, const char* party);
// The call's connected party is the participant (number, partition, name; a
// name left out of the call's party matches any).
bool StandsFor(const CQuenfelTSPCall& call, const Party& party, const IConferenceLine& line);

// Offering, accepted or proceeding at the server.
bool IsRingingParticipant(const CtiParticipantRecord& record);
// The participant has the line's number and partition and, unless dnOnly,
// the line's names while the line's leg is not in use elsewhere.
bool IsTheParticipantMyself(const Party& party, const IConferenceLine& line, bool remoteInUse, bool dnOnly);
// The participant has the line's number and partition and either its names
// or a ringing state.
bool HasLineIdentity(const Party& party, const IConferenceLine& line);

// Setting a call's sides from a participant or from the line.
void SetCallingFull(CQuenfelTSPCall& call, const Party& party);
void SetCalledFull(CQuenfelTSPCall& call, const Party& party);
void SetCallingShort(CQuenfelTSPCall& call, const Party& party);
void SetCallingFromLine(CQuenfelTSPCall& call, const IConferenceLine& line, bool hidePresentation);
void SetCalledFromLine(CQuenfelTSPCall& call, const IConferenceLine& line, bool hidePresentation);

// Equality of 16-bit texts of at most `room` characters.
bool SameText16(const char16_t* a, const char16_t* b, size_t room = 200);

}  // namespace halvo::conference
