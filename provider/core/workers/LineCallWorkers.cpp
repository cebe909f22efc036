// Event-thread workers whose target is a line or a call.
#include "provider/core/CQuenfelTSP.h"
#include "provider/core/workers/EventRoutes.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

void CQuenfelTSP::LineCallWorker(const EventRoute& route, CTapiApiObject* item) {
  OVQScope scope(route.workerName, kCategoryGeneral);
  scope.Trace(kLevelDetailed, "no line list: ApiID=%d dropped", int(item->GetApiID()));
}

bool CQuenfelTSP::RouteFailureToObject(OVQScope&, const CTapiResponseFailure&) { return false; }
