// The conference cascades of a call's state change: when a conference parent,
// its original call or its consult call changes state, the other calls of the
// conference follow, so the TAPI conference model stays consistent.
#include <mutex>

#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CallStateTables.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceShorthands.h"

using namespace halvo::calls;

namespace {
using halvo::trace::shorthands::kDetailed;
using halvo::trace::shorthands::kCategory;
}  // namespace

// The state and the values that travel with it change under one hold of the target call's lock, so
// code that takes the lock sees either the old set or the new one. The lock is recursive, so a
// thread already holding it may call this. Nothing is reported to TAPI here; the cascades call
// FireCallState themselves afterwards.
void CQuenfelTSPCall::SetStateOf(CQuenfelTSPCall& call, DWORD state, DWORD cause, bool remoteInUse,
                                 DWORD selectStatus, bool privacy) {
  std::lock_guard<std::recursive_mutex> lock(call.m_Lock);
  call.SetCtiCallState(state);
  call.m_Cause = cause;
  call.m_RemoteInUse = remoteInUse;
  call.m_CallSelectStatus = selectStatus;
  call.m_CallPrivacyStatus = privacy;
}

// Runs on the parent and works from its own copy of the member list, so the shared pointers keep
// the members alive while links are cut and the list is cleared. The old state picks the path:
// from OnHoldPendingConference or Unknown the set-up is undone, from any other state the whole
// conference goes to Idle.
void CQuenfelTSPCall::ParentGoesIdle(const StateEventArgs& e) {
  OVQScope scope(kCategory, "CQuenfelTSPCall::ParentGoesIdle() [0x%08X]", GetCtiCallHandle().callLegId);
  std::vector<std::shared_ptr<CQuenfelTSPCall>> members = GetConfMemberCalls();
  if (e.oldState == kCtiOnHoldPendingConference || e.oldState == kCtiUnknown) {
    // The conference set-up collapses: the original call takes the leg back.
    std::shared_ptr<CQuenfelTSPCall> consult;
    if (members.empty()) {
      scope.Error("Can not retrieve consult call as the vector is empty");
    } else {
      consult = members.back();
      // A last entry that is already Conferenced is not the call being added, so the search goes
      // backwards for one that is not. With states Conferenced, Connected, Conferenced, index 2 is
      // passed over and index 1 chosen. Index 0 is left out, which also keeps the unsigned counter
      // from wrapping. If nothing matches, the last entry stays.
      if (consult && consult->GetCtiCallState() == kCtiConferenced) {
        scope.Trace(kDetailed, "Need to find Consult Call in the Conf Vector");
        for (size_t i = members.size() - 1; i >= 1; --i) {
          if (members[i] && members[i]->GetCtiCallState() != kCtiConferenced) {
            consult = members[i];
            break;
          }
        }
      }
    }
    std::shared_ptr<CQuenfelTSPCall> orig = GetConfOrigCall(this);
    // The mirror of the search above: here a Conferenced call is wanted, and the first one from
    // index 1 upwards wins. Without a match the call from GetConfOrigCall is kept.
    if (orig && orig->GetCtiCallState() != kCtiConferenced) {
      scope.Trace(kDetailed, "Need to find Orig Call in Conf Vector");
      for (size_t i = 1; i < members.size(); ++i) {
        if (members[i] && members[i]->GetCtiCallState() == kCtiConferenced) {
          orig = members[i];
          break;
        }
      }
    }
    if (orig) {
      // The handle has to be copied before the parent's is cleared, or the leg would be lost to
      // both calls.
      orig->SetCtiCallHandle(GetCtiCallHandle());
      ClearCtiCallHandle();
      orig->SetConfParentCall(nullptr);
      scope.Trace(kDetailed, "Setting the orig call to Idle");
      SetStateOf(*orig, kCtiIdle, e.cause, false, 0, false);
      orig->FireCallState(LINECALLSTATE_IDLE, 0, e.mediaMode);
    } else {
      scope.Error("Cannot retrieve orig call. Conference member call vector is empty.");
    }
    // With two members there is nobody besides the original and the consult call. In a longer list
    // those two are skipped, as each is handled on its own, and the others are reported with cause
    // 0 and media mode 0 instead of the event's values.
    if (members.size() > 2) {
      for (size_t i = 1; i < members.size(); ++i) {
        const auto& m = members[i];
        if (!m || m == consult || m == orig) continue;
        scope.Trace(kDetailed, "call other than orig and consult - 0x%08X", m->GetCtiCallHandle().callLegId);
        m->SetConfParentCall(nullptr);
        scope.Trace(kDetailed, "Setting the remaining conf participants to Idle: CallLeg = 0x%08X",
                    m->GetCtiCallHandle().callLegId);
        SetStateOf(*m, kCtiIdle, 0, false, 0, false);
        m->FireCallState(LINECALLSTATE_IDLE, 0, 0);
      }
    }
    m_ConfParentFlag = false;
    ClearConfMemberCalls();
    // The consult call is only unlinked at this step: no state is set and nothing is fired for it.
    if (consult) consult->SetConfParentCall(nullptr);
    else scope.Error("Cannot retrieve consult call. Conference member call vector is empty.");
    return;
  }
  // An established conference ends as a whole. The walk goes from the back of the list to the
  // front, so the entry at index 0 is the last to be reported Idle.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    const auto& m = *it;
    if (m) {
      m->SetConfParentCall(nullptr);
      scope.Trace(kDetailed, "Setting the conf member call to Idle");
      SetStateOf(*m, kCtiIdle, e.cause, false, 0, false);
      m->FireCallState(LINECALLSTATE_IDLE, 0, e.mediaMode);
    } else {
      scope.Error("Conference member call is null or not valid.");
    }
  }
  ClearConfMemberCalls();
  m_ConfParentFlag = false;
}

// Runs on the parent. With exactly two members the parent gives way to the original call, and the
// two out parameters are overwritten so that the parent's state comes out as Idle with no mode.
// With more members the parent lives on as Connected and the out parameters stay as the caller set
// them. With fewer than two nothing changes.
void CQuenfelTSPCall::ParentConnected(const StateEventArgs& e, DWORD* tapiState, DWORD* stateData) {
  OVQScope scope(kCategory, "CQuenfelTSPCall::ParentConnected() [0x%08X]", GetCtiCallHandle().callLegId);
  std::vector<std::shared_ptr<CQuenfelTSPCall>> members = GetConfMemberCalls();
  if (members.size() == 2) {
    // A two-party set-up completed into one call: the original call is it.
    std::shared_ptr<CQuenfelTSPCall> consult = members.back();
    std::shared_ptr<CQuenfelTSPCall> orig = members.front();
    if (consult) consult->SetConfParentCall(nullptr);
    else scope.Error("Cannot retrieve consult call. Conference member call vector is empty.");
    if (orig) {
      orig->SetConfParentCall(nullptr);
      MoveCallInfoForConference(*orig, *this);
    }
    // The handle is cleared only after the call info has been moved, so the move still finds the
    // parent complete.
    SetCtiGlobalCallHandle(CtiGlobalCallHandle{});
    m_ConfParentFlag = false;
    ClearConfMemberCalls();
    SetCtiCallState(kCtiIdle);
    *tapiState = LINECALLSTATE_IDLE;
    *stateData = 0;
    scope.Trace(kDetailed, "Set parent call to Idle");
    if (orig) {
      scope.Trace(kDetailed, "Setting the orig call to Connected");
      // The event was addressed to the parent, but its cause, select status, privacy and
      // remote-in-use values now describe the original call, so they are stored there before
      // CONNECTED is fired for it.
      SetStateOf(*orig, halvo::calls::kCtiConnected, e.cause, e.remoteInUse, e.callSelectStatus, e.privacy);
      orig->m_Reason = e.reason;
      orig->FireCallState(LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE, e.mediaMode);
    } else {
      scope.Error("Cannot retrieve orig call. Conference member call vector is empty.");
    }
  } else if (members.size() > 2) {
    // The conference now stands on its own, so the last entry is unlinked and taken off the list.
    // The link has to be cut first, while the entry can still be reached through the list copy's
    // last position.
    if (members.back()) members.back()->SetConfParentCall(nullptr);
    RemoveLastConfMemberCall();
    scope.Trace(kDetailed, "Set parent call to Connected");
  }
}

// Runs on a member, not on the parent; the event's values are not used. A call without a parent is
// left alone. With two members the conference is dissolved and the original call goes on hold;
// with more, the parent itself goes on hold and loses its last list entry.
void CQuenfelTSPCall::MemberPutOnHold(const StateEventArgs&) {
  OVQScope scope(kCategory, "CQuenfelTSPCall::MemberPutOnHold() [0x%08X]", GetCtiCallHandle().callLegId);
  std::shared_ptr<CQuenfelTSPCall> parent = GetConfParentCall();
  if (!parent) return;
  // The count is taken before any link is cut or the list cleared, because it decides which branch
  // runs.
  const size_t members = parent->GetConfMemberCount();
  SetConfParentCall(nullptr);
  if (members == 2) {
    std::shared_ptr<CQuenfelTSPCall> orig = GetConfOrigCall(parent.get());
    if (orig) {
      orig->SetConfParentCall(nullptr);
      MoveCallInfoForConference(*orig, *parent);
    }
    // These three values are read from the parent before SetStateOf resets them to false, 0 and
    // false for Idle. The original call takes them over below, so reading them later would hand it
    // the reset values.
    bool riu, privacy;
    DWORD select;
    {
      std::lock_guard<std::recursive_mutex> lock(parent->m_Lock);
      parent->m_ConfParentFlag = false;
      parent->m_ConfMemberCallVector.clear();
      riu = parent->m_RemoteInUse;
      select = parent->m_CallSelectStatus;
      privacy = parent->m_CallPrivacyStatus;
    }
    SetStateOf(*parent, kCtiIdle, 0, false, 0, false);
    parent->SetCtiCallReason(kReasonProviderMade);
    parent->FireCallState(LINECALLSTATE_IDLE, 0, 0);
    UpdateTspCallInfo();
    if (orig) {
      scope.Trace(kDetailed, "Setting the orig call to OnHold");
      // The original call's own cause is passed back in, since SetStateOf overwrites the cause
      // whatever the caller wants to keep.
      SetStateOf(*orig, kCtiOnhold, orig->GetCause(), riu, select, privacy);
      orig->FireCallState(LINECALLSTATE_ONHOLD, 0, 0);
      UpdateTspCallInfo();
    }
  } else if (members > 2) {
    parent->RemoveLastConfMemberCall();
    parent->SetCtiCallState(kCtiOnhold);
    parent->FireCallState(LINECALLSTATE_ONHOLD, 0, 0);
  }
}

// Runs on the parent. With two members no conference existed before this attempt, so the parent
// goes to Idle and the original call returns to hold. Otherwise the parent goes back on hold and
// the member list and links stay as they are.
void CQuenfelTSPCall::ConferenceSetupFailed(const StateEventArgs& e) {
  OVQScope scope(kCategory, "CQuenfelTSPCall::ConferenceSetupFailed() [0x%08X]", GetCtiCallHandle().callLegId);
  std::vector<std::shared_ptr<CQuenfelTSPCall>> members = GetConfMemberCalls();
  if (members.size() == 2) {
    scope.Trace(kDetailed, "Failed to setup a 3 party conference");
    if (members.back()) members.back()->SetConfParentCall(nullptr);
    std::shared_ptr<CQuenfelTSPCall> orig = members.front();
    if (orig) {
      MoveCallInfoForConference(*orig, *this);
      orig->SetCtiGlobalCallHandle(GetCtiGlobalCallHandle());
      orig->SetConfParentCall(nullptr);
      // The parent's requests go with the call that lives on, to be
      // answered there, instead of being dropped uncompleted.
      orig->TakeOutstandingRequestsOf(*this);
    }
    scope.Trace(kDetailed, "Setting the conf parent call (this call) to Idle");
    m_ConfParentFlag = false;
    ClearConfMemberCalls();
    // Without an original call nobody can take over the parent's outstanding requests, so they are
    // ended here, before the parent is reported Idle.
    if (!orig) EndOutstandingRequests();
    SetStateOf(*this, kCtiIdle, 0, false, 0, false);
    m_Reason = kReasonProviderMade;
    FireCallState(LINECALLSTATE_IDLE, 0, e.mediaMode);
    UpdateTspCallInfo();
    if (orig) {
      scope.Trace(kDetailed, "Setting the orig call to Onhold");
      SetStateOf(*orig, kCtiOnhold, 0, e.remoteInUse, e.callSelectStatus, e.privacy);
      orig->m_Reason = kReasonProviderMade;
      orig->FireCallState(LINECALLSTATE_ONHOLD, 0, e.mediaMode);
      orig->UpdateTspCallInfo();
    }
  } else {
    scope.Trace(kDetailed, "Failed to setup a 4 or more party conference");
    scope.Trace(kDetailed, "Setting the conf parent call (this call) to OnHold");
    SetStateOf(*this, kCtiOnhold, 0, e.remoteInUse, e.callSelectStatus, e.privacy);
    m_Reason = kReasonProviderMade;
    FireCallState(LINECALLSTATE_ONHOLD, 0, e.mediaMode);
    UpdateTspCallInfo();
  }
}

// Two parts run in turn: the first handles this call as a member of a conference, the second as a
// parent. The result is false only when the second part has already set this call to Idle and
// fired that state; in every other case it is true.
bool CQuenfelTSPCall::DisconnectedInConference(const StateEventArgs& e) {
  OVQScope scope(kCategory, "CQuenfelTSPCall::DisconnectedInConference() [0x%08X]", GetCtiCallHandle().callLegId);
  std::shared_ptr<CQuenfelTSPCall> parent = GetConfParentCall();
  if (parent) {
    std::shared_ptr<CQuenfelTSPCall> orig = GetConfOrigCall(parent.get());
    const size_t members = parent->GetConfMemberCount();
    if (parent->GetCtiCallState() == kCtiOnHoldPendingConference) {
      // Fewer than three members means the first set-up failed: the original call takes over the
      // parent's requests and call info before the parent goes Idle, then goes on hold itself.
      // With three or more the earlier conference survives, so the parent goes on hold and only
      // one entry leaves the list.
      if (members < 3) {
        if (orig) {
          orig->TakeOutstandingRequestsOf(*parent);
          orig->SetMemberOf2PartyConfFlag(true);
          MoveCallInfoForConference(*orig, *parent);
          orig->SetConfParentCall(nullptr);
        } else {
          scope.Error("Cannot retrieve orig call. Conference member call vector is empty or contains already freed "
                      "orig_call object.");
        }
        SetConfParentCall(nullptr);
        parent->SetConfParentFlag(false);
        scope.Trace(kDetailed, "Setting the conf parent call to Idle");
        SetStateOf(*parent, kCtiIdle, 0, false, 0, false);
        parent->FireCallState(LINECALLSTATE_IDLE, 0, e.mediaMode);
        if (orig) {
          scope.Trace(kDetailed, "Setting the orig call to Onhold");
          SetStateOf(*orig, kCtiOnhold, 0, e.remoteInUse, e.callSelectStatus, e.privacy);
          orig->FireCallState(LINECALLSTATE_ONHOLD, 0, e.mediaMode);
        } else {
          scope.Error("orig_call is either NULL or orig_call is an invalid object.");
        }
      } else {
        SetStateOf(*parent, kCtiOnhold, 0, e.remoteInUse, e.callSelectStatus, e.privacy);
        parent->FireCallState(LINECALLSTATE_ONHOLD, 0, e.mediaMode);
        std::vector<std::shared_ptr<CQuenfelTSPCall>> list = parent->GetConfMemberCalls();
        // The last entry is the one to remove unless it is already Conferenced. Then 0 stands for
        // "none found", which is unambiguous because the search never looks at index 0. With
        // states Conferenced, Connected, Conferenced the result is index 1.
        size_t remove = list.size() - 1;
        if (list.back() && list.back()->GetCtiCallState() == kCtiConferenced) {
          scope.Trace(kDetailed, "Consult Call is not the Last Memeber in Vector");
          remove = 0;
          for (size_t i = list.size() - 1; i >= 1; --i) {
            if (list[i] && list[i]->GetCtiCallState() != kCtiConferenced) {
              remove = i;
              break;
            }
          }
        }
        if (remove != 0) {
          std::lock_guard<std::recursive_mutex> lock(parent->m_Lock);
          // The index comes from a copy made without holding this lock, so it is checked again
          // against the live list before erasing.
          if (remove < parent->m_ConfMemberCallVector.size()) {
            parent->m_ConfMemberCallVector.erase(parent->m_ConfMemberCallVector.begin() + long(remove));
          }
        }
        SetConfParentCall(nullptr);
      }
    } else {
      // The parent was not waiting for a conference to be completed, so there is no hold to return
      // to: the original call and then the parent are reported Idle.
      if (orig) {
        orig->SetConfParentCall(nullptr);
        scope.Trace(kDetailed, "Setting the orig call to Idle");
        SetStateOf(*orig, kCtiIdle, 0, false, 0, false);
        orig->FireCallState(LINECALLSTATE_IDLE, 0, 0);
      } else {
        scope.Error("Cannot retrieve orig call. Conference member call vector is empty or contains already freed "
                    "orig_call object.");
      }
      parent->ClearConfMemberCalls();
      parent->SetConfParentFlag(false);
      scope.Trace(kDetailed, "Setting the conf parent call to Idle");
      SetStateOf(*parent, kCtiIdle, 0, false, 0, false);
      parent->FireCallState(LINECALLSTATE_IDLE, 0, 0);
    }
  }

  // A parent itself disconnected while its conference was being set up, or
  // connected across codec regions (cause 47).
  const bool setUp = e.oldState == kCtiOnHoldPendingConference;
  const bool acrossRegions = e.oldState == halvo::calls::kCtiConnected && e.cause == 47;
  // Both conditions are needed: being a parent, and one of the two cases above. An ordinary
  // disconnect leaves here with true.
  if (!m_ConfParentFlag || !(setUp || acrossRegions)) return true;
  if (setUp) scope.Trace(kDetailed, "ConfParentCall disconnected, cause = %u, oldCallState = CtiOnHoldPendingConf", e.cause);
  else scope.Trace(kDetailed, "Debug -conferencing across different codec regions, oldCallState = Cticonnectedstate,cause=%u",
                   e.cause);
  std::vector<std::shared_ptr<CQuenfelTSPCall>> members = GetConfMemberCalls();
  std::shared_ptr<CQuenfelTSPCall> orig = GetConfOrigCall(this);
  std::shared_ptr<CQuenfelTSPCall> consult = members.empty() ? nullptr : members.back();
  if (orig) {
    orig->SetConfParentCall(nullptr);
    scope.Trace(kDetailed, "Setting the orig call to disconnected");
    SetStateOf(*orig, kCtiDisconnected, e.cause, e.remoteInUse, e.callSelectStatus, e.privacy);
    // The original call takes the leg handle while the parent still has it; the parent's is
    // cleared further down. DISCONNECTED is fired for the original call with the event's mode,
    // while the parent itself is reported only as Idle.
    orig->SetCtiCallHandle(GetCtiCallHandle());
    orig->FireCallState(LINECALLSTATE_DISCONNECTED, e.disconnectMode, 0);
  }
  scope.Trace(kDetailed, "m_ConfMemberCallVector->size() = %u", unsigned(members.size()));
  if (consult) scope.Trace(kDetailed, "Consult call : CallLeg = 0x%08X", consult->GetCtiCallHandle().callLegId);
  if (members.size() > 2) {
    for (size_t i = 1; i < members.size(); ++i) {
      const auto& m = members[i];
      if (!m || m == consult || m == orig) continue;
      m->SetConfParentCall(nullptr);
      scope.Trace(kDetailed, "Setting the remaining conf participants to Idle: CallLeg = 0x%08X",
                  m->GetCtiCallHandle().callLegId);
      SetStateOf(*m, kCtiIdle, 0, false, 0, false);
      m->FireCallState(LINECALLSTATE_IDLE, 0, 0);
    }
  }
  if (consult) {
    scope.Trace(kDetailed, "Setting consult_call->m_ConfParentCall = NULL");
    consult->SetConfParentCall(nullptr);
    // For causes 0, 16, 21 and 31 the consult call is merely unlinked. For others, such as the 47
    // of the cross-region case, it is sent an Idle event with its present select status and
    // privacy. The link is cut first, so that event no longer leads back to this parent.
    if (e.cause != 0 && e.cause != 16 && e.cause != 21 && e.cause != 31) {
      consult->CallStateEvent(kCtiIdle, 0, kReasonProviderMade, consult->IsRemoteInUse(), consult->GetCallSelectStatus(),
                              consult->GetCallPrivacyStatus(), false, false);
    }
  }
  scope.Trace(kDetailed, "Setting ConfParentCall to IDLE");
  ClearConfMemberCalls();
  m_ConfParentFlag = false;
  SetCtiGlobalCallHandle(CtiGlobalCallHandle{});
  ClearCtiCallHandle();
  SetStateOf(*this, kCtiIdle, 0, false, 0, false);
  FireCallState(LINECALLSTATE_IDLE, 0, 0);
  return false;
}
