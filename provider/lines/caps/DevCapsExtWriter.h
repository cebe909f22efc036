#pragma once
// The device-specific area of a line's LINEDEVCAPS and LINEDEVSTATUS: the
// provider's published, versioned layout, in its regular encoding (a fixed
// portion of offsets and values, then the texts and records it points to) or
// in the data-only encoding (the values and texts packed one after another).
//
// The area is measured first and written only when it fits, so dwNeededSize
// always grows by its exact size and one retry with dwNeededSize succeeds.
#include "platform/base/Types.h"
#include "platform/tapi/LineStructs.h"
#include "provider/lines/caps/DevCapsExtSource.h"

namespace halvo::caps {

// Size of the regular fixed portion for extension version V (flag bits
// ignored); 0 below 3.0.
DWORD DevCapsExtFixedSize(DWORD extVersion);

// Appends the area behind dwUsedSize. 0 or LINEERR_STRUCTURETOOSMALL (the
// area is then absent and dwUsedSize unchanged). With countOnly the area is
// only added to dwNeededSize (the rest of the structure did not fit).
LONG FillInLINEDEVCAPS_Ext(const DevCapsExtSource& line, DWORD extVersion, LINEDEVCAPS* caps, bool countOnly = false);

}  // namespace halvo::caps
