// CTI call events that change only a call's information: security status
// and call attributes. Event thread only.
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/cti/session/events/CallEventObjects.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/LineTrace.h"

namespace {

// Both handlers look up the call by the event's handle and give the result, null when none is
// found, to one template that either logs the unknown call and drops the event or lets the call
// take the data and update itself.
template <class EventData>
void TakeIntoCall(const std::shared_ptr<CQuenfelTSPCall>& call, OVQScope& scope, const EventData& event) {
  if (call == nullptr) {
    scope.Error("Did not find call id 0x%08X", event.callHandle.callLegId);
    return;
  }
  // The data goes in first because the update takes no arguments and works from what the call
  // holds.
  call->TakeCallInfoExtensions(event);
  call->UpdateTspCallInfo();
}

}  // namespace

void CQuenfelTSPLine::CallSecurityStatusUpdateEvent(const CtiCallEventDataOf<CtiSecurityStatusFields>& event) {
  OVQScope scope("CQuenfelTSPLine::CallSecurityStatusUpdateEvent()", kCategoryGeneral);
  TakeIntoCall(FindCallBySCMHandle(event.callHandle), scope, event);
}

void CQuenfelTSPLine::CallAttributeInfoEvent(const CtiCallEventDataOf<CtiCallAttributeFields>& event) {
  OVQScope scope("CQuenfelTSPLine::CallAttributeInfoEvent()", kCategoryGeneral);
  TakeIntoCall(FindCallBySCMHandle(event.callHandle), scope, event);
}
