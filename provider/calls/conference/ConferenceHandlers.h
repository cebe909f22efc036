#pragma once
// The handlers of a conference-state event by what changed, and the steps
// they share with the dispatcher (internal to the conference code).
#include <vector>

#include "provider/calls/conference/ConferenceBuilder.h"

namespace halvo::conference {

void PartyAddedToConference(ConferenceBuilder& b, CQuenfelTSPCall& eventCall);
void PartyDroppedFromConference(ConferenceBuilder& b, CQuenfelTSPCall& eventCall);
void PartyUpdatedInConference(ConferenceBuilder& b, CQuenfelTSPCall& eventCall);
// Fills the other side of an original call a new conference parent took the
// information of: from the controller, the other participants or the line.
void PrePopulateOtherPartyInOrigCall(IConferenceLine& line, CQuenfelTSPCall& orig, const ConferenceEventView& v);

// Marks the line's calls that carry one of the handles as consult calls.
void SetConferenceConsultCallFlag(IConferenceLine& line, const std::vector<CtiCallHandle>& handles);
bool SameDeviceName(const char* a, const char* b);
// The IDLE the line held back for the call, applied now.
void ReplaySavedIdle(CQuenfelTSPCall& call);
// The conference collapses into its one remaining call R: R takes the
// parent's leg, outstanding requests and state; the parent goes IDLE.
void CollapseInto(ConferenceBuilder& b, CQuenfelTSPCall& parent, const std::shared_ptr<CQuenfelTSPCall>& remaining,
                  bool keepOwnBridgeIds);

}  // namespace halvo::conference
