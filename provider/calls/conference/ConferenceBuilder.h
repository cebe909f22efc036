#pragma once
// The building steps every conference handler shares: marking a call
// CONFERENCED into a parent or IDLE, making a parent for an original call
// and a member for a participant, finding the member that stands for a
// participant, adding the members a parent lacks and removing those no
// participant accounts for.
//
// A step that needs a new call and finds the call list full closes the line
// and reports false; the caller ends there.
#include <memory>

#include "provider/calls/conference/ConferenceEvent.h"

namespace halvo::conference {

class ConferenceBuilder {
 public:
  ConferenceBuilder(IConferenceLine& line, const ConferenceEventView& view) : m_line(line), m_view(view) {}

  IConferenceLine& Line() { return m_line; }
  const ConferenceEventView& View() const { return m_view; }

  // The call takes the conference handle of the participant it stands for
  // (the one given, else the one of the event that matches it) before TAPI
  // hears CONFERENCED: an application may remove it from that moment on.
  void MarkConferenced(CQuenfelTSPCall& call, const CQuenfelTSPCall& parent, const Party* party = nullptr);
  void MarkIdle(CQuenfelTSPCall& call);
  // A new parent for the original call, which becomes its first member and
  // hands it its CTI leg; announced to TAPI. Null (line closed) when none.
  std::shared_ptr<CQuenfelTSPCall> CreateParentFor(CQuenfelTSPCall& orig, const CtiGlobalCallHandle& global,
                                                   const char* failureText);
  // A new member of the parent, announced and CONFERENCED; null (line closed) when none.
  std::shared_ptr<CQuenfelTSPCall> CreateMember(CQuenfelTSPCall& parent, const CQuenfelTSPCall& like,
                                                const CtiGlobalCallHandle& global, const char* failureText,
                                                const Party* party = nullptr);
  // The parent's member that stands for the participant, marked CONFERENCED when it was not.
  bool IsParticipantAlreadyInConfMemberCall(CQuenfelTSPCall& parent, const Party& party);
  // The line's conference call that the participant, a conference bridge,
  // stands for (a chained conference): its members go IDLE and it becomes a
  // plain call for the new conference to take in. Null when none.
  std::shared_ptr<CQuenfelTSPCall> CheckForChainedConferenceCall(const CQuenfelTSPCall& parent, const Party& party);
  // Members for the other participants the parent lacks; false when the line was closed.
  bool CheckOtherConferenceParticipant(CQuenfelTSPCall& parent, CQuenfelTSPCall& eventCall);
  // The CONFERENCED members no participant accounts for go IDLE and leave.
  void CleanUpConfMember(CQuenfelTSPCall& parent);
  // The parent's state, as the event call's, through the call's state path.
  void GiveParentStateOf(CQuenfelTSPCall& parent, const CQuenfelTSPCall& from, DWORD state, DWORD cause);

 private:
  bool AccountedFor(const CQuenfelTSPCall& member) const;
  const Party* PartyOf(const CQuenfelTSPCall& call) const;

  IConferenceLine& m_line;
  const ConferenceEventView& m_view;
};

}  // namespace halvo::conference
