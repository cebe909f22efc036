#pragma once
// The acquisition of a device on an application's request (a line's or a
// phone's device-specific request): the server grants the device to the
// provider's user, the device's record is fetched with the same request, and
// the request ends once the provider took the device in, or refused it.
#include <string>

#include "platform/base/Types.h"

class ICtiRequestPort;
class TapiRequestToken;
struct DeviceInfoRecord;

// What an acquisition needs of the provider after the server answered.
class IDeviceAcquisitionHost {
 public:
  virtual ~IDeviceAcquisitionHost() = default;
  // The session's request port; null while there is no session.
  virtual ICtiRequestPort* GetRequestPort() = 0;
  // Takes an acquired device in as one the provider may release later:
  // false when the provider does not serve its type or configuration.
  virtual bool TakeAcquiredDevice(const DeviceInfoRecord& record) = 0;
  // Gives back to the server a device it granted but the provider did not
  // take in (the server's answer changes nothing here).
  virtual void ReturnAcquiredDevice(const char* deviceName) = 0;
};

// Sends the acquisition of the named device for the request: the request's
// id when it left (its token moved on with it), else LINEERR_OPERATIONFAILED
// (nothing left; the token was dropped unfired and withdraws its id).
LONG SendDeviceAcquire(IDeviceAcquisitionHost& host, TapiRequestToken& request, const std::string& deviceName);
