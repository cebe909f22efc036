#pragma once
// Everything a call asks of the line that owns it: the line's identity and
// kind, the provider settings and services a call reaches through its line,
// and the firing of line and call events. The requests and their completions
// are the line's request families' (the gate reaches them with the call; a
// call keeps only records of its outstanding requests).
//
// The calls library depends only on this interface, so the line can be
// replaced by a recording fake in tests.
//
// Rules for the implementer:
// - The accessors (identity, kind, settings, conference controller state and
//   the questions about the line's other calls) may be called while the
//   call holds its lock: they must not take any call's lock; reading other
//   calls' CTI states (GetCtiCallState) is lock-free.
// - The Fire* methods reach TAPI's callbacks. Calls hand them over only
//   after releasing every call lock of the thread (see CallEventOutbox.h).
#include <memory>

#include "platform/base/Types.h"
#include "platform/tapi/CallStructs.h"
#include "platform/tapi/Tspi.h"
#include "platform/tapi/VarStruct.h"
#include "provider/cti/wire/CtiHandles.h"

class CQuenfelTSPCall;
class CQuenfelTSPSecureMemMgr;
class CTapiApiObject;

class ICallLine {
 public:
  virtual ~ICallLine() = default;

  // --- Identity and kind of the line.
  virtual const char* GetDirn() const = 0;       // the line's directory number
  virtual const char* GetPartition() const = 0;  // the line's partition (64 bytes)
  virtual DWORD GetPermLineID() const = 0;
  virtual DWORD GetTAPIDeviceID() const = 0;     // the TAPI line device id
  // The negotiated extension version as stored (callers mask it with 0x3FFFFFFF).
  virtual DWORD GetExtVersion() const = 0;
  virtual bool IsOpen() const = 0;
  virtual CtiLineHandle GetCtiLineHandle() const = 0;
  virtual bool IsParkDN() const = 0;
  virtual bool IsPickupGroupDN() const = 0;
  virtual bool IsIntercomDN() const = 0;
  bool IsParkOrPickupDN() const { return IsParkDN() || IsPickupGroupDN(); }
  virtual bool IsPerCallPortRegistration() const = 0;
  virtual bool IsMediaStreamEventEnabled() const = 0;
  virtual bool IsCallToneChangedEventEnabled() const = 0;
  // Of the line's device: its CTI open mode (1 first party with media,
  // 2 third party, 3 not opened) and its CTI device type (72 CTI port,
  // 73 CTI route point, ...).
  virtual DWORD GetDeviceCtiOpenMode() const = 0;
  virtual DWORD GetDeviceType() const = 0;

  // --- Provider settings, through the line.
  virtual CQuenfelTSPSecureMemMgr* GetSecureMemMgr() const = 0;
  virtual DWORD GetBlockDynamicData() const = 0;
  virtual bool IsUseModifiedDNForExternalParty() const = 0;
  // The line's display names, to tell whether it is a call's calling party.
  virtual const char* GetLineName() const { return ""; }
  virtual const char16_t* GetLineNameUnicode() const { return u""; }
  // The line shows a connected call's called party as its displayable address.
  virtual bool IsCalledPartyDisplayEnabled() const { return false; }

  // --- Conference controller state of the line: 0 none, 1 controller, 2 participant.
  virtual void SetConferenceControllerState(DWORD state) = 0;
  virtual bool IsConferenceController() const = 0;
  virtual bool IsConferenceParticipant() const = 0;

  // --- The line's other calls.
  // Some call of the line is in CTI state 8.
  virtual bool HasConnectedCall() const = 0;
  // Some call of the line with another TAPI call handle is in CTI state 8, 10, 9 or 6.
  virtual bool HasOtherActiveCall(const CQuenfelTSPCall& call) const = 0;
  // The line has calls in CTI state 8 and every one of them is remote in use.
  virtual bool AllConnectedCallsRemoteInUse() const = 0;

  // --- Events (each reaches the line's TAPI event procedure).
  // LINE_CALLSTATE when htCall is set.
  virtual void FireCallState(HTAPICALL htCall, DWORD state, DWORD stateData, DWORD mediaMode) = 0;
  // LINE_CALLSTATE CONFERENCED with the parent's handle as second parameter.
  virtual void FireCallStateConferenced(HTAPICALL htCall, HTAPICALL htConfParent, DWORD mediaMode) = 0;
  // LINE_DEVSPECIFIC or LINE_CALLDEVSPECIFIC for the line's call with that CTI handle.
  virtual void FireCallDevSpecific(const CtiCallHandle& callHandle, DWORD type, DWORD p2, DWORD p3) = 0;
  virtual void FireGenerate(HTAPICALL htCall, DWORD terminationMode, DWORD endToEndId, DWORD tickCount) = 0;
  virtual void FireMonitorToneEvent(HTAPICALL htCall, DWORD appSpecific, DWORD toneListId, DWORD tickCount) = 0;
  // LINE_CALLINFO with the LINECALLINFOSTATE_ bits, when htCall is set.
  virtual void FireCallInfo(HTAPICALL htCall, DWORD callInfoStates) = 0;
  // Any line event on the call (LINE_MONITORDIGITS, LINE_CALLDEVSPECIFIC, ...).
  virtual void FireLineEvent(HTAPICALL htCall, DWORD message, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) = 0;

  // --- Provider services, through the line.
  // Appends an internal item to the provider's event queue (the queue owns it).
  virtual void QueueProviderEvent(std::unique_ptr<CTapiApiObject> item) = 0;
  // Starts and stops silence detection on the line's device.
  virtual LONG SilenceDetectionOn(CQuenfelTSPCall& call, DWORD durationMs) = 0;
  virtual LONG SilenceDetectionOff() = 0;
};
