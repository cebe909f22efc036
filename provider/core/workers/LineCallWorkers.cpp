// Event-thread workers whose target is a line or a call: each finds its
// target by the handle the item carries (a CTI line handle, a permanent line
// id, a live call handle), holds it for the call of its method, and traces a
// target that is gone. A response whose line is gone still completes its
// TAPI request, with an error.
#include "platform/base/Tick.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CallRegistry.h"
#include "provider/core/CQuenfelTSP.h"
#include "provider/core/workers/EventData.h"
#include "provider/core/workers/EventRoutes.h"
#include "provider/cti/session/events/CallEventObjects.h"
#include "provider/cti/session/events/LineEventObjects.h"
#include "provider/cti/session/events/NewCallEventObjects.h"
#include "provider/cti/session/events/TransferConferenceEventObjects.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/cti/session/responses/LineResponses.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/events/LineEventDispatch.h"
#include "provider/lines/events/ResponseRouting.h"
#include "provider/lines/features/CallRequestEntry.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

namespace {

// The CTI line handle an event names, for the events a line takes; false
// for an event no line method takes yet.
bool LineHandleOf(LineMethod method, const CTapiApiObject* item, CtiLineHandle* handle) {
  // The method stands for the event class here: each case casts the item to the class whose data
  // layout it expects, and the cast is not checked at run time. A case with the wrong class would
  // read the handle from the wrong place. The handle is written only when the result is true.
  switch (method) {
    case LineMethod::CloseEvent: *handle = EventDataOf<CTapiApiCtiLineCloseEvent>(item).lineHandle; return true;
    case LineMethod::LineOutOfServiceEvent:
      *handle = EventDataOf<CTapiApiCtiLineOutOfServiceEvent>(item).lineHandle;
      return true;
    case LineMethod::LineInServiceEvent: *handle = EventDataOf<CTapiApiCtiLineInServiceEvent>(item).lineHandle; return true;
    case LineMethod::ExistingCallEvent:
      *handle = EventDataOf<CTapiApiCtiLineExistingCallEvent>(item).lineHandle;
      return true;
    case LineMethod::CallStateEvent: *handle = EventDataOf<CTapiApiCtiLineCallStateEvent>(item).lineHandle; return true;
    case LineMethod::CallPartyInfoChangedEvent:
      *handle = EventDataOf<CTapiApiCtiLineCallPartyInfoChangedEvent>(item).lineHandle;
      return true;
    case LineMethod::CallSecurityStatusUpdateEvent:
      *handle = EventDataOf<CTapiApiCtiLineCallSecurityStatusUpdateEvent>(item).lineHandle;
      return true;
    case LineMethod::CallAttributeInfoEvent:
      *handle = EventDataOf<CTapiApiCtiLineCallAttributeInfoEvent>(item).lineHandle;
      return true;
    case LineMethod::CallCloseEvent: *handle = EventDataOf<CTapiApiCtiLineCallCloseEvent>(item).lineHandle; return true;
    case LineMethod::CallConferenceStateChangedEvent:
      *handle = EventDataOf<CTapiApiCtiLineCallConferenceStateChangedEvent>(item).lineHandle;
      return true;
    case LineMethod::CallConferenceEndedEvent:
      *handle = EventDataOf<CTapiApiCtiLineCallConferenceEndedEvent>(item).lineHandle;
      return true;
    case LineMethod::CallFeatureCancelledEvent:
      *handle = EventDataOf<CTapiApiCallFeatureCancelledEvent>(item).lineHandle;
      return true;
    case LineMethod::CallSelectChangedEvent:
      *handle = EventDataOf<CTapiApiCtiLineCallSelectChangedEvent>(item).lineHandle;
      return true;
    case LineMethod::CallPrivacyChangedEvent:
      *handle = EventDataOf<CTapiApiCtiLineCallPrivacyChangedEvent>(item).lineHandle;
      return true;
    case LineMethod::GlobalCallHandleChangedEvent:
      *handle = EventDataOf<CTapiApiCtiLineGlobalCallHandleChangedEvent>(item).lineHandle;
      return true;
    case LineMethod::DTMFEvent: *handle = EventDataOf<CTapiApiCtiLineDTMFEvent>(item).lineHandle; return true;
    case LineMethod::SetCFwdIndicationEvent: *handle = EventDataOf<CTapiCFwdIndicationEvent>(item).lineHandle; return true;
    case LineMethod::CallToneChangedEvent:
      *handle = EventDataOf<CTapiApiCtiLineCallToneChangedEvent>(item).lineHandle;
      return true;
    case LineMethod::PlayDTMFCompleteEvent:
      *handle = EventDataOf<CTapiApiCtiLinePlayDTMFCompleteEvent>(item).lineHandle;
      return true;
    case LineMethod::HoldReversionEvent:
      *handle = EventDataOf<CTapiApiCtiLineHoldReversionEvent>(item).lineHandle;
      return true;
    case LineMethod::LineCallSendMediaToBIBStartedEvent:
      *handle = EventDataOf<CTapiApiCtiCallSendMediaToBIBStartedEvent>(item).lineHandle;
      return true;
    case LineMethod::LineCallSendMediaToBIBEndedEvent:
      *handle = EventDataOf<CTapiApiCtiCallSendMediaToBIBEndedEvent>(item).lineHandle;
      return true;
    // Methods such as RingEvent, ParkStatusEvent or CallRecordingStartedEvent have no case and end
    // here. They can still be served if the lineevents reader, which LineEventWorker asks first,
    // takes their ApiID.
    default: return false;
  }
}

}  // namespace

// Opens one trace scope under the route's worker name, so everything traced below appears under
// that worker although many workers share this function. The larger workers are separate methods
// that get the scope passed in, and the short ones are written out in the switch. The casts to
// item classes rely on the route having been made from this item's own ApiID; a route for another
// id would make them read the wrong type.
void CQuenfelTSP::LineCallWorker(const EventRoute& route, CTapiApiObject* item) {
  OVQScope scope(OVQScope::Copied{route.workerName}, kCategoryGeneral);
  switch (route.worker) {
    case EventWorker::LineEvent: LineEventWorker(scope, route, item); return;
    case EventWorker::NewCall: NewCallWorker(scope, item); return;
    case EventWorker::LineResponse: LineResponseWorker(scope, item); return;
    case EventWorker::CallResponse: CallResponseWorker(scope, item); return;
    case EventWorker::LineInfo: {
      // Unlike the other cases this cast is checked, and an item of another class is dropped
      // without a trace.
      const auto* response = dynamic_cast<const CTapiResponseLineGetInfo*>(item);
      if (response == nullptr) return;
      const LineGetInfoResult& info = response->m_Body;
      // The precision limits the print to the size of the field, so a name that fills it without a
      // terminating zero is not read beyond its end.
      scope.Trace(kLevelDetailed, "deviceName = %.*s with maxActiveCalls %d", int(sizeof info.DeviceName),
                  info.DeviceName, int(info.dwMaxActiveCalls));
      // A missing line is not traced.
      if (std::shared_ptr<CQuenfelTSPLine> line = m_LineList->FindLineByCtiLineHandle(info.lineHandle)) {
        line->GetInfoResponse(info);
      }
      return;
    }
    // No line or call is looked up here. The item's call value is wrapped as a live handle and
    // resolving it is left to the call-request code.
    case EventWorker::NoAnswerTimer: {
      const auto* timer = static_cast<const CTapiApiInternalNoAnswerTimerFired*>(item);
      callreq::NoAnswerTimerFired(halvo::LiveHandle(timer->m_Call));
      return;
    }
    case EventWorker::RemoveCall: {
      const auto* removal = static_cast<const CTapiApiInternalRemoveCallEvent*>(item);
      // The item carries a handle and not a pointer, because the call may be gone by the time the
      // item is taken from the queue. A second removal queued for the same call finds nothing and
      // ends with a trace. When the call is found, this shared pointer keeps it alive until
      // RemoveCallEvent returns, even if the line gives up its own reference meanwhile.
      std::shared_ptr<CQuenfelTSPCall> call = halvo::calls::FindLiveCall(halvo::LiveHandle(removal->m_Call));
      if (!call) {
        scope.Trace(kLevelDetailed, "call 0x%08X already removed", unsigned(removal->m_Call));
        return;
      }
      std::shared_ptr<CQuenfelTSPLine> line = m_LineList->FindLineByPermLineId(call->GetTAPIPermanentLineID());
      // Pickup lines are searched separately, so a call whose permanent line id is not among the
      // ordinary lines gets a second chance before the removal is given up.
      if (!line) line = m_LineList->FindPickupLineByPermLineId(call->GetTAPIPermanentLineID());
      if (!line) {
        scope.Trace(kLevelDetailed,
                    "QuenfelTSP::RemoveCallWorker(): Line object not found. TAPIPermanentLineID=0x%08X",
                    call->GetTAPIPermanentLineID());
        return;
      }
      line->RemoveCallEvent(*call);
      return;
    }
    case EventWorker::CloseLine: {
      const auto* close = static_cast<const CTapiApiInternalCloseLineEvent*>(item);
      // Looks up by CTI line handle, where the neighbouring cases use the permanent line id, so a
      // handle that no longer belongs to a line gives an error and no close is started.
      std::shared_ptr<CQuenfelTSPLine> line = m_LineList->FindLineByCtiLineHandle(close->m_LineHandle);
      if (!line) {
        scope.Error("Could not find line object. CTI line handle 0x%08X", close->m_LineHandle.vormelId);
        return;
      }
      line->InitiateLineClose();
      return;
    }
    case EventWorker::PendingLineEvents: {
      const auto* trigger = static_cast<const CTapiApiInternalPendingLineEventTrigger*>(item);
      // A trigger for a line that no longer exists is dropped silently, together with whatever it
      // was meant to fire.
      if (auto line = m_LineList->FindLineByPermLineId(trigger->m_PermanentLineId)) line->FireAllPendingLineEvents();
      return;
    }
    case EventWorker::SendDevSpecific: {
      const auto* send = static_cast<const CTapiApiInternalSendDevspecificEvent*>(item);
      std::shared_ptr<CQuenfelTSPCall> call = halvo::calls::FindLiveCall(halvo::LiveHandle(send->m_Call));
      // The null test has to come first, because the signature check is handed the raw pointer.
      // Either failure ends the work without a trace.
      if (!call || !CQuenfelTSPCall::checkSignature(call.get())) return;
      std::shared_ptr<CQuenfelTSPLine> line = m_LineList->FindLineByPermLineId(call->GetTAPIPermanentLineID());
      // The line is only a condition: the message goes out through the call, but not when its line
      // is no longer listed.
      if (line) call->SendCallDevSpecific();
      return;
    }
    case EventWorker::SendInService: {
      const auto* send = static_cast<const CTapiApiInternalSendInServiceEvent*>(item);
      std::shared_ptr<CQuenfelTSPLine> line = m_LineList->FindLineByPermLineId(send->m_PermanentLineId);
      // Falls back to the pickup lines in the same way as the call removal above.
      if (!line) line = m_LineList->FindPickupLineByPermLineId(send->m_PermanentLineId);
      if (!line) {
        scope.Trace(kLevelDetailed,
                    "QuenfelTSP::SendInServiceEventWorker(): Line object not found. TAPIPermanentLineID=0x%08X",
                    send->m_PermanentLineId);
        return;
      }
      // The states carried by the item are given to the line before SendInService runs, so that
      // call works on a line that already has them. Swapping the two would announce the line with
      // its earlier states.
      line->SetDeviceAndLineStatus(send->m_LineStates, send->m_AddressStates);
      line->SendInService();
      return;
    }
    // Takes any route whose worker has no case above, for instance DeviceEvent. The item is traced
    // by its ApiID and otherwise left alone.
    default:
      scope.Trace(kLevelDetailed, "!!!!!!!!!!!!!!Unknown event ApiID=%d", int(item->GetApiID()));
      return;
  }
}

// Works in a fixed order: read the line handle out of the event, find the line, then pass the
// event on. The handle must come first because its position depends on the event class, and the
// line must be found before either dispatcher runs, since both call methods on it. Two readers can
// supply the handle, and the one that does also decides which dispatcher gets the event.
void CQuenfelTSP::LineEventWorker(OVQScope& scope, const EventRoute& route, CTapiApiObject* item) {
  const int32_t apiId = item->GetApiID();
  // This test comes before the handle is used, since an event that specifies no line has no handle
  // worth looking up. NewCallWorker treats the same flag differently: there the call is closed.
  if (route.method == LineMethod::ExistingCallEvent &&
      EventDataOf<CTapiApiCtiLineExistingCallEvent>(item).bLineHandleSpecified == 0) {
    return;  // names no line: dropped without a word
  }
  CtiLineHandle handle;
  // The line's status, feature and pseudo-call events have a dispatch of their own.
  const bool lineEvent = halvo::lineevents::LineHandleOf(apiId, item, &handle);
  // The second reader is asked only if the first did not take the ApiID. If neither does, the
  // handle has not been set by the local reader, so the method must leave before the lookup.
  if (!lineEvent && !LineHandleOf(route.method, item, &handle)) {
    scope.Trace(kLevelDetailed, "line event ApiID=%d not taken by the line", int(apiId));
    return;
  }
  std::shared_ptr<CQuenfelTSPLine> line = m_LineList->FindLineByCtiLineHandle(handle);
  if (!line) {
    // The route decides how loud a miss is. With no matching line, a CallStateEvent logs an error
    // with the handle's first word, while a PlayDTMFCompleteEvent just returns.
    if (route.missing == MissingLine::Error) scope.Error("Could not find line handle 0x%08X", handle.vormelId);
    return;
  }
  // Events whose handle came from the lineevents reader must go to its dispatcher, because their
  // method may have no case in the switch below.
  if (lineEvent) {
    halvo::lineevents::Dispatch(*line, apiId, item);
    return;
  }
  // Every method accepted by LineHandleOf above has a case here, and the two switches have to be
  // extended together. Some cases pass the whole event data and others only the fields the line
  // method takes.
  switch (route.method) {
    case LineMethod::CloseEvent: line->CloseEvent(EventDataOf<CTapiApiCtiLineCloseEvent>(item).dwReason); return;
    case LineMethod::ExistingCallEvent: line->ExistingCallEvent(EventDataOf<CTapiApiCtiLineExistingCallEvent>(item)); return;
    case LineMethod::CallCloseEvent: line->CallCloseEvent(EventDataOf<CTapiApiCtiLineCallCloseEvent>(item).callHandle); return;
    case LineMethod::CallStateEvent: line->CallStateEvent(EventDataOf<CTapiApiCtiLineCallStateEvent>(item)); return;
    case LineMethod::CallConferenceStateChangedEvent:
      line->CallConferenceStateChangedEvent(EventDataOf<CTapiApiCtiLineCallConferenceStateChangedEvent>(item));
      return;
    case LineMethod::CallConferenceEndedEvent:
      line->CallConferenceEndedEvent(EventDataOf<CTapiApiCtiLineCallConferenceEndedEvent>(item));
      return;
    case LineMethod::CallPartyInfoChangedEvent:
      line->CallPartyInfoChangedEvent(EventDataOf<CTapiApiCtiLineCallPartyInfoChangedEvent>(item));
      return;
    case LineMethod::CallSecurityStatusUpdateEvent:
      line->CallSecurityStatusUpdateEvent(EventDataOf<CTapiApiCtiLineCallSecurityStatusUpdateEvent>(item));
      return;
    case LineMethod::CallAttributeInfoEvent:
      line->CallAttributeInfoEvent(EventDataOf<CTapiApiCtiLineCallAttributeInfoEvent>(item));
      return;
    case LineMethod::LineOutOfServiceEvent:
      line->LineOutOfServiceEvent(EventDataOf<CTapiApiCtiLineOutOfServiceEvent>(item).dwReason);
      return;
    // Nothing from the event is passed on; its handle has already done its work in finding the
    // line.
    case LineMethod::LineInServiceEvent: line->LineInServiceEvent(); return;
    case LineMethod::CallFeatureCancelledEvent:
      line->CallFeatureCancelledEvent(EventDataOf<CTapiApiCallFeatureCancelledEvent>(item).callHandle);
      return;
    case LineMethod::CallSelectChangedEvent:
      line->CallSelectChangedEvent(EventDataOf<CTapiApiCtiLineCallSelectChangedEvent>(item));
      return;
    case LineMethod::CallPrivacyChangedEvent:
      line->CallPrivacyChangedEvent(EventDataOf<CTapiApiCtiLineCallPrivacyChangedEvent>(item));
      return;
    case LineMethod::GlobalCallHandleChangedEvent:
      line->GlobalCallHandleChangedEvent(EventDataOf<CTapiApiCtiLineGlobalCallHandleChangedEvent>(item));
      return;
    case LineMethod::DTMFEvent: {
      const auto& e = EventDataOf<CTapiApiCtiLineDTMFEvent>(item);
      // The digit's time is when the event thread takes it.
      line->DTMFEvent(e.callHandle, e.dwDigit, GetTickCount());
      return;
    }
    case LineMethod::PlayDTMFCompleteEvent: {
      const auto& e = EventDataOf<CTapiApiCtiLinePlayDTMFCompleteEvent>(item);
      line->PlayDTMFCompleteEventWorker(e.callHandle, e.dwResult);
      return;
    }
    case LineMethod::SetCFwdIndicationEvent:
      line->SetCFwdIndicationEvent(EventDataOf<CTapiCFwdIndicationEvent>(item));
      return;
    case LineMethod::CallToneChangedEvent: {
      // A played tone's end (and the feature tones) belongs to the call.
      const auto& e = EventDataOf<CTapiApiCtiLineCallToneChangedEvent>(item);
      // The call is searched among this line's own calls. If it has already gone, the tone change
      // is dropped without a trace.
      if (std::shared_ptr<CQuenfelTSPCall> call = line->FindCallBySCMHandle(e.callHandle)) {
        call->CallToneChangedEvent(e.dwTone, e.dwFeatureId, e.dwCodeRequired, e.dwToneDirection);
      }
      return;
    }
    case LineMethod::HoldReversionEvent:
      line->HoldReversionEvent(EventDataOf<CTapiApiCtiLineHoldReversionEvent>(item).callHandle);
      return;
    // Start and end share one line method, told apart by the boolean. A start has no end flag to
    // pass, so it sends 0, while an end sends the flag from its event: a flag of 1 arrives as
    // (callHandle, false, 1).
    case LineMethod::LineCallSendMediaToBIBStartedEvent:
      line->SendMediaToBIBEvent(EventDataOf<CTapiApiCtiCallSendMediaToBIBStartedEvent>(item).callHandle, true, 0);
      return;
    case LineMethod::LineCallSendMediaToBIBEndedEvent: {
      const auto& e = EventDataOf<CTapiApiCtiCallSendMediaToBIBEndedEvent>(item);
      line->SendMediaToBIBEvent(e.callHandle, false, e.bSendMediaToBIBEndedFlag);
      return;
    }
    // Reached only when a method has a case in LineHandleOf but none in this switch.
    default:
      scope.Trace(kLevelDetailed, "line event ApiID=%d not taken by the line", int(apiId));
      return;
  }
}

// Either hands the new call to its line and returns, or falls through to the close request at the
// bottom. The early return in the successful branch is what keeps a presented call from being
// closed.
void CQuenfelTSP::NewCallWorker(OVQScope& scope, CTapiApiObject* item) {
  const CtiNewCallEventData& event = EventDataOf<CTapiApiCtiLineNewCallEvent>(item);
  if (event.bLineHandleSpecified == 0) {
    scope.Trace(kLevelDetailed, "LineHandle not Specified in NewCallEvent");
  } else if (std::shared_ptr<CQuenfelTSPLine> line = m_LineList->FindLineByCtiLineHandle(event.lineHandle)) {
    scope.Trace(kLevelDetailed, "calling line->NewCallEvent() ");
    line->NewCallEvent(event);
    return;
  } else {
    // An unknown handle is logged as an error, whereas a missing one gets only a detailed trace;
    // both then continue to the close.
    scope.Error("Could not find line handle 0x%08X", event.lineHandle.vormelId);
  }
  // No line can present the call: it is closed at the server instead.
  auto* close = new (std::nothrow) CTapiApiInternalCloseCallRequest(event.lineHandle, event.CallHandle);
  // The close is queued as a request and not carried out here. With the nothrow form of new, a
  // failed allocation gives null, and then nothing is queued.
  if (close) QueueToWorker(close);
}

// Only ApiIDs from the line response list arrive here through the routes, which is what the
// unchecked cast to CTapiResponse depends on. The line list is passed along so the router can find
// the target itself.
void CQuenfelTSP::LineResponseWorker(OVQScope& scope, CTapiApiObject* item) {
  halvo::lineevents::RouteLineResponse(*m_LineList, scope, *static_cast<const CTapiResponse*>(item));
}

// The call-scope counterpart. It also receives the line list, not a call registry, so a call is
// reached by way of the lines.
void CQuenfelTSP::CallResponseWorker(OVQScope& scope, CTapiApiObject* item) {
  halvo::lineevents::RouteCallResponse(*m_LineList, scope, *static_cast<const CTapiResponse*>(item));
}

// Tries to deliver a failure to a line or a call and returns the router's answer unchanged, so the
// caller can tell whether it was taken. Failures have a worker value of their own, which
// LineCallWorker has no case for.
bool CQuenfelTSP::RouteFailureToObject(OVQScope& scope, const CTapiResponseFailure& failure) {
  return halvo::lineevents::RouteLineOrCallFailure(*m_LineList, scope, failure);
}
