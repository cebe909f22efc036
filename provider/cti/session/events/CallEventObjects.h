/*
 * Builds the event types for one call leg from a common pair of handles plus a small struct of
 * extra fields per event. CtiCallEventDataOf joins the two into one flat payload, and
 * CTapiApiCallEventOf stores the handles in it while the event is being constructed. Events with
 * further fields either declare a constructor that reads them after the base has run, or use a
 * field struct with its own Read. An event with nothing to add only inherits the base constructor.
 */
#pragma once
// Event objects of one call leg that carry no party information: digits,
// ringing, tones, the end of the leg, hold reversion, presentation, feature
// cancellation, security status, call attributes, monitoring, recording and
// media sent to the built-in bridge.
#include "provider/cti/session/events/EventObjectBase.h"
#include "provider/cti/wire/messages/CallRecordingMessages.h"

// The two handles every call event keeps (and, for some, the call handle's
// vormelId once more in front).
struct CtiCallEventHandles {
  CtiLineHandle lineHandle;
  CtiCallHandle callHandle;
};
// Both parts are base classes, so code writes m_Data.callHandle and m_Data.dwDigit alike without
// naming the part. An Extra must therefore not reuse the names lineHandle or callHandle, or their
// use becomes ambiguous.
template <class Extra>
struct CtiCallEventDataOf : CtiCallEventHandles, Extra {};

// Empty extra part, which lets events with handles only go through the same payload template as
// the others.
struct CtiNoCallFields {};
struct CtiLeadingVormelId {
  // The derived constructors do not write this field; they leave it to the base constructors,
  // which receive the message before them.
  DWORD vormelId = 0;
};

template <class Data>
class CTapiApiCallEventOf : public CTapiApiEventOf<Data> {
 public:
  explicit CTapiApiCallEventOf(const JyrMessageView& msg) : CTapiApiEventOf<Data>(msg) {
    // The whole payload is passed, not just its handle part. The this-> is required because m_Data
    // belongs to a base that depends on Data, and an unqualified name would not be looked up
    // there.
    ctiobj::CallHandlesAt32(this->m_Data, msg);
  }
};

// Makes a separate class per event although the payload is identical, so that code can tell the
// events apart by type. The inherited constructor does all the reading.
#define HALVO_HANDLES_ONLY_CALL_EVENT(Name)                                      \
  class Name : public CTapiApiCallEventOf<CtiCallEventDataOf<CtiNoCallFields>> { \
   public:                                                                       \
    using CTapiApiCallEventOf::CTapiApiCallEventOf;                              \
  };
HALVO_HANDLES_ONLY_CALL_EVENT(CTapiApiCtiLineCallCloseEvent)
HALVO_HANDLES_ONLY_CALL_EVENT(CTapiApiCtiLineHoldReversionEvent)
HALVO_HANDLES_ONLY_CALL_EVENT(CTapiApiCtiLineCallRecordingStartedEvent)
HALVO_HANDLES_ONLY_CALL_EVENT(CTapiApiCtiCallSendMediaToBIBStartedEvent)
#undef HALVO_HANDLES_ONLY_CALL_EVENT

struct CtiRingFields : CtiLeadingVormelId {};
// Ringing has no words of its own beyond the handles and vormelId, so no constructor body is
// needed.
class CTapiApiCtiLineRingingEvent : public CTapiApiCallEventOf<CtiCallEventDataOf<CtiRingFields>> {
 public:
  using CTapiApiCallEventOf::CTapiApiCallEventOf;
};

struct CtiDtmfFields : CtiLeadingVormelId {
  DWORD dwDigit = 0;
  DWORD reserved = 0;
};
class CTapiApiCtiLineDTMFEvent : public CTapiApiCallEventOf<CtiCallEventDataOf<CtiDtmfFields>> {
 public:
  explicit CTapiApiCtiLineDTMFEvent(const JyrMessageView& msg);
};

// The fields stand in the order in which the constructor reads them from the message.
struct CtiToneChangedFields : CtiLeadingVormelId {
  DWORD dwTone = 0;
  DWORD dwFeatureId = 0;
  DWORD dwCodeRequired = 0;
  DWORD dwToneDirection = 0;
};
class CTapiApiCtiLineCallToneChangedEvent : public CTapiApiCallEventOf<CtiCallEventDataOf<CtiToneChangedFields>> {
 public:
  explicit CTapiApiCtiLineCallToneChangedEvent(const JyrMessageView& msg);
};

struct CtiPlayDtmfCompleteFields : CtiLeadingVormelId {
  DWORD dwSequenceNumber = 0;  // of the Call Play DTMF Request that completed
  DWORD dwResult = 0;
};
class CTapiApiCtiLinePlayDTMFCompleteEvent
    : public CTapiApiCallEventOf<CtiCallEventDataOf<CtiPlayDtmfCompleteFields>> {
 public:
  explicit CTapiApiCtiLinePlayDTMFCompleteEvent(const JyrMessageView& msg);
};

// This payload and the ones for presentation, feature cancellation and call attributes have no
// vormelId in their extra part, unlike the digit and tone payloads. Code shared between payloads
// cannot count on that field.
struct CtiSecurityStatusFields {
  DWORD dwOverallCallSecurityStatus = 0;
};
class CTapiApiCtiLineCallSecurityStatusUpdateEvent
    : public CTapiApiCallEventOf<CtiCallEventDataOf<CtiSecurityStatusFields>> {
 public:
  explicit CTapiApiCtiLineCallSecurityStatusUpdateEvent(const JyrMessageView& msg);
};

struct CtiPresentableFields {
  BYTE bPresentable = 0;
};
class CTapiApiCallPresentableEvent : public CTapiApiCallEventOf<CtiCallEventDataOf<CtiPresentableFields>> {
 public:
  explicit CTapiApiCallPresentableEvent(const JyrMessageView& msg);
};

struct CtiFeatureCancelledFields {
  // A second call handle besides the inherited callHandle, which stays the handle of the call the
  // event is about.
  CtiCallHandle consultCallHandle;
};
class CTapiApiCallFeatureCancelledEvent : public CTapiApiCallEventOf<CtiCallEventDataOf<CtiFeatureCancelledFields>> {
 public:
  explicit CTapiApiCallFeatureCancelledEvent(const JyrMessageView& msg);
};

struct CtiCallAttributeFields {
  DWORD dwCallAttributeType = 0;
  // The three texts live in fixed buffers inside the payload and start zeroed, so a text that is
  // never filled reads as an empty string.
  char DeviceName[16] = {};
  char Address[49] = {};
  char Partition[64] = {};
  DWORD TransactionID = 0;
  DWORD ToneDir = 0;
};
class CTapiApiCtiLineCallAttributeInfoEvent : public CTapiApiCallEventOf<CtiCallEventDataOf<CtiCallAttributeFields>> {
 public:
  explicit CTapiApiCtiLineCallAttributeInfoEvent(const JyrMessageView& msg);
};

// The start and the update carry the same two words.
struct CtiMonitorModeFields {
  DWORD dwMonitorMode = 0;
  DWORD ToneDir = 0;
  void Read(const JyrMessageView& msg) {
    // The start event's offset is used for whichever event owns this struct, so both message
    // layouts must keep these two words in the same place.
    ctiobj::DwordsAt(msg, JyrLayout::CallMonitoringStartedEvent::dwMonitorMode, dwMonitorMode, ToneDir);
  }
};
class CTapiApiCtiLineCallMonitoringStartedEvent
    : public CTapiApiCallEventOf<CtiCallEventDataOf<CtiMonitorModeFields>> {
 public:
  using CTapiApiCallEventOf::CTapiApiCallEventOf;
};
class CTapiApiCtiLineCallMonitoringUpdateEvent : public CTapiApiCallEventOf<CtiCallEventDataOf<CtiMonitorModeFields>> {
 public:
  using CTapiApiCallEventOf::CTapiApiCallEventOf;
};

// Not derived from CtiMonitorModeFields: the two words it shares with the start event are
// separated here by the cause and the clear type.
struct CtiMonitoringEndedFields {
  DWORD dwMonitorMode = 0;
  DWORD dwCause = 0;
  DWORD dwClearType = 0;
  DWORD ToneDir = 0;
};
class CTapiApiCtiLineCallMonitoringEndedEvent
    : public CTapiApiCallEventOf<CtiCallEventDataOf<CtiMonitoringEndedFields>> {
 public:
  explicit CTapiApiCtiLineCallMonitoringEndedEvent(const JyrMessageView& msg);
};

struct CtiRecordingEndedFields {
  DWORD dwCause = 0;
  DWORD dwClearType = 0;
};
class CTapiApiCtiLineCallRecordingEndedEvent : public CTapiApiCallEventOf<CtiCallEventDataOf<CtiRecordingEndedFields>> {
 public:
  explicit CTapiApiCtiLineCallRecordingEndedEvent(const JyrMessageView& msg);
};

struct CtiSendMediaEndedFields {
  BYTE bSendMediaToBIBEndedFlag = 0;
};
class CTapiApiCtiCallSendMediaToBIBEndedEvent
    : public CTapiApiCallEventOf<CtiCallEventDataOf<CtiSendMediaEndedFields>> {
 public:
  explicit CTapiApiCtiCallSendMediaToBIBEndedEvent(const JyrMessageView& msg);
};
