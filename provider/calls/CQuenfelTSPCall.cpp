/*
 * Keeps one telephone call of a TAPI line: CTI events come in, are held as the call's CTI state,
 * and go out as TAPI call states, call info and device-specific events. Members are guarded by the
 * recursive m_Lock, and reports to the line are queued in an outbox under that lock to run once it
 * is released. UseLine yields the line for one use, and methods give up or fall back when it comes
 * back empty. Begin methods reserve a drop, digit or tone request, which a completion event or a
 * NotSent or NotStarted call then ends. Conference links, filed requests and the no-answer timer
 * refer to calls by weak pointer or handle, so none of them keeps a call alive.
 */
#include "provider/calls/CQuenfelTSPCall.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/base/Tick.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/timers/MmTimer.h"
#include "provider/foundation/CallDevSpecificTypes.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/calls/CallEventOutbox.h"
#include "provider/calls/CallRegistry.h"
#include "provider/calls/CallStateTables.h"
#include "provider/calls/ICallLine.h"
#include "provider/calls/LineInputsEpoch.h"
#include "provider/calls/OutstandingCallRequest.h"
#include "provider/foundation/SafeCopy.h"
#include "provider/cti/session/events/NewCallEventObjects.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceShorthands.h"

using halvo::calls::DeferredLock;
using halvo::calls::DeferToOutbox;
using namespace halvo::calls;

namespace {

using halvo::trace::shorthands::kDetailed;
using halvo::trace::shorthands::kCategory;

// The addresses of the calls alive now, so a signature check never reads
// the memory of a call that is gone.
std::mutex& LiveAddressLock() {
  // A function-local static is built on first use, so a call made during static initialisation
  // still finds the lock ready.
  static std::mutex lock;
  return lock;
}
// Read and changed under LiveAddressLock. The entries are bare addresses for lookup: being in the
// set keeps no call alive.
std::unordered_set<const CQuenfelTSPCall*>& LiveAddresses() {
  static std::unordered_set<const CQuenfelTSPCall*> set;
  return set;
}

}  // namespace

// The line for the length of one use; empty once the call was cut off from it.
struct CQuenfelTSPCall::LineRef {
  // Shared ownership that keeps the line alive for the use. It stays empty for a line that was
  // given no owner, so test the LineRef itself and not this field.
  std::shared_ptr<ICallLine> keep;
  ICallLine* line = nullptr;
  explicit operator bool() const { return line != nullptr; }
  ICallLine* operator->() const { return line; }
  ICallLine& operator*() const { return *line; }
};

// m_HasLineOwner records at construction whether there was an owner at all. Later an expired
// m_LineOwner can then be told apart: with the flag set the line has died, without it the line
// never had an owner and the plain pointer is used.
CQuenfelTSPCall::CQuenfelTSPCall(CallIndex callIndex, ICallLine& line, std::weak_ptr<ICallLine> lineOwner)
    : m_CallIndex(callIndex),
      m_Line(&line),
      m_LineOwner(std::move(lineOwner)),
      m_HasLineOwner(!m_LineOwner.expired()),
      m_TAPIPermanentLineID(line.GetPermLineID()) {
  OVQScope scope(kCategory, "CQuenfelTSPCall::CQuenfelTSPCall() callIndex=%u", callIndex);
  m_CallInfo.SetSecureMemMgr(line.GetSecureMemMgr());
  scope.Trace(kDetailed, "setting SecureMemMgr = 0x%08X", unsigned(uintptr_t(line.GetSecureMemMgr())));
  m_CallInfo.SetBlockDynamicData(line.GetBlockDynamicData());
  scope.Trace(kDetailed, "setting BlockDynamicDataflag [%u]", line.GetBlockDynamicData());
  m_CallInfo.SetUseModifiedDNForExternalParty(line.IsUseModifiedDNForExternalParty());
  m_CallInfo.SetLineIdentity(line.GetDirn(), line.GetLineName(), line.GetLineNameUnicode(), line.GetPartition());
  scope.Trace(kDetailed, "setting UseModifiedDNForExternalParty flag [%d]", int(line.IsUseModifiedDNForExternalParty()));
  // Registration is the last step, so checkSignature does not accept the call while its call info
  // is still being set up.
  std::lock_guard<std::mutex> guard(LiveAddressLock());
  LiveAddresses().insert(this);
}

// The address leaves the live set first. checkSignature reads a call's fields under the same lock,
// so it either finishes before the erase or no longer finds the address.
CQuenfelTSPCall::~CQuenfelTSPCall() {
  OVQScope scope(kCategory, "CQuenfelTSPCall::~CQuenfelTSPCall() [0x%08X]", m_CallInfo.GetCtiCallHandle().callLegId);
  {
    std::lock_guard<std::mutex> guard(LiveAddressLock());
    LiveAddresses().erase(this);
  }
  // The exchange takes the timer id in one step, so StopNoAnswerTimer or the timer callback
  // running at the same moment cannot act on the same id.
  const UINT timer = m_NoAnswerTimerID.exchange(0);
  if (timer != 0) timeKillEvent(timer);
  m_Signature = 0;
  m_Self = nullptr;
}

// The address is looked up before the pointer is followed, and the lock is held while the fields
// are read so the destructor cannot pass its erase meanwhile. The answer holds for that moment; it
// does not keep the call alive afterwards.
bool CQuenfelTSPCall::checkSignature(const CQuenfelTSPCall* call) {
  if (call == nullptr) return false;
  std::lock_guard<std::mutex> guard(LiveAddressLock());
  if (LiveAddresses().count(call) == 0) return false;
  return call->m_Signature == kSignature && call->m_Self == call;
}

// The release store pairs with the acquire loads in UseLine and CopyPublishedCallInfo. Uses that
// already hold a LineRef run to their end; later ones get an empty one.
void CQuenfelTSPCall::DetachLine() { m_LineDetached.store(true, std::memory_order_release); }

// There are three outcomes: empty after DetachLine or once the owner has died, the plain pointer
// with an empty keep for a line without an owner, and otherwise the pointer together with a share
// that holds the line.
CQuenfelTSPCall::LineRef CQuenfelTSPCall::UseLine() const {
  if (m_LineDetached.load(std::memory_order_acquire)) return {};
  if (!m_HasLineOwner) return {nullptr, m_Line};
  std::shared_ptr<ICallLine> keep = m_LineOwner.lock();
  if (!keep) return {};
  return {std::move(keep), m_Line};
}

// Null does not prove that the line is gone: a line without an owner is usable through UseLine and
// still gives null here.
std::shared_ptr<ICallLine> CQuenfelTSPCall::HoldLine() const { return UseLine().keep; }

// ---------------------------------------------------------------- events out

DWORD CQuenfelTSPCall::GetMediaMode() const {
  // A call cut off from its line still answers, with interactive voice alone.
  LineRef line = UseLine();
  return line ? MediaModeOn(*line) : LINEMEDIAMODE_INTERACTIVEVOICE;
}

// Automated voice is added when the line is no park or pickup number and its open mode is 1, the
// mode MonitorTones takes as first party. Such a line gives INTERACTIVEVOICE | AUTOMATEDVOICE,
// others INTERACTIVEVOICE.
DWORD CQuenfelTSPCall::MediaModeOn(const ICallLine& line) {
  DWORD mode = LINEMEDIAMODE_INTERACTIVEVOICE;
  if (!line.IsParkOrPickupDN() && line.GetDeviceCtiOpenMode() == 1) mode |= LINEMEDIAMODE_AUTOMATEDVOICE;
  return mode;
}

void CQuenfelTSPCall::CompleteWhenUnlocked(TapiRequestToken& request, LONG result) {
  // The provider's own requests (the no-answer drop) have no TAPI request to complete.
  if (!request.Holds()) return;
  // The token moves into a shared holder that the queued closure keeps until it runs. The caller's
  // request is emptied by this, so anything needed from it, such as its id, must be read before.
  auto held = std::make_shared<TapiRequestToken>(std::move(request));
  DeferToOutbox([held, result] { held->Complete(result); });
}

// The state passed in is not necessarily the one reported: remote-in-use replaces it, and a call
// that is not presentable reports none. The line is captured with its share, so it outlives the
// wait in the outbox.
void CQuenfelTSPCall::FireCallState(DWORD tapiState, DWORD stateData, DWORD mediaMode) {
  LineRef line = UseLine();
  if (!line) return;
  DeferredLock lock(m_Lock);
  OVQScope scope(kCategory, "CQuenfelTSPCall::FireCallState() [0x%08X]", m_CallInfo.GetCtiCallHandle().callLegId);
  // Joining a conference ends a recording in progress. Its end is queued ahead of the state event,
  // and clearing the flag keeps it from being reported twice.
  if (tapiState == LINECALLSTATE_CONFERENCED && m_RecordingInProgress) {
    const CtiCallHandle handle = m_CallInfo.GetCtiCallHandle();
    DeferToOutbox([line, handle] { line->FireCallDevSpecific(handle, kCallDevSpecificRecordingEnded, 0, 0); });
    m_RecordingInProgress = false;
    m_CallInfo.RemoveCtiCallAttributeInfo(3);
  }
  // While another device uses the call, the application sees it as connected but inactive:
  // LINECALLSTATE_ONHOLD, for example, goes out as CONNECTED with mode INACTIVE. Idle is exempt,
  // or the application would not learn that the call is over.
  if (tapiState != LINECALLSTATE_IDLE && m_RemoteInUse) {
    scope.Trace(kDetailed, "Setting lineCallState from 0x%08X to LINECALLSTATE_CONNECTED", tapiState);
    scope.Trace(kDetailed, "Setting stateData from 0x%08X to LINECONNECTEDMODE_INACTIVE", stateData);
    tapiState = LINECALLSTATE_CONNECTED;
    stateData = LINECONNECTEDMODE_INACTIVE;
  }
  scope.Trace(kDetailed, "Call Presentable [%d] Feature Priority [%u]", int(m_CallPresentable), m_FeaturePriority);
  // This stops the state event alone; a recording end queued above still goes out.
  if (!m_CallPresentable) return;
  // The handle is read under the lock and copied into the closure, so the event carries the handle
  // the call had at the time of the change.
  const HTAPICALL htCall = GetHtCall();
  DeferToOutbox([line, htCall, tapiState, stateData, mediaMode] {
    line->FireCallState(htCall, tapiState, stateData, mediaMode);
  });
}

// Does the same work as FireCallState for the conferenced state, which must also name the parent's
// TAPI handle and so needs a different call on the line.
void CQuenfelTSPCall::FireCallState_Conferenced(HTAPICALL htConfParent, DWORD mediaMode) {
  LineRef line = UseLine();
  if (!line) return;
  DeferredLock lock(m_Lock);
  OVQScope scope(kCategory, "CQuenfelTSPCall::FireCallState_Conferenced() [0x%08X]",
                 m_CallInfo.GetCtiCallHandle().callLegId);
  if (m_RecordingInProgress) {
    const CtiCallHandle handle = m_CallInfo.GetCtiCallHandle();
    DeferToOutbox([line, handle] { line->FireCallDevSpecific(handle, kCallDevSpecificRecordingEnded, 0, 0); });
    m_RecordingInProgress = false;
    m_CallInfo.RemoveCtiCallAttributeInfo(3);
  }
  scope.Trace(kDetailed, "Call Presentable [%d] Feature Priority [%u]", int(m_CallPresentable), m_FeaturePriority);
  if (!m_CallPresentable) return;
  const HTAPICALL htCall = GetHtCall();
  // A remote-in-use member is shown as connected and inactive, and the parent handle is then left
  // out because that state has no parent to name.
  if (m_RemoteInUse) {
    scope.Trace(kDetailed, "Setting LINECALLSTATE_CONNECTED and LINECONNECTEDMODE_INACTIVE");
    DeferToOutbox([line, htCall, mediaMode] {
      line->FireCallState(htCall, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_INACTIVE, mediaMode);
    });
  } else {
    DeferToOutbox([line, htCall, htConfParent, mediaMode] {
      line->FireCallStateConferenced(htCall, htConfParent, mediaMode);
    });
  }
}

// ---------------------------------------------------------------- call states

void CQuenfelTSPCall::CallStateEvent(DWORD ctiState, DWORD cause, DWORD reason, bool remoteInUse,
                                     DWORD callSelectStatus, bool privacy, bool presentation,
                                     bool consultRolledOver) {
  // The event passes the version gate and the old-state checks, is stored, and is turned into a
  // TAPI decision d. The branches below may alter d or clear d.fire when they have reported for
  // themselves. Timer and silence detection follow, and the decided state is fired last.
  LineRef line = UseLine();
  if (!line) return;
  DeferredLock lock(m_Lock);
  OVQScope scope(kCategory, "CQuenfelTSPCall::CallStateEvent() CallLegId:[0x%08X]",
                 m_CallInfo.GetCtiCallHandle().callLegId);
  scope.Trace(kDetailed, "CallStateEvent:Consult call Rolled Over:  = %x", unsigned(consultRolledOver));
  const DWORD ext = MaskedExt(line->GetExtVersion());
  // The gate gets the addresses of state and cause, so everything below must use these variables
  // as the gate leaves them.
  if (!PassVersionGate(&ctiState, &cause, ext, presentation)) {
    scope.Trace(kDetailed, ctiState == kCtiProgressing
                               ? "CallState CtiProgressingState is ignored because of incompatible extension version "
                                 "/ event not enabled"
                               : "CallState CtiCallWaitingState is ignored because of incompatible extension version "
                                 "/ event not enabled");
    return;
  }
  const DWORD oldState = GetCtiCallState();
  // Idle is final: whatever arrives afterwards is logged and dropped, leaving the stored state
  // untouched.
  if (oldState == kCtiIdle) {
    scope.Error("Call state recieved after call already idle. CtiCallState=[0x%08X]", oldState);
    return;
  }
  // From either disconnected state idle is the one way on. A second disconnect is refused too, so
  // the disconnect mode stored by the first one stays.
  if ((oldState == kCtiDisconnected || oldState == kCtiProviderDisconnected) && ctiState != kCtiIdle) {
    scope.Error("Invalid state change to non-idle from disconnected state. CtiCallState=[0x%08X]", oldState);
    return;
  }
  // The old reason is kept before the members are overwritten, because the branches below compare
  // old state and reason with the new ones.
  const DWORD oldReason = m_Reason;
  SetCtiCallState(ctiState);
  m_Cause = cause;
  m_Reason = reason;
  m_RemoteInUse = remoteInUse;
  m_CallSelectStatus = callSelectStatus;
  m_CallPrivacyStatus = privacy;

  DWORD disconnectMode = 0;
  const char* disconnectText = nullptr;
  if (ctiState == kCtiDisconnected || ctiState == kCtiProviderDisconnected) {
    // After a no-answer drop the disconnect mode is fixed to NOANSWER, and the cause and reason in
    // the event are not consulted.
    if (m_UseNoAnswerDisconnectReason) {
      disconnectMode = LINEDISCONNECTMODE_NOANSWER;
      disconnectText = "Special Disconnected NoAnswer";
    } else {
      const DisconnectModeResult mode = DisconnectModeFor(cause, reason, ext);
      disconnectMode = mode.mode;
      disconnectText = mode.traceText;
    }
    // Kept in the call because GetCallStatus and GetTapiCallStateFromCtiCallState work out the
    // disconnect mode later, when the event is gone.
    m_DisconnectMode = disconnectMode;
  }
  CallStateDecision d = DecideCallState(ctiState, cause, ext, disconnectMode);
  // An ignored event has already stored its state, cause and reason; what it skips is the
  // conference handling, the timer, silence detection and the report.
  if (d.ignored) {
    scope.Trace(kDetailed, "%s", d.traceText);
    return;
  }
  if (disconnectText != nullptr) d.traceText = disconnectText;
  const DWORD mediaMode = GetMediaMode();
  // Remembered for later status queries, which need the cause of the progressing state even after
  // m_Cause has changed.
  if (ctiState == kCtiProgressing) m_ProgressCause = cause;
  const StateEventArgs args{oldState, oldReason, cause, reason, callSelectStatus, mediaMode, disconnectMode,
                            remoteInUse, privacy};

  if (ctiState == kCtiIdle) {
    // The call info takes over the reason of the idle event in two cases: the call was waiting
    // with kReasonHandsOnIdleReason, or it had that reason and now goes idle with kReasonDirect.
    if ((oldState == kCtiCallWaiting && oldReason == kReasonHandsOnIdleReason) ||
        (oldReason == kReasonHandsOnIdleReason && reason == kReasonDirect)) {
      m_CallInfo.SetCtiCallReasonOverride(reason);
    }
    // A conference parent has members to settle, which ParentGoesIdle does. A plain call that
    // belonged to a two-party conference merely resets the line's controller state and its own
    // flag.
    if (!m_ConfParentFlag) {
      if (m_MemberOf2PartyConfFlag) {
        if (line->IsConferenceParticipant() || line->IsConferenceController()) line->SetConferenceControllerState(0);
        m_MemberOf2PartyConfFlag = false;
      }
    } else {
      if (line->IsConferenceParticipant() || line->IsConferenceController()) line->SetConferenceControllerState(0);
      ParentGoesIdle(args);
    }
  } else if (ctiState == halvo::calls::kCtiConnected) {
    // ParentConnected receives pointers into d, so it can change what is fired at the end. It runs
    // when a pending conference is resumed for a reason other than the conference being completed.
    if (oldState == kCtiOnHoldPendingConference && reason != kReasonConference) ParentConnected(args, &d.tapiState, &d.stateData);
  } else if (ctiState == kCtiDisconnected || ctiState == kCtiProviderDisconnected) {
    // A false result means that no disconnected event is to go out for this call; its stored state
    // is disconnected all the same.
    if (!DisconnectedInConference(args)) d.fire = false;
  } else if (ctiState == kCtiOnhold) {
    if (oldState == halvo::calls::kCtiConnected && GetConfParentCall()) MemberPutOnHold(args);
    switch (reason) {
      case kReasonTransfer:
        // With a rolled-over consult call, which lives on another line, the call stays a plain
        // hold and the stored state remains kCtiOnhold.
        if (consultRolledOver) {
          scope.Trace(kDetailed, "OnHold (Consult Call Created on other line)");
          scope.Trace(kDetailed, "Transfer Scenario:Consult call Rolled Over - RollOver = %x", 1u);
        } else {
          // The stored state changes along with the reported one. The kReasonTransferFailed case
          // and CallFeatureCancelledEvent recognise a pending transfer by kCtiTransferOnhold, so
          // both assignments must stay together.
          d.tapiState = LINECALLSTATE_ONHOLDPENDTRANSFER;
          SetCtiCallState(kCtiTransferOnhold);
          scope.Trace(kDetailed, "OnHoldPendingTransfer (converted from OnHold)");
        }
        break;
      case kReasonConferenceFailed:
        scope.Trace(kDetailed, "Conference Failed oldCallState = %u, m_CtiCallState = %u && oldCallReason = %u",
                    oldState, ctiState, oldReason);
        // Handled just for a parent that was still waiting for its conference; otherwise the event
        // is traced. In both cases d.fire is cleared, so the common exit adds no hold event.
        if (m_ConfParentFlag && oldState == kCtiOnHoldPendingConference) {
          ConferenceSetupFailed(args);
        } else {
          scope.Trace(kDetailed, "Ignored CallStateEvent with m_ConfParentFlag = %d , m_CtiCallState = %u",
                      int(m_ConfParentFlag), ctiState);
        }
        d.fire = false;
        break;
      case kReasonTransferFailed:
        scope.Trace(kDetailed, "Transfer Failed oldCallState = %u && m_CtiCallState = %u && oldCallReason = %u",
                    oldState, ctiState, oldReason);
        // The stored state is already kCtiOnhold by now, so the test needs the old state and
        // reason. A match reports the plain hold right here, and clearing d.fire afterwards
        // prevents a second report.
        if (oldState == kCtiTransferOnhold && oldReason == kReasonTransfer) {
          scope.Trace(kDetailed, "Setting the orig call (this call) to OnHold");
          m_Cause = 0;
          m_Reason = kReasonProviderMade;
          FireCallState(LINECALLSTATE_ONHOLD, 0, mediaMode);
          UpdateTspCallInfo();
        } else {
          scope.Trace(kDetailed, "Ignored CallStateEvent with oldCallState = %u, oldCallReason = %u, m_CtiCallState = %u",
                      oldState, oldReason, ctiState);
        }
        d.fire = false;
        break;
      // The hold is stored, so status queries show it, but the application gets no event.
      case kReasonHoldNotReported:
        scope.Trace(kDetailed, "Ignored CallStateEvent with oldCallState = %u, oldCallReason = %u, m_CtiCallState = %u",
                    oldState, oldReason, ctiState);
        d.fire = false;
        break;
      default:
        break;
    }
  } else if (!d.fire) {
    scope.Error("Unhandled callState = 0x%08X", ctiState);
  }

  // The no-answer timer.
  if (d.startTimer && m_NoAnswerTimeoutMs != 0 && m_NoAnswerTimerID.load() == 0) StartNoAnswerTimer();
  // Comes after the start, so a decision asking for both leaves no timer running.
  if (d.stopTimer) StopNoAnswerTimer();

  // Silence detection follows the connected state.
  if (ctiState == halvo::calls::kCtiConnected && m_SilenceDetectionState == 2) {
    // m_SilenceDetectionState is 0 for off, 1 for running and 2 for requested but waiting for the
    // connected state. Here 2 becomes 1.
    m_SilenceDetectionState = 1;
    const DWORD duration = m_MonitoredTone.dwDuration;
    // The queued closure runs after this method has returned, so it needs its own share of the
    // call. This requires the call to be owned by a shared_ptr.
    std::shared_ptr<CQuenfelTSPCall> self = shared_from_this();
    DeferToOutbox([line, self, duration] { line->SilenceDetectionOn(*self, duration); });
  } else if (m_SilenceDetectionState == 1 && ctiState != halvo::calls::kCtiConnected) {
    // An ended call drops the request, and another state merely suspends it. Connected, held,
    // connected again gives 1, 2, 1, so the application need not ask again after a hold.
    m_SilenceDetectionState =
        (ctiState == kCtiIdle || ctiState == kCtiDisconnected || ctiState == kCtiProviderDisconnected) ? 0 : 2;
    DeferToOutbox([line] { line->SilenceDetectionOff(); });
  }

  scope.Trace(kDetailed, "hCall=[%p] TAPI CallState=0x%08X %s", static_cast<void*>(GetHtCall()), d.tapiState,
              d.traceText);
  // After a no-answer disconnect the idle event is held back. BeginDrop fires it when the
  // application drops the call itself.
  if (d.fire && !(m_UseNoAnswerDisconnectReason && ctiState == kCtiIdle)) {
    FireCallState(d.tapiState, d.stateData, mediaMode);
  }
}

// Derives the TAPI state from the stored values without firing anything. Null output pointers are
// skipped, a missing line counts as extension version 0, and the result tells whether the CTI
// state was known.
bool CQuenfelTSPCall::GetTapiCallStateFromCtiCallState(DWORD* tapiState, DWORD* stateData, DWORD* mediaMode) const {
  LineRef line = UseLine();
  const DWORD ext = line ? MaskedExt(line->GetExtVersion()) : 0;
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  const TapiStateResult r = TapiStateFromCtiState(GetCtiCallState(), ext, m_DisconnectMode, m_ProgressCause,
                                                  m_RemoteInUse, m_CallSelectStatus);
  if (tapiState) *tapiState = r.tapiState;
  if (stateData) *stateData = r.stateData;
  if (mediaMode) *mediaMode = GetMediaMode();
  return r.known;
}

// Brings a call that is closed from outside to idle through the normal event path. A connected
// call gets a faked disconnect and then idle, a disconnected one gets idle, and an idle one
// nothing, since applications expect the disconnect before the idle.
void CQuenfelTSPCall::CallCloseEvent() {
  OVQScope scope(kCategory, "CQuenfelTSPCall::CallCloseEvent() [0x%08X]", GetCtiCallHandle().callLegId);
  const DWORD state = GetCtiCallState();
  if (state == kCtiIdle) return;
  if (state != kCtiDisconnected && state != kCtiProviderDisconnected) {
    scope.Trace(kDetailed, "Faking a Disconnect call state.");
    bool riu, privacy;
    DWORD select;
    {
      // The three values are copied together under the lock and passed back in, so the faked
      // disconnect leaves them as they were. The idle event that follows clears remote-in-use and
      // the select status.
      std::lock_guard<std::recursive_mutex> lock(m_Lock);
      riu = m_RemoteInUse;
      select = m_CallSelectStatus;
      privacy = m_CallPrivacyStatus;
    }
    CallStateEvent(kCtiProviderDisconnected, kCauseTempFailure, kReasonProviderMade, riu, select, privacy, false,
                   false);
  }
  scope.Trace(kDetailed, "Faking an Idle call state.");
  // Presentation is false as in the disconnect above. The call info is refreshed afterwards so
  // that it reflects the final state.
  CallStateEvent(kCtiIdle, kCauseTempFailure, kReasonProviderMade, false, 0, GetCallPrivacyStatus(), false, false);
  UpdateTspCallInfo();
}

// Undoes a transfer or conference that was begun but not completed. Calls in other states are left
// alone and report nothing.
void CQuenfelTSPCall::CallFeatureCancelledEvent() {
  LineRef line = UseLine();
  if (!line) return;
  DeferredLock lock(m_Lock);
  OVQScope scope(kCategory, "CQuenfelTSPCall::CallFeatureCancelledEvent() [0x%08X]", GetCtiCallHandle().callLegId);
  const DWORD mediaMode = GetMediaMode();
  DWORD tapiState = LINECALLSTATE_ONHOLD;
  const DWORD state = GetCtiCallState();
  if (state == kCtiTransferOnhold || state == kCtiTransferOnholdPending) {
    SetCtiCallState(kCtiOnhold);
  } else if (state == kCtiOnHoldPendingConference) {
    const size_t members = m_ConfMemberCallVector.size();
    // A pending conference needs the original and the consult call. With fewer than two members
    // there is nothing to undo, so state and members stay.
    if (members < 2) return;
    // The order of the members matters: the front is the original call and the back is the consult
    // call added last. Either may have died, hence the null checks below.
    std::shared_ptr<CQuenfelTSPCall> last = m_ConfMemberCallVector.back().lock();
    // With two members nothing of the conference remains without the consult call. The parent's
    // role ends, the original call takes over its status values and goes on hold, and this call
    // becomes idle.
    if (members == 2) {
      std::shared_ptr<CQuenfelTSPCall> orig = m_ConfMemberCallVector.front().lock();
      if (last) last->SetConfParentCall(nullptr);
      else scope.Error("Cannot retrieve consult call. Conference member call vector is empty.");
      if (orig) {
        orig->SetConfParentCall(nullptr);
        MoveCallInfoForConference(*orig, *this);
        orig->SetRemoteInUse(m_RemoteInUse);
        orig->SetCallSelectStatus(m_CallSelectStatus);
        orig->SetCallPrivacyStatus(m_CallPrivacyStatus);
        orig->SetCtiCallState(kCtiOnhold);
        // The original call reports its hold before this call reports idle at the end of the
        // method, so the application sees the surviving call first.
        orig->FireCallState(LINECALLSTATE_ONHOLD, 0, 0);
      } else {
        scope.Error("Cannot retrieve orig call. Conference member call vector is empty.");
      }
      m_ConfParentFlag = false;
      m_ConfMemberCallVector.clear();
      // Set directly, without CallStateEvent. From here on CallStateEvent turns away further
      // events for this call, because idle is final there.
      SetCtiCallState(kCtiIdle);
      m_Cause = 0;
      m_Reason = kReasonProviderMade;
      m_RemoteInUse = false;
      m_CallSelectStatus = 0;
      m_CallPrivacyStatus = false;
      tapiState = LINECALLSTATE_IDLE;
    } else {
      // With three or more members just the newest is taken out: of three, two remain, and the
      // parent goes back to an ordinary hold with its conference intact.
      SetCtiCallState(kCtiOnhold);
      if (last) last->SetConfParentCall(nullptr);
      m_ConfMemberCallVector.pop_back();
    }
  } else {
    return;
  }
  FireCallState(tapiState, 0, mediaMode);
}

DWORD CQuenfelTSPCall::SetTapiCallID(const CtiGlobalCallHandle& handle) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_CallInfo.SetTapiCallID(handle);
}

namespace {

// A conference member names its far end from the parent's view while the
// parent is remote-in-use or held.
bool ConferenceParentDecides(const CQuenfelTSPCall& call, bool lockParent) {
  // The parent matters for a call in the conferenced state alone; in other states a leftover
  // parent link is ignored.
  if (call.GetCtiCallState() != kCtiConferenced) return false;
  const std::shared_ptr<CQuenfelTSPCall> parent = call.GetConfParentCall();
  if (!parent) return false;
  // A held parent settles the question by itself, so its lock is not needed for the remote-in-use
  // flag.
  if (parent->GetCtiCallState() == kCtiOnhold) return true;
  // UpdateTspCallInfo passes false: it runs on the thread that writes this state and already holds
  // the member's lock. GetCallInfo runs elsewhere and passes true, before it takes its own lock.
  if (!lockParent) return parent->IsRemoteInUse();
  std::lock_guard<std::recursive_mutex> lock(parent->Lock());
  return parent->IsRemoteInUse();
}

// Collects the line and call values that both call-info paths need. With notify set the changes
// come from an event; GetCallInfo passes false because the application is reading at that moment.
halvo::calls::CallInfoUpdateContext CallInfoContext(const CQuenfelTSPCall& call, const ICallLine& line,
                                                    bool validParent, bool notify) {
  halvo::calls::CallInfoUpdateContext context;
  context.ctiCallState = call.GetCtiCallState();
  context.validConferenceParent = validParent;
  const char* dn = line.GetDirn();
  // At most 49 characters are used and a null number becomes an empty view. The view copies
  // nothing, so the context must not outlive the line's string.
  context.lineDN = dn != nullptr ? std::string_view(dn, strnlen(dn, 49)) : std::string_view{};
  // The mask drops the two highest bits, leaving the plain version for comparisons: 0x80050000
  // becomes 0x00050000.
  context.extVersion = line.GetExtVersion() & 0x3FFFFFFF;
  context.parkedReasonEnabled = line.IsParkDN();
  context.calledPartyDisplay = line.IsCalledPartyDisplayEnabled();
  context.notify = notify;
  return context;
}

// Hands the reported changes to the line once the call's lock is released.
template <class LineRefT>
void ReportCallInfoChanges(const LineRefT& line, const CQuenfelTSPCall& call,
                           const halvo::calls::CallInfoChanges& changes) {
  // Two separate reports can follow: changed call-info fields and device-specific bits. The bits
  // need a high enough extension version and a presentable call, while the field changes are
  // passed on without these tests.
  const HTAPICALL htCall = call.GetHtCall();
  if (changes.callInfoStates != 0) {
    const DWORD states = changes.callInfoStates;
    DeferToOutbox([line, htCall, states] { line->FireCallInfo(htCall, states); });
  }
  const DWORD bits = changes.devSpecificBits;
  if (bits != 0 && (line->GetExtVersion() & 0x3FFFFFFF) >= halvo::calls::kCallDevSpecificMinExtVersion &&
      call.IsCallPresentable()) {
    DeferToOutbox([line, htCall, bits] { line->FireLineEvent(htCall, LINE_CALLDEVSPECIFIC, 8, bits, 0); });
  }
}

}  // namespace

void CQuenfelTSPCall::UpdateTspCallInfo() {
  // Runs on the event thread, the only writer of the calls' conference state.
  LineRef line = UseLine();
  if (!line) return;
  DeferredLock lock(m_Lock);
  // The own lock is already held here, so the parent is asked without locking it; two threads
  // locking member and parent in opposite order could otherwise block each other.
  const auto context = CallInfoContext(*this, *line, ConferenceParentDecides(*this, false), true);
  ReportCallInfoChanges(line, *this, m_CallInfo.UpdateLineCallInfo(context));
}

// ---------------------------------------------------------------- TSPI requests

LONG CQuenfelTSPCall::GetCallInfo(LINECALLINFO* info) {
  // The structure is checked before the line, so a null or short buffer gets its own error even
  // for a call that has lost its line.
  OVQScope scope(kCategory, "CQuenfelTSPCall::GetCallInfo() [0x%08X]", GetCtiCallHandle().callLegId);
  if (info == nullptr) {
    scope.Error("lpLineCallInfo is NULL");
    return LINEERR_OPERATIONFAILED;
  }
  // The fixed part must fit before anything else is written. The application learns the minimum
  // from dwNeededSize, enlarges the buffer and asks again.
  if (info->dwTotalSize < kLineCallInfoFixedSize) {
    info->dwNeededSize = kLineCallInfoFixedSize;
    info->dwUsedSize = 0;
    return LINEERR_STRUCTURETOOSMALL;
  }
  LineRef line = UseLine();
  if (!line) return LINEERR_INVALCALLHANDLE;
  // Taken before any of the line's values.
  const uint64_t lineInputs = halvo::calls::LineInputsEpoch();
  const DWORD mediaMode = MediaModeOn(*line);
  // The parent's lock is taken and left before this call's: never both at once.
  const bool validParent = ConferenceParentDecides(*this, true);
  DeferredLock lock(m_Lock);
  auto context = CallInfoContext(*this, *line, validParent, false);
  // Carries the epoch read before the line's values. Were it read afterwards, a change in between
  // would mark old values as current.
  context.lineInputs = lineInputs;
  // The device-specific result is not the application's: a short buffer shows in dwNeededSize.
  ReportCallInfoChanges(line, *this,
                        m_CallInfo.ReadLineCallInfo(info, context, line->GetTAPIDeviceID(), mediaMode,
                                                    line->GetExtVersion()));
  // Queued by the first successful read of the call and not again while the flag is set. The event
  // carries the call's handle, so it may arrive after the call is gone.
  if (!m_DevSpecificEventQueued) {
    m_DevSpecificEventQueued = true;
    const halvo::LiveHandle handle = m_Handle;
    DeferToOutbox([line, handle] {
      line->QueueProviderEvent(std::make_unique<CTapiApiInternalSendDevspecificEvent>(handle));
    });
  }
  // A conference member's read also depends on its parent, which a lock-free
  // reader cannot see: such reads stay here.
  m_CallInfo.PublishPreparedImage(context.ctiCallState != kCtiConferenced);
  return 0;
}

// The quick way to answer a call-info read without taking m_Lock. False is no error: the caller
// has to go through GetCallInfo, which fills the buffer or gives the proper error code.
bool CQuenfelTSPCall::CopyPublishedCallInfo(LINECALLINFO* info, LONG* result) const {
  if (info == nullptr || info->dwTotalSize < kLineCallInfoFixedSize) return false;
  // What UseLine refuses is GetCallInfo's to answer.
  if (m_LineDetached.load(std::memory_order_acquire)) return false;
  if (m_HasLineOwner && m_LineOwner.expired()) return false;
  LONG fill = 0;
  // The copy is tried against the call's present state and the present line epoch, so an image
  // prepared for other inputs can be refused.
  if (!m_CallInfo.CopyPublishedLineCallInfo(info, GetCtiCallState(), halvo::calls::LineInputsEpoch(), &fill)) {
    return false;
  }
  // As GetCallInfo: the fill's device-specific result is not the application's.
  *result = 0;
  return true;
}

// Takes a snapshot of the call under its lock, adds what the line knows, and lets CallStatusFor
// derive state and features from these inputs. Park and pickup numbers take their own path.
LONG CQuenfelTSPCall::GetCallStatus(LINECALLSTATUS* status) {
  OVQScope scope(kCategory, "CQuenfelTSPCall::GetCallStatus() [0x%08X]", GetCtiCallHandle().callLegId);
  if (status == nullptr) return LINEERR_OPERATIONFAILED;
  // Never write past the application's structure.
  if (status->dwTotalSize < sizeof(LINECALLSTATUS)) {
    status->dwNeededSize = sizeof(LINECALLSTATUS);
    return LINEERR_STRUCTURETOOSMALL;
  }
  LineRef line = UseLine();
  if (!line) return LINEERR_INVALCALLHANDLE;
  if (line->IsParkOrPickupDN()) return GetCallStatusForParkandPickupDNs(status);
  CallFeatureInputs in;
  {
    // The lock covers the call's own values and is left before the line is questioned. The line
    // looks at its other calls to answer, and holding this lock meanwhile would invite a deadlock.
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    in.ctiState = GetCtiCallState();
    in.maskedExt = MaskedExt(line->GetExtVersion());
    in.disconnectMode = m_DisconnectMode;
    in.progressCause = m_ProgressCause;
    in.remoteInUse = m_RemoteInUse;
    // 0x20 is 1 << 5, hence bit 5 of the attribute mask.
    in.attributeBit5 = (m_CallInfo.GetCtiCallAttributeBitMask() & 0x20) != 0;
    in.ctiCallReason = m_CallInfo.GetCtiCallReason();
    in.calledNameIsParkNumber = std::strcmp(m_CallInfo.GetCtiCalledPartyName(), "Park Number") == 0;
    in.conferenceParticipantType = m_ConferenceParticipantType;
    in.advanceAdhocConference = m_AdvanceAdhocConferenceEnabled;
    // Both conditions count: a parent with a single member has no conference to complete yet.
    // Members are counted by entry, whether or not the call behind one is still alive.
    in.confParentWithTwoOrMoreMembers = m_ConfParentFlag && m_ConfMemberCallVector.size() >= 2;
  }
  in.lineHasConnectedCall = line->HasConnectedCall();
  in.lineHasOtherActiveCall = line->HasOtherActiveCall(*this);
  in.allConnectedCallsRemoteInUse = line->AllConnectedCallsRemoteInUse();
  in.deviceType = line->GetDeviceType();
  in.perCallPortRegistration = line->IsPerCallPortRegistration();
  const CallStatusResult r = CallStatusFor(in);
  // An unknown state is logged, but the structure is filled from the result and the request
  // succeeds.
  if (!r.known) scope.Error("Unhandled callState = 0x%08X", in.ctiState);
  status->dwNeededSize = sizeof(LINECALLSTATUS);
  status->dwUsedSize = sizeof(LINECALLSTATUS);
  status->dwCallState = r.callState;
  status->dwCallStateMode = r.callStateMode;
  status->dwCallFeatures = r.callFeatures;
  status->dwCallFeatures2 = r.callFeatures2;
  status->dwDevSpecificSize = 0;
  status->dwDevSpecificOffset = 0;
  scope.Trace(kDetailed, "lpLineStatus->dwCallState=0x%x", r.callState);
  return 0;
}

// Repeats the null and size checks, so it can be called on its own as well. Such calls offer no
// features, so both feature fields are 0, and a missing line counts as extension version 0 instead
// of an error.
LONG CQuenfelTSPCall::GetCallStatusForParkandPickupDNs(LINECALLSTATUS* status) {
  OVQScope scope(kCategory, "CQuenfelTSPCall::GetCallStatusForParkandPickupDNs() [0x%08X]",
                 GetCtiCallHandle().callLegId);
  if (status == nullptr) return LINEERR_OPERATIONFAILED;
  if (status->dwTotalSize < sizeof(LINECALLSTATUS)) {
    status->dwNeededSize = sizeof(LINECALLSTATUS);
    return LINEERR_STRUCTURETOOSMALL;
  }
  LineRef line = UseLine();
  const DWORD ext = line ? MaskedExt(line->GetExtVersion()) : 0;
  CallStatusResult r;
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    r = CallStatusForParkOrPickup(GetCtiCallState(), ext, m_DisconnectMode, m_ProgressCause);
  }
  if (!r.known) scope.Error("Unhandled callState = 0x%08X", GetCtiCallState());
  status->dwNeededSize = sizeof(LINECALLSTATUS);
  status->dwUsedSize = sizeof(LINECALLSTATUS);
  status->dwCallState = r.callState;
  status->dwCallStateMode = r.callStateMode;
  status->dwCallFeatures = 0;
  status->dwCallFeatures2 = 0;
  status->dwDevSpecificSize = 0;
  status->dwDevSpecificOffset = 0;
  scope.Trace(kDetailed, "lpLineStatus->dwCallState=0x%x", r.callState);
  return 0;
}

// Lets one caller do the closing: the first gets true and has to send the close, later ones get
// false. While the flag is set BeginDrop refuses to send a drop too.
bool CQuenfelTSPCall::BeginClose() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (m_ClosePending) {
    OVQScope scope(kCategory, "CQuenfelTSPCall::BeginClose() [0x%08X]", GetCtiCallHandle().callLegId);
    scope.Trace(kDetailed, "Skipping the line's CloseCall() m_CtiCallState=0x%08X, m_ClosePending=0x%08X",
                GetCtiCallState(), 1u);
    return false;
  }
  m_ClosePending = true;
  return true;
}

LONG CQuenfelTSPCall::CheckCtiHandle() const {
  return GetCtiCallHandle().IsSet() ? 0 : LINEERR_OPERATIONUNAVAIL;
}

// Declares a local named line and returns from the enclosing function when there is none. It
// therefore fits functions returning LONG, once per scope.
#define HALVO_USE_LINE()    \
  LineRef line = UseLine(); \
  if (!line) return LINEERR_INVALCALLHANDLE

LONG CQuenfelTSPCall::BeginDrop(TapiRequestToken& request, bool* send) {
  *send = false;
  // The result has three forms. Zero with send set means the caller must now send the drop, the
  // request id means the request was settled here, and a negative LINEERR value is a refusal.
  HALVO_USE_LINE();
  DeferredLock lock(m_Lock);
  OVQScope scope(kCategory, "CQuenfelTSPCall::BeginDrop() [0x%08X]", GetCtiCallHandle().callLegId);
  // Read now because CompleteWhenUnlocked empties the token, and the id is still needed as the
  // return value.
  const DWORD requestId = request.Id();
  scope.Trace(kDetailed,
              "m_UseNoAnswerDisconnectReason = %d m_DropPending = %d m_ClosePending = %d dwRequestID = 0x%08X",
              int(m_UseNoAnswerDisconnectReason), int(m_DropPending), int(m_ClosePending), requestId);
  const DWORD state = GetCtiCallState();
  // The call already ended as unanswered and its idle event was held back. The application's own
  // drop completes at once and brings that idle event. The provider's drop holds no request, so it
  // passes on to the checks below.
  if (m_UseNoAnswerDisconnectReason && request.Holds()) {
    m_UseNoAnswerDisconnectReason = false;
    CompleteWhenUnlocked(request, 0);
    m_RemoteInUse = false;
    m_CallSelectStatus = 0;
    m_CallPrivacyStatus = false;
    FireCallState(LINECALLSTATE_IDLE, 0, GetMediaMode());
    return LONG(requestId);
  }
  // Nothing is left to drop on the CTI side, so the request succeeds without sending anything.
  if (state == kCtiProviderDisconnected || state == kCtiIdle) {
    scope.Trace(kDetailed, "Return from lineDrop since callState is either faked Disc or Idle state");
    CompleteWhenUnlocked(request, 0);
    return LONG(requestId);
  }
  // One drop at a time, and none once a close has begun. If sending fails the caller must call
  // DropNotSent, or later drops would keep being refused here.
  if (m_DropPending || m_ClosePending) return LINEERR_INVALCALLSTATE;
  m_DropPending = true;
  *send = true;
  return 0;
}

void CQuenfelTSPCall::DropNotSent() {
  // Nothing went out: a later drop must not be refused as pending.
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_DropPending = false;
}

// Affects three places: CallStateEvent reports NOANSWER as the disconnect mode and holds back the
// idle event, and BeginDrop then delivers that idle event and clears the flag.
void CQuenfelTSPCall::SetNoAnswerDisconnect(bool on) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_UseNoAnswerDisconnectReason = on;
}

// Reserves the call for one digit run before the request is sent. DigitGenerationNotStarted
// releases it when sending fails, GenerateDigitsComplete when the digits are done.
LONG CQuenfelTSPCall::BeginDigitGeneration(DWORD endToEndId, LPCWSTR digits) {
  OVQScope scope(kCategory, "CQuenfelTSPCall::BeginDigitGeneration() [0x%08X]", GetCtiCallHandle().callLegId);
  if (const LONG r = CheckCtiHandle()) return r;
  // A missing string and an empty one are different errors: OPERATIONUNAVAIL for null, INVALDIGITS
  // for "".
  if (digits == nullptr) return LINEERR_OPERATIONUNAVAIL;
  if (digits[0] == 0) return LINEERR_INVALDIGITS;
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (m_DigitGenerationRunning) {
    scope.Error("GenerateDigits in progress");
    return LINEERR_OPERATIONFAILED;
  }
  m_DigitGenerationRunning = true;
  m_DigitsEndToEndId = endToEndId;
  return 0;
}

// Frees the reservation alone. The stored id may stay, since the next successful
// BeginDigitGeneration overwrites it.
void CQuenfelTSPCall::DigitGenerationNotStarted() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_DigitGenerationRunning = false;
}

void CQuenfelTSPCall::GenerateDigitsComplete(DWORD ctiResult) {
  LineRef line = UseLine();
  if (!line) return;
  DeferredLock lock(m_Lock);
  OVQScope scope(kCategory, "CQuenfelTSPCall::GenerateDigitsComplete() [0x%08X]", GetCtiCallHandle().callLegId);
  // Without a reservation there is no id that could be reported, so a stray completion is logged
  // and dropped.
  if (!m_DigitGenerationRunning) {
    scope.Error("GenerateDigitsCompleteEvent received but no outstanding request");
    return;
  }
  scope.Trace(kDetailed, "CallPlayDTMFCompleteEvent: dwResult = 0x%08X", ctiResult);
  // A result of 0 is reported as done; whatever else comes back counts as cancelled.
  const DWORD mode = ctiResult == 0 ? LINEGENERATETERM_DONE : LINEGENERATETERM_CANCEL;
  const DWORD id = m_DigitsEndToEndId;
  // The run ends before the handle is checked, so a call without a TAPI handle can generate digits
  // again later.
  m_DigitGenerationRunning = false;
  m_DigitsEndToEndId = 0;
  const HTAPICALL htCall = GetHtCall();
  if (htCall == nullptr) {
    scope.Trace(kDetailed, " Event not fired due to htCall=0x%08X", 0u);
    return;
  }
  // Taken here and not in the closure, so the time is that of the completion and not of the later
  // delivery.
  const DWORD tick = GetTickCount();
  DeferToOutbox([line, htCall, mode, id, tick] { line->FireGenerate(htCall, mode, id, tick); });
}

// The id is kept until the beep arrives, because GenerateToneComplete has to return it to the
// application.
void CQuenfelTSPCall::BeginToneGeneration(DWORD endToEndId) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_ToneGenerationRunning = true;
  m_ToneEndToEndId = endToEndId;
}

void CQuenfelTSPCall::ToneGenerationNotStarted() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_ToneGenerationRunning = false;
}

void CQuenfelTSPCall::GenerateToneComplete() {
  LineRef line = UseLine();
  if (!line) return;
  DeferredLock lock(m_Lock);
  // A beep can arrive without a tone request from this call, so this is an ordinary case and is
  // not logged as an error.
  if (!m_ToneGenerationRunning) return;
  const DWORD id = m_ToneEndToEndId;
  m_ToneGenerationRunning = false;
  m_ToneEndToEndId = 0;
  const HTAPICALL htCall = GetHtCall();
  if (htCall == nullptr) {
    OVQScope scope(kCategory, "CQuenfelTSPCall::GenerateToneComplete() [0x%08X]", GetCtiCallHandle().callLegId);
    scope.Trace(kDetailed, " Event not fired due to htCall=0x%08X", 0u);
    return;
  }
  const DWORD tick = GetTickCount();
  DeferToOutbox([line, htCall, id, tick] { line->FireGenerate(htCall, LINEGENERATETERM_DONE, id, tick); });
}

// Sorts the tone by kind, feature and extension version. A beep completes tone generation; wanted
// codes and tones with a value become device-specific events through the fire helper.
void CQuenfelTSPCall::CallToneChangedEvent(DWORD tone, DWORD featureId, DWORD codeRequired, DWORD fourthWord) {
  LineRef line = UseLine();
  if (!line) return;
  OVQScope scope(kCategory, "CQuenfelTSPCall::CallToneChangedEvent() [0x%08X]", GetCtiCallHandle().callLegId);
  const DWORD ext = MaskedExt(line->GetExtVersion());
  const bool filterOn = line->IsCallToneChangedEventEnabled();
  const CtiCallHandle handle = GetCtiCallHandle();
  // The helper refers to locals by reference, which is fine as it is called within this method.
  // The closure it queues copies what it needs, since it may run later.
  auto fire = [&](DWORD p2, DWORD p3) {
    if (!filterOn) {
      scope.Error("Filtering for Call Tone Changed Event is OFF");
      return;
    }
    DeferToOutbox([line, handle, p2, p3] { line->FireCallDevSpecific(handle, kCallDevSpecificToneChanged, p2, p3); });
  };
  // Tested first and outside the filter: switching off tone events must not leave a tone
  // generation without its completion.
  if (tone == halvo::calls::kCtiToneBeep) {
    GenerateToneComplete();
  } else if (tone == kCtiToneCodeWanted && featureId == kCtiFeatureFacCmc) {
    if (ext < kExtVersion5_0) {
      scope.Error("Extension Version is not at least 5.0, extVersion=0x%08X", ext);
    } else if (codeRequired <= 2) {
      // The three accepted values 0, 1 and 2 are sent as 1, 2 and 3. The intercom case below sends
      // 4, so the application can tell the cases apart by this one parameter.
      fire(kCtiToneCodeWanted, codeRequired + 1);
    } else {
      scope.Error("Code Required is invalid, codeRequired=%ld", long(codeRequired));
    }
  } else if (tone == kCtiToneCodeWanted && featureId == kCtiFeatureIntercom) {
    if (ext < kExtVersion8_0) {
      scope.Error("Extension Version is not at least 8.0, extVersion=0x%08X", ext);
    } else {
      fire(kCtiToneCodeWanted, 4);
    }
  } else if (tone == kCtiToneCodeWanted) {
    scope.Trace(kDetailed, "Feature ID is not FAC/CMC/INTERCOM, featureId=%ld", long(featureId));
  } else if (tone == kCtiToneWithValue) {
    // The value of the tone is passed on unchanged from fourthWord. Below kExtVersionB_0 the tone
    // is dropped without a trace.
    if (ext >= kExtVersionB_0) fire(kCtiToneWithValue, fourthWord);
  } else {
    scope.Trace(kDetailed, "Tone is not mapped by the TSP, tone=0x%08X", tone);
  }
}

LONG CQuenfelTSPCall::SetMonitorDigitsMode(DWORD digitModes) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_MonitoredDigitModes = digitModes;
  return 0;
}

// Starts, replaces or ends silence detection; a null tone list ends it. The state is changed under
// the lock, and the switches decided there are carried out on the line afterwards.
LONG CQuenfelTSPCall::MonitorTones(DWORD toneListId, const LINEMONITORTONE* toneList, DWORD numEntries) {
  HALVO_USE_LINE();
  OVQScope scope(kCategory, "CQuenfelTSPCall::MonitorTones() [0x%08X]", GetCtiCallHandle().callLegId);
  if (line->IsParkOrPickupDN() || line->IsIntercomDN()) {
    scope.Trace(kDetailed, "The line does not support this feature, returning LINEERR_OPERATIONUNAVAIL");
    return LINEERR_OPERATIONUNAVAIL;
  }
  if (line->GetDeviceCtiOpenMode() != 1) {
    scope.Trace(kDetailed, "Not first party, returning LINEERR_RESOURCEUNAVAIL");
    return LINEERR_RESOURCEUNAVAIL;
  }
  bool switchOff = false;
  bool switchOn = false;
  DWORD duration = 0;
  LONG result = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    const DWORD state = GetCtiCallState();
    if (m_SilenceDetectionState == 1 || m_SilenceDetectionState == 2) {
      // The running or waiting detection belongs to the list that asked for it. A request with
      // another id is refused and changes nothing.
      if (toneListId != m_dwToneListID) {
        scope.Trace(kDetailed, "dwToneListID != m_dwToneListID, returning LINEERR_RESOURCEUNAVAIL");
        return LINEERR_RESOURCEUNAVAIL;
      }
      switchOff = state == halvo::calls::kCtiConnected && m_SilenceDetectionState == 1;
      m_SilenceDetectionState = 0;
    }
    // A list must consist of one entry whose three frequencies are 0, which is how TAPI describes
    // silence. Real tones or several entries give LINEERR_INVALTONE.
    if (toneList != nullptr &&
        (numEntries != 1 || toneList[0].dwFrequency1 != 0 || toneList[0].dwFrequency2 != 0 ||
         toneList[0].dwFrequency3 != 0)) {
      result = LINEERR_INVALTONE;
    } else if (state == kCtiIdle) {
      result = LINEERR_INVALCALLSTATE;
    } else if (toneList != nullptr) {
      m_MonitoredTone = toneList[0];
      m_dwToneListID = toneListId;
      scope.Trace(kDetailed, "setting m_dwToneListID=0x%08X", toneListId);
      // On a connected call detection starts at once. Otherwise state 2 remembers the request, and
      // CallStateEvent switches it on when the call connects.
      if (state == halvo::calls::kCtiConnected) {
        m_SilenceDetectionState = 1;
        switchOn = true;
        duration = m_MonitoredTone.dwDuration;
      } else {
        m_SilenceDetectionState = 2;
      }
    }
  }
  // Runs without the call's lock, and off comes before on: when a running detection is replaced,
  // the line stops the old one and starts again with the new duration.
  if (switchOff) line->SilenceDetectionOff();
  // The line's answer becomes the result of the whole request.
  if (switchOn) result = line->SilenceDetectionOn(*this, duration);
  return result;
}

// Gives the application back the two values it passed to MonitorTones. Both are read under one
// lock, so they belong to the same request.
void CQuenfelTSPCall::SilenceDetectEvent(DWORD tickCount) {
  LineRef line = UseLine();
  if (!line) return;
  DeferredLock lock(m_Lock);
  OVQScope scope(kCategory, "CQuenfelTSPCall::SilenceDetectEvent() [0x%08X]", GetCtiCallHandle().callLegId);
  const DWORD appSpecific = m_MonitoredTone.dwAppSpecific;
  const DWORD listId = m_dwToneListID;
  scope.Trace(kDetailed, "m_dwToneListID=0x%08X dwAppSpecific=0x%08X tickCount=0x%08X", listId, appSpecific, tickCount);
  const HTAPICALL htCall = GetHtCall();
  DeferToOutbox([line, htCall, appSpecific, listId, tickCount] {
    line->FireMonitorToneEvent(htCall, appSpecific, listId, tickCount);
  });
}

// Takes the device-specific bits still held in the call info and reports them by the same rules as
// fresh changes, including the version and presentable checks.
void CQuenfelTSPCall::SendCallDevSpecific() {
  LineRef line = UseLine();
  if (!line) return;
  DeferredLock lock(m_Lock);
  halvo::calls::CallInfoChanges changes;
  changes.devSpecificBits = m_CallInfo.TakeHeldDevSpecificBits();
  ReportCallInfoChanges(line, *this, changes);
}

// ---------------------------------------------------------------- outstanding requests

void CQuenfelTSPCall::FileRequest(std::weak_ptr<OutstandingCallRequest> request) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Records are weak, so a finished request leaves an expired entry behind. Sweeping at each
  // filing keeps the list from growing over a long call.
  std::erase_if(m_Outstanding, [](const std::weak_ptr<OutstandingCallRequest>& r) { return r.expired(); });
  m_Outstanding.push_back(std::move(request));
}

// Finds the record by address and drops expired ones on the way. A request that is not filed, or
// null, therefore causes no error.
void CQuenfelTSPCall::UnfileRequest(const OutstandingCallRequest* request) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  std::erase_if(m_Outstanding, [request](const std::weak_ptr<OutstandingCallRequest>& r) {
    const std::shared_ptr<OutstandingCallRequest> live = r.lock();
    return !live || live.get() == request;
  });
}

bool CQuenfelTSPCall::HasOutstandingRequestOfKind(DWORD kind) const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return std::any_of(m_Outstanding.begin(), m_Outstanding.end(), [kind](const std::weak_ptr<OutstandingCallRequest>& r) {
    const std::shared_ptr<OutstandingCallRequest> live = r.lock();
    return live && live->Kind() == kind;
  });
}

size_t CQuenfelTSPCall::GetOutstandingRequestCount() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Expired entries stay in the list until the next sweep, so its size may be larger than the
  // number returned.
  return size_t(std::count_if(m_Outstanding.begin(), m_Outstanding.end(),
                              [](const std::weak_ptr<OutstandingCallRequest>& r) { return !r.expired(); }));
}

void CQuenfelTSPCall::TakeOutstandingRequestsOf(CQuenfelTSPCall& source) {
  // Without this test the list would be appended to itself and then cleared, losing its records.
  if (&source == this) return;
  // Both calls' locks at once, free of deadlock whatever order another thread takes them in.
  std::scoped_lock lock(m_Lock, source.m_Lock);
  m_Outstanding.insert(m_Outstanding.end(), source.m_Outstanding.begin(), source.m_Outstanding.end());
  source.m_Outstanding.clear();
}

void CQuenfelTSPCall::EndOutstandingRequests() {
  OVQScope scope(kCategory, "CQuenfelTSPCall::EndOutstandingRequests() [0x%08X]", GetCtiCallHandle().callLegId);
  // Strong references are gathered under the lock and used after it, so a request cannot disappear
  // halfway and its ending can lock this call or others freely.
  std::vector<std::shared_ptr<OutstandingCallRequest>> live;
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    for (const std::weak_ptr<OutstandingCallRequest>& r : m_Outstanding) {
      if (std::shared_ptr<OutstandingCallRequest> request = r.lock()) live.push_back(std::move(request));
    }
  }
  // Each request ends itself, once, whatever ends it meanwhile; its record
  // stays while it ends (its ending may ask what else is outstanding).
  for (const std::shared_ptr<OutstandingCallRequest>& request : live) {
    scope.Trace(kDetailed, "ending request 0x%08X of kind %u", request->Id(), request->Kind());
    request->EndWithCall(*this);
    UnfileRequest(request.get());
  }
}

// ---------------------------------------------------------------- no-answer timer

LONG CQuenfelTSPCall::SetNoAnswerTimeout(DWORD seconds) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Converted to milliseconds with a ceiling instead of an overflow: 30 gives 30000, 4294967 gives
  // 4294967000, and from 4294968 on the result is 0xFFFFFFFF. With 0 CallStateEvent starts no
  // timer.
  m_NoAnswerTimeoutMs = seconds > 0xFFFFFFFFu / 1000 ? 0xFFFFFFFFu : seconds * 1000;
  return 0;
}

bool CQuenfelTSPCall::IsNoAnswerTimerRunning() const { return m_NoAnswerTimerID.load() != 0; }

void CQuenfelTSPCall::StartNoAnswerTimer() {
  OVQScope scope(kCategory, "CQuenfelTSPCall::StartNoAnswerTimer() [0x%08X]", GetCtiCallHandle().callLegId);
  scope.Trace(kDetailed, "dwUser = %p", reinterpret_cast<void*>(m_Handle));
  // The timer carries the call's handle, never its address: a call removed
  // before the timer fires is simply not found.
  const UINT delay = std::clamp<DWORD>(m_NoAnswerTimeoutMs, kTimerPeriodMin, kTimerPeriodMax);
  // A one-shot timer with a resolution of 500 ms. The delay has been clamped to the range the
  // timer service accepts, so a saturated timeout still starts a timer.
  const UINT id = timeSetEvent(delay, 500, &CQuenfelTSPCall::NoAnswerTimerFired, DWORD_PTR(m_Handle), TIME_ONESHOT);
  // An id of 0 means failure. The call carries on without the timer, and since the stored id stays
  // 0 a later event may try again.
  if (id == 0) {
    scope.Error("did not start the TIMER");
    return;
  }
  m_NoAnswerTimerID.store(id);
}

// Taking the id by exchange makes a second stop harmless. If the callback is already on its way,
// its comparison with the stored id fails and it does nothing.
void CQuenfelTSPCall::StopNoAnswerTimer() {
  const UINT id = m_NoAnswerTimerID.exchange(0);
  if (id != 0) timeKillEvent(id);
}

// Runs in the timer's context, so it does little: it finds the call by handle, claims the timer id
// and queues an event. The event again carries the handle, and the call may be gone before it is
// handled.
void CQuenfelTSPCall::NoAnswerTimerFired(UINT timerId, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  OVQScope scope("CQuenfelTSPCall::NoAnswerTimerFired()", kCategory);
  std::shared_ptr<CQuenfelTSPCall> call = FindLiveCall(halvo::LiveHandle(user));
  if (!call) {
    scope.Trace(kDetailed, "call == 0");
    return;
  }
  // A copy, because a failed compare_exchange writes the stored value into its first argument,
  // while timerId is still needed for the trace.
  UINT expected = timerId;
  if (!call->m_NoAnswerTimerID.compare_exchange_strong(expected, 0)) return;  // stopped meanwhile
  scope.Trace(kDetailed, "m_NoAnswerTimerID = 0x%08X", timerId);
  LineRef line = call->UseLine();
  // The id is already cleared at this point, so without a line the timer simply ends and no event
  // follows.
  if (!line) return;
  line->QueueProviderEvent(std::make_unique<CTapiApiInternalNoAnswerTimerFired>(call->m_Handle));
}

// ---------------------------------------------------------------- plain data

const CtiCallStateEventData& CQuenfelTSPCall::GetSavedCallStateEvent() const {
  // Most calls never keep one: the record is made when first stored.
  static const CtiCallStateEventData kEmpty;
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // With nothing saved the caller gets the shared empty record, so the reference is valid in both
  // cases.
  return m_SavedCallStateEvent ? *m_SavedCallStateEvent : kEmpty;
}

void CQuenfelTSPCall::SetSavedCallStateEvent(const CtiCallStateEventData& event) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Allocated once and overwritten by later events, so the record keeps its address for the life
  // of the call unless it is replaced elsewhere.
  if (!m_SavedCallStateEvent) m_SavedCallStateEvent = std::make_unique<CtiCallStateEventData>();
  *m_SavedCallStateEvent = event;
}

void CQuenfelTSPCall::SetConfParentCall(CQuenfelTSPCall* parent) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // A parent that is no longer alive is treated like null and clears the link. The link is weak,
  // so parent and members do not keep one another alive.
  if (parent == nullptr || !checkSignature(parent)) {
    m_ConfParentCall.reset();
  } else {
    m_ConfParentCall = parent->weak_from_this();
  }
}

// Returns its argument whether the call was added, already present or not valid, so the result
// says nothing about success. New members go to the end, which keeps the original call in front
// and the consult call at the back.
CQuenfelTSPCall* CQuenfelTSPCall::AddConfMemberCall(CQuenfelTSPCall* call) {
  if (!checkSignature(call)) return call;
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  for (const auto& weak : m_ConfMemberCallVector) {
    if (weak.lock().get() == call) return call;
  }
  m_ConfMemberCallVector.push_back(call->weak_from_this());
  return call;
}

// Null can mean an empty list or a last member that has died; GetConfMemberCount tells the two
// apart.
std::shared_ptr<CQuenfelTSPCall> CQuenfelTSPCall::GetLastConfMemberCall() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_ConfMemberCallVector.empty() ? nullptr : m_ConfMemberCallVector.back().lock();
}

void CQuenfelTSPCall::RemoveLastConfMemberCall() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (!m_ConfMemberCallVector.empty()) m_ConfMemberCallVector.pop_back();
}

// Counts entries, including members that have died but were not removed.
size_t CQuenfelTSPCall::GetConfMemberCount() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_ConfMemberCallVector.size();
}

std::vector<std::shared_ptr<CQuenfelTSPCall>> CQuenfelTSPCall::GetConfMemberCalls() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  std::vector<std::shared_ptr<CQuenfelTSPCall>> calls;
  // A dead member yields a null entry, which keeps positions and count the same as in the list.
  // Callers must test each pointer.
  for (const auto& weak : m_ConfMemberCallVector) calls.push_back(weak.lock());
  return calls;
}

void CQuenfelTSPCall::ClearConfMemberCalls() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_ConfMemberCallVector.clear();
}

// The first member of a parent is the call the conference was started from. Null comes back for an
// invalid parent, an empty list or an original call that has died.
std::shared_ptr<CQuenfelTSPCall> CQuenfelTSPCall::GetConfOrigCall(const CQuenfelTSPCall* confParent) {
  OVQScope scope("CQuenfelTSPCall::GetConfOrigCall()", kCategory);
  if (!checkSignature(confParent)) {
    scope.Error("pConf_parent_call is either NULL OR invalid signature");
    return nullptr;
  }
  std::shared_ptr<CQuenfelTSPCall> orig;
  {
    // Just the lookup is done under the parent's lock. The strong reference keeps the original
    // call alive for the trace and for the caller.
    std::lock_guard<std::recursive_mutex> lock(confParent->m_Lock);
    if (confParent->m_ConfMemberCallVector.empty()) return nullptr;
    orig = confParent->m_ConfMemberCallVector.front().lock();
  }
  if (!orig) {
    scope.Error("pOrig_call is either NULL OR invalid signature");
    return nullptr;
  }
  scope.Trace(kDetailed, "CQuenfelTSPCall::GetConfOrigCall(): Parent=[0x%08X] Orig=[0x%08X] ",
              confParent->GetCtiCallHandle().callLegId, orig->GetCtiCallHandle().callLegId);
  return orig;
}

void CQuenfelTSPCall::SetLocalConferenceBridgeId(const char* text) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Null leaves the old text in place. The length passed includes the terminator, and the size of
  // the member is given as the limit for the copy.
  if (text != nullptr) SafeStringCopy(m_LocalConferenceBridgeId, sizeof(m_LocalConferenceBridgeId), text,
                                      std::strlen(text) + 1);
}

void CQuenfelTSPCall::SetLocalConferenceBridgeName(const char* text) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (text != nullptr) SafeStringCopy(m_LocalConferenceBridgeName, sizeof(m_LocalConferenceBridgeName), text,
                                      std::strlen(text) + 1);
}
