#pragma once
// The device-specific area of a line's LINEDEVCAPS and LINEDEVSTATUS: the
// provider's published, versioned layout, in its regular encoding (a fixed
// portion of offsets and values, then the texts and records it points to) or
// in the data-only encoding (the values and texts packed one after another).
//
// The area is measured first and written only when it fits, so dwNeededSize
// always grows by its exact size and one retry with dwNeededSize succeeds.
#include <array>
#include <cstddef>

#include "platform/base/Types.h"
#include "platform/tapi/LineStructs.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/lines/caps/DevCapsExtSource.h"

namespace halvo::caps {

// One version of each tier of the area: below 3.0, 3.0, 6.0, 7.0, 8.0, 9.0,
// 9.1 and A.0; every version of a tier gives the same area.
inline constexpr std::array<DWORD, 8> kDevCapsTierVersions = {
    0, kExtVersion3_0, kExtVersion6_0, kExtVersion7_0, kExtVersion8_0, kExtVersion9_0, kExtVersion9_1, kExtVersionA_0};
size_t DevCapsTierOf(DWORD extVersion);

// Size of the regular fixed portion for extension version V (flag bits
// ignored); 0 below 3.0.
DWORD DevCapsExtFixedSize(DWORD extVersion);

// Appends the area behind dwUsedSize. 0 or LINEERR_STRUCTURETOOSMALL (the
// area is then absent and dwUsedSize unchanged). With countOnly the area is
// only added to dwNeededSize (the rest of the structure did not fit).
LONG FillInLINEDEVCAPS_Ext(const DevCapsExtSource& line, DWORD extVersion, LINEDEVCAPS* caps, bool countOnly = false);

}  // namespace halvo::caps
