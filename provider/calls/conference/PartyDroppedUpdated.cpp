// A party left a conference, or a party's identity changed in it.
#include <algorithm>
#include <cstring>

#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CallStateTables.h"
#include "provider/calls/conference/ConferenceHandlers.h"
#include "provider/calls/conference/ConferenceLine.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceShorthands.h"

namespace halvo::conference {

using namespace halvo::calls;

namespace {
using halvo::trace::shorthands::kDetailed;
using halvo::trace::shorthands::kCategory;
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

namespace {

bool SameText(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

// The member's connected party is the entry: number and partition, and its
// names unless the line's leg is in use elsewhere.
bool MatchesEntry(const CQuenfelTSPCall& m, const Party& entry, const IConferenceLine& line, bool remoteInUse) {
  const Side connected = ConnectedPartyOf(m, line);
  if (!SameText(connected.number, entry.dn) || !SamePartition(connected.partition, entry.partition)) return false;
  if (remoteInUse) return true;
  const size_t room = sizeof entry.record->ParticipantName;
  const char* name = strnlen(entry.record->ParticipantName, room) < room ? entry.record->ParticipantName : "";
  return SameText(connected.name, name) &&
         SameText16(connected.unicodeName, entry.record->unicodeParticipantName, 100);
}

bool ConnectedOnCallingSide(const CQuenfelTSPCall& m, const IConferenceLine& line) {
  return !SameText(CallingSideOf(m).number, line.Dirn());
}

// A party's identity changed in a conference whose parent E has members:
// each participant accounts for one member; the first member no participant
// accounts for (a CONFERENCED one) takes the changed participant's identity.
// When every member is accounted for, the members' line side is refreshed.
// True when the members were examined (E has some).
bool RefreshMembers(ConferenceBuilder& b, CQuenfelTSPCall& e) {
  OVQScope scope(kCategory, "RefreshMembers() CallLegId:[0x%08X]", e.GetCtiCallHandle().callLegId);
  const ConferenceEventView& v = b.View();
  IConferenceLine& line = b.Line();
  const std::vector<std::shared_ptr<CQuenfelTSPCall>> members = LiveMembers(e);
  if (members.empty()) return false;
  std::vector<const Party*> entries{&v.changed};
  for (const Party& other : v.others) entries.push_back(&other);
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (IsTheParticipantMyself(**it, line, false, false)) {
      entries.erase(it);
      break;
    }
  }
  bool lastMatched = false;
  for (const auto& m : members) {
    e.SetAdvanceAdhocConferenceEnabled(v.advanceAdhoc);
    auto match = std::find_if(entries.begin(), entries.end(),
                              [&](const Party* p) { return MatchesEntry(*m, *p, line, v.remoteInUse); });
    if (match != entries.end()) {
      entries.erase(match);
      lastMatched = true;
      continue;
    }
    // A member whose far party is not known (an original call whose
    // information went to the parent) cannot be the party that changed:
    // giving it that identity would show a wrong party.
    if (ConnectedPartyOf(*m, line).number[0] == 0) continue;
    lastMatched = false;
    if (m->GetCtiCallState() != kCtiConferenced) {
      scope.Trace(kDetailed, "No Need to Update the CallInfo on Consult Call");
      break;
    }
    const CtiCallHandle own = e.GetCtiCallHandle();
    const CtiCallHandle& changed = v.changed.record->ParticipantCallHandle;
    if (own.vormelId == changed.vormelId && own.callLegId == changed.callLegId) continue;
    scope.Trace(kDetailed, "not found ");
    if (ConnectedOnCallingSide(*m, line)) {
      scope.Trace(kDetailed, "set calling");
      SetCallingShort(*m, v.changed);
    } else {
      scope.Trace(kDetailed, "set called");
      SetCalledFull(*m, v.changed);
    }
    m->UpdateTspCallInfo();
    break;
  }
  if (lastMatched) {
    const Party* own = HasLineIdentity(v.changed, line) ? &v.changed : nullptr;
    for (size_t i = 0; own == nullptr && i < v.others.size(); ++i) {
      if (HasLineIdentity(v.others[i], line)) own = &v.others[i];
    }
    if (own == nullptr) {
      scope.Error("This line is not in the changed participant or the other participants");
    } else {
      for (const auto& m : members) {
        e.SetAdvanceAdhocConferenceEnabled(v.advanceAdhoc);
        if (ConnectedOnCallingSide(*m, line)) {
          const Side called = CalledSideOf(*m);
          if (!(v.remoteInUse && SameText(called.number, own->dn) && SameText(called.partition, own->partition))) {
            SetCalledFull(*m, *own);
          }
        } else {
          const Side calling = CallingSideOf(*m);
          if (!(v.remoteInUse && SameText(calling.number, own->dn) && SameText(calling.partition, own->partition))) {
            SetCallingShort(*m, *own);
          }
        }
        m->UpdateTspCallInfo();
      }
    }
  }
  if (b.CheckOtherConferenceParticipant(e, e)) b.CleanUpConfMember(e);
  return true;
}

bool SameNames(const CtiParticipantRecord& a, const CtiParticipantRecord& b) {
  return std::strncmp(a.ParticipantName, b.ParticipantName, sizeof a.ParticipantName) == 0 &&
         SameText16(a.unicodeParticipantName, b.unicodeParticipantName, 100);
}

// The member takes the changed participant's identity on the side that
// holds its far party.
void GiveChangedIdentity(CQuenfelTSPCall& m, const Party& changed, const IConferenceLine& line, OVQScope& scope) {
  if (ConnectedOnCallingSide(m, line)) {
    scope.Trace(kDetailed, "replace calling");
    SetCallingShort(m, changed);
  } else {
    scope.Trace(kDetailed, "replace called");
    SetCalledFull(m, changed);
  }
  m.UpdateTspCallInfo();
}

// A party's identity changed in a conference this line controls while its
// leg is in use on another phone of the line: the members are matched on
// their whole far party, names included, and the first member no
// participant accounts for takes the changed participant's identity. When
// the changed participant is the line itself, the controller's entry
// accounts for no member, and with every member accounted for the member
// showing the changed number is refreshed.
void RefreshMembersAsController(ConferenceBuilder& b, CQuenfelTSPCall& e) {
  OVQScope scope(kCategory, "RefreshMembersAsController() CallLegId:[0x%08X]", e.GetCtiCallHandle().callLegId);
  const ConferenceEventView& v = b.View();
  IConferenceLine& line = b.Line();
  const bool myself = HasLineIdentity(v.changed, line);
  std::vector<const Party*> entries{&v.changed};
  for (const Party& other : v.others) entries.push_back(&other);
  if (myself) {
    scope.Trace(kDetailed, "my dn is changed DN");
    const Party& controller = v.controllerOfRecord;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (SameText((*it)->dn, controller.dn) && SameText((*it)->partition, controller.partition) &&
          controller.record != nullptr && SameNames(*(*it)->record, *controller.record)) {
        entries.erase(it);
        break;
      }
    }
  } else {
    scope.Trace(kDetailed, "my dn is changed DN - ELSE--");
    const size_t room = sizeof v.changed.record->ParticipantUnmodifiedNumber;
    if (std::strncmp(line.Dirn(), v.changed.record->ParticipantUnmodifiedNumber, room) == 0) {
      scope.Trace(kDetailed, "my dn my DN is shared line with CP");
      entries.clear();
    }
  }
  bool lastMatched = false;
  const std::vector<std::shared_ptr<CQuenfelTSPCall>> members = LiveMembers(e);
  for (const auto& m : entries.empty() ? std::vector<std::shared_ptr<CQuenfelTSPCall>>{} : members) {
    e.SetAdvanceAdhocConferenceEnabled(v.advanceAdhoc);
    auto match = std::find_if(entries.begin(), entries.end(),
                              [&](const Party* p) { return MatchesEntry(*m, *p, line, false); });
    if (match != entries.end()) {
      scope.Trace(kDetailed, "found participant'connect ID");
      entries.erase(match);
      lastMatched = true;
      continue;
    }
    // As in RefreshMembers: a member whose far party is not known cannot be
    // the party that changed.
    if (ConnectedPartyOf(*m, line).number[0] == 0) continue;
    scope.Trace(kDetailed, "NOT found");
    lastMatched = false;
    GiveChangedIdentity(*m, v.changed, line, scope);
    break;
  }
  if (myself && lastMatched) {
    for (const auto& m : members) {
      if (!SameText(ConnectedPartyOf(*m, line).number, v.changed.dn)) continue;
      GiveChangedIdentity(*m, v.changed, line, scope);
      break;
    }
  }
  if (b.CheckOtherConferenceParticipant(e, e)) b.CleanUpConfMember(e);
}

}  // namespace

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
  const bool controls = SameText(b.Line().Dirn(), v.controllerOfRecord.dn);
  if (e.IsConfParent()) {
    if (!v.remoteInUse || !controls) {
      scope.Trace(kDetailed, "not controller - Active or RIU");
      RefreshMembers(b, e);
      return;
    }
    scope.Trace(kDetailed, "controller - Active or RIU");
    RefreshMembersAsController(b, e);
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
  PrePopulateOtherPartyInOrigCall(b.Line(), e, v);
  scope.Trace(kDetailed, "Setting the Original Call to Conferenced");
  b.MarkConferenced(e, *p);
  e.SetCtiGlobalCallHandle(v.event.globalCallHandle);
  e.UpdateTspCallInfo();
  if (!b.CheckOtherConferenceParticipant(*p, e)) return;
  b.CleanUpConfMember(*p);
}

}  // namespace halvo::conference
