/*
 * Defines the messages that the provider posts to itself through CTapiApiQueue, one small class
 * per kind of work. Each class hands its fixed number from InternalApiId to the CTapiApiObject
 * base and stores what its handler will need in public fields. A producer builds an item,
 * completes its fields and then appends it; from that moment the queue owns it and the consumer
 * may already be reading or freeing it. So nothing may be written to an item, or read from it, by
 * the producer after the append.
 */
#pragma once
// The provider's internal queued items (ApiIDs 302 to 325).
//
// Items that name a call, line or device carry the object's key (its handle
// value), never a pointer that the item would dereference: the consumer looks
// the key up among the live objects under their list's lock, so an object
// removed while the item waited in the queue is simply not found.
#include <cstdint>

#include "platform/base/Types.h"
#include "provider/cti/session/queue/ApiObject.h"
#include "provider/cti/session/link/ParlowAddressInfo.h"
#include "provider/cti/wire/CtiHandles.h"

// The key by which a queued item names a live line, call or device.
using CtiObjectKey = uintptr_t;

// Each value is written out, so adding or removing a name never shifts the others. The numbers are
// not contiguous: 322 is followed by 324, and no name here has 323.
enum InternalApiId : int32_t {
  kApiInternalNoAnswerTimerFired = 302,
  kApiDeviceOpenReceiveChannelEvent = 303,
  kApiWaveStatusEvent = 304,
  kApiLineCompletionEvent = 305,
  kApiDeviceCompletionEvent = 306,
  kApiCallAddToConferenceRequest = 307,
  kApiCallPrepareAddConferenceRequest = 308,
  kApiInternalLineDevSpecificRequest = 309,
  kApiInternalLostConnectionEvent = 310,
  kApiInternalCloseCallRequest = 311,
  kApiInternalGetLineInfoRequest = 312,
  kApiInternalDeviceRegister = 313,
  kApiInternalAddDevice = 314,
  kApiInternalRemoveDevice = 315,
  kApiInternalRemoveCallEvent = 316,
  kApiInternalCloseLineEvent = 317,
  kApiInternalPendingLineEventTrigger = 318,
  kApiInternalLinkInServiceEvent = 319,
  kApiInternalRemoveParkDNs = 320,
  kApiInternalDuplicateCertificateEvent = 321,
  kApiInternalCtiCompletion = 322,
  kApiInternalSendDevspecificEvent = 324,
  kApiInternalSendInServiceEvent = 325,
};

// Call, line and device keys are all the same integer type, so the compiler accepts a line's key
// here without a word. The explicit constructor only stops a bare number from turning into an item
// unnoticed.
class CTapiApiInternalNoAnswerTimerFired : public CTapiApiObject {
 public:
  explicit CTapiApiInternalNoAnswerTimerFired(CtiObjectKey call)
      : CTapiApiObject(kApiInternalNoAnswerTimerFired), m_Call(call) {}
  CtiObjectKey m_Call;
};

class CTapiApiWaveStatusEvent : public CTapiApiObject {
 public:
  // Direction and status are both int32_t and stand side by side, so swapped arguments still
  // compile.
  CTapiApiWaveStatusEvent(DWORD deviceId, int32_t direction, int32_t status, CtiObjectKey call, DWORD eventTime)
      : CTapiApiObject(kApiWaveStatusEvent),
        m_DeviceId(deviceId),
        m_Direction(direction),
        m_Status(status),
        m_Call(call),
        m_EventTime(eventTime) {}
  DWORD m_DeviceId;
  int32_t m_Direction;
  int32_t m_Status;
  CtiObjectKey m_Call;  // 0 on the media library path
  // Given by the caller when the item is built, so time spent waiting in the queue does not alter
  // it.
  DWORD m_EventTime;
};

// Carries nothing but its ApiID, so two queued items of this class cannot be told apart by their
// content.
class CTapiApiInternalLostConnectionEvent : public CTapiApiObject {
 public:
  CTapiApiInternalLostConnectionEvent() : CTapiApiObject(kApiInternalLostConnectionEvent) {}
};

// Names the call by its line and call handles, not by a CtiObjectKey. Both are stored by value, so
// the caller's handles may go away while the item waits.
class CTapiApiInternalCloseCallRequest : public CTapiApiObject {
 public:
  CTapiApiInternalCloseCallRequest(const CtiLineHandle& line, const CtiCallHandle& call)
      : CTapiApiObject(kApiInternalCloseCallRequest), m_LineHandle(line), m_CallHandle(call) {}
  CtiLineHandle m_LineHandle;
  CtiCallHandle m_CallHandle;
};

class CTapiApiInternalGetLineInfoRequest : public CTapiApiObject {
 public:
  explicit CTapiApiInternalGetLineInfoRequest(CtiObjectKey line)
      : CTapiApiObject(kApiInternalGetLineInfoRequest), m_Line(line) {}
  CtiObjectKey m_Line;
};

class CTapiApiInternalDeviceRegister : public CTapiApiObject {
 public:
  explicit CTapiApiInternalDeviceRegister(CtiObjectKey device)
      : CTapiApiObject(kApiInternalDeviceRegister), m_Device(device) {}
  CtiObjectKey m_Device;
};

// The one item here that is built empty and filled in afterwards, field by field. Every field
// starts at zero, so one that the producer skips reads as 0 or as an empty string; all must be set
// before the item is queued.
class CTapiApiInternalAddDevice : public CTapiApiObject {
 public:
  CTapiApiInternalAddDevice() : CTapiApiObject(kApiInternalAddDevice) {}
  DWORD dwType = 0;
  // Room for 15 characters and the terminating zero; AltScript likewise holds 20 and
  // DeviceTypeName 100. A longer name must be cut by whoever copies it in.
  char DeviceName[16] = {};
  DWORD dwDeviceId = 0;
  DWORD dwUnnamed20 = 0;
  DWORD dwSupportedEncoding = 0;
  char AltScript[21] = {};
  char DeviceTypeName[101] = {};
  DWORD dwDeviceSupportsFeature = 0;
  BYTE bDeviceRestricted = 0;
  DWORD dwOutboundCallRollOverMode = 0;
  DWORD dwDeviceIpAddrMode = 0;
  DWORD activeIpAddrMode = 0;
  DWORD ipV4Addr = 0;
  // Sixteen raw bytes with no room for a terminator, so this is not to be handled as a string.
  BYTE ipV6Addr[16] = {};
  DWORD deviceUserPolicy = 0;
  DWORD deviceAppPolicy = 0;
  DWORD dwControlFlags = 0;
};

class CTapiApiInternalRemoveDevice : public CTapiApiObject {
 public:
  explicit CTapiApiInternalRemoveDevice(CtiObjectKey device)
      : CTapiApiObject(kApiInternalRemoveDevice), m_Device(device) {}
  CtiObjectKey m_Device;
};

class CTapiApiInternalRemoveCallEvent : public CTapiApiObject {
 public:
  explicit CTapiApiInternalRemoveCallEvent(CtiObjectKey call)
      : CTapiApiObject(kApiInternalRemoveCallEvent), m_Call(call) {}
  CtiObjectKey m_Call;
};

class CTapiApiInternalCloseLineEvent : public CTapiApiObject {
 public:
  explicit CTapiApiInternalCloseLineEvent(const CtiLineHandle& line)
      : CTapiApiObject(kApiInternalCloseLineEvent), m_LineHandle(line) {}
  CtiLineHandle m_LineHandle;
};

class CTapiApiInternalPendingLineEventTrigger : public CTapiApiObject {
 public:
  // Takes a DWORD line id, not an object key: on a 64-bit build a CtiObjectKey passed here would
  // lose its upper half.
  explicit CTapiApiInternalPendingLineEventTrigger(DWORD permanentLineId)
      : CTapiApiObject(kApiInternalPendingLineEventTrigger), m_PermanentLineId(permanentLineId) {}
  DWORD m_PermanentLineId;
};

class CTapiApiInternalLinkInServiceEvent : public CTapiApiObject {
 public:
  explicit CTapiApiInternalLinkInServiceEvent(const ParlowAddressInfo& server)
      : CTapiApiObject(kApiInternalLinkInServiceEvent), m_Server(server) {}
  // The item's own object, not a reference to the constructor's argument, which may be gone by the
  // time the item is removed.
  ParlowAddressInfo m_Server;
};

class CTapiApiInternalRemoveParkDNs : public CTapiApiObject {
 public:
  CTapiApiInternalRemoveParkDNs() : CTapiApiObject(kApiInternalRemoveParkDNs) {}
};

class CTapiApiInternalDuplicateCertificateEvent : public CTapiApiObject {
 public:
  CTapiApiInternalDuplicateCertificateEvent() : CTapiApiObject(kApiInternalDuplicateCertificateEvent) {}
};

class CTapiApiInternalSendDevspecificEvent : public CTapiApiObject {
 public:
  explicit CTapiApiInternalSendDevspecificEvent(CtiObjectKey call)
      : CTapiApiObject(kApiInternalSendDevspecificEvent), m_Call(call) {}
  CtiObjectKey m_Call;
};

class CTapiApiInternalSendInServiceEvent : public CTapiApiObject {
 public:
  // All three arguments are DWORDs, so only their order tells the line id, the line states and the
  // address states apart.
  CTapiApiInternalSendInServiceEvent(DWORD permanentLineId, DWORD lineStates, DWORD addressStates)
      : CTapiApiObject(kApiInternalSendInServiceEvent),
        m_PermanentLineId(permanentLineId),
        m_LineStates(lineStates),
        m_AddressStates(addressStates) {}
  DWORD m_PermanentLineId;
  DWORD m_LineStates;
  DWORD m_AddressStates;
};
