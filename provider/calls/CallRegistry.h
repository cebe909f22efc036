#pragma once
// The process's registry of live calls: the one way from a TAPI call handle
// (HDRVCALL) or a handle kept in a queued item, a timer or a request context
// back to a call. A handle of a removed call, of another kind of object or a
// made-up value finds nothing. The lookup is one hash probe, whatever the
// number of lines and calls.
#include <memory>

#include "platform/tapi/Tspi.h"
#include "provider/foundation/LiveObjectRegistry.h"

class CQuenfelTSPCall;
class ICallLine;

namespace halvo::calls {

LiveObjectRegistry<CQuenfelTSPCall>& LiveCalls();

// The live call of a TAPI call handle, or null; the result keeps the call alive.
std::shared_ptr<CQuenfelTSPCall> FindLiveCall(HDRVCALL hdCall);
std::shared_ptr<CQuenfelTSPCall> FindLiveCall(LiveHandle handle);

// The handle check alone, without taking a reference: one probe of a
// compact index, touching no call object.
bool IsLiveCallHandle(HDRVCALL hdCall);
// The line of a live call, or null.
const ICallLine* FindLiveCallLine(HDRVCALL hdCall);

// The lock-free way to a live call, for the provider's read sections
// (platform/sync/ReadSections). The call list indexes a call while it is
// registered; taking it out waits for every read section, so a call found
// inside a section stays readable until the section ends.
void IndexLiveCall(LiveHandle handle, CQuenfelTSPCall* call);
void UnindexLiveCall(LiveHandle handle);
// Inside a read section: the live call of a TAPI call handle, or null. No
// reference is taken.
const CQuenfelTSPCall* FindLiveCallInSection(HDRVCALL hdCall);

}  // namespace halvo::calls
