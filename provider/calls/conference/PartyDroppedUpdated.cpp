// A party left a conference, or a party's identity changed in it.
#include <cstring>

#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CallStateTables.h"
#include "provider/calls/conference/ConferenceHandlers.h"
#include "provider/calls/conference/ConferenceLine.h"
#include "provider/trace/OVQScope.h"

namespace halvo::conference {

using namespace halvo::calls;

namespace {
constexpr unsigned kDetailed = halvo::trace::kLevelDetailed;
constexpr int kCategory = 1;
constexpr DWORD kReasonKeepBridgeIds = 10;
}  // namespace

void PartyDroppedFromConference(ConferenceBuilder& b, CQuenfelTSPCall& e) {
  const ConferenceEventView& v = b.View();
  OVQScope scope(kCategory, "CQuenfelTSPCall::PartyDroppedFromConference() CallLegId:[0x%08X] RIU:[%d]",
                 e.GetCtiCallHandle().callLegId, int(v.remoteInUse));
  scope.Trace(kDetailed, "1 - otherParticipantsInfoCount=%d , m_ConfMemberCallVector.size()=%d", int(v.others.size()),
              int(e.GetConfMemberCount()));
  for (const auto& m : LiveMembers(e)) {
    if (!StandsFor(*m, v.changed, b.Line())) continue;
    scope.Trace(kDetailed, "drop the call, and erase from Vector");
    EraseMember(e, *m);
    e.SetAdvanceAdhocConferenceEnabled(v.advanceAdhoc);
    m->SetConfParentCall(nullptr);
    scope.Trace(kDetailed, "Setting the dropped call to Idle");
    b.MarkIdle(*m);
    break;
  }
  if (e.IsConfParent()) {
    if (!b.CheckOtherConferenceParticipant(e, e)) return;
    b.CleanUpConfMember(e);
  }
  // Only members still alive count: a member TAPI already closed stands for no one.
  const size_t members = LiveMembers(e).size();
  scope.Trace(kDetailed, "2 - otherParticipantsInfoCount=%d , m_ConfMemberCallVector.size()=%d", int(v.others.size()),
              int(members));
  if (v.others.size() == 2 && members == 2) {
    scope.Trace(kDetailed, "Setting up m_MemberOf2PartyConfFlag for orig_call and parent_call");
    e.SetMemberOf2PartyConfFlag(true);
    std::shared_ptr<CQuenfelTSPCall> orig = CQuenfelTSPCall::GetConfOrigCall(&e);
    if (orig && orig->GetCtiCallState() == kCtiConferenced) orig->SetMemberOf2PartyConfFlag(true);
  } else if (v.others.size() == 2 && members <= 1 && e.IsConfParent()) {
    scope.Trace(kDetailed, "(otherParticipantsInfoCount == 2) && (m_ConfMemberCallVector.size() == 1)");
    std::vector<std::shared_ptr<CQuenfelTSPCall>> rest = LiveMembers(e);
    CollapseInto(b, e, rest.empty() ? nullptr : rest.front(), v.reason == kReasonKeepBridgeIds);
  }
}

void PartyUpdatedInConference(ConferenceBuilder& b, CQuenfelTSPCall& e) {
  const ConferenceEventView& v = b.View();
  OVQScope scope(kCategory, "CQuenfelTSPCall::PartyUpdatedInConference() CallLegId:[0x%08X]",
                 e.GetCtiCallHandle().callLegId);
  if (v.others.size() == 1 && e.GetConfMemberCount() == 0) {
    scope.Trace(kDetailed,
                "CallConferencestatechangedevent with party updated         for 2-party conference after party "
                "dropped,set caller as otherparticipant and called as changed");
    SetCallingFull(e, v.others.front());
    SetCalledFull(e, v.changed);
    return;
  }
  if (e.IsConfParent()) {
    if (!b.CheckOtherConferenceParticipant(e, e)) return;
    b.CleanUpConfMember(e);
    return;
  }
  std::shared_ptr<CQuenfelTSPCall> parent = e.GetConfParentCall();
  if (parent && CQuenfelTSPCall::checkSignature(parent.get())) {
    if (!b.CheckOtherConferenceParticipant(*parent, e)) return;
    b.CleanUpConfMember(*parent);
    return;
  }
  // A plain call turns out to be in a conference of more parties.
  scope.Trace(kDetailed, "create conference parent call ");
  const DWORD state = e.GetCtiCallState();
  const DWORD cause = e.GetCause();
  std::shared_ptr<CQuenfelTSPCall> p =
      b.CreateParentFor(e, v.event.globalCallHandle, "Unable to allocate conference parent call. Closing line.");
  if (!p) return;
  b.GiveParentStateOf(*p, e, state, cause);
  scope.Trace(kDetailed, "Setting the Original Call to Conferenced");
  b.MarkConferenced(e, *p);
  e.SetCtiGlobalCallHandle(v.event.globalCallHandle);
  e.UpdateTspCallInfo();
  if (!b.CheckOtherConferenceParticipant(*p, e)) return;
  b.CleanUpConfMember(*p);
}

}  // namespace halvo::conference
