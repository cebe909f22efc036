#pragma once
// Hands a queued item to the provider's own response workers, chosen by the
// event thread's routing table, as the event thread would: tests of lines
// against the simulator see the answers exactly as the provider treats them.
#include "provider/cti/session/port/CtiCompletionItem.h"
#include "provider/core/workers/EventRoutes.h"
#include "provider/cti/session/queue/ApiObject.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/events/ResponseRouting.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

namespace halvo::test {

// True when a line or call response worker took the item.
inline bool RouteLikeTheEventThread(CQuenfelTSPLineList& lines, CTapiApiObject* item) {
  const EventRoute route = RouteOfEvent(item->GetApiID());
  OVQScope scope(OVQScope::Copied{route.workerName}, halvo::trace::kCategoryGeneral);
  switch (route.worker) {
    case EventWorker::LineResponse:
      halvo::lineevents::RouteLineResponse(lines, scope, *static_cast<const CTapiResponse*>(item));
      return true;
    case EventWorker::CallResponse:
      halvo::lineevents::RouteCallResponse(lines, scope, *static_cast<const CTapiResponse*>(item));
      return true;
    case EventWorker::FailureResponse:
      return halvo::lineevents::RouteLineOrCallFailure(lines, scope, *static_cast<const CTapiResponseFailure*>(item));
    case EventWorker::CtiCompletion:
      static_cast<CCtiCompletionItem*>(item)->Run();
      return true;
    default:
      return false;
  }
}

}  // namespace halvo::test
