#pragma once
// What a device-specific event of the provider tells, by the names of the
// provider's own constants ("monitoring-ended" for call type 12), so that a
// person reads the kind instead of its number.
#include "platform/base/Types.h"

namespace halvo::tapitool {

// dwParam1 of LINE_DEVSPECIFIC and LINE_CALLDEVSPECIFIC; null for a type
// without a name.
const char* LineDevSpecificKind(DWORD type);
// dwParam1 of PHONE_DEVSPECIFIC.
const char* PhoneDevSpecificKind(DWORD type);
// dwParam1 of LINE_DEVSPECIFICFEATURE and LINE_CALLDEVSPECIFICFEATURE.
const char* LineDevSpecificFeature(DWORD feature);
// Which parameter of a line event of this type is a LINEDISCONNECTMODE_
// value (2 or 3); 0 for none.
int DisconnectModeParameter(DWORD type);

}  // namespace halvo::tapitool
