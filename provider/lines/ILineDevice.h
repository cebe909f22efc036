#pragma once
// What a line needs of the phone device that owns it: opening and closing
// the device at the CTI server for the line's opens, and the device's name,
// kind and CTI state. Park and pickup lines have no device.
#include "platform/base/Types.h"
#include "provider/cti/wire/CtiHandles.h"

// CTI modes of a device open.
inline constexpr DWORD kCtiOpenModeFirstParty = 1;
inline constexpr DWORD kCtiOpenModeThirdParty = 2;
inline constexpr DWORD kCtiOpenModeNotOpen = 3;
// CTI device types that change how a line opens.
inline constexpr DWORD kCtiDeviceTypeCtiPort = 72;
inline constexpr DWORD kCtiDeviceTypeRoutePoint = 73;

class ILineDevice {
 public:
  virtual ~ILineDevice() = default;

  // The lock that serialises phone open, line open, user-RTP open and delayed
  // open of one device.
  virtual void LockDeviceOpen() = 0;
  virtual void UnlockDeviceOpen() = 0;
  // The device's open count is non-zero.
  virtual bool IsOpen() const = 0;
  // Opens the device at the CTI server when it is not open yet, else checks
  // that the media and CTI modes agree with the earlier opens; counts the
  // open. 0, a CTI error, 18101 (media channel in use) or a LINEERR_.
  virtual DWORD OpenDevice(DWORD ctiMode, bool applicationTerminatesMedia, bool lineOpen) = 0;
  // Counts the device's opens down; closes it at the CTI server at zero.
  virtual DWORD CloseDevice() = 0;

  virtual bool IsCtiDeviceHandleValid() const = 0;
  virtual CtiDeviceHandle GetCtiDeviceHandle() const = 0;
  // Reason of the last device-closed event (6, 7 and 8: media terminated elsewhere).
  virtual DWORD GetCloseReason() const = 0;
  // kCtiOpenModeFirstParty, kCtiOpenModeThirdParty or kCtiOpenModeNotOpen.
  virtual DWORD GetCtiOpenMode() const = 0;
  // kCtiDeviceTypeCtiPort, kCtiDeviceTypeRoutePoint, or a phone's type.
  virtual DWORD GetDeviceType() const = 0;
  // The device name, at most 15 characters, terminated; valid while the device lives.
  virtual const char* GetDeviceName() const = 0;
  virtual DWORD GetPermDeviceID() const = 0;
  // The device's TAPI phone id, once it has one.
  virtual bool HasTapiDeviceID() const { return false; }
  virtual DWORD GetTapiDeviceID() const { return 0; }
  // The do-not-disturb status the server last reported (1 on, 2 off, 0 unknown).
  virtual DWORD GetDNDStatus() const { return 0; }
  // Request ids that the device's responses complete (device-scope requests
  // a line makes on its device's behalf).
  virtual void AddRequestID(DWORD) {}
  virtual bool FindAndRemoveRequestID(DWORD) { return false; }
};

// Holds a device's open lock for a scope.
class LineDeviceOpenLock {
 public:
  explicit LineDeviceOpenLock(ILineDevice& device) : m_Device(device) { m_Device.LockDeviceOpen(); }
  ~LineDeviceOpenLock() { m_Device.UnlockDeviceOpen(); }
  LineDeviceOpenLock(const LineDeviceOpenLock&) = delete;
  LineDeviceOpenLock& operator=(const LineDeviceOpenLock&) = delete;

 private:
  ILineDevice& m_Device;
};
