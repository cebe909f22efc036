#pragma once
// Device requests built for the request port: each fills a CtiRequest and
// returns 0, or the builder's error when the request cannot be formed
// (nothing is sent then).
#include <cstdint>

#include "platform/base/Types.h"
#include "provider/cti/session/port/CtiRequest.h"
#include "provider/cti/wire/CtiHandles.h"
#include "provider/cti/wire/SharedStructures.h"

// The device events the server sends (one byte per event, 0 or 1; null: none).
DWORD BuildDeviceChangeEventFilterRequest(const CtiDeviceHandle& handle, const BYTE* eventFilter, CtiRequest* request);
// The phone's display: 8-bit text, and 16-bit text when unicodeText is non-empty.
DWORD BuildDeviceDisplayStringRequest(const CtiDeviceHandle& handle, const char* text, const char16_t* unicodeText,
                                      DWORD value, CtiRequest* request);
// One lamp of the phone (CTI lamp and mode numbers).
DWORD BuildDeviceSetLampModeRequest(const CtiDeviceHandle& handle, DWORD lamp, DWORD instance, DWORD mode,
                                    CtiRequest* request);
// Data handed through to the phone (count bytes; none when data is null).
DWORD BuildDeviceDataPassThroughRequest(const CtiDeviceHandle& handle, const BYTE* data, DWORD count,
                                        DWORD mediaResourceId, CtiRequest* request);
// The RTP address of one call of the device; the IPv6 form when ipv6Flag is set.
DWORD BuildDeviceSetRTPForCallRequest(const CtiDeviceHandle& handle, const CtiCallHandle& call, uint64_t rtpAddress,
                                      const CtiIPv6Address* ipv6Address, BYTE ipv6Flag, CtiRequest* request);
// A snapshot of the device's calls, reported as events.
DWORD BuildDeviceGetSnapshotRequest(const CtiDeviceHandle& handle, CtiRequest* request);
// Do-not-disturb on (true) or off.
DWORD BuildDeviceDNDSetRequest(const CtiDeviceHandle& handle, bool on, CtiRequest* request);
// Early-offer support of a port on (true) or off.
DWORD BuildDeviceSetGetPortSupportRequest(const CtiDeviceHandle& handle, bool enable, CtiRequest* request);
