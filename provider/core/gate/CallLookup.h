#pragma once
// The request gate's way from a TAPI call handle to a live call: one probe
// of the live calls, whatever the number of lines and calls. The call comes
// back as a shared owner held to the end of the request; the call itself
// holds its line for each of its operations (and finds it gone once the line
// has been removed).
#include <memory>

#include "platform/tapi/Tspi.h"

class CQuenfelTSPCall;

namespace gate {

// The live call of the handle, or null for a stale, foreign or made-up handle.
std::shared_ptr<CQuenfelTSPCall> FindCall(HDRVCALL hdCall);
// Inside a read section of the provider's: the same answer without a lock or
// a reference; the call stays readable until the section ends.
const CQuenfelTSPCall* FindCallInSection(HDRVCALL hdCall);

}  // namespace gate
