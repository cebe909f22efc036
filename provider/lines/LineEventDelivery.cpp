// Line events to TAPI: the one delivery path, its filter, the fire helpers
// with their mask gates, and the retry of new calls that TAPI refused.
#include <algorithm>

#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/timers/MmTimer.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/cti/wire/JyrCallStates.h"
#include "provider/foundation/CallDevSpecificTypes.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/ILineProvider.h"
#include "provider/lines/LineTrace.h"

namespace {

// Messages whose subject is one call: without TAPI's handle of it they name nothing.
bool NamesACall(DWORD message) {
  // LINE_NEWCALL and LINE_DEVSPECIFIC are left out on purpose: a new call has no TAPI handle yet
  // while it is being offered, and a device-specific event may concern the line alone, so both
  // must get through with a null handle.
  switch (message) {
    case LINE_CALLSTATE:
    case LINE_CALLINFO:
    case LINE_CALLDEVSPECIFIC:
    case LINE_CALLDEVSPECIFICFEATURE:
    case LINE_GATHERDIGITS:
    case LINE_GENERATE:
    case LINE_MONITORDIGITS:
    case LINE_MONITORMEDIA:
    case LINE_MONITORTONE:
      return true;
    default:
      return false;
  }
}

// A retry timer's user value names one of these: the timer finds its line
// only while the line lives, and each entry is taken exactly once.
halvo::LiveObjectRegistry<std::weak_ptr<CQuenfelTSPLine>>& RetryTimerTargets() {
  // Built on first use, and the language makes that first use thread-safe, so a timer callback and
  // a line may both get here first.
  static halvo::LiveObjectRegistry<std::weak_ptr<CQuenfelTSPLine>> targets;
  return targets;
}

}  // namespace

const char* CQuenfelTSPLine::GetLineEventName(DWORD message) {
  // The position in the table is the message value, so entries must stay in order and without
  // gaps: entry 12 is LINE_REPLY. The messages at 500 and 501 lie far beyond the table and are
  // compared singly.
  static constexpr const char* kNames[] = {
      "LINE_ADDRESSSTATE = 0",  "LINE_CALLINFO = 1",     "LINE_CALLSTATE = 2",       "LINE_CLOSE = 3",
      "LINE_DEVSPECIFIC = 4",   "LINE_DEVSPECIFICFEATURE = 5", "LINE_GATHERDIGITS = 6", "LINE_GENERATE = 7",
      "LINE_LINEDEVSTATE = 8",  "LINE_MONITORDIGITS = 9", "LINE_MONITORMEDIA = 10",  "LINE_MONITORTONE = 11",
      "LINE_REPLY = 12",        "LINE_REQUEST = 13",     "PHONE_BUTTON = 14",        "PHONE_CLOSE = 15",
      "PHONE_DEVSPECIFIC = 16", "PHONE_REPLY = 17",      "PHONE_STATE = 18",         "LINE_CREATE = 19",
      "PHONE_CREATE = 20",      "LINE_AGENTSPECIFIC = 21", "LINE_AGENTSTATUS = 22",  "LINE_APPNEWCALL = 23",
      "LINE_PROXYREQUEST = 24", "LINE_REMOVE = 25",      "PHONE_REMOVE = 26"};
  if (message < std::size(kNames)) return kNames[message];
  if (message == LINE_NEWCALL) return "LINE_NEWCALL = 500";
  if (message == LINE_CALLDEVSPECIFIC) return "LINE_CALLDEVSPECIFIC = 501";
  return "Unknown Event Name";
}

// Returns true when the event was sent or dropped on purpose, and false only when the line has no
// event procedure or TAPI left the handle of a new call null. The new-call paths rely on that
// difference to decide on a retry.
bool CQuenfelTSPLine::DeliverLineEvent(HTAPICALL htCall, DWORD dwMsg, DWORD_PTR dwParam1, DWORD_PTR dwParam2,
                                       DWORD_PTR dwParam3) {
  OVQScope scope("CQuenfelTSPLine::FireLineEvent()", kCategoryGeneral);
  // Held from reading the event procedure to its return, so that a line
  // close (which clears the procedure under this lock) returns only once no
  // event of the line is on its way to TAPI.
  std::lock_guard<std::recursive_mutex> delivery(m_CallEventDeliveryLock);
  const LINEEVENT proc = m_lpfnEventProc.load();
  const HTAPILINE htLine = m_htLine.load();
  scope.Trace(kLevelSpecial, "%s proc=%p htLine=%p htCall=%p p1=0x%lX p2=0x%lX p3=0x%lX", GetLineEventName(dwMsg),
              reinterpret_cast<void*>(proc), static_cast<void*>(htLine), static_cast<void*>(htCall),
              static_cast<unsigned long>(dwParam1), static_cast<unsigned long>(dwParam2),
              static_cast<unsigned long>(dwParam3));
  // The second parameter is a set of change bits, cut down to those the provider lets through;
  // without a provider all 32 bits pass. Bits 0x5 against a mask of 0x4 go out as 0x4, while
  // against 0x2 nothing is left and the event counts as handled. The same type sent as
  // LINE_DEVSPECIFIC does not meet this filter.
  if (dwMsg == LINE_CALLDEVSPECIFIC && dwParam1 == kCallDevSpecificInfoChanged) {
    ILineProvider* provider = GetProvider();
    dwParam2 &= provider != nullptr ? provider->GetCallDevSpecificEvtToFire() : 0xFFFFFFFFu;
    if (dwParam2 == 0) {
      scope.Trace(kLevelDetailed, "Events are filtered, do not fire event");
      return true;
    }
  }
  if (htCall == nullptr && NamesACall(dwMsg)) {
    // The call was closed by TAPI (or never announced) before the event
    // thread got to it: there is no call left to tell.
    scope.Trace(kLevelDetailed, "%s for a call TAPI has no handle of, event not sent", GetLineEventName(dwMsg));
    return true;
  }
  // Tested after the filters, so an event that would be dropped anyway does not count as a failure
  // on a line without a procedure.
  if (proc == nullptr) {
    scope.Error("Event is not sent due to m_lpfnEventProc is NULL");
    return false;
  }
  if (htCall != nullptr && std::find(m_ClosedTapiCalls.begin(), m_ClosedTapiCalls.end(), htCall) != m_ClosedTapiCalls.end()) {
    scope.Trace(kLevelDetailed, "Call closed by TAPI, event not sent");
    return true;
  }
  // TAPI is called with the delivery lock held. The lock is recursive, so an event fired from
  // inside this call on the same thread does not block on itself.
  proc(htLine, htCall, dwMsg, dwParam1, dwParam2, dwParam3);
  // For LINE_NEWCALL the second parameter is the address of the caller's handle slot, which is
  // read back here. The slot must therefore outlive the delivery; both callers pass a local
  // variable.
  if (dwMsg == LINE_NEWCALL && dwParam2 != 0) {
    // A handle TAPI gives out again names a new call.
    const HTAPICALL given = *reinterpret_cast<HTAPICALL*>(dwParam2);
    // Left in the list, the reused handle would make the closed-call test above swallow every
    // event of the new call.
    std::erase(m_ClosedTapiCalls, given);
  }
  // A slot that is still null means TAPI refused the call. The callers tell this from a missing
  // procedure by looking at m_lpfnEventProc themselves.
  if (dwMsg == LINE_NEWCALL && dwParam2 != 0 && *reinterpret_cast<HTAPICALL*>(dwParam2) == nullptr) return false;
  return true;
}

void CQuenfelTSPLine::FireLineEvent(HTAPICALL htCall, DWORD message, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  DeliverLineEvent(htCall, message, p1, p2, p3);
}

// One shared bit between state and mask is enough to pass. A state outside the mask is dropped
// without a trace line.
void CQuenfelTSPLine::FireLineDevState(DWORD state, DWORD_PTR p2, DWORD_PTR p3) {
  if ((state & m_dwSendTheseLineStates.load()) != 0) DeliverLineEvent(nullptr, LINE_LINEDEVSTATE, state, p2, p3);
}

// Only a lamp mode of 1 reports the lamp as off; any other value, 0 included, reports it as on.
void CQuenfelTSPLine::FireMsgWaitState(DWORD lampMode) {
  FireLineDevState(lampMode == 1 ? LINEDEVSTATE_MSGWAITOFF : LINEDEVSTATE_MSGWAITON, 0, 0);
}

void CQuenfelTSPLine::FireRing(DWORD ringMode, DWORD ringCount) {
  FireLineDevState(LINEDEVSTATE_RINGING, ringMode, ringCount);
}

// Address states have a mask of their own, and here the state travels second, after the address
// id, while LINE_LINEDEVSTATE carries it first.
void CQuenfelTSPLine::FireAddressState(DWORD addressId, DWORD state) {
  if ((state & m_AddressStateMask.load()) != 0) DeliverLineEvent(nullptr, LINE_ADDRESSSTATE, addressId, state, 0);
}

void CQuenfelTSPLine::FireDevSpecificFeature(DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  DeliverLineEvent(nullptr, LINE_DEVSPECIFICFEATURE, p1, p2, p3);
}

// Sent as LINE_DEVSPECIFIC, so a null TAPI handle does not stop it; the driver's own call handle
// goes along as the second parameter.
void CQuenfelTSPLine::FireExistingCallNotice(CQuenfelTSPCall& call) {
  DeliverLineEvent(call.GetHtCall(), LINE_DEVSPECIFIC, kLineDevSpecificExistingCall, reinterpret_cast<DWORD_PTR>(call.GetHdCall()), 0);
}

// Subject to the line state mask, unlike the LINE_CLOSE message of FireLineClose, which goes out
// whatever the mask holds.
void CQuenfelTSPLine::FireLineCloseState(DWORD p2) {
  if ((m_dwSendTheseLineStates.load() & LINEDEVSTATE_CLOSE) != 0) {
    DeliverLineEvent(nullptr, LINE_LINEDEVSTATE, LINEDEVSTATE_CLOSE, p2, 0);
  }
}

// The flag changes only when the mask lets the event through. If it is masked out, the line still
// counts as unreported and SendInService tries again on its next call.
void CQuenfelTSPLine::FireInService() {
  if ((m_dwSendTheseLineStates.load() & LINEDEVSTATE_INSERVICE) == 0) return;
  DeliverLineEvent(nullptr, LINE_LINEDEVSTATE, LINEDEVSTATE_INSERVICE, 0, 0);
  m_InServiceReported.store(true);
}

// Clearing the flag is what allows SendInService to report the line again. It too stays as it was
// when the mask holds the event back.
void CQuenfelTSPLine::FireOutOfService(DWORD reason) {
  if ((m_dwSendTheseLineStates.load() & LINEDEVSTATE_OUTOFSERVICE) == 0) return;
  DeliverLineEvent(nullptr, LINE_LINEDEVSTATE, LINEDEVSTATE_OUTOFSERVICE, reason, 0);
  m_InServiceReported.store(false);
}

void CQuenfelTSPLine::FireLineClose(DWORD reason) { DeliverLineEvent(nullptr, LINE_CLOSE, reason, 0, 0); }

void CQuenfelTSPLine::FireDevSpecific(DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  DeliverLineEvent(nullptr, LINE_DEVSPECIFIC, p1, p2, p3);
}

void CQuenfelTSPLine::FireCallState(HTAPICALL htCall, DWORD state, DWORD stateData, DWORD mediaMode) {
  DeliverLineEvent(htCall, LINE_CALLSTATE, state, stateData, mediaMode);
}

// The second parameter is the TAPI handle of the conference parent here. It is pointer-sized, so
// passing it through the DWORD stateData of FireCallState would cut it short in a 64-bit build.
void CQuenfelTSPLine::FireCallStateConferenced(HTAPICALL htCall, HTAPICALL htConfParent, DWORD mediaMode) {
  DeliverLineEvent(htCall, LINE_CALLSTATE, LINECALLSTATE_CONFERENCED, reinterpret_cast<DWORD_PTR>(htConfParent),
                   mediaMode);
}

void CQuenfelTSPLine::FireCallInfo(HTAPICALL htCall, DWORD callInfoStates) {
  DeliverLineEvent(htCall, LINE_CALLINFO, callInfoStates, 0, 0);
}

void CQuenfelTSPLine::FireGenerate(HTAPICALL htCall, DWORD terminationMode, DWORD endToEndId, DWORD tickCount) {
  DeliverLineEvent(htCall, LINE_GENERATE, terminationMode, endToEndId, tickCount);
}

void CQuenfelTSPLine::FireMonitorToneEvent(HTAPICALL htCall, DWORD appSpecific, DWORD toneListId, DWORD tickCount) {
  DeliverLineEvent(htCall, LINE_MONITORTONE, appSpecific, toneListId, tickCount);
}

// The shared pointer from the lookup keeps the call alive until the event has been delivered.
void CQuenfelTSPLine::FireCallDevSpecific(const CtiCallHandle& callHandle, DWORD type, DWORD p2, DWORD p3) {
  std::shared_ptr<CQuenfelTSPCall> call = FindCallBySCMHandle(callHandle);
  if (call == nullptr) {
    OVQScope scope("CQuenfelTSPLine::FireCallDevSpecific()", kCategoryGeneral);
    scope.Trace(kLevelDetailed, "CQuenfelTSPLine::FireCallDevSpecific() Event not fired due to callLegID=0x%08X",
                callHandle.callLegId);
    return;
  }
  FireCallDevSpecific(*call, type, p2, p3);
}

void CQuenfelTSPLine::FireCallDevSpecific(const CQuenfelTSPCall& call, DWORD type, DWORD p2, DWORD p3) {
  const DWORD version = GetExtVersion() & kExtVersionMask;
  DWORD message = LINE_DEVSPECIFIC;
  // Below 4_1 each type goes out as LINE_DEVSPECIFIC. The choice also decides how DeliverLineEvent
  // treats the event: as LINE_CALLDEVSPECIFIC it is dropped when the call has no TAPI handle, and
  // the info-changed type passes the provider's bit filter.
  if (version >= kExtVersion4_1) {
    // From the tone change on, a type only ever concerns a call.
    message = m_CallDevSpecificEvents.load() || type >= kCallDevSpecificToneChanged ? LINE_CALLDEVSPECIFIC : LINE_DEVSPECIFIC;
  }
  DeliverLineEvent(call.GetHtCall(), message, type, p2, p3);
}

// A call that is not presentable counts as success without being offered, so true does not prove
// that the call has a TAPI handle.
bool CQuenfelTSPLine::FireNewCall(CQuenfelTSPCall& call) {
  OVQScope scope("CQuenfelTSPLine::FireNewCall()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "CallPresentable = [%d] FeaturePriority = [%d]", int(call.IsCallPresentable()),
              int(call.GetFeaturePriority()));
  if (!call.IsCallPresentable()) return true;
  // TAPI writes its handle for the call into the slot it is given; the call
  // takes it over once TAPI has answered.
  HTAPICALL htCall = nullptr;
  if (!DeliverLineEvent(nullptr, LINE_NEWCALL, reinterpret_cast<DWORD_PTR>(call.GetHdCall()),
                        reinterpret_cast<DWORD_PTR>(&htCall), 0)) {
    // Only a refusal is worth a retry: without an event procedure there is nobody to offer the
    // call to. The retry count starts at 0.
    if (m_lpfnEventProc.load() != nullptr && htCall == nullptr) {
      scope.Error("TAPI returned a htCall handle as NULL for LINE_NEWCALLEVENT");
      KeepRefusedNewCall(call, 0);
    }
    return false;
  }
  call.SetHtCall(htCall);
  return true;
}

// ---- refused new calls ----

size_t CQuenfelTSPLine::GetTotalPendingLineEvents() const {
  std::lock_guard<std::recursive_mutex> guard(m_PendingLineEventsLock);
  return m_PendingLineEventsVector.size();
}

void CQuenfelTSPLine::ClosePendingNewCall(const PendingLineEvent& event) {
  PendingNewCall pending;
  pending.ctiCallHandle = event.ctiCallHandle;
  // A kept event holds the driver's call handle as an integer, so it is cast back before the call
  // list gets it.
  pending.param1 = reinterpret_cast<HDRVCALL>(event.param1);
  m_CallList->ClosePendingNewCall(pending, CloseCallOfList());
}

// Each way out either leaves the call queued with a running timer or closes it, so a refused call
// is not left without an owner for its next step.
void CQuenfelTSPLine::KeepRefusedNewCall(CQuenfelTSPCall& call, DWORD retries) {
  OVQScope scope("CQuenfelTSPLine::AddToPendingLineEventsVector()", kCategoryGeneral);
  PendingLineEvent event;
  event.ctiCallHandle = call.GetCtiCallHandle();
  event.ctiLineHandle = GetCtiLineHandle();
  event.PermLineId = m_TAPIPermanentLineID;
  event.param1 = reinterpret_cast<DWORD_PTR>(call.GetHdCall());
  event.dwMsg = LINE_NEWCALL;
  event.retries = retries;
  scope.Trace(kLevelDetailed, "Adding PendingLineEvent into queue, for TAPI_BUSY for ctiCallHandle = 0x%08X",
              event.ctiCallHandle.callLegId);
  // The retry finds its line by this handle, so the event is queued only when both halves are set.
  if (!(event.ctiLineHandle.vormelId != 0 && event.ctiLineHandle.lineId != 0)) {
    scope.Trace(kLevelDetailed, "CtiLineHandle not valid for line = 0x%08X, NOT adding this event in queue",
                static_cast<DWORD>(m_Handle));
    ClosePendingNewCall(event);
    return;
  }
  // FireNewCall passes 0 and each refused retry passes one more. With a limit of 3, counts 0, 1
  // and 2 would start another timer and 3 would close the call.
  if (retries >= kPendingLineEventMaxRetries) {
    // TAPI keeps refusing: the call is given up instead of being offered forever.
    scope.Error("LINE_NEWCALL refused %u times for ctiCallHandle = 0x%08X, closing the call", retries,
                event.ctiCallHandle.callLegId);
    ClosePendingNewCall(event);
    return;
  }
  // The timer carries a registry handle instead of a line pointer, so it can fire after the line
  // is gone without touching freed memory. The weak pointer keeps a waiting timer from prolonging
  // the line's life.
  const halvo::LiveHandle target =
      RetryTimerTargets().Add(std::make_shared<std::weak_ptr<CQuenfelTSPLine>>(weak_from_this()));
  {
    // Held from the start of the timer until the entry is stored. A callback that comes early then
    // waits in GetTotalPendingLineEvents; without the lock it could count 0 entries and let the
    // retry lapse.
    std::lock_guard<std::recursive_mutex> guard(m_PendingLineEventsLock);
    event.timerId = timeSetEvent(kPendingLineEventRetryMs, kPendingLineEventRetryMs, PendingLineEventsCallBack,
                                 static_cast<DWORD_PTR>(target), TIME_ONESHOT);
    if (event.timerId != 0) {
      event.timerTarget = target;
      m_PendingLineEventsVector.push_back(event);
      scope.Trace(kLevelDetailed, "TotalPendingLineEvents are %d", int(m_PendingLineEventsVector.size()));
      return;
    }
  }
  // No timer will come to take this target out of the registry, so it has to be removed here.
  RetryTimerTargets().Remove(target);
  scope.Error("timeSetEvent failed for call VormelID = 0x%08X, CallLegID = 0x%08X", event.ctiCallHandle.vormelId,
              event.ctiCallHandle.callLegId);
  // Closed with no lock held: the close reaches TAPI.
  ClosePendingNewCall(event);
}

// Does no TAPI work in the timer's callback: it only queues a trigger that names the line by its
// permanent id.
void CQuenfelTSPLine::PendingLineEventsCallBack(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  OVQScope scope("CQuenfelTSPLine::PendingLineEventsCallBack()", kCategoryGeneral);
  // If the queue was emptied in the meantime, the target has been removed already and this comes
  // back null, which makes a late timer harmless.
  std::shared_ptr<std::weak_ptr<CQuenfelTSPLine>> target =
      RetryTimerTargets().Remove(static_cast<halvo::LiveHandle>(user));
  std::shared_ptr<CQuenfelTSPLine> line = target ? target->lock() : nullptr;
  if (line == nullptr) {
    scope.Error("Could not find Line from PermLineId, Not queing PendingLineEventTrigger");
    return;
  }
  const size_t pending = line->GetTotalPendingLineEvents();
  ILineProvider* provider = line->GetProvider();
  // A count of 0 means another pass has taken the entries, so a trigger would find nothing to do.
  if (pending == 0 || provider == nullptr) {
    scope.Trace(kLevelDetailed, "Total Pending line events = %d, Not queing PendingLineEventTrigger", int(pending));
    return;
  }
  provider->QueueEvent(std::make_unique<CTapiApiInternalPendingLineEventTrigger>(line->GetPermLineID()));
}

DWORD CQuenfelTSPLine::ConferenceMediaMode() const {
  DWORD mode = LINEMEDIAMODE_INTERACTIVEVOICE;
  // Automated voice is added only for a line opened in first-party mode that is not a park or
  // pickup number.
  if (!IsParkOrPickupDN() && GetDeviceCtiOpenMode() == kCtiOpenModeFirstParty) mode |= LINEMEDIAMODE_AUTOMATEDVOICE;
  return mode;
}

// Offers every waiting call again, not just the one whose timer ran out, which is why the timers
// of the others are stopped on the way.
bool CQuenfelTSPLine::FireAllPendingLineEvents() {
  OVQScope scope("CQuenfelTSPLine::FireAllPendingLineEvents()", kCategoryGeneral);
  std::vector<PendingLineEvent> events;
  {
    std::lock_guard<std::recursive_mutex> guard(m_PendingLineEventsLock);
    // The swap lets TAPI be called without this lock. It also sends calls refused again during the
    // pass into the emptied member vector, not into the one being walked.
    events.swap(m_PendingLineEventsVector);
  }
  scope.Trace(kLevelDetailed, "TotalPendingLineEvents are %d", int(events.size()));
  for (const PendingLineEvent& event : events) {
    // A timer that has already fired may no longer be there to kill, so the result is only traced.
    const MMRESULT killed = timeKillEvent(event.timerId);
    scope.Trace(kLevelDetailed, "timeKillEvent (%ld) --> retVal = %d", long(event.timerId), int(killed));
    // A killed timer never runs its callback, so its target would otherwise stay in the registry.
    if (event.timerTarget != 0) RetryTimerTargets().Remove(event.timerTarget);
    std::shared_ptr<CQuenfelTSPLine> line = m_LineList->FindLineByCtiLineHandle(event.ctiLineHandle);
    if (line == nullptr) {
      scope.Trace(kLevelDetailed, "CTI line handle not valid, line already closed by app/cti");
      continue;
    }
    // The call must still be the one that was offered: a newer call under the
    // same CTI handle is not offered in its place.
    std::shared_ptr<CQuenfelTSPCall> call = line->m_CallList->FindCallByCtiCallHandle(event.ctiCallHandle);
    if (call == nullptr || reinterpret_cast<DWORD_PTR>(call->GetHdCall()) != event.param1) {
      scope.Trace(kLevelDetailed,
                  "CTI call handle not valid, Call already disconnected/idle before reporting to app. "
                  "ctiCallHandle=0x%08X",
                  event.ctiCallHandle.callLegId);
      continue;
    }
    HTAPICALL htCall = nullptr;
    if (!line->DeliverLineEvent(nullptr, LINE_NEWCALL, event.param1, reinterpret_cast<DWORD_PTR>(&htCall),
                                event.param3)) {
      // The raised count is what finally ends the retries. A refused call goes into the queue as a
      // new entry with its own timer.
      if (line->m_lpfnEventProc.load() != nullptr) line->KeepRefusedNewCall(*call, event.retries + 1);
      continue;
    }
    // Stored before any state is reported, because DeliverLineEvent drops call state events that
    // carry a null handle.
    call->SetHtCall(htCall);
    DWORD state = LINECALLSTATE_UNKNOWN;
    DWORD stateData = 0;
    DWORD mediaMode = line->ConferenceMediaMode();
    // State events from the time without a handle were dropped, so the call's present state is
    // worked out now and sent right after the offer.
    call->GetTapiCallStateFromCtiCallState(&state, &stateData, &mediaMode);
    if (call->GetCtiCallState() == JyrCallState::Conferenced) {
      std::shared_ptr<CQuenfelTSPCall> parent = call->GetConfParentCall();
      // The media mode is computed afresh, since the translation above was given the local copy by
      // address and may have changed it.
      call->FireCallState_Conferenced(parent ? parent->GetHtCall() : nullptr, line->ConferenceMediaMode());
    } else {
      call->FireCallState(state, stateData, mediaMode);
    }
  }
  return true;
}

// Empties the queue like FireAllPendingLineEvents, but closes each call instead of offering it
// again.
bool CQuenfelTSPLine::AbortAllFromPendingLineEventsVector() {
  OVQScope scope("CQuenfelTSPLine::AbortAllFromPendingLineEventsVector()", kCategoryGeneral);
  std::vector<PendingLineEvent> events;
  {
    std::lock_guard<std::recursive_mutex> guard(m_PendingLineEventsLock);
    events.swap(m_PendingLineEventsVector);
  }
  for (const PendingLineEvent& event : events) {
    const MMRESULT killed = timeKillEvent(event.timerId);
    scope.Trace(kLevelDetailed, "timeKillEvent (%ld) --> retVal = %d", long(event.timerId), int(killed));
    if (event.timerTarget != 0) RetryTimerTargets().Remove(event.timerTarget);
    // Runs after the queue's lock is released, since the close reaches TAPI.
    ClosePendingNewCall(event);
  }
  return true;
}

// ---- service reporting ----

void CQuenfelTSPLine::SendInService() {
  if (IsOpen() && IsInService() && !IsInServiceReported()) FireInService();
}

void CQuenfelTSPLine::SendOutOfService(DWORD reason) {
  // Only a line whose in-service report is still standing goes on, so repeated losses do not
  // repeat the event.
  if (!IsOpen() || !IsInServiceReported()) return;
  m_CallList->ClearCtiCallHandlesForAllCalls();
  // Extension versions below B_0 get 0 as the reason, so the 0x101 passed by LostCtiConnection
  // reaches only newer ones.
  FireOutOfService((GetExtVersion() & kExtVersionMask) >= kExtVersionB_0 ? reason : 0);
}

void CQuenfelTSPLine::LostCtiConnection() {
  OVQScope scope("CQuenfelTSPLine::LostCtiConnection()", kCategoryGeneral);
  if (m_IsPickupLine) {
    LostCtiConnectionHandlePickup();
    return;
  }
  const CtiLineHandle handle = GetCtiLineHandle();
  // The calls are ended while the line still has its handle, and the map entry goes before the
  // handle is reset. A line without a complete handle skips this but is still taken out of service
  // below.
  if (handle.vormelId != 0 && handle.lineId != 0) {
    m_CallList->SendDisconnectIdleForAllCalls();
    m_LineList->RemoveFromCtiLineHandleMap(handle);
    ResetCtiLineHandle();
  }
  // Cleared before the report, so that a SendInService arriving in between does not announce the
  // line again.
  m_InService.store(false);
  SendOutOfService(0x101);
  m_LostCtiConnectionPreviously.store(true);
}

// A pickup line keeps its CTI line handle and its map entry, and m_LostCtiConnectionPreviously is
// not set for it.
void CQuenfelTSPLine::LostCtiConnectionHandlePickup() {
  m_CallList->SendDisconnectIdleForAllCalls();
  m_InService.store(false);
  SendOutOfService(0x101);
}
