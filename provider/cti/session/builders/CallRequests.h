#pragma once
// Call requests built for the request port: each fills a CtiRequest for one
// call leg of a line and returns 0, or the builder's error when the request
// cannot be formed (nothing is sent then).
#include "platform/base/Types.h"
#include "provider/cti/session/port/CtiRequest.h"
#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/cti/session/requests/CtiRequestTypes.h"
#include "provider/cti/wire/CtiHandles.h"

DWORD BuildCallDialRequest(const CtiLineHandle& line, const CtiCallHandle& call, const char* destAddress,
                           CtiRequest* request);
DWORD BuildCallHoldRequest(const CtiLineHandle& line, const CtiCallHandle& call, CtiRequest* request);
DWORD BuildCallRetrieveRequest(const CtiLineHandle& line, const CtiCallHandle& call, CtiRequest* request);
DWORD BuildCallDisconnectRequest(const CtiLineHandle& line, const CtiCallHandle& call, CtiRequest* request);
// The call's leg closed at the server. Sent through the port (nothing waits
// for its answer), which lets it out only ahead of the provider's own close:
// after that, kResultRefused.
DWORD BuildCallCloseRequest(const CtiLineHandle& line, const CtiCallHandle& call, CtiRequest* request);
DWORD SendCallClose(ICtiRequestPort& port, const CtiLineHandle& line, const CtiCallHandle& call);
// Park: parkType 0 parks anywhere the server chooses, 1 at parkDN; any other
// type is CTIERR_INVALID_PARK_TYPE.
DWORD BuildCallParkRequest(const CtiLineHandle& line, const CtiCallHandle& call, DWORD parkType, const char* parkDN,
                           CtiRequest* request);
// digits: a count followed by that many CTI digit codes.
DWORD BuildCallPlayDTMFRequest(const CtiLineHandle& line, const CtiCallHandle& call, const DWORD* digits, DWORD rate,
                               CtiRequest* request);
DWORD BuildCallPlayToneRequest(const CtiLineHandle& line, const CtiCallHandle& call, DWORD tone, DWORD direction,
                               CtiRequest* request);
// Answer and accept name the media device that takes the call (none: null, 0).
DWORD BuildCallAnswerRequest(const CtiLineHandle& line, const CtiCallHandle& call, const char* mediaDeviceName,
                             DWORD mediaResourceId, CtiRequest* request);
DWORD BuildCallAcceptRequest(const CtiLineHandle& line, const CtiCallHandle& call, const char* mediaDeviceName,
                             DWORD mediaResourceId, CtiRequest* request);

// What a redirect carries besides the two handles (null texts: absent).
struct CtiRedirectFields {
  const char* redirectAddress = nullptr;
  const char* specifiedOrigCalled = nullptr;
  DWORD originalCalledMode = 0;
  const char* reservedText = nullptr;
  DWORD reservedWord = 0;
  DWORD callingSearchSpace = 0;
  DWORD redirectReason = 0;
  const char* fac = nullptr;
  const char* cmc = nullptr;
  DWORD featurePriority = 1;  // 1..3; anything else goes out as 1
};
DWORD BuildCallRedirectRequest(const CtiLineHandle& line, const CtiCallHandle& call, const CtiRedirectFields& fields,
                               CtiRequest* request);

// Consultation, conference and transfer: the other leg is the consult call
// (or, for a removal from a conference, the party to drop).
DWORD BuildCallSetupConferenceRequest(const CtiLineHandle& line, const CtiCallHandle& call,
                                      const CtiGlobalCallHandle& newGlobalCall, const CtiCallAddressInfo& address,
                                      CtiRequest* request);
DWORD BuildCallSetupTransferRequest(const CtiLineHandle& line, const CtiCallHandle& call,
                                    const CtiGlobalCallHandle& newGlobalCall, const CtiCallAddressInfo& address,
                                    BYTE neverConnectMedia, CtiRequest* request);
DWORD BuildCallCompleteConferenceRequest(const CtiLineHandle& line, const CtiCallHandle& call,
                                         const CtiCallHandle& consultCall, CtiRequest* request);
DWORD BuildCallCompleteTransferRequest(const CtiLineHandle& line, const CtiCallHandle& call,
                                       const CtiCallHandle& consultCall, CtiRequest* request);
DWORD BuildCallDirectTransferRequest(const CtiLineHandle& line, const CtiCallHandle& call,
                                     const CtiCallHandle& consultCall, CtiRequest* request);
DWORD BuildCallRemoveFromConferenceRequest(const CtiLineHandle& line, const CtiCallHandle& call,
                                           const CtiCallHandle& partyToDrop, CtiRequest* request);
// The calls joined to the call (callCount handles; none: no array).
DWORD BuildCallJoinRequest(const CtiLineHandle& line, const CtiCallHandle& call, DWORD callCount,
                           const CtiCallHandle* calls, CtiRequest* request);

// Device-specific requests on one call leg.
DWORD BuildCallTalkBackRequest(const CtiLineHandle& line, const CtiCallHandle& call, CtiRequest* request);
// tone: the tone the parties hear while the call is recorded.
DWORD BuildCallStartRecordingRequest(const CtiLineHandle& line, const CtiCallHandle& call, DWORD tone,
                                     CtiRequest* request);
DWORD BuildCallStopRecordingRequest(const CtiLineHandle& line, const CtiCallHandle& call, CtiRequest* request);
// The texts are sent with the sizes given (none: null, 0).
DWORD BuildCallStartSendMediaToBIBRequest(const CtiLineHandle& line, const CtiCallHandle& call,
                                          const char* callingNumber, DWORD callingNumberSize, const char* ivrDN,
                                          DWORD ivrDNSize, CtiRequest* request);
DWORD BuildCallStopSendMediaToBIBRequest(const CtiLineHandle& line, const CtiCallHandle& call, CtiRequest* request);
DWORD BuildCallMonitorUpdateRequest(const CtiLineHandle& line, const CtiCallHandle& call, DWORD monitorMode,
                                    DWORD tone, CtiRequest* request);
