#pragma once
// The data-only form of a call's device-specific information: the values of
// the items the BlockDynamicData setting selects, packed one after another
// without descriptors, in place of the device-specific part just written.
#include "platform/base/Types.h"
#include "platform/tapi/CallStructs.h"

namespace halvo::calls {

// The most bytes the data-only form holds.
inline constexpr DWORD kDataOnlyBlockSize = 1024;

// Reads the device-specific part lci holds (as WriteCallInfoDevSpecific left
// it) and replaces it by the data-only form; dwNeededSize stays. Returns 0
// when every selected item was appended, LINEERR_STRUCTURETOOSMALL when any
// was not (an item that would pass the block's limit is left out whole).
LONG WriteCallInfoDataOnly(LINECALLINFO* lci, DWORD extVersion, DWORD blockMask);

}  // namespace halvo::calls
