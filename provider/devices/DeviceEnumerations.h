#pragma once
// Device enumerations fetched side by side: every step (open, fetch, close)
// of every list goes out before any of their answers is waited for, so two
// lists cost the round trips of one. Each list keeps the rules of a single
// enumeration: every batch fetched before any device is added, a list
// broken off is no list, an enumeration that was opened is closed unless the
// link failed to send.
#include <span>

#include "platform/base/Types.h"
#include "provider/cti/session/responses/EnumerationResponses.h"

class ICtiSynchronousRequests;

namespace halvo::devices {

struct DeviceEnumeration {
  DWORD listType = 0;
  DeviceInfoFetchResult* result = nullptr;
  // 0, or why the list has no devices (a CTI error turned into the reconnect code).
  DWORD code = 0;
};

// Bounds of one list: a server answering "more" for ever cannot hold the start-up.
struct EnumerationBounds {
  DWORD maxFetches = 0;
  size_t maxRecords = 0;
};

// A CTI error during start-up becomes the reconnect code; others stay.
DWORD ToReconnect(DWORD code);

void FetchDeviceEnumerations(ICtiSynchronousRequests& cti, std::span<DeviceEnumeration> lists,
                             EnumerationBounds bounds);

}  // namespace halvo::devices
