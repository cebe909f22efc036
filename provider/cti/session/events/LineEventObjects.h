#pragma once
// Event objects of one line: close, service state, the intercom speed dial,
// call forwarding, park status, the end of a monitoring session, the
// auto-accept status and the end of the existing-call report.
#include <memory>

#include "provider/cti/session/events/EventObjectBase.h"

struct CtiLineReasonData {
  CtiLineHandle lineHandle;
  DWORD dwReason = 0;
  void Read(const JyrMessageView& msg);
};
HALVO_EVENT_CLASS(CTapiApiCtiLineCloseEvent, CtiLineReasonData)
HALVO_EVENT_CLASS(CTapiApiCtiLineOutOfServiceEvent, CtiLineReasonData)
// The word at 40 of the restoration failure.
HALVO_EVENT_CLASS(CTapiApiCtiLineIntercomSpeeddialRestorationFailedEvent, CtiLineReasonData)

struct CtiIntercomSpeeddialCopy {
  char intercomSpeeddialDN[49] = {};
  char intercomSpeeddialName[100] = {};
  char16_t unicodeName[100] = {};
};
struct CtiLineIntercomData {
  CtiLineHandle lineHandle;
  CtiIntercomSpeeddialCopy configured;  // intercomDBSpeeddialInfo
  CtiIntercomSpeeddialCopy current;     // intercomCurrSpeeddialInfo
  BYTE bIsIntercomSpeeddialOverridden = 0;
};
class CTapiApiCtiLineInServiceEvent : public CTapiApiEventOf<CtiLineIntercomData> {
 public:
  explicit CTapiApiCtiLineInServiceEvent(const JyrMessageView& msg);
};
class CTapiApiCtiLineIntercomSpeeddialChangedEvent : public CTapiApiEventOf<CtiLineIntercomData> {
 public:
  explicit CTapiApiCtiLineIntercomSpeeddialChangedEvent(const JyrMessageView& msg);
};

struct CtiForwardIndicationEntry {
  DWORD FwdType = 0;
  char destination[49] = {};
};
// The entry array belongs to the object: it is freed with it on every path
// (a worker that keeps the entries moves them out first).
struct CtiForwardIndicationData {
  CtiLineHandle lineHandle;
  DWORD vormelId = 0;
  CtiForwardIndicationEntry* entries = nullptr;
  DWORD dwEntryCount = 0;
};
class CTapiCFwdIndicationEvent : public CTapiApiEventOf<CtiForwardIndicationData> {
 public:
  explicit CTapiCFwdIndicationEvent(const JyrMessageView& msg);
  ~CTapiCFwdIndicationEvent() override;
  // Hands the entry array to the caller (who frees it with delete[]).
  CtiForwardIndicationEntry* TakeEntries();

 private:
  std::unique_ptr<CtiForwardIndicationEntry[]> m_Entries;
};

struct CtiLineParkStatusData {
  CtiLineHandle lineHandle;
  CtiGlobalCallHandle globalCallHandle;
  char dwtransactionId[49] = {};
  DWORD dwLineParkStatus_Enum = 0;
  char ParkSlot[49] = {};
  char ParkSlotPartition[49] = {};
  char ParkedParty[49] = {};
  char ParkedPartyPartition[49] = {};
  DWORD Existing = 0;
};
class CTapiApiCtiLineParkStatusEvent : public CTapiApiEventOf<CtiLineParkStatusData> {
 public:
  explicit CTapiApiCtiLineParkStatusEvent(const JyrMessageView& msg);
};

struct CtiLineMonitorTerminatedData {
  CtiLineHandle lineHandle;
  DWORD dwCause = 0;
  DWORD dwTransactionID = 0;
  CtiCallHandle AgentCallHandle;
  char AgentNumber[49] = {};
  char AgentPartition[64] = {};
  char OrigSuprevisorDeviceName[16] = {};
};
class CTapiApiCtiLineMonitorTerminatedEvent : public CTapiApiEventOf<CtiLineMonitorTerminatedData> {
 public:
  explicit CTapiApiCtiLineMonitorTerminatedEvent(const JyrMessageView& msg);
};

struct CtiAutoAcceptStatusEventData {
  CtiLineHandle lineHandle;
  DWORD dwAutoAcceptCallStatus = 0;
};
// Travels the response routing; it carries no sequence number of its own,
// so it is given 0, which no request ever has.
class CTapiApiCtiChangeAutoAcceptCallStatusEvent : public CTapiApiEventOf<CtiAutoAcceptStatusEventData> {
 public:
  explicit CTapiApiCtiChangeAutoAcceptCallStatusEvent(const JyrMessageView& msg);
};

struct CtiLineOnlyData {
  CtiLineHandle lineHandle;
  void Read(const JyrMessageView& msg) { lineHandle = ctiobj::LineHandleAt(msg, JYR_OFF_EVENT_HANDLE); }
};
HALVO_EVENT_CLASS(CTapiApiCtiLineExistingCallCompletedEvent, CtiLineOnlyData)
