#pragma once
// What lines need of the provider object: the session's request port, the
// end of requests bound to a closing owner, its event and worker queues, its
// state and settings, and its line list. Lines hold their
// requests as tokens.
#include <cstdint>
#include <memory>

#include "platform/base/Types.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/Tspi.h"
#include "provider/core/requests/TapiRequestToken.h"

class ICtiRequestPort;
class CTapiApiObject;
class CQuenfelTSPLineList;
class CQuenfelTSPSecureMemMgr;

// TSP states of the protocol client.
inline constexpr int kTspStateOutOfService = 1;
inline constexpr int kTspStateInService = 2;

class ILineProvider {
 public:
  virtual ~ILineProvider() = default;

  // The session's request port, the one way requests leave; null while
  // there is no session.
  virtual ICtiRequestPort* GetRequestPort() { return nullptr; }

  // Completes a pending TAPI request exactly once: the id is taken out of the
  // register, then TAPI's completion procedure is called with no lock held.
  // A second call for the same id does nothing. For the session's answers
  // that still come back by TAPI id; lines hold their requests as tokens.
  virtual void CompleteRequest(DWORD requestId, LONG result) = 0;
  // Completes at once every request bound to the owner (a line that closes),
  // with the result; their completions find nothing later.
  virtual void CompleteRequestsOf(uintptr_t owner, LONG result) {
    (void)owner;
    (void)result;
  }

  // Hands an item to the event thread (the queue owns it from now on).
  virtual void QueueEvent(std::unique_ptr<CTapiApiObject> item) = 0;
  // Hands an item to the worker thread.
  virtual void QueueWorkerRequest(std::unique_ptr<CTapiApiObject> item) = 0;

  // kTspStateOutOfService or kTspStateInService.
  virtual int GetTspState() = 0;
  // The provider may monitor call park numbers (from the CTI provider open).
  virtual bool IsCallParkDNMonitoringOn() = 0;
  // The synchronous-message time-out of the CTI session in milliseconds.
  virtual DWORD GetSyncMsgTimeout() = 0;
  // The mask of call device-specific event types that may reach TAPI.
  virtual DWORD GetCallDevSpecificEvtToFire() = 0;
  // Settings the calls read through their line.
  virtual CQuenfelTSPSecureMemMgr* GetSecureMemMgr() = 0;
  virtual DWORD GetBlockDynamicData() = 0;
  // Stores the provider-wide data-blocking switches an application sent
  // (BlockDynamicData, BlockDynamicDevCapsData, CallDevSpecificEvtToFire,
  // BlockDynamicPhoneCapsData, in that order) in the instance key and in
  // memory. They filter every application's data, so a provider answers
  // LINEERR_OPERATIONUNAVAIL unless its configuration lets applications set them.
  virtual LONG SetDataBlockingSwitches(const DWORD (&)[4]) { return LINEERR_OPERATIONUNAVAIL; }
  // The BlockDynamicDevCapsData setting: bit 0 selects the data-only form of
  // the lines' device-specific capability data, any other value drops it.
  virtual DWORD GetBlockDynamicDevCapsData() { return 0; }
  // Whether the connection to the CTI server is secure (SRTP algorithms may
  // be offered), and whether the server granted IPv6 to the provider.
  virtual bool IsSecureConnection() const { return false; }
  virtual bool IsIPv6Granted() const { return false; }
  virtual bool IsUseModifiedDNForExternalParty() = 0;
  // Releases a device the provider acquired on an application's request
  // (at most 15 characters of name): 0 once the server released it, else
  // LINEERR_OPERATIONFAILED (unknown device, not acquired that way, refused).
  virtual LONG DeacquireDevice(const char* /*deviceName*/) { return LINEERR_OPERATIONFAILED; }
  // Acquires the named device (at most 15 characters) for the request: the
  // request's id once the request left (the token went with it), else
  // LINEERR_OPERATIONFAILED. The same member as the devices' provider interface.
  virtual LONG AcquireDevice(TapiRequestToken& /*request*/, const char* /*deviceName*/) {
    return LINEERR_OPERATIONFAILED;
  }

  // The provider's one line list.
  virtual CQuenfelTSPLineList* GetLineList() = 0;
};
