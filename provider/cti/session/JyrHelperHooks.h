#pragma once
// The services the protocol client needs from the provider that derives from
// it: where the servers are, who the user is, how to record failures, how to
// keep the code loaded on the session's threads, and the steps that build the
// provider's lines and devices. The provider core implements all of them;
// tests implement them with a fake.
#include <cstdint>

#include "platform/base/Types.h"
#include "provider/cti/session/queue/ApiObject.h"
#include "provider/cti/session/link/ParlowAddressInfo.h"

// One TFTP or certificate server: {configured, IPv4 address, port}.
struct TftpServerRecord {
  int32_t configured = 0;
  DWORD ipv4Address = 0;  // network byte order
  DWORD port = 0;
};

inline constexpr size_t kUserNameChars = 129;
inline constexpr size_t kPasswordBytes = 128;
inline constexpr size_t kTrustDirectoryChars = 260;

class IJyrHelperHooks {
 public:
  virtual ~IJyrHelperHooks() = default;

  // Takes ownership of a session object and processes it later on another
  // thread; must not block the caller beyond a queue lock.
  virtual void ProcessEvent(CTapiApiObject* item) = 0;
  // The same for an item that depends on nothing queued before it: it may
  // be processed ahead of what is still waiting.
  virtual void ProcessEventAhead(CTapiApiObject* item) { ProcessEvent(item); }
  // The first connection: find a server, connect, run the state machine.
  virtual bool CreateCtiLink() = 0;
  virtual DWORD InitializeLineList() = 0;
  virtual DWORD InitializeDeviceList() = 0;
  // The first build's device-list opens, sent while the capabilities answer
  // is on its way (neither request's answer depends on the other); what is
  // not taken by InitializeDeviceList is dropped. By default nothing.
  virtual void SendDeviceListOpensAhead() {}
  // Registry records of the start that none of its later steps reads (the
  // update information an open found): written while the capabilities
  // request is with the server, and as the connect state machine ends at the
  // latest. By default nothing.
  virtual void WriteDeferredStartRecords() {}
  // Records the initialisation error code (0 clears it).
  virtual void SetTSPInitErrorCode(DWORD code) = 0;
  // Reports a failure number to the administrator.
  virtual void SetTSPLogEventMsg(DWORD failureNumber) = 0;
  virtual DWORD ReinitializeDevicesLines() = 0;
  virtual DWORD ReOpenDevicesLines() = 0;
  virtual DWORD ReOpenParkDNs() = 0;
  virtual DWORD ReOpenPickupGroupDNs() = 0;
  virtual DWORD AcquireSuperProviderOpenDevices() = 0;
  virtual void SetApplicationID() = 0;
  // The four filter bytes, preset to 0, 0, 0, 1 by the caller.
  virtual void GetProviderEventFilter(BYTE filter[4]) = 0;
  // First and last thing on every session thread.
  virtual void ThreadEntryHook(void** moduleHandle) = 0;
  virtual void ThreadExitHook(void* moduleHandle) = 0;
  // Fills up to 40 server entries and the addressing preference (0 IPv4,
  // 1 IPv6, 2 both).
  virtual int ReadParlowLocation(ParlowAddressInfo servers[kMaxParlowServers], int32_t* preference) = 0;
  // Fills the user name (kUserNameChars), the password (kPasswordBytes) and
  // its length (in: capacity, out: length); non-zero when no user is set.
  virtual int ReadUserNamePassword(char16_t* userName, BYTE* password, DWORD* passwordLength) = 0;
  virtual void SetPluginName() = 0;
  virtual bool FireAutoInstall() = 0;
  virtual bool CheckIfClientTSPAlreadyInitialized() = 0;
  virtual const char* GetProductVersion() = 0;
  // Decides whether a newer provider must be installed (sets the update flag).
  virtual bool CheckIfAutoUpdateRequired() = 0;
  virtual int ReadTFTPParams(TftpServerRecord tftp[kMaxParlowServers], TftpServerRecord* tolv,
                             char trustDirectory[kTrustDirectoryChars]) = 0;
};
