#pragma once
// Device requests built for the request port: each fills a CtiRequest and
// returns 0, or the builder's error when the request cannot be formed
// (nothing is sent then).
#include <cstdint>

#include "platform/base/Types.h"
#include "provider/cti/session/port/CtiRequest.h"
#include "provider/cti/wire/CtiHandles.h"
#include "provider/cti/wire/SharedStructures.h"

// Where the application receives one call's RTP: the IPv4 pair (address low,
// port high) and, when not null, the IPv6 destination.
DWORD BuildDeviceSetRTPForCallRequest(const CtiDeviceHandle& device, const CtiCallHandle& call, uint64_t rtpAddress,
                                      const CtiIPv6Address* ipv6Address, CtiRequest* request);
