#pragma once
// The requests lines and devices make that wait for the server's answer
// (opens, closes, digits, tones, acquisitions and the enumerations of lines,
// devices and park numbers), and the little of the link they need. The
// session implements it; a test gives a recording one, with no socket.
// Each returns 0 or the session's or the server's failure code. Callers hold
// no lock of theirs across a request that waits for the server, unless
// they say why.
#include <vector>

#include "platform/base/Types.h"
#include "provider/cti/session/requests/CtiPendingExchange.h"
#include "provider/cti/session/responses/EnumerationResponses.h"
#include "provider/cti/session/responses/LineResponses.h"
#include "provider/cti/session/threads/CtiReceiver.h"
#include "provider/cti/wire/CtiHandles.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/cti/wire/SharedStructures.h"

class ICtiSynchronousRequests {
 public:
  virtual ~ICtiSynchronousRequests() = default;

  // Lines and their calls.
  virtual DWORD CtiLineOpenLine(const char* deviceName, const char* lineName, const BYTE* eventFilter,
                                CtiLineHandle* handle, const char* linePartition) = 0;
  virtual DWORD CtiLineCloseLine(const CtiLineHandle& handle) = 0;
  // asynchronous: sent without waiting (info is not written); its answer
  // reaches the line as an event.
  virtual DWORD CtiLineLineInfo(const CtiLineHandle& handle, LineGetInfoResult* info, BYTE asynchronous) = 0;
  // digits: a count followed by that many CTI digit codes.
  virtual DWORD CtiLineCallPlayDTMF(const CtiLineHandle& line, const CtiCallHandle& call, const DWORD* digits,
                                    DWORD rate) = 0;
  virtual DWORD CtiLineCallPlayTone(const CtiLineHandle& line, const CtiCallHandle& call, DWORD tone,
                                    DWORD direction) = 0;

  // Devices.
  virtual DWORD OpenDevice(const char* deviceName, BYTE registerFlag, const BYTE* eventFilter, uint64_t rtpAddress,
                           DWORD capabilityCount, const CtiMediaCapabilityStructure* capabilities, DWORD algorithmCount,
                           const DWORD* algorithmIds, CtiDeviceHandle* handle, DWORD mediaTermination,
                           DWORD softkeysApplicationId, DWORD failureCloseDelay) = 0;
  virtual DWORD OpenDevice(const char* deviceName, BYTE registerFlag, const BYTE* eventFilter, uint64_t rtpAddress,
                           DWORD capabilityCount, const CtiMediaCapabilityStructure* capabilities, DWORD algorithmCount,
                           const DWORD* algorithmIds, const CtiIPv6Address* ipv6Address, DWORD ipv6AddressMode,
                           CtiDeviceHandle* handle, DWORD mediaTermination, DWORD softkeysApplicationId,
                           DWORD failureCloseDelay) = 0;
  virtual DWORD CloseDevice(const CtiDeviceHandle& handle) = 0;
  virtual DWORD CtiAcquireDevice(const char* deviceName, DWORD deviceNameLength) = 0;
  virtual DWORD CtiDeAcquireDevice(const char* deviceName, DWORD deviceNameLength) = 0;
  virtual DWORD SendSingleDeviceInfoFetch(DeviceInfoRecord* device, const char* deviceName, DWORD deviceNameLength) = 0;

  // Enumerations: open, fetch until no more, close.
  // A device list's three steps split at the wire: each Begin sends, its End
  // waits for the answer and reads it, so several lists share a round trip.
  virtual CtiPendingExchange BeginGetDeviceInfo(DWORD deviceGroup) = 0;
  virtual DWORD EndGetDeviceInfo(CtiPendingExchange& sent, DWORD* enumerationHandle) = 0;
  virtual CtiPendingExchange BeginGetDeviceInfoFetch(DWORD enumerationHandle) = 0;
  virtual DWORD EndGetDeviceInfoFetch(CtiPendingExchange& sent, DeviceInfoFetchResult* devices, DWORD* lastIndex) = 0;
  virtual CtiPendingExchange BeginGetDeviceInfoClose(DWORD enumerationHandle) = 0;
  virtual DWORD EndGetDeviceInfoClose(CtiPendingExchange& sent) = 0;
  virtual DWORD SendDeviceGetLineInfoRequest(const char* deviceName, DWORD* enumerationHandle) = 0;
  virtual DWORD SendGetLineInfoFetchRequest(DWORD enumerationHandle, LineInfoFetchResult* lines) = 0;
  virtual DWORD SendGetLineInfoCloseRequest(DWORD enumerationHandle) = 0;
  virtual DWORD SendProviderGetMonitorDNInfoRequest(DWORD monitorDNType, DWORD* enumerationHandle) = 0;
  virtual DWORD SendGetMonitorDNFetchRequest(DWORD enumerationHandle, DWORD count,
                                             std::vector<ParkDNRecord>* parkNumbers, BYTE* more) = 0;
  virtual DWORD SendGetMonitorDNCloseRequest(DWORD enumerationHandle) = 0;

  // The link.
  // For a long series of exchanges (the start-up inventory): while the lease
  // lives, a waiting sender may read its answer from the link itself.
  virtual CReadingLease LeaseReading() = 0;
  // Closes the link; the session reconnects.
  virtual DWORD CloseLink() = 0;
  virtual bool IsLinkConnected() const = 0;
};
