#pragma once
// Line requests built for the request port: each fills a CtiRequest and
// returns 0, or the builder's error when the request cannot be formed
// (nothing is sent then).
#include "platform/base/Types.h"
#include "provider/cti/session/port/CtiRequest.h"
#include "provider/cti/session/requests/CtiRequestTypes.h"
#include "provider/cti/wire/CtiHandles.h"

// The forwarding of a line: entryCount entries (none: no array).
DWORD BuildLineSetForwardRequest(const CtiLineHandle& handle, DWORD entryCount, const CtiForwardEntry* entries,
                                 CtiRequest* request);
