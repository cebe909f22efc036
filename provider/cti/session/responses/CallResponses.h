#pragma once
// Responses to the requests that act on an existing call. The messages carry
// neither the line's handle nor the call's: the routing stores both.
#include "provider/cti/session/events/EventCopyHelpers.h"
#include "provider/cti/session/responses/TapiResponse.h"

template <class Body>
using CTapiCallResponseOf = CTapiResponseWithBody<CTapiResponseCall, Body>;

#define HALVO_PLAIN_CALL_RESPONSE(Name, HeadResult)                         \
  class Name : public CTapiCallResponseOf<CtiCallResponseData> {            \
   public:                                                                  \
    explicit Name(const JyrMessageView& msg) : CTapiResponseWithBody(msg) { \
      if (HeadResult) m_Body.result = msg.Dword(JYR_OFF_RESULT);                        \
    }                                                                       \
  };

HALVO_PLAIN_CALL_RESPONSE(CTapiResponseCallAccept, false)
HALVO_PLAIN_CALL_RESPONSE(CTapiResponseCallAnswer, false)
HALVO_PLAIN_CALL_RESPONSE(CTapiResponseCallClose, false)
HALVO_PLAIN_CALL_RESPONSE(CTapiResponseCompleteConference, false)
HALVO_PLAIN_CALL_RESPONSE(CTapiResponseCompleteTransfer, false)
HALVO_PLAIN_CALL_RESPONSE(CTapiResponseDial, false)
HALVO_PLAIN_CALL_RESPONSE(CTapiResponseCallDisconnect, false)
HALVO_PLAIN_CALL_RESPONSE(CTapiResponsePlayDTMF, false)
HALVO_PLAIN_CALL_RESPONSE(CTapiResponsePlayTone, false)
HALVO_PLAIN_CALL_RESPONSE(CTapiResponseHold, false)
HALVO_PLAIN_CALL_RESPONSE(CTapiResponseRedirect, false)
HALVO_PLAIN_CALL_RESPONSE(CTapiResponseRetrieve, false)
HALVO_PLAIN_CALL_RESPONSE(CTapiResponseDirectTransfer, false)
HALVO_PLAIN_CALL_RESPONSE(CTapiResponseJoin, false)
HALVO_PLAIN_CALL_RESPONSE(CTapiResponseLineCallTalkback, true)
HALVO_PLAIN_CALL_RESPONSE(CTapiResponseCallStartRecording, true)
HALVO_PLAIN_CALL_RESPONSE(CTapiResponseCallStopRecording, true)
HALVO_PLAIN_CALL_RESPONSE(CTapiResponseRemoveFromConference, true)
HALVO_PLAIN_CALL_RESPONSE(CTapiResponseCallStartSendMediaToBIB, true)
HALVO_PLAIN_CALL_RESPONSE(CTapiResponseCallStopSendMediaToBIB, true)
HALVO_PLAIN_CALL_RESPONSE(CTapiResponseCallMonitoringUpdateMode, true)
#undef HALVO_PLAIN_CALL_RESPONSE

struct CtiSetupConsultData : CtiCallResponseData {
  CtiCallHandle consultCallHandle;
  char ConsultCallDN[49] = {};
  char ConsultCallPartition[64] = {};
};
class CTapiResponseSetupConference : public CTapiCallResponseOf<CtiSetupConsultData> {
 public:
  explicit CTapiResponseSetupConference(const JyrMessageView& msg);
};
class CTapiResponseSetupTransfer : public CTapiCallResponseOf<CtiSetupConsultData> {
 public:
  explicit CTapiResponseSetupTransfer(const JyrMessageView& msg);
};

struct CtiParkResponseData : CtiCallResponseData {
  char CallParkDN[49] = {};
  char CallParkDNPartition[64] = {};
};
class CTapiResponsePark : public CTapiCallResponseOf<CtiParkResponseData> {
 public:
  explicit CTapiResponsePark(const JyrMessageView& msg);
};

struct CallGetInfoResult : CtiCallResponseData {
  char DeviceName[16] = {};
  char LineDir[49] = {};
  char OriginalParty[49] = {};
  char CallingParty[49] = {};
  char CalledParty[49] = {};
  char OriginalPartyName[100] = {};
  char CallingPartyName[100] = {};
  char CalledPartyName[100] = {};
  DWORD dwReason = 0;
  DWORD dwOrigin = 0;
  DWORD dwActiveTone = 0;
  DWORD dwUserDataSize = 0;
  BYTE UserData[1024] = {};
  char LastRedirectingParty[49] = {};
  char LastRedirectingPartyName[100] = {};
  DWORD bRemoteInUse = 0;
  DWORD bPrivacy = 0;
  char UnmodifiedCallingParty[49] = {};
  char UnmodifiedCalledParty[49] = {};
  char UnmodifiedOriginalCalledParty[49] = {};
  char UnmodifiedLastRedirectingParty[49] = {};
  DWORD bCallingPartyPi = 0;
  DWORD bCallingPartyNamePi = 0;
  DWORD bCalledPartyPi = 0;
  DWORD bCalledPartyNamePi = 0;
  DWORD bOriginalCalledPartyPi = 0;
  DWORD bOriginalCalledPartyNamePi = 0;
  DWORD bLastRedirectingPartyPi = 0;
  DWORD bLastRedirectingPartyNamePi = 0;
  char16_t unicodeCallingPartyName[100] = {};
  char16_t unicodeCalledPartyName[100] = {};
  char16_t unicodeOriginalCalledPartyName[100] = {};
  char16_t unicodeLastRedirectingPartyName[100] = {};
  DWORD UnicodeCallingPartyLocale = 0;
  DWORD UnicodeCalledPartyLocale = 0;
  DWORD UnicodeOriginalCalledPartyLocale = 0;
  DWORD UnicodeLastRedirectingPartyLocale = 0;
  PartyDNSIPInfo callingPartyDNInfo;
  PartyDNSIPInfo calledPartyDNInfo;
  PartyDNSIPInfo originalCalledPartyDNInfo;
  PartyDNSIPInfo lastRedirectingPartyDNInfo;
};
// Reads the message as received.
class CTapiResponseCallGetInfo : public CTapiCallResponseOf<CallGetInfoResult> {
 public:
  explicit CTapiResponseCallGetInfo(const JyrMessageView& msg);
};
