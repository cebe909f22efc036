#pragma once
// One asynchronous request of a call that waits for its CTI response.
#include <cstddef>

#include "platform/base/Types.h"
#include "provider/cti/session/requests/RequestContext.h"
#include "provider/cti/wire/CtiHandles.h"

struct PendingCallRequest {
  DWORD dwRequestID = 0;            // TAPI request id
  DWORD requestMessageNumber = 0;   // CTI message number of the request (66 disconnect, 76 redirect, ...)
  CtiLineHandle ctiLineHandle;      // the line's CTI handle
  CtiCallHandle ctiCallHandle;      // the call's CTI handle
  CtiRequestContext requestContext; // word 0: the HDRVCALL handle of the call it concerns (or the consult call)
};
static_assert(sizeof(PendingCallRequest) == 88);
static_assert(offsetof(PendingCallRequest, requestContext) == 24);

// Request ids the provider uses for its own requests. They are never
// reported to TAPI: a completion for one of them is dropped.
inline constexpr DRV_REQUESTID kInternalRequestId = 0xFFFFFFFF;  // e.g. the no-answer drop
inline constexpr bool IsInternalRequestId(DRV_REQUESTID id) { return id == 0 || id == kInternalRequestId; }
