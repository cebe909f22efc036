#pragma once
// Responses to the requests a line sends, among them the requests that
// create or pick up a call on the line.
#include "provider/cti/session/responses/TapiResponse.h"

template <class Body>
using CTapiLineResponseOf = CTapiResponseWithBody<CTapiResponseLine, Body>;

// The line open and the auto-accept status copy the message's line handle;
// every other line response gets the saved one from the routing.
class CTapiResponseLineOpen : public CTapiLineResponseOf<CtiLineResponseData> {
 public:
  explicit CTapiResponseLineOpen(const JyrMessageView& msg);
};

#define HALVO_PLAIN_LINE_RESPONSE(Name, HeadResult)                                     \
  class Name : public CTapiLineResponseOf<CtiLineResponseData> {                        \
   public:                                                                              \
    explicit Name(const JyrMessageView& msg) : CTapiResponseWithBody(msg) {             \
      if (HeadResult) m_Body.result = msg.Dword(JYR_OFF_RESULT);                        \
    }                                                                                   \
  };

HALVO_PLAIN_LINE_RESPONSE(CTapiResponseLineChangeEventFilter, false)
HALVO_PLAIN_LINE_RESPONSE(CTapiResponseLineClose, false)
HALVO_PLAIN_LINE_RESPONSE(CTapiResponseSetMessageWaiting, false)
HALVO_PLAIN_LINE_RESPONSE(CTapiResponseSetCFwd, false)
HALVO_PLAIN_LINE_RESPONSE(CTapiResponseLineChangeIntercomSpeeddial, true)
#undef HALVO_PLAIN_LINE_RESPONSE

struct CtiLineCallHandleData : CtiLineResponseData {
  CtiCallHandle callHandle;
};
struct CtiLineGlobalCallHandleData : CtiLineResponseData {
  CtiGlobalCallHandle globalCallHandle;
};

class CTapiResponseCallInitiate : public CTapiLineResponseOf<CtiLineCallHandleData> {
 public:
  explicit CTapiResponseCallInitiate(const JyrMessageView& msg);
};
class CTapiResponseCallUnPark : public CTapiLineResponseOf<CtiLineCallHandleData> {
 public:
  explicit CTapiResponseCallUnPark(const JyrMessageView& msg);
};
// Head result = the message's dwResult.
class CTapiResponseCallStartMonitoring : public CTapiLineResponseOf<CtiLineCallHandleData> {
 public:
  explicit CTapiResponseCallStartMonitoring(const JyrMessageView& msg);
};
class CTapiResponseLinePickupCall : public CTapiLineResponseOf<CtiLineGlobalCallHandleData> {
 public:
  explicit CTapiResponseLinePickupCall(const JyrMessageView& msg);
};

struct CtiAutoAcceptStatusData : CtiLineResponseData {
  DWORD dwAutoAcceptCallStatus = 0;
};
class CTapiResponseLineChangeAutoAcceptCallStatus : public CTapiLineResponseOf<CtiAutoAcceptStatusData> {
 public:
  explicit CTapiResponseLineChangeAutoAcceptCallStatus(const JyrMessageView& msg);
};

// The line information (the body of the line information response, and what
// a synchronous requester copies out whole).
inline constexpr size_t kLineInfoCallSlots = 200;
struct LineGetInfoResult : CtiLineResponseData {
  char DeviceName[16] = {};
  char LineDir[49] = {};
  DWORD dwMaxActiveCalls = 0;
  DWORD dwMaxCallsOnHold = 0;
  DWORD dwMaxHoldPending = 0;
  DWORD dwNumParkedCalls = 0;
  DWORD bCanTransfer = 0;
  DWORD bCanBlindTransfer = 0;
  DWORD bCanHold = 0;
  DWORD bCanPark = 0;
  DWORD bCanConference = 0;
  DWORD bCanCompleteCall = 0;
  DWORD bCanForward = 0;
  DWORD dwNumActiveCalls = 0;
  DWORD dwNumCallsOnHold = 0;
  DWORD dwNumHoldPending = 0;
  CtiCallHandle calls[kLineInfoCallSlots] = {};  // slots the message does not fill stay {0, 0}
  DWORD dwMessageWaitingLampMode = 0;
  char ForwardAllDestination[49] = {};
  char ForwardBusyDestination[49] = {};
  char ForwardNoAnswerDestination[49] = {};
  char Partition[64] = {};
};

class CTapiResponseLineGetInfo : public CTapiLineResponseOf<LineGetInfoResult> {
 public:
  explicit CTapiResponseLineGetInfo(const JyrMessageView& msg);
};
