#pragma once
// Provider-scope requests built for the request port: each fills a
// CtiRequest and returns 0, or the builder's error when the request cannot
// be formed (nothing is sent then). Names and numbers are cut at the length
// given; the caller's buffers are not written.
#include "platform/base/Types.h"
#include "provider/cti/session/port/CtiRequest.h"

// The acquisition of a device by name for the provider's user.
DWORD BuildProviderDeviceAcquireRequest(const char* deviceName, DWORD deviceNameLength, CtiRequest* request);
// The information record of one device, by name.
DWORD BuildGetSingleDeviceInfoRequest(const char* deviceName, DWORD deviceNameLength, CtiRequest* request);
// Alerts for the calls of a pickup group (its number and partition), and their end.
DWORD BuildProviderRegisterPickupNotificationRequest(const char* groupNumber, DWORD groupNumberLength,
                                                     const char* partition, DWORD partitionLength,
                                                     CtiRequest* request);
DWORD BuildProviderUnRegisterPickupNotificationRequest(const char* groupNumber, DWORD groupNumberLength,
                                                       const char* partition, DWORD partitionLength,
                                                       CtiRequest* request);
