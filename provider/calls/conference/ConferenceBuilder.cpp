/*
 * Keeps the calls that TAPI sees on a line in step with the participants of one conference event.
 * For each other participant it tries, in order, a member the parent already has, a chained
 * conference's call, a consult call of the line and last a new call, and it later sends members
 * without a participant to IDLE. Membership is held twice, as the member's parent link and as the
 * parent's member list, and the steps here change both. The line and the event view are kept by
 * reference, so both must outlive the builder.
 */
#include "provider/calls/conference/ConferenceBuilder.h"

#include <cstring>

#include "platform/tapi/LineStates.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CallStateTables.h"
#include "provider/calls/ICallLine.h"
#include "provider/calls/conference/ConferenceLine.h"
#include "provider/calls/conference/MediaCopies.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceShorthands.h"

namespace halvo::conference {

using namespace halvo::calls;

namespace {
using halvo::trace::shorthands::kDetailed;
using halvo::trace::shorthands::kCategory;
constexpr DWORD kOriginConferenceParent = 100;
// A consult call taken in as a member gets this origin too; a chained conference's call is not
// given it.
constexpr DWORD kOriginConferenceMember = 99;
// The name the server gives a conference bridge taking part in another conference.
constexpr const char* kBridgeName = "Conference";
}  // namespace

// The result holds its own shared pointers, so a caller can walk it while members leave the
// parent's list, as CleanUpConfMember does. Null entries and calls that fail the signature check
// are left out.
std::vector<std::shared_ptr<CQuenfelTSPCall>> LiveMembers(const CQuenfelTSPCall& parent) {
  std::vector<std::shared_ptr<CQuenfelTSPCall>> live;
  for (std::shared_ptr<CQuenfelTSPCall>& m : parent.GetConfMemberCalls()) {
    if (m && CQuenfelTSPCall::checkSignature(m.get())) live.push_back(std::move(m));
  }
  return live;
}

// Rebuilds the list from a copy: everything is cleared, then each entry but the given member is
// added again in its old order. Null entries drop out on the way. The member's own parent link is
// not touched, so the caller has to clear it.
void EraseMember(CQuenfelTSPCall& parent, const CQuenfelTSPCall& member) {
  std::vector<std::shared_ptr<CQuenfelTSPCall>> all = parent.GetConfMemberCalls();
  parent.ClearConfMemberCalls();
  for (const auto& m : all) {
    if (m && m.get() != &member) parent.AddConfMemberCall(m.get());
  }
}

// The changed party is tried first and wins when another party would match as well. The pointer
// leads into the event view; null means that no participant of the event matches.
const Party* ConferenceBuilder::PartyOf(const CQuenfelTSPCall& call) const {
  if (StandsFor(call, m_view.changed, m_line)) return &m_view.changed;
  for (const Party& other : m_view.others) {
    if (StandsFor(call, other, m_line)) return &other;
  }
  return nullptr;
}

void ConferenceBuilder::MarkConferenced(CQuenfelTSPCall& call, const CQuenfelTSPCall& parent, const Party* party) {
  if (party == nullptr) party = PartyOf(call);
  {
    // The block ends before the event is fired, because events may reach TAPI only with no call
    // lock held. The mutex is recursive, so a caller that already held this lock would still hold
    // it at the firing below.
    std::lock_guard<std::recursive_mutex> lock(call.Lock());
    // With no matching party the call keeps the participant handle it had.
    if (party != nullptr) call.SetConfParticipantCallHandle(party->record->ParticipantCallHandle);
    call.SetCtiCallState(kCtiConferenced);
    call.SetCause(0);
    call.SetRemoteInUse(false);
    call.SetCallSelectStatus(0);
    call.SetCallPrivacyStatus(false);
  }
  call.FireCallState_Conferenced(parent.GetHtCall(), m_line.MediaMode());
}

// Changes only the call's own state. The parent link and the member list stay as they are, so
// callers undo those themselves.
void ConferenceBuilder::MarkIdle(CQuenfelTSPCall& call) {
  {
    std::lock_guard<std::recursive_mutex> lock(call.Lock());
    call.SetCtiCallState(kCtiIdle);
    call.SetCause(0);
    call.SetRemoteInUse(false);
    call.SetCallSelectStatus(0);
    call.SetCallPrivacyStatus(false);
  }
  call.FireCallState(LINECALLSTATE_IDLE, 0, m_line.MediaMode());
}

std::shared_ptr<CQuenfelTSPCall> ConferenceBuilder::CreateParentFor(CQuenfelTSPCall& orig,
                                                                    const CtiGlobalCallHandle& global,
                                                                    const char* failureText) {
  OVQScope scope(kCategory, "ConferenceBuilder::CreateParentFor() CallLegId:[0x%08X]",
                 orig.GetCtiCallHandle().callLegId);
  std::shared_ptr<CQuenfelTSPCall> parent = m_line.NewCall();
  if (!parent) {
    scope.Error("%s", failureText);
    m_line.CloseLine();
    return nullptr;
  }
  const CtiCallConferenceStateChangedEventData& e = m_view.event;
  parent->SetCallPresentable(orig.IsCallPresentable());
  parent->SetFeaturePriority(orig.GetFeaturePriority());
  // CheckForChainedConferenceCall later compares this id and name with a participant's number and
  // name, to recognise this parent when its bridge joins another conference.
  parent->SetLocalConferenceBridgeId(e.LocalConferenceBridgeId);
  parent->SetLocalConferenceBridgeName(e.LocalConferenceBridgeName);
  parent->SetAdvanceAdhocConferenceEnabled(m_view.advanceAdhoc);
  parent->SetCtiCallOrigin(kOriginConferenceParent);
  orig.SetConfParentCall(parent.get());
  CQuenfelTSPCall::MoveCallInfoForConference(*parent, orig);
  parent->AddConfMemberCall(&orig);
  parent->SetConfParentFlag(true);
  // Set after the call information has moved, so that the handle passed in is the one that stands
  // when the parent is announced.
  parent->SetCtiGlobalCallHandle(global);
  m_line.AnnounceNewCall(*parent);
  CopySRTPInfoToConferenceParent(m_line.CallLine(), parent.get(), &orig);
  CQuenfelTSPCall::CopyCallAttributeInfoToConferenceParent(*parent, orig);
  CopyDSCPInfoToConferenceParent(m_line.CallLine(), parent.get(), &orig);
  return parent;
}

std::shared_ptr<CQuenfelTSPCall> ConferenceBuilder::CreateMember(CQuenfelTSPCall& parent, const CQuenfelTSPCall& like,
                                                                 const CtiGlobalCallHandle& global,
                                                                 const char* failureText, const Party* party) {
  OVQScope scope(kCategory, "ConferenceBuilder::CreateMember()");
  std::shared_ptr<CQuenfelTSPCall> member = m_line.NewCall();
  if (!member) {
    scope.Error("%s", failureText);
    m_line.CloseLine();
    return nullptr;
  }
  member->SetCallPresentable(like.IsCallPresentable());
  member->SetFeaturePriority(like.GetFeaturePriority());
  member->SetCtiCallOrigin(kOriginConferenceMember);
  member->SetConfParentCall(&parent);
  parent.AddConfMemberCall(member.get());
  member->SetCtiGlobalCallHandle(global);
  // TAPI has to know the call before it can be told a state of it, so this comes before
  // MarkConferenced. The links and the global handle are already in place by then.
  m_line.AnnounceNewCall(*member);
  scope.Trace(kDetailed, "Setting the Conf Member Call to Conferenced");
  MarkConferenced(*member, parent, party);
  CQuenfelTSPCall::ResetCallMemberVars(*member);
  return member;
}

// More than a question: a matching member in another state is made CONFERENCED here. One that is
// CONFERENCED already is left alone, so TAPI hears no repeat. The search ends at the first match.
bool ConferenceBuilder::IsParticipantAlreadyInConfMemberCall(CQuenfelTSPCall& parent, const Party& party) {
  OVQScope scope(kCategory, "ConferenceBuilder::IsParticipantAlreadyInConfMemberCall()");
  for (const auto& m : LiveMembers(parent)) {
    if (!StandsFor(*m, party, m_line)) continue;
    if (m->GetCtiCallState() != kCtiConferenced) {
      scope.Trace(kDetailed, "Setting the Conf Member Call to Conferenced");
      MarkConferenced(*m, parent, &party);
    }
    return true;
  }
  return false;
}

std::shared_ptr<CQuenfelTSPCall> ConferenceBuilder::CheckForChainedConferenceCall(const CQuenfelTSPCall& parent,
                                                                                 const Party& party) {
  OVQScope scope(kCategory, "ConferenceBuilder::CheckForChainedConferenceCall()");
  const CtiParticipantRecord& r = *party.record;
  if (std::strcmp(r.ParticipantName, kBridgeName) != 0) {
    scope.Trace(kDetailed, "participant is  NOT conference bridge");
    return nullptr;
  }
  for (const auto& c : m_line.Calls()) {
    if (!c || c.get() == &parent || !CQuenfelTSPCall::checkSignature(c.get()) || !c->IsConfParent()) continue;
    const DWORD state = c->GetCtiCallState();
    // The conference a set-up on this line started from is CONFERENCED
    // into the new one already: it is the chained conference too.
    const bool intoThisOne = state == kCtiConferenced && c->GetConfParentCall().get() == &parent;
    if (state == kCtiIdle || (state == kCtiConferenced && !intoThisOne)) continue;
    // The name has already been found equal to the fixed bridge name, so it cannot tell two
    // bridges apart; the number does that.
    if (std::strcmp(c->GetLocalConferenceBridgeId(), r.ParticipantUnmodifiedNumber) != 0 ||
        std::strcmp(c->GetLocalConferenceBridgeName(), r.ParticipantName) != 0) {
      continue;
    }
    scope.Trace(kDetailed, "Found chained conference call");
    for (const auto& m : LiveMembers(*c)) {
      // The link goes before IDLE is reported, so a member no longer points to this conference
      // when TAPI hears of its end.
      m->SetConfParentCall(nullptr);
      scope.Trace(kDetailed, "Setting the dropped call to Idle");
      MarkIdle(*m);
    }
    c->ClearConfMemberCalls();
    // Without this flag the search above passes the call over from now on, and it can be treated
    // as an ordinary member.
    c->SetConfParentFlag(false);
    return c;
  }
  return nullptr;
}

bool ConferenceBuilder::CheckOtherConferenceParticipant(CQuenfelTSPCall& parent, CQuenfelTSPCall& eventCall) {
  OVQScope scope(kCategory, "ConferenceBuilder::CheckOtherConferenceParticipant()");
  if (!CQuenfelTSPCall::checkSignature(&parent)) {
    scope.Trace(kDetailed, "Conference parent call is not valid call ");
    // False is kept for a closed line, so an invalid parent ends the work with true and nothing
    // added.
    return true;
  }
  for (size_t i = 0; i < m_view.others.size(); ++i) {
    const Party& other = m_view.others[i];
    scope.Trace(kDetailed, "checking i = %d", int(i));
    if (IsTheParticipantMyself(other, m_line, m_view.remoteInUse, true)) {
      scope.Trace(kDetailed, "it's myline or another appearance of a shared line - do nothing");
      continue;
    }
    if (IsParticipantAlreadyInConfMemberCall(parent, other)) continue;
    scope.Trace(kDetailed, "not found - add %s %s", other.dn, other.record->ParticipantName);
    if (std::shared_ptr<CQuenfelTSPCall> chained = CheckForChainedConferenceCall(parent, other)) {
      // TAPI knows the chained conference's call: it stands for the bridge
      // from now on, a member of this conference without a new call.
      if (chained->GetConfParentCall().get() != &parent) {
        chained->SetConfParentCall(&parent);
        parent.AddConfMemberCall(chained.get());
        MarkConferenced(*chained, parent, &other);
      } else {
        // Already linked to this parent, so only the participant handle is renewed and no second
        // CONFERENCED is fired.
        chained->SetConfParticipantCallHandle(other.record->ParticipantCallHandle);
      }
      SetCallingFromLine(*chained, m_line, true);
      SetCalledFull(*chained, other);
      chained->UpdateTspCallInfo();
      continue;
    }
    // A consult call of the line that reached this participant is taken in
    // instead of a new call: TAPI knows it already.
    std::shared_ptr<CQuenfelTSPCall> candidate;
    for (const auto& c : m_line.Calls()) {
      if (!c || c->IsConfParent() || !c->IsConferenceConsultCall()) continue;
      const DWORD state = c->GetCtiCallState();
      if (state == kCtiConferenced || state == kCtiIdle) continue;
      const bool calledIsLine = SideIsLine(CalledSideOf(*c), m_line);
      if (calledIsLine ? SideIsParty(CallingSideOf(*c), other) : SideIsParty(CalledSideOf(*c), other)) {
        candidate = c;
        break;
      }
    }
    if (candidate) {
      scope.Trace(kDetailed, "this might be conference chaining ");
      candidate->SetConferenceConsultCallFlag(false);
      // The parent takes the event call's state before the candidate is reported CONFERENCED into
      // it, unless that call's conference hold is being kept back.
      if (!eventCall.IsConferenceHoldBack()) {
        GiveParentStateOf(parent, eventCall, eventCall.GetCtiCallState(), eventCall.GetCause());
      }
      candidate->SetCallPresentable(parent.IsCallPresentable());
      candidate->SetFeaturePriority(parent.GetFeaturePriority());
      candidate->SetCtiCallOrigin(kOriginConferenceMember);
      candidate->SetConfParentCall(&parent);
      parent.AddConfMemberCall(candidate.get());
      candidate->SetCtiGlobalCallHandle(parent.GetCtiGlobalCallHandle());
      MarkConferenced(*candidate, parent, &other);
      CQuenfelTSPCall::ResetCallMemberVars(*candidate);
      // Otherwise the candidate keeps the parties it already has, unlike a new member, whose two
      // sides are both filled in below.
      if (m_view.remoteInUse) SetCallingFull(*candidate, m_view.changed);
    } else {
      std::shared_ptr<CQuenfelTSPCall> member = CreateMember(
          parent, parent, parent.GetCtiGlobalCallHandle(), "Unable to allocate new conference member call. Closing line.",
          &other);
      // Members added for earlier participants stay; later participants are not looked at.
      if (!member) return false;
      if (m_view.remoteInUse) {
        SetCallingFull(*member, m_view.changed);
      } else {
        SetCallingFromLine(*member, m_line, true);
      }
      SetCalledFull(*member, other);
      member->UpdateTspCallInfo();
    }
  }
  return true;
}

// The changed party counts as well as the others. With A changed and B and C as others, members
// standing for A, B or C stay, and one standing for D does not.
bool ConferenceBuilder::AccountedFor(const CQuenfelTSPCall& member) const {
  if (StandsFor(member, m_view.changed, m_line)) return true;
  for (const Party& other : m_view.others) {
    if (StandsFor(member, other, m_line)) return true;
  }
  return false;
}

void ConferenceBuilder::CleanUpConfMember(CQuenfelTSPCall& parent) {
  OVQScope scope(kCategory, "ConferenceBuilder::CleanUpConfMember()");
  if (!CQuenfelTSPCall::checkSignature(&parent)) {
    scope.Trace(kDetailed, "Conference parent call is not valid call ");
    return;
  }
  std::vector<std::shared_ptr<CQuenfelTSPCall>> members = LiveMembers(parent);
  // Goes from the last member to the first over a copy, so EraseMember can rebuild the parent's
  // list during the walk.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    CQuenfelTSPCall& m = **it;
    // A member in a state other than CONFERENCED stays, even when no participant matches it.
    if (m.GetCtiCallState() != kCtiConferenced || AccountedFor(m)) continue;
    scope.Trace(kDetailed, "Setting the removed call to Idle %s", ConnectedPartyOf(m, m_line).number);
    m.SetConfParentCall(nullptr);
    MarkIdle(m);
    EraseMember(parent, m);
  }
}

// State and cause are passed separately, so they may differ from those of the call that supplies
// the select and privacy status. Remote in use comes from the event view, not from that call.
void ConferenceBuilder::GiveParentStateOf(CQuenfelTSPCall& parent, const CQuenfelTSPCall& from, DWORD state,
                                          DWORD cause) {
  parent.CallStateEvent(state, cause, kReasonConference, m_view.remoteInUse, from.GetCallSelectStatus(),
                        from.GetCallPrivacyStatus(), false, false);
}

}  // namespace halvo::conference
