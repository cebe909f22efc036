// CTI call events on a line: finding the call an event is about, creating
// the calls the server announces and feeding call states into them. Event
// thread only; no lock is held across a handler's steps.
#include <cstring>
#include <mutex>

#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/cti/wire/JyrCallStates.h"
#include "provider/foundation/CallDevSpecificTypes.h"
#include "provider/calls/CallStateTables.h"
#include "provider/calls/CallRegistry.h"
#include "provider/cti/session/events/NewCallEventObjects.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/ILineProvider.h"
#include "provider/lines/LineTrace.h"

namespace {

constexpr DWORD kCallOriginMonitoring = 4;

// Both reasons count for the idle and connected tests in CallStateEvent; its test for held calls
// accepts only the first of them.
bool IsConferenceReason(DWORD reason) {
  return reason == halvo::calls::kReasonConference || reason == halvo::calls::kReasonConferenceOther;
}

// The parties and identity that a new or existing call event gives the call.
void TakeOffer(CQuenfelTSPCall& call, const CtiCallOfferData& offer) {
  // The arrays of the party block go by position: in unmodified, entry 0 is the calling, 1 the
  // called and 2 the original called party, while dnInfo and unicodeNames are read for the first
  // two only.
  const CtiPartyBlock& parties = offer.parties;
  call.SetCtiCallHandle(offer.CallHandle);
  call.SetCtiGlobalCallHandle(offer.GlobalCallHandle);
  // The TAPI call id is derived from the global call handle, so the two are set together here and
  // again in GlobalCallHandleChangedEvent. FindCallByCallID would miss the call if only one of
  // them moved.
  call.SetTapiCallID(offer.GlobalCallHandle);
  call.SetCtiCallOrigin(offer.dwOrigin);
  call.SetCtiCallReason(offer.dwCallReason);
  call.SetCtiCallingParty(parties.unmodified[0], offer.CallingParty, offer.CallingPartyName, "",
                          parties.dnInfo[0].dwNumberType, offer.hunt.cgpnHuntMemberDN,
                          offer.hunt.cgpnHuntMemberPartition);
  call.SetCtiCalledParty(parties.unmodified[1], offer.CalledParty, offer.CalledPartyName, "",
                         parties.dnInfo[1].dwNumberType, offer.hunt.cdpnHuntMemberDN,
                         offer.hunt.cdpnHuntMemberPartition, false);
  call.SetCtiOriginalCalledPartyInfo(offer.OriginalCalledParty, offer.OriginalCalledPartyName);
  call.SetCtiUnmodifiedOriginalCalledParty(parties.unmodified[2]);
  call.SetCtiCallingPartyNameUnicode(parties.unicodeNames[0]);
  call.SetCtiCalledPartyNameUnicode(parties.unicodeNames[1]);
  // The presentation values come in pairs: entries 0 and 1 belong to the calling party, 2 and 3 to
  // the called party.
  call.SetCtiCallingPartyPI(parties.presentation[0], parties.presentation[1]);
  call.SetCtiCalledPartyPI(parties.presentation[2], parties.presentation[3]);
}

// ExistingCallEvent switches the flag on before it fills the call and off after the call
// information is updated. A return added between the two would leave the flag set. The flag lives
// in the call information, hence the call's lock.
void SetUpdatingFromExistingCall(CQuenfelTSPCall& call, bool on) {
  std::lock_guard<std::recursive_mutex> lock(call.Lock());
  call.GetTspCallInfo().SetUpdatingFromExistingCall(on);
}

}  // namespace

// ---- queries ----

std::shared_ptr<CQuenfelTSPCall> CQuenfelTSPLine::FindCallBySCMHandle(const CtiCallHandle& handle) const {
  // Only a handle with both words zero is turned away. One with vormelId 7 and callLegId 0 still
  // goes to the list's search.
  if (handle.vormelId == 0 && handle.callLegId == 0) return nullptr;
  return m_CallList->FindCallByCallLegId(handle);
}

// Differs from FindCallBySCMHandle in both steps: the handle's own IsSet decides whether it is
// usable, and the list is searched by CTI call handle instead of by call leg id.
std::shared_ptr<CQuenfelTSPCall> CQuenfelTSPLine::FindCallOfServer(const CtiCallHandle& handle) const {
  if (!handle.IsSet()) return nullptr;
  return m_CallList->FindCallByCtiCallHandle(handle);
}

// The handle is looked up among all live calls, not in this line's list, so the owner is checked
// afterwards: a live call of another line gives null, just as an unknown handle does.
std::shared_ptr<CQuenfelTSPCall> CQuenfelTSPLine::FindCall(HDRVCALL hdCall) const {
  std::shared_ptr<CQuenfelTSPCall> call = halvo::calls::FindLiveCall(hdCall);
  if (call == nullptr || call->GetLine() != this) return nullptr;
  return call;
}

// Gives the first match in list order. Calls in the Conferenced state are passed over even when
// their id matches, so the result is a call that has not been merged away.
std::shared_ptr<CQuenfelTSPCall> CQuenfelTSPLine::FindCallByCallID(DWORD tapiCallId) const {
  for (const std::shared_ptr<CQuenfelTSPCall>& call : m_CallList->GetCalls()) {
    if (call != nullptr && call->GetTspCallInfo().GetTapiCallID() == tapiCallId &&
        call->GetCtiCallState() != JyrCallState::Conferenced) {
      return call;
    }
  }
  return nullptr;
}

bool CQuenfelTSPLine::HasConnectedCall() const {
  for (const std::shared_ptr<CQuenfelTSPCall>& call : m_CallList->GetCalls()) {
    if (call != nullptr && call->GetCtiCallState() == JyrCallState::Connected) return true;
  }
  return false;
}

// The given call is left out by comparing TAPI handles, not addresses. Only connected, held,
// proceeding and ringback calls count as active; a call that is still offering or at dial tone
// does not.
bool CQuenfelTSPLine::HasOtherActiveCall(const CQuenfelTSPCall& other) const {
  for (const std::shared_ptr<CQuenfelTSPCall>& call : m_CallList->GetCalls()) {
    if (call == nullptr || call->GetHtCall() == other.GetHtCall()) continue;
    const DWORD state = call->GetCtiCallState();
    if (state == JyrCallState::Connected || state == JyrCallState::Onhold || state == JyrCallState::Proceeding ||
        state == JyrCallState::Ringback) {
      return true;
    }
  }
  return false;
}

// One connected call that is not remote in use settles the answer as false. With no connected call
// the answer is also false, so true means at least one connected call and all of them remote in
// use.
bool CQuenfelTSPLine::AllConnectedCallsRemoteInUse() const {
  bool anyConnected = false;
  for (const std::shared_ptr<CQuenfelTSPCall>& call : m_CallList->GetCalls()) {
    if (call == nullptr || call->GetCtiCallState() != JyrCallState::Connected) continue;
    if (!call->IsRemoteInUse()) return false;
    anyConnected = true;
  }
  return anyConnected;
}

// ---- call state ----

void CQuenfelTSPLine::CallStateEvent(const CtiCallStateEventData& event) {
  // An event passes three stages: conference rules that may swallow or postpone it, then the reset
  // of the hold-reversion flag and the call information extensions, and last the hand-over to the
  // call. The early returns lie in the first stage, so a swallowed event leaves the flag and the
  // extensions as they were.
  OVQScope scope("CQuenfelTSPLine::CallStateEvent()", kCategoryGeneral);
  std::shared_ptr<CQuenfelTSPCall> call = FindCallBySCMHandle(event.callHandle);
  if (call == nullptr) {
    scope.Error("Did not find call id 0x%08X", event.callHandle.callLegId);
    return;
  }
  const DWORD state = event.dwState;
  const DWORD cause = event.dwCause;
  const DWORD reason = event.dwCallReason;
  const bool remoteInUse = event.bRemoteInUse != 0;
  const bool privacy = event.bPrivacy != 0;
  const bool rolledOver = event.bIsConsultSetupByRollover != 0;
  // Read once before anything changes. The later tests mean the state before this event, even
  // after the call has been given a faked disconnect.
  const DWORD current = call->GetCtiCallState();

  // An idle caused by a conference may only mean that this leg was merged, so it is held back for
  // calls that are neither in a two-party conference nor remote in use.
  bool deferredIdleTest = state == JyrCallState::Idle && IsConferenceReason(reason) && !call->IsMemberOf2PartyConf() &&
                          !remoteInUse;
  // Only causes 0, 16 and 31 are held back. A conference idle with another cause, say 17, enters
  // neither this branch nor the next one and is processed as an ordinary idle.
  if (deferredIdleTest && (cause == 0 || cause == 16 || cause == 31)) {
    const DWORD processing = call->GetIdleProcessingState();
    scope.Trace(kLevelDetailed, "m_idleProcessingState = %d", int(processing));
    // The processing state decides what happens to the idle: 0 and 3 postpone it, 2 first tries to
    // mirror the call on its join target, 4 lets it through, and the remaining values, 1 among
    // them, drop it.
    switch (processing) {
      case 0:
      case 3:
        // A call still at dial tone was never part of a conference. If it is selected the idle is
        // ignored; if its selection status is 0 the idle goes through at once, since postponing it
        // would leave the failed call standing. In state 3 this exception does not apply.
        if (processing == 0 && current == JyrCallState::Dialtone) {
          if (event.dwCallSelectStatus != 0) {
            scope.Trace(kLevelDetailed, "Call is selected; this call is not created by cBarge Operation");
            return;
          }
          scope.Trace(kLevelDetailed, "This case is for cBarge fail scenario - dont ignore IDLE Processing Event");
          break;
        }
        // The event is saved whole before the state moves to 1, so that it can still be played
        // later. A second such idle arriving in state 1 falls to the default case and does not
        // overwrite the saved one.
        call->SetSavedCallStateEvent(event);
        call->SetIdleProcessingState(1);
        scope.Trace(kLevelDetailed, "IdleProcessingState set to %d", 1);
        scope.Trace(kLevelDetailed, "Ignore CallStateEvent because of Conference");
        return;
      // When the mirroring reports false the idle ends here and the call keeps its state; when it
      // reports true the idle continues like an ordinary one.
      case 2:
        // Joined across lines: the call lives on as the controlling line's.
        if (!MirrorOnJoinTarget(*call)) return;
        break;
      case 4:
        break;
      default:
        return;
    }
  } else if (!deferredIdleTest) {
    // A call that becomes connected through a conference changes its state silently, because TAPI
    // is not to see an extra state change. Calls in ringback, accepted or offering are exempt: for
    // them this is the real answer, and the event goes on to be reported.
    if (current != JyrCallState::Ringback && current != JyrCallState::Accepted && current != JyrCallState::Offering &&
        state == JyrCallState::Connected && IsConferenceReason(reason)) {
      call->SetCtiCallState(JyrCallState::Connected);
      call->SetConferenceHoldBack(false);
      scope.Trace(kLevelDetailed, "Don't fire LINE_CALLSTATE event because of Conference");
      return;
    }
    // The hold that belongs to setting up a conference is swallowed. It is processed only when the
    // consultation call was set up by rollover and no set-up request of this call is still
    // outstanding.
    if (state == JyrCallState::Onhold && reason == halvo::calls::kReasonConference) {
      if (!rolledOver) {
        scope.Trace(kLevelDetailed, "Ignore CallStateEvent because of Conference (SetupConference)");
        return;
      }
      scope.Trace(kLevelDetailed,
                  "Process  CallStateEvent(OnHold) because of RollOver of Consult call for Conference "
                  "(SetupConference)");
      if (call->HasOutstandingRequestOfKind(JyrMsg::CallSetupConferenceRequest)) {
        scope.Trace(kLevelDetailed, "SetupConferenceRequest Pending ");
        return;
      }
    }
  }
  // The flag belongs to one period on hold. The next processed event for a held call clears it,
  // and HoldReversionEvent sets it again if the server reports a new reversion.
  if (current == JyrCallState::Onhold) {
    scope.Trace(kLevelDetailed, "Hold Reversion Notified flag Reset");
    call->SetHoldReversionNotified(false);
  }
  // A conference parent keeps its parties; every call takes the event's other values.
  call->TakeCallInfoExtensions(event, call->IsConfParent());
  // A conference parent gets the state as reported: no disconnect is faked before its idle, and
  // its call information is not updated here.
  if (call->IsConfParent()) {
    call->CallStateEvent(state, cause, reason, remoteInUse, event.dwCallSelectStatus, privacy, false, rolledOver);
    return;
  }
  bool updateInfo = true;
  // An idle must follow a disconnect. For a connected call that goes idle with cause 16, the call
  // first receives ProviderDisconnected with cause 16 and then Idle with the same cause. A call
  // that is already disconnected receives only the Idle, and its information is not updated again.
  if (state == JyrCallState::Idle) {
    if (current == JyrCallState::Disconnected || current == JyrCallState::ProviderDisconnected) {
      scope.Trace(kLevelDetailed, "CtiIdleState event on call 0x%08X. Because call is already disconnected",
                  static_cast<DWORD>(call->GetLiveHandle()));
      updateInfo = false;
    } else {
      scope.Trace(kLevelDetailed, "Faking a Disconnect call state.");
      call->CallStateEvent(JyrCallState::ProviderDisconnected, cause, reason, remoteInUse, event.dwCallSelectStatus, privacy,
                           false, false);
    }
  }
  call->CallStateEvent(state, cause, reason, remoteInUse, event.dwCallSelectStatus, privacy, false, rolledOver);
  // A remote-in-use call connected to a party named "Conference" keeps the information it has; the
  // update would bring in a name that stands for the conference and not for a person.
  if (state == JyrCallState::Connected && std::strcmp(event.CalledPartyName, "Conference") == 0 && remoteInUse) {
    updateInfo = false;
  }
  if (updateInfo) call->UpdateTspCallInfo();
}

// ---- new and existing calls ----

LONG CQuenfelTSPLine::NewCallEvent(const CtiNewCallEventData& event) {
  OVQScope scope("CQuenfelTSPLine::NewCallEvent()", kCategoryGeneral);
  bool closeAtSwitch = false;
  bool closedBefore = false;
  {
    // The lock guards the record of made calls and covers only this lookup. It is released before
    // CloseCallAtSwitch, so no lock is held while the close is started.
    std::lock_guard<std::recursive_mutex> guard(m_RequestIdLock);
    closedBefore = m_MadeCalls.AnnouncedAfterClose(event.GlobalCallHandle, &closeAtSwitch);
  }
  if (closedBefore) {
    // A call this line made and TAPI closed before the switch answered.
    scope.Trace(kLevelDetailed, "call [0x%08X] was closed before it was set up: not offered", event.CallHandle.callLegId);
    if (closeAtSwitch) CloseCallAtSwitch(event.CallHandle);
    return 0;
  }
  std::shared_ptr<CQuenfelTSPCall> call;
  // Looks for a call the event already describes. The global call handle must match, and in
  // addition either the leg is the same or the candidate is a monitoring call, whose leg may
  // differ. Another leg of the same global call on this line is no match and gets a call of its
  // own.
  for (const std::shared_ptr<CQuenfelTSPCall>& candidate : m_CallList->GetCalls()) {
    // An idle call is finished; matching it would attach the new call to an object that is on its
    // way out.
    if (candidate == nullptr || candidate->GetCtiCallState() == JyrCallState::Idle) continue;
    if (!(candidate->GetCtiGlobalCallHandle() == event.GlobalCallHandle)) continue;
    const bool sameLeg = candidate->GetCtiCallHandle() == event.CallHandle;
    const bool monitoring =
        candidate->GetTspCallInfo().GetCtiCallOrigin() == kCallOriginMonitoring && candidate->IsMonitoringCall();
    if (sameLeg || monitoring) {
      // Changes nothing when the leg is the same; a monitoring call takes over the leg the event
      // names, so that later events find it.
      candidate->SetCtiCallHandle(event.CallHandle);
      scope.Trace(kLevelDetailed,
                  "Found call with existing GlobalCallHandle [0x%08X] and CallHandle [0x%08X], Ignoring "
                  "NewCallEvent, returning OK",
                  event.GlobalCallHandle.callId, event.CallHandle.callLegId);
      call = candidate;
      break;
    }
  }
  const bool created = call == nullptr;
  if (created) {
    call = m_CallList->GetNewCall();
    if (call == nullptr) {
      scope.Error("Unable to allocate call. Closing line.");
      InitiateLineClose();
      return 0;
    }
    // The call must carry its CTI identity before TAPI hears of it, so that
    // a refusal can be kept for the retry.
    TakeOffer(*call, event);
    // A call that may not be presented is created and filled like the others but not announced to
    // TAPI.
    call->SetCallPresentable(event.CallPresentable == 1);
    call->SetFeaturePriority(event.FeaturePriority);
    // A refusal is only logged when the call has no TAPI handle; the steps below still complete
    // the call either way.
    if (event.CallPresentable == 1 && !FireNewCall(*call) && call->GetHtCall() == nullptr) {
      scope.Error("TapiSrv could not handle new call 0x%08X", static_cast<DWORD>(call->GetLiveHandle()));
    }
  } else {
    // The existing call takes the event's parties and identity again but is not announced a second
    // time.
    TakeOffer(*call, event);
    call->SetCallPresentable(event.CallPresentable == 1);
    call->SetFeaturePriority(event.FeaturePriority);
  }
  // Common to new and matched calls. The information update comes last so that it works on the
  // values set just before it.
  call->SetRemoteInUse(event.bRemoteInUse != 0);
  call->TakeCallInfoExtensions(event);
  call->UpdateTspCallInfo();
  scope.Trace(kLevelDetailed, "origin=%u leg=0x%08X globalCallId=0x%08X calling=[%s] origCalled=[%s] called=[%s]",
              event.dwOrigin, event.CallHandle.callLegId, event.GlobalCallHandle.callId, event.CallingParty,
              event.OriginalCalledParty, event.CalledParty);
  if (created && event.dwOrigin == 6 && event.bIsRolloverCall == 0) {
    scope.Trace(kLevelDetailed, "Could not find orig call of conference");
  }
  return 0;
}

void CQuenfelTSPLine::TakeExistingOffer(CQuenfelTSPCall& call, const CtiExistingCallEventData& event) {
  TakeOffer(call, event);
  call.TakeCallInfoExtensions(event);
}

// Rebuilds a call that existed before the line learned of it. The order matters: the call gets its
// identity, then is announced, then receives its state, and only after that are the two-party
// conference, the information update and the notice handled. A leg that is already known ends the
// method with nothing changed, so a repeated event does no harm.
LONG CQuenfelTSPLine::ExistingCallEvent(const CtiExistingCallEventData& event) {
  OVQScope scope("CQuenfelTSPLine::ExistingCallEvent()", kCategoryGeneral);
  if (FindCallBySCMHandle(event.CallHandle) != nullptr) {
    scope.Trace(kLevelDetailed, "Found call with existing SCM call handle, returning OK");
    return 0;
  }
  // The server fills two words its layout leaves unnamed, as in the
  // call-state event: the cause after the reason and the selection status
  // after the privacy flag.
  const DWORD cause = event.dwUnnamed132;
  const DWORD selectStatus = event.dwUnnamed240;
  // A conference (or its set-up) is built whole; every other existing call
  // is rebuilt as an ordinary call.
  if (ExistingConferenceEvent(event, cause, selectStatus)) {
    ExistingHoldReversion(event);
    return 0;
  }
  std::shared_ptr<CQuenfelTSPCall> call = m_CallList->GetNewCall();
  if (call == nullptr) {
    scope.Error("Unable to allocate call. Closing line.");
    InitiateLineClose();
    return 0;
  }
  call->SetRemoteInUse(event.bRemoteInUse != 0);
  call->SetCallPresentable(event.CallPresentable == 1);
  call->SetFeaturePriority(event.FeaturePriority);
  call->SetCallPrivacyStatus(event.bPrivacy != 0);
  SetUpdatingFromExistingCall(*call, true);
  TakeExistingOffer(*call, event);
  if (event.CallPresentable == 1) FireNewCall(*call);
  // Unlike in CallStateEvent, the state goes straight to the call without the conference rules or
  // a faked disconnect, and the seventh argument is true where live events pass false.
  call->CallStateEvent(event.dwState, cause, event.dwCallReason, event.bRemoteInUse != 0, selectStatus,
                       event.bPrivacy != 0, true, event.bCallSetupByRollover != 0);
  ExistingTwoPartyConference(*call, event);
  call->UpdateTspCallInfo();
  SetUpdatingFromExistingCall(*call, false);
  FireExistingCallNotice(*call);
  scope.Trace(kLevelDetailed, "Setup existing call");
  // Must stay behind the set-up: HoldReversionEvent looks the call up by its handle and notifies
  // only if its state is already Onhold.
  ExistingHoldReversion(event);
  return 0;
}

void CQuenfelTSPLine::ExistingHoldReversion(const CtiExistingCallEventData& event) {
  OVQScope scope("CQuenfelTSPLine::ExistingHoldReversion()", kCategoryGeneral);
  // The server fills the word after the advance ad hoc flag with whether the
  // call is held past its reversion time, which TAPI hears of as it would
  // have from the hold-reversion event.
  if (event.dwUnnamed460 == 0) {
    scope.Trace(kLevelDetailed, "Hold Reversion is not in progress");
    return;
  }
  HoldReversionEvent(event.CallHandle);
}

// ---- events passed to the call ----

void CQuenfelTSPLine::CallPartyInfoChangedEvent(const CtiPartyInfoChangedData& event) {
  OVQScope scope("CQuenfelTSPLine::CallPartyInfoChangedEvent()", kCategoryGeneral);
  std::shared_ptr<CQuenfelTSPCall> call = FindCallBySCMHandle(event.callHandle);
  if (call == nullptr) {
    scope.Error("Did not find call id 0x%08X", event.callHandle.callLegId);
    return;
  }
  call->SetRemoteInUse(event.bRemoteInUse != 0);
  const CtiPartyBlock& parties = event.parties;
  {
    // An application's read on another thread sees the parties before or after the change, never half of it.
    std::lock_guard<std::recursive_mutex> whole(call->Lock());
    // Each party is replaced only when its own flag is set, so a change of the called party leaves
    // the calling party's numbers and names untouched. The extensions are taken in either case.
    if (event.bCallingPartyChanged != 0) {
      call->SetCtiCallingParty(parties.unmodified[0], event.CallingParty, event.CallingPartyName, "",
                               parties.dnInfo[0].dwNumberType, event.hunt.cgpnHuntMemberDN,
                               event.hunt.cgpnHuntMemberPartition);
      call->SetCtiCallingPartyNameUnicode(parties.unicodeNames[0]);
    }
    if (event.bCalledPartyChanged != 0) {
      call->SetCtiCalledParty(parties.unmodified[1], event.CalledParty, event.CalledPartyName, "",
                              parties.dnInfo[1].dwNumberType, event.hunt.cdpnHuntMemberDN,
                              event.hunt.cdpnHuntMemberPartition, false);
      call->SetCtiCalledPartyNameUnicode(parties.unicodeNames[1]);
    }
    call->TakeCallInfoExtensions(event);
  }
  // Runs once the block above has given up its hold on the call's lock, after both parties are
  // complete.
  call->UpdateTspCallInfo();
}

void CQuenfelTSPLine::CallCloseEvent(const CtiCallHandle& handle) {
  OVQScope scope("CQuenfelTSPLine::CallCloseEvent()", kCategoryGeneral);
  std::shared_ptr<CQuenfelTSPCall> call = FindCallBySCMHandle(handle);
  if (call == nullptr) {
    scope.Error("Did not find call id 0x%08X", handle.callLegId);
    return;
  }
  scope.Trace(kLevelDetailed, "CallCloseEvent for call=0x%x", static_cast<unsigned>(call->GetLiveHandle()));
  call->CallCloseEvent();
}

void CQuenfelTSPLine::CallFeatureCancelledEvent(const CtiCallHandle& handle) {
  OVQScope scope("CQuenfelTSPLine::CallFeatureCancelledEvent()", kCategoryGeneral);
  std::shared_ptr<CQuenfelTSPCall> call = FindCallBySCMHandle(handle);
  if (call == nullptr) {
    scope.Error("Did not find call handle 0x%08X", handle.callLegId);
    return;
  }
  call->CallFeatureCancelledEvent();
}

// ---- device and provider values reached through the line ----

DWORD CQuenfelTSPLine::GetDeviceCtiOpenMode() const {
  if (const LineDeviceState* state = m_DeviceState.get()) {
    // After the device is destroyed, openMode may still hold its last value, so gone is tested
    // first and such a line reads as not open.
    return state->gone.load(std::memory_order_acquire) ? kCtiOpenModeNotOpen : state->openMode.load();
  }
  std::shared_ptr<ILineDevice> device = GetDevice();
  return device != nullptr ? device->GetCtiOpenMode() : kCtiOpenModeNotOpen;
}

// The result is 0 for a line without a device, so callers comparing it with a device type simply
// find no match.
DWORD CQuenfelTSPLine::GetDeviceType() const {
  std::shared_ptr<ILineDevice> device = GetDevice();
  return device != nullptr ? device->GetDeviceType() : 0;
}

CQuenfelTSPSecureMemMgr* CQuenfelTSPLine::GetSecureMemMgr() const {
  ILineProvider* provider = GetProvider();
  return provider != nullptr ? provider->GetSecureMemMgr() : nullptr;
}

// Without a provider the setting reads as 0, as the other provider values here fall back to null
// or false.
DWORD CQuenfelTSPLine::GetBlockDynamicData() const {
  ILineProvider* provider = GetProvider();
  return provider != nullptr ? provider->GetBlockDynamicData() : 0;
}

bool CQuenfelTSPLine::IsUseModifiedDNForExternalParty() const {
  ILineProvider* provider = GetProvider();
  return provider != nullptr && provider->IsUseModifiedDNForExternalParty();
}

// ---- selection, privacy and global call handle ----

namespace {

// Serves both the selection and the privacy event, which share a layout apart from the size N, 100
// for one and 49 for the other. Neither passes hunt members on, unlike the offer and the
// party-change event.
template <size_t N>
void TakeSelectOrPrivacyParties(CQuenfelTSPCall& call, const CtiPrivacyLikeData<N>& event) {
  {
    // A read on another thread sees the parties before or after the change, never half of it.
    std::lock_guard<std::recursive_mutex> whole(call.Lock());
    call.SetCtiCallingParty(event.UnmodifiedCallingParty, event.CallingParty, event.CallingPartyName, "",
                            event.callingPartyDNInfo.dwNumberType, "", "");
    call.SetCtiCalledParty(event.UnmodifiedCalledParty, event.CalledParty, event.CalledPartyName, "",
                           event.calledPartyDNInfo.dwNumberType, "", "", false);
    call.SetCtiCallingPartyNameUnicode(event.unicodeCallingPartyName);
    call.SetCtiCalledPartyNameUnicode(event.unicodeCalledPartyName);
    call.TakeCallInfoExtensions(event);
  }
  call.UpdateTspCallInfo();
}

// Such a name stands for a server function and not for a party. The callers then skip
// TakeSelectOrPrivacyParties as a whole, so the call keeps its parties and extensions and its
// information is not updated. The comparison is exact, including case.
template <size_t N>
bool NamesTheServerItself(const CtiPrivacyLikeData<N>& event) {
  return std::strcmp(event.CalledPartyName, "Vormel") == 0 || std::strcmp(event.CalledPartyName, "Conference") == 0;
}

// Reports the call's present state to TAPI once more without changing it, so that applications
// reread what depends on selection or privacy. The initial values are the fallback for whatever
// the translation does not set.
void RefireState(CQuenfelTSPCall& call) {
  DWORD state = LINECALLSTATE_UNKNOWN, data = 0, mode = call.GetMediaMode();
  call.GetTapiCallStateFromCtiCallState(&state, &data, &mode);
  call.FireCallState(state, data, mode);
}

}  // namespace

void CQuenfelTSPLine::CallSelectChangedEvent(const CtiPrivacyLikeData<100>& event) {
  OVQScope scope("CQuenfelTSPLine::CallSelectChangedEvent()", kCategoryGeneral);
  std::shared_ptr<CQuenfelTSPCall> call = FindCallBySCMHandle(event.callHandle);
  if (call == nullptr) {
    scope.Error("Did not find call id 0x%08X", event.callHandle.callLegId);
    return;
  }
  scope.Trace(kLevelDetailed, "CallSelectChangedEvent for call=0x%x.  SelectStatus=%u",
              static_cast<unsigned>(call->GetLiveHandle()), event.dwCallSelectStatus);
  call->SetRemoteInUse(event.bRemoteInUse != 0);
  if (!NamesTheServerItself(event)) TakeSelectOrPrivacyParties(*call, event);
  // The old status must be read before it is overwritten, since the test below compares the two.
  const DWORD old = call->GetCallSelectStatus();
  call->SetCallSelectStatus(event.dwCallSelectStatus);
  call->SetCallPrivacyStatus(event.bPrivacy != 0);
  // A status of 2 refires the state each time it is reported, even if it was 2 before. Going back
  // from 2 to 0 refires as well, while 2 to 1 or 1 to 0 does not.
  if (event.dwCallSelectStatus == 2 || (event.dwCallSelectStatus == 0 && old == 2)) RefireState(*call);
}

void CQuenfelTSPLine::CallPrivacyChangedEvent(const CtiPrivacyLikeData<49>& event) {
  OVQScope scope("CQuenfelTSPLine::CallPrivacyChangedEvent()", kCategoryGeneral);
  std::shared_ptr<CQuenfelTSPCall> call = FindCallBySCMHandle(event.callHandle);
  if (call == nullptr) {
    scope.Error("Did not find call id 0x%08X", event.callHandle.callLegId);
    return;
  }
  scope.Trace(kLevelDetailed, "CallPrivacyChangedEvent for call=0x%x.  PrivacyStatus=%u",
              static_cast<unsigned>(call->GetLiveHandle()), event.bPrivacy);
  // Kept from before the event, because switching privacy on is judged by the old value and
  // switching it off by the new one.
  const bool oldRemoteInUse = call->IsRemoteInUse();
  const bool newRemoteInUse = event.bRemoteInUse != 0;
  call->SetRemoteInUse(newRemoteInUse);
  if (!NamesTheServerItself(event)) TakeSelectOrPrivacyParties(*call, event);
  const bool oldPrivacy = call->GetCallPrivacyStatus();
  const bool newPrivacy = event.bPrivacy != 0;
  call->SetCallPrivacyStatus(newPrivacy);
  // Only a real change of privacy refires. Switching it on counts if the call was not remote in
  // use before the event, even if the event makes it so; switching it off counts if the call is
  // not remote in use now. With privacy on before and after, nothing is fired.
  if ((newPrivacy && !oldPrivacy && !oldRemoteInUse) || (!newPrivacy && oldPrivacy && !newRemoteInUse)) {
    RefireState(*call);
  }
}

void CQuenfelTSPLine::GlobalCallHandleChangedEvent(const CtiGlobalCallHandleChangedData& event) {
  OVQScope scope("CQuenfelTSPLine::GlobalCallHandleChangedEvent()", kCategoryGeneral);
  std::shared_ptr<CQuenfelTSPCall> call = FindCallBySCMHandle(event.callHandle);
  if (call == nullptr) return;
  scope.Trace(kLevelDetailed, "GlobalCallHandleChangedEvent: NewGlobalCallId: 0x%08x", event.newGlobalCallHandle.callId);
  call->SetRemoteInUse(event.bRemoteInUse != 0);
  {
    // A read on another thread sees the call before or after the change, never half of it.
    std::lock_guard<std::recursive_mutex> whole(call->Lock());
    // The leg stays the same and only the global identity moves, so the call is found by its leg
    // handle while the global handle and the TAPI call id derived from it change together.
    call->SetCtiGlobalCallHandle(event.newGlobalCallHandle);
    call->SetTapiCallID(event.newGlobalCallHandle);
    call->TakeCallInfoExtensions(event);
  }
  call->UpdateTspCallInfo();
}

// ---- hold reversion and the built-in bridge ----

void CQuenfelTSPLine::HoldReversionEvent(const CtiCallHandle& handle) {
  OVQScope scope("CQuenfelTSPLine::HoldReversionEvent()", kCategoryGeneral);
  std::shared_ptr<CQuenfelTSPCall> call = FindCallBySCMHandle(handle);
  if (call == nullptr) {
    scope.Error("Did not find call id 0x%08X", handle.callLegId);
    return;
  }
  // The flag is set even if notification is off or the call is not held; only the message to TAPI
  // depends on both conditions.
  call->SetHoldReversionNotified(true);
  if (m_HoldReversionNotify.load() && call->GetCtiCallState() == JyrCallState::Onhold) {
    scope.Trace(kLevelDetailed, "Hold Reversion Notify = TRUE");
    FireCallDevSpecific(handle, kCallDevSpecificHoldReversion, 0, 0);
  }
}

void CQuenfelTSPLine::SendMediaToBIBEvent(const CtiCallHandle& handle, bool started, DWORD endValue) {
  OVQScope scope("CQuenfelTSPLine::LineCallSendMediaToBIBEvent()", kCategoryGeneral);
  // The version is compared after masking and before the call is looked up, so with an older
  // extension version the event is dropped without an error, even for an unknown call.
  if ((GetExtVersion() & kExtVersionMask) < kExtVersionB_0) {
    scope.Trace(kLevelDetailed, "Extension negotiated does not suppor the event - ignore Event");
    return;
  }
  if (FindCallBySCMHandle(handle) == nullptr) {
    scope.Error("Did not find call handle 0x%08X", handle.callLegId);
    return;
  }
  if (started) {
    FireCallDevSpecific(handle, kCallDevSpecificMediaToBridgeStarted, 0, 0);
  } else {
    // Only the low byte of the end value is passed on, so 0x0102 arrives as 2. At the start the
    // value is ignored and 0 is sent.
    FireCallDevSpecific(handle, kCallDevSpecificMediaToBridgeEnded, endValue & 0xFF, 0);
  }
}
