#pragma once
// What a line needs of the phone device that owns it: opening and closing
// the device at the CTI server for the line's opens, and the device's name,
// kind and CTI state. Park and pickup lines have no device.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/base/Types.h"
#include "provider/cti/wire/CtiDeviceTypes.h"
#include "provider/cti/wire/CtiHandles.h"

class CQuenfelTSPLine;
class TapiRequestToken;
struct CtiMediaCapabilityStructure;

// CTI modes of a device open.
inline constexpr DWORD kCtiOpenModeFirstParty = 1;
inline constexpr DWORD kCtiOpenModeThirdParty = 2;
inline constexpr DWORD kCtiOpenModeNotOpen = 3;

// What a device reports in its lines' capability and status structures, as
// its last registration left it.
struct LineDeviceCapsValues {
  DWORD locale = 0;
  DWORD deviceIpAddrMode = 0;
  DWORD activeIpAddrMode = 0;
  DWORD ipV4Addr = 0;
  BYTE ipV6Addr[16] = {};
  DWORD appPolicy = 0;
  DWORD userPolicy = 0;
  DWORD supportedEncoding = 0;
  char altScript[21] = {};  // NUL-terminated
};

// What a line reads of its device on every capability and call-information
// request, shared by the device and its lines so that a read is one load,
// with no reference count taken on the device. The device marks it gone as
// it is destroyed; its lines then read it as a line without a device.
struct LineDeviceState {
  std::atomic<DWORD> openMode{kCtiOpenModeNotOpen};
  std::atomic<uint64_t> capsGeneration{1};  // as GetCapsGeneration
  std::atomic<bool> gone{false};
};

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

  // ---- what the line's device-specific requests and events ask of the
  // device (bodies for devices that have none of it) ----
  // The device's do-not-disturb status (1 on, 2 off, 0 unknown) and option.
  virtual DWORD GetDNDStatus() const { return 0; }
  virtual DWORD GetDNDOption() const { return 0; }
  // Records a lamp the server reported without a request (the
  // message-waiting lamp is feature 15, instance 1).
  virtual DWORD SetLampMode(DWORD feature, DWORD instance, DWORD ctiLampMode) {
    (void)feature;
    (void)instance;
    (void)ctiLampMode;
    return 0;
  }
  // Opens the device with the application's receive addresses and media
  // capabilities (user RTP), then finishes the line's open. 0, 0xC0000010,
  // LINEERR_INVALPARAM or LINEERR_OPERATIONFAILED.
  virtual DWORD SetUserIPAndRecvPort(DWORD ipAddress, DWORD recvPort, DWORD capCount,
                                     const CtiMediaCapabilityStructure* caps, CQuenfelTSPLine* line,
                                     DWORD mediaTermination, const BYTE ipv6Address[16], DWORD ipv6RecvPort,
                                     DWORD addressingMode) {
    (void)ipAddress;
    (void)recvPort;
    (void)capCount;
    (void)caps;
    (void)line;
    (void)mediaTermination;
    (void)ipv6Address;
    (void)ipv6RecvPort;
    (void)addressingMode;
    return 0x80000048;  // LINEERR_OPERATIONFAILED
  }
  // The device's TAPI phone id, once it has one.
  virtual bool HasTapiDeviceID() const { return false; }
  virtual DWORD GetTapiDeviceID() const { return 0; }
  // Delayed open of a CTI port (with the device-open lock held): 0, a CTI
  // error, 18101 or a LINEERR_ value.
  virtual DWORD DelayedOpen(CQuenfelTSPLine* line) {
    (void)line;
    return DWORD(0x80000049);
  }
  // Opens at the server, in third-party mode and without media, a CTI port
  // whose open a line counted already (the line's open does not count it
  // again). 0, a CTI error the line maps, or LINEERR_OPERATIONFAILED.
  virtual DWORD OpenThirdPartyForLine() { return 0x80000048; }
  // SRTP algorithm ids for the next open (at most 64); 0 or a LINEERR_ value.
  virtual LONG SetSRTPAlgorithmIDs(DWORD count, const DWORD* ids) {
    (void)count;
    (void)ids;
    return LONG(0x80000048);
  }
  // Early offer wanted for the next open (*complete: done at once) or
  // switched on the open device, whose answer completes the request.
  virtual LONG UpdateEarlyOfferSupport(DWORD capability, TapiRequestToken& request, bool* complete) {
    (void)capability;
    (void)request;
    (void)complete;
    return LONG(0x80000049);
  }
  // 0 for a device that can use only IPv4.
  virtual DWORD GetIPv6Capability() const { return 0; }
  // The media channel id an audio consumer opens for the line's device
  // (device classes "halvowave/in" and "halvowave/out"); false without one.
  virtual bool GetMediaChannelSystemId(DWORD direction, DWORD* id) const {
    (void)direction;
    (void)id;
    return false;
  }
  // The system wave device of the device's legacy wave channel ("wave/in"
  // 0, "wave/out" 1), or -1 without one.
  virtual LONG GetAssociatedWaveSystemHandle(DWORD direction) const {
    (void)direction;
    return -1;
  }
  // The device's values for its lines' capabilities and status; false when
  // the device has none to give (they then read as zeros).
  virtual bool GetLineCapsValues(LineDeviceCapsValues* values) const {
    (void)values;
    return false;
  }
  // Changes after every change of a value a line's capabilities take from the
  // device (name, type, open mode, do-not-disturb option, registration
  // values); 0 for a device that does not count them (its lines keep no image).
  virtual uint64_t GetCapsGeneration() const { return 0; }
  // Silence detection on the device's media for a call (by its live handle)
  // and its end: 0, LINEERR_RESOURCEUNAVAIL while already on, or the media
  // path's failure; LINEERR_OPERATIONUNAVAIL where the device has no media.
  virtual LONG SilenceDetectionOn(uintptr_t call, DWORD durationMs) {
    (void)call;
    (void)durationMs;
    return LONG(0x80000049);
  }
  virtual LONG SilenceDetectionOff() { return LONG(0x80000049); }
  // The state above when the device keeps one (its open mode and capability
  // generation then live there); null for a device that does not.
  virtual std::shared_ptr<const LineDeviceState> GetLineDeviceState() const { return nullptr; }
  // The device's open lines, for conferences joined across them: the first
  // whose DN, display names and partition are these, and the first with a
  // call of that CTI call handle; null when none.
  virtual std::shared_ptr<CQuenfelTSPLine> FindLineByDNInfo(const char* dn, const char* name,
                                                            const char16_t* unicodeName, const char* partition) {
    (void)dn;
    (void)name;
    (void)unicodeName;
    (void)partition;
    return nullptr;
  }
  virtual std::shared_ptr<CQuenfelTSPLine> FindLineOfCall(const CtiCallHandle& handle) {
    (void)handle;
    return nullptr;
  }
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
