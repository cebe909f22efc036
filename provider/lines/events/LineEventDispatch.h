#pragma once
// The line's status, feature and pseudo-call events and its calls' feature
// events, by ApiID: which CTI line handle an event names, and the line
// handler it reaches. The provider's event worker finds the line by the
// handle and hands the event over.
#include <cstdint>

#include "provider/cti/wire/CtiHandles.h"

class CTapiApiObject;
class CQuenfelTSPLine;

namespace halvo::lineevents {

// False for an ApiID that no handler here takes.
bool LineHandleOf(int32_t apiId, const CTapiApiObject* item, CtiLineHandle* handle);
// Hands the event to the line's handler; false for an ApiID none takes.
bool Dispatch(CQuenfelTSPLine& line, int32_t apiId, const CTapiApiObject* item);

}  // namespace halvo::lineevents
