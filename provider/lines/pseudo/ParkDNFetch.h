#pragma once
// The call park numbers the server lets this user watch, fetched through one
// enumeration of monitored numbers.
#include <vector>

#include "platform/base/Types.h"
#include "provider/foundation/ProviderResults.h"
#include "provider/lines/pseudo/ParkDNInfo.h"

class ICtiSynchronousRequests;

namespace halvo::pseudo {

// What the server's failure during the fetch becomes: the provider must
// reconnect.
// The enumeration never opened: its request could not be sent.
inline constexpr DWORD kResultNoEnumeration = kResultSendFailed;

// 0 with every park number in *parkDNs, or the failure (a CTI error turned
// into kResultServerFailed). The enumeration is closed whatever happened,
// except when it was never opened.
DWORD FetchParkDNs(ICtiSynchronousRequests* cti, std::vector<ParkDNInfo>* parkDNs);

}  // namespace halvo::pseudo
