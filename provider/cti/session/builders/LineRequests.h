#pragma once
// Line requests built for the request port: each fills a CtiRequest and
// returns 0, or the builder's error when the request cannot be formed
// (nothing is sent then).
#include "platform/base/Types.h"
#include "provider/cti/session/port/CtiRequest.h"
#include "provider/cti/session/requests/CtiRequestTypes.h"
#include "provider/cti/wire/CtiHandles.h"
#include "provider/cti/wire/SharedStructures.h"

// The forwarding of a line: entryCount entries (none: no array).
DWORD BuildLineSetForwardRequest(const CtiLineHandle& handle, DWORD entryCount, const CtiForwardEntry* entries,
                                 CtiRequest* request);

// A new global call handle, for a call the line is about to make (the
// switch's answer carries it).
DWORD BuildAllocateGlobalCallHandleRequest(CtiRequest* request);

// A new call from the line to address.DestAddress, on the global call handle
// allocated for it (the media device: none when null, 0).
DWORD BuildLineCallInitiateRequest(const CtiLineHandle& handle, const CtiGlobalCallHandle& globalCall,
                                   const CtiCallAddressInfo& address, const char* mediaDeviceName,
                                   DWORD mediaResourceId, CtiRequest* request);
// The call parked at address.DestAddress brought back to the line on a new global call handle.
DWORD BuildLineCallUnParkRequest(const CtiLineHandle& handle, const CtiGlobalCallHandle& newGlobalCall,
                                 const CtiCallAddressInfo& address, CtiRequest* request);

// The start of monitoring a call of another line, from this line.
DWORD BuildLineCallStartMonitoringRequest(const CtiLineHandle& handle, const CtiGlobalCallHandle& globalCall,
                                          const char* callingAddress, const char* destAddress, DWORD callId,
                                          const char* deviceName, DWORD monitorMode, DWORD tone,
                                          CtiRequest* request);
// A call pickup of the given type (pickupDN at most pickupDNLength characters).
DWORD BuildLineCallPickupRequest(const CtiLineHandle& handle, DWORD pickupType, const char* pickupDN,
                                 DWORD pickupDNLength, CtiRequest* request);
// The intercom speed dial of an intercom line; overrideFlag 1 replaces the
// administrator's setting.
DWORD BuildLineChangeIntercomSpeeddialRequest(const CtiLineHandle& handle, const IntercomSpeeddialInfo_t& info,
                                              BYTE overrideFlag, CtiRequest* request);
// The message-waiting lamp of a directory number, with the message counts of
// the groups whose flag is set (flags and counts may be null: no counts).
DWORD BuildLineSetMessageWaitingRequest(const CtiLineHandle& handle, const char* lineName, DWORD lampMode,
                                        const BYTE flags[4], const DWORD counts[8], CtiRequest* request);
