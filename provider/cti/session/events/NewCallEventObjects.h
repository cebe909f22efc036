#pragma once
// The largest event objects: the new and existing call that create the
// provider's call objects, and the call events that carry the parties of a
// call (state, party change, global handle change, privacy, selection,
// conference state).
#include "provider/cti/session/events/EventObjectBase.h"

// The parties of a call as most of these events carry them; index 0 the
// calling party, 1 the called party, 2 the original called party, 3 the last
// redirecting party. The eight presentation flags are in message order
// (number, name of each party in turn).
struct CtiPartyBlock {
  char unmodified[4][49] = {};
  DWORD presentation[8] = {};
  char16_t unicodeNames[4][200] = {};
  DWORD locales[4] = {};
  PartyDNRecordCopy dnInfo[4];
};
struct CtiHuntFields {
  char cgpnHuntMemberDN[49] = {};
  char cgpnHuntMemberPartition[64] = {};
  char cdpnHuntMemberDN[49] = {};
  char cdpnHuntMemberPartition[64] = {};
  DWORD cgpnPatternUsage = 0;
  DWORD cdpnPatternUsage = 0;
};

// One conference participant.
struct CtiParticipantRecord {
  char ParticipantNumber[49] = {};
  char ParticipantUnmodifiedNumber[49] = {};
  char ParticipantName[100] = {};
  DWORD bParticipantNumberPi = 0;
  DWORD bParticipantNamePi = 0;
  DWORD dwEndpointType = 0;
  DWORD dwCallState = 0;
  char16_t unicodeParticipantName[200] = {};
  DWORD unicodeParticipantNameLocale = 0;
  PartyDNRecordCopy ParticipantDNInfo;
  CtiCallHandle ParticipantCallHandle;
  char BridgeParticipantID[256] = {};
  char participantHuntMemberDN[49] = {};
  char participantHuntMemberPartition[64] = {};
};
inline constexpr size_t kParticipantSlots = 16;
inline constexpr size_t kIdleCallHandleSlots = 16;

// What the new-call and existing-call events both carry.
struct CtiCallOfferData : CtiPartyNames {
  CtiLineHandle lineHandle;
  DWORD bLineHandleSpecified = 0;
  char DeviceName[16] = {};
  CtiCallHandle CallHandle;
  CtiGlobalCallHandle GlobalCallHandle;
  DWORD dwState = 0;
  DWORD dwOrigin = 0;
  DWORD dwBytesSize = 0;
  BYTE Bytes[1024] = {};
  DWORD bFarEndpointSpecified = 0;
  DWORD dwFarEndpointVormelId = 0;
  DWORD dwEndpointType = 0;
  DWORD dwCallReason = 0;
  char CallingPartyDeviceName[100] = {};
  char MediaDeviceName[32] = {};
  DWORD dwMediaResourceId = 0;
  DWORD bRemoteInUse = 0;
  CtiCallHandle HeldCallHandle;
  DWORD bPrivacy = 0;
  CtiPartyBlock parties;
  DWORD dwCallingPartyIpAddr = 0;
  char farEndLineIdDN[49] = {};
  char farEndLineIdPartition[64] = {};
  BYTE CallPresentable = 0;
  DWORD FeaturePriority = 0;
  BYTE IPv6Address[16] = {};
  DWORD dwIPv6AddressingMode = 0;
  char UniqueCallRefID[33] = {};
  CtiHuntFields hunt;
};

struct CtiNewCallEventData : CtiCallOfferData {
  DWORD dwCallAttributeType = 0;
  char GlobalizedCallingParty[49] = {};
  BYTE bIsRolloverCall = 0;
};
class CTapiApiCtiLineNewCallEvent : public CTapiApiEventOf<CtiNewCallEventData> {
 public:
  explicit CTapiApiCtiLineNewCallEvent(const JyrMessageView& msg);
};

struct CtiExistingCallEventData : CtiCallOfferData {
  DWORD dwUnnamed132 = 0;
  DWORD dwOtherParticipantCount = 0;  // never above the room
  CtiParticipantRecord OtherParticipants[kParticipantSlots];
  CtiParticipantRecord ControllerParticipant;
  DWORD dwUnnamed216 = 0;
  DWORD dwUnnamed220 = 0;
  DWORD dwUnnamed240 = 0;
  DWORD dwUnnamed436 = 0;
  char LocalConferenceBridgeId[49] = {};
  char LocalConferenceBridgeName[100] = {};
  DWORD AdvanceAdhocConferenceEnabled = 0;
  DWORD dwUnnamed460 = 0;
  DWORD dwOverallCallSecurityStatus = 0;
  char globalizedCallingPartyNumber[49] = {};
  BYTE bCallSetupByRollover = 0;
  char calledPartyDeviceName[16] = {};
};
class CTapiApiCtiLineExistingCallEvent : public CTapiApiEventOf<CtiExistingCallEventData> {
 public:
  explicit CTapiApiCtiLineExistingCallEvent(const JyrMessageView& msg);
};

// The call-state data part, which the call also keeps for later idle
// processing; its constructor sets the line handle to {0, 0} and the five
// party SIP records to their defaults.
struct CtiCallStateEventData : CtiPartyNames {
  DWORD vormelId = 0;
  CtiLineHandle lineHandle;
  CtiCallHandle callHandle;
  DWORD dwState = 0;
  DWORD dwCause = 0;
  DWORD bFarEndpointSpecified = 0;
  DWORD dwFarEndpointVormelId = 0;
  DWORD dwEndpointType = 0;
  char FwdDestAddress[49] = {};
  DWORD dwCallReason = 0;
  char CallingPartyDeviceName[100] = {};
  char MediaDeviceName[32] = {};
  DWORD dwMediaResourceId = 0;
  DWORD bRemoteInUse = 0;
  DWORD bPrivacy = 0;
  DWORD dwCallSelectStatus = 0;
  CtiPartyBlock parties;
  PartyDNRecordCopy fwdDestPartyDNInfo;
  DWORD dwCallingPartyIpAddr = 0;
  DWORD dwOverallCallSecurityStatus = 0;
  char globalizedCallingPartyNumber[49] = {};
  BYTE IPv6Address[16] = {};
  DWORD dwIPv6AddressingMode = 0;
  BYTE bIsConsultSetupByRollover = 0;
  char calledPartyDeviceName[16] = {};
  CtiHuntFields hunt;
  CtiCallStateEventData() = default;
};
class CTapiApiCtiLineCallStateEvent : public CTapiApiEventOf<CtiCallStateEventData> {
 public:
  explicit CTapiApiCtiLineCallStateEvent(const JyrMessageView& msg);
};

struct CtiPartyInfoChangedData : CtiPartyNames {
  DWORD vormelId = 0;
  CtiLineHandle lineHandle;
  CtiCallHandle callHandle;
  DWORD bCallingPartyChanged = 0;
  DWORD bCalledPartyChanged = 0;
  DWORD dwEndpointType = 0;
  DWORD dwCallReason = 0;
  DWORD bRemoteInUse = 0;
  DWORD bPrivacy = 0;
  CtiPartyBlock parties;
  char farEndLineIdDN[49] = {};
  char farEndLineIdPartition[64] = {};
  char globalizedCallingPartyNumber[49] = {};
  char callingPartyDeviceName[16] = {};
  char calledPartyDeviceName[16] = {};
  CtiHuntFields hunt;
  DWORD CallAttributeType = 0;
};
class CTapiApiCtiLineCallPartyInfoChangedEvent : public CTapiApiEventOf<CtiPartyInfoChangedData> {
 public:
  explicit CTapiApiCtiLineCallPartyInfoChangedEvent(const JyrMessageView& msg);
};

struct CtiGlobalCallHandleChangedData {
  CtiLineHandle lineHandle;
  CtiCallHandle callHandle;
  CtiGlobalCallHandle newGlobalCallHandle;
  DWORD dwCallReason = 0;
  char callingParty[49] = {};
  char callingPartyName[100] = {};
  char calledParty[49] = {};
  char calledPartyName[100] = {};
  char originalCalledParty[49] = {};
  char originalCalledPartyName[100] = {};
  char lastRedirectingParty[49] = {};
  char lastRedirectingPartyName[100] = {};
  DWORD bRemoteInUse = 0;
  DWORD bPrivacy = 0;
  CtiPartyBlock parties;
  char globalCallHandleChangeString[49] = {};
  char UniqueCallRefID[33] = {};
};
class CTapiApiCtiLineGlobalCallHandleChangedEvent : public CTapiApiEventOf<CtiGlobalCallHandleChangedData> {
 public:
  explicit CTapiApiCtiLineGlobalCallHandleChangedEvent(const JyrMessageView& msg);
};

// Privacy (178) and select (200): the select object keeps more.
template <size_t CalledNameSize>
struct CtiPrivacyLikeData {
  DWORD vormelId = 0;
  CtiLineHandle lineHandle;
  CtiCallHandle callHandle;
  char CallingParty[49] = {};
  char CallingPartyName[100] = {};
  char CalledParty[49] = {};
  char CalledPartyName[CalledNameSize] = {};
  DWORD dwCallReason = 0;
  DWORD bPrivacy = 0;
  DWORD bRemoteInUse = 0;
  DWORD dwCallSelectStatus = 0;  // select only
  char UnmodifiedCallingParty[49] = {};
  char UnmodifiedCalledParty[49] = {};
  DWORD presentation[4] = {};
  char16_t unicodeCallingPartyName[200] = {};
  char16_t unicodeCalledPartyName[200] = {};
  DWORD UnicodeCallingPartyLocale = 0;
  DWORD UnicodeCalledPartyLocale = 0;
  PartyDNRecordCopy callingPartyDNInfo;  // the privacy object keeps only the SIP part
  PartyDNRecordCopy calledPartyDNInfo;
  char trailingPartyString[49] = {};     // select only
};
class CTapiApiCtiLineCallPrivacyChangedEvent : public CTapiApiEventOf<CtiPrivacyLikeData<49>> {
 public:
  explicit CTapiApiCtiLineCallPrivacyChangedEvent(const JyrMessageView& msg);
};
class CTapiApiCtiLineCallSelectChangedEvent : public CTapiApiEventOf<CtiPrivacyLikeData<100>> {
 public:
  explicit CTapiApiCtiLineCallSelectChangedEvent(const JyrMessageView& msg);
};

struct CtiCallConferenceStateChangedEventData {
  DWORD vormelId = 0;
  CtiLineHandle lineHandle;
  CtiCallHandle callHandle;
  DWORD dwConferenceStateChangedId = 0;
  CtiGlobalCallHandle globalCallHandle;
  DWORD dwPartyModified = 0;
  CtiParticipantRecord ChangedParticipant;
  DWORD dwOtherParticipantCount = 0;  // never above the room
  CtiParticipantRecord OtherParticipants[kParticipantSlots];
  CtiParticipantRecord ControllerParticipant;
  DWORD dwCallReason = 0;
  DWORD bRemoteInUse = 0;
  DWORD bPrivacy = 0;
  char ControllerDeviceName[16] = {};
  DWORD dwIdleCallHandleCount = 0;  // never above the room
  CtiCallHandle IdleCallHandles[kIdleCallHandleSlots];
  CtiParticipantRecord RequestorParticipant;
  char RequestorDeviceName[16] = {};
  char LocalConferenceBridgeId[49] = {};
  char LocalConferenceBridgeName[100] = {};
  DWORD AdvanceAdhocConferenceEnabled = 0;
};
class CTapiApiCtiLineCallConferenceStateChangedEvent
    : public CTapiApiEventOf<CtiCallConferenceStateChangedEventData> {
 public:
  explicit CTapiApiCtiLineCallConferenceStateChangedEvent(const JyrMessageView& msg);
};
