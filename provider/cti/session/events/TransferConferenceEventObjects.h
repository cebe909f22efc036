#pragma once
// Transfer, conference and barge events on an open line: started, ended and
// failed. The provider acts only on the conference-ended event.
#include "provider/cti/session/events/EventObjectBase.h"

inline constexpr size_t kEndedIdleCallHandleSlots = 14;

// The head every ended event starts with; it reads itself.
struct CtiEndedData {
  CtiLineHandle lineHandle;
  DWORD dwTransactionId = 0;
  DWORD bSuccess = 0;
  DWORD bRemoteInUse = 0;
  void Read(const JyrMessageView& msg);
};
HALVO_EVENT_CLASS(CTapiApiCtiBargeEndedEvent, CtiEndedData)
HALVO_EVENT_CLASS(CTapiApiCtiCBargeEndedEvent, CtiEndedData)

// The transfer and conference ends add the calls that went idle.
struct CtiTransferEndedData : CtiEndedData {
  DWORD dwIdleCallHandleCount = 0;  // never above the room
  CtiCallHandle IdleCallHandles[kEndedIdleCallHandleSlots];
};
class CTapiApiCtiLineCallTransferEndedEvent : public CTapiApiEventOf<CtiTransferEndedData> {
 public:
  explicit CTapiApiCtiLineCallTransferEndedEvent(const JyrMessageView& msg);
};

struct CtiConferencePartyInfo {
  char number[49] = {};
  char name[100] = {};
  char16_t unicodeName[200] = {};
  DWORD dwUnnamed = 0;
  PartyDNRecordCopy dnInfo;  // SIP part and party string
  char deviceName[16] = {};
};
struct CtiCallConferenceEndedEventData : CtiTransferEndedData {
  CtiConferencePartyInfo controller;
  CtiConferencePartyInfo requestor;
  char controllerHuntMemberDN[49] = {};
  char controllerHuntMemberPartition[64] = {};
  char requestorHuntMemberDN[49] = {};
  char requestorHuntMemberPartition[64] = {};
};
class CTapiApiCtiLineCallConferenceEndedEvent : public CTapiApiEventOf<CtiCallConferenceEndedEventData> {
 public:
  explicit CTapiApiCtiLineCallConferenceEndedEvent(const JyrMessageView& msg);
};

// What the transfer and barge starts both carry: the two calls' global
// handles at 60 and 68, then the remote-in-use word and a name where each
// message puts them.
struct CtiTwoCallStartedData {
  CtiLineHandle lineHandle;
  DWORD dwTransactionId = 0;
  CtiGlobalCallHandle PrimaryGlobalCallHandle;
  CtiGlobalCallHandle SecondaryGlobalCallHandle;
  DWORD bRemoteInUse = 0;
  char16_t unicodeName[200] = {};
  void ReadStarted(const JyrMessageView& msg, size_t remoteInUsePos);
};

struct CtiTransferStartedData : CtiTwoCallStartedData {
  DWORD dwWord104 = 0;
  PartyDNSIPInfo controllerDNInfo;
  CtiCallHandle PrimaryCallHandle;
  CtiCallHandle SecondaryCallHandle;
};
class CTapiApiCtiLineCallTransferStartedEvent : public CTapiApiEventOf<CtiTransferStartedData> {
 public:
  explicit CTapiApiCtiLineCallTransferStartedEvent(const JyrMessageView& msg);
};

struct CtiTransactionReasonData {
  CtiLineHandle lineHandle;
  DWORD dwTransactionId = 0;
  DWORD dwReason = 0;
  void Read(const JyrMessageView& msg);
};
HALVO_EVENT_CLASS(CTapiApiCtiLineCallTransferFailedEvent, CtiTransactionReasonData)
HALVO_EVENT_CLASS(CTapiApiCtiLineCallConferenceFailedEvent, CtiTransactionReasonData)

struct CtiConferenceStartedData {
  CtiLineHandle lineHandle;
  DWORD dwTransactionId = 0;
  char ControllerNumber[49] = {};
  char ControllerName[100] = {};
  CtiGlobalCallHandle PrimaryGlobalCallHandle;
  DWORD bRemoteInUse = 0;
  char16_t unicodeName88[200] = {};
  DWORD dwWord104 = 0;
  PartyDNRecordCopy dnInfo108;
  char text120[49] = {};
  char text128[100] = {};
  DWORD dwWord136 = 0;
  char16_t unicodeName156[100] = {};
  DWORD dwWord172 = 0;
  PartyDNRecordCopy dnInfo176;
  char text188[16] = {};
  char text196[16] = {};
  char text204[49] = {};
  char text212[64] = {};
  char text220[49] = {};
  char text228[64] = {};
};
class CTapiApiCtiLineCallConferenceStartedEvent : public CTapiApiEventOf<CtiConferenceStartedData> {
 public:
  explicit CTapiApiCtiLineCallConferenceStartedEvent(const JyrMessageView& msg);
};

struct CtiBargeStartedData : CtiTwoCallStartedData {
  DWORD dwWord96 = 0;
  PartyDNSIPInfo dnInfo;
};
class CTapiApiCtiBargeStartedEvent : public CTapiApiEventOf<CtiBargeStartedData> {
 public:
  explicit CTapiApiCtiBargeStartedEvent(const JyrMessageView& msg);
};

struct CtiCBargeStartedData {
  CtiLineHandle lineHandle;
  DWORD dwWord40 = 0;
  DWORD words60to76[5] = {};
  DWORD dwWord96 = 0;
  char ControllerNumber[49] = {};
  char ControllerName[100] = {};
  char16_t unicodeName80[200] = {};
  PartyDNSIPInfo dnInfo100;
  char text112[49] = {};
  char text120[100] = {};
  char16_t unicodeName128[100] = {};
  DWORD dwWord144 = 0;
  PartyDNSIPInfo dnInfo148;
};
class CTapiApiCtiCBargeStartedEvent : public CTapiApiEventOf<CtiCBargeStartedData> {
 public:
  explicit CTapiApiCtiCBargeStartedEvent(const JyrMessageView& msg);
};
