#pragma once
// Line call and feature messages: making, unparking and picking up calls,
// forwarding, message waiting, intercom speed dial and talk-back, call
// monitoring from a line, hunt-list call status.
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/MessageFamilies.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/messages/LayoutCodec.h"

// ---- field lists -------------------------------------------------------------
#define JYR_LineCallInitiateRequest_FIELDS(F, H, L) \
  F(44, GlobalCallHandle, globalCallHandle)         \
  F(52, String, CallingAddress)                     \
  F(60, String, DestAddress)                        \
  F(68, UserData, UserData)                         \
  F(76, String, MediaDeviceName)                    \
  F(84, Word, dwMediaResourceId)                    \
  F(88, Word, FeaturePriority)
#define JYR_LineCallInitiateResponse_FIELDS(F, H, L) F(48, CallHandle, callHandle)
#define JYR_LineCallUnParkRequest_FIELDS(F, H, L) \
  F(44, GlobalCallHandle, newGlobalCallHandle)    \
  F(52, String, CallingAddress)                   \
  L(60, String, CallParkDN, "dwCallParkDNOffSet|dwCallParkDNSize|CallParkDN")
#define JYR_LineCallUnParkResponse_FIELDS(F, H, L) F(48, CallHandle, callHandle)
#define JYR_LineCallPickupRequest_FIELDS(F, H, L) \
  F(44, Word, dwCallPickupType)                   \
  L(48, String, PickupDN, "dwPickupDNOffset|dwPickupDNSize|dwCallPickupDN")
#define JYR_LineCallPickupResponse_FIELDS(F, H, L) L(48, GlobalCallHandle, globalCallHandle, "Gloabl callHandle")
#define JYR_LineSetForwardRequest_FIELDS(F, H, L) F(44, ForwardArray, ForwardInfo)
#define JYR_LineSetForwardEvent_FIELDS(F, H, L) F(40, ForwardArray, ForwardInfo)
#define JYR_LineSetMessageWaitingRequest_FIELDS(F, H, L) \
  F(44, String, LineName)                                \
  F(52, Word, dwLampMode)                                \
  F(56, CountGroups, voiceCountInfo)                     \
  F(80, CountGroups, faxCountInfo)
#define JYR_LineChangeIntercomSpeeddialRequest_FIELDS(F, H, L) \
  F(44, Intercom, intercomSpeeddialInfo)                       \
  F(56, Bool, bOverrideIntercomSpeeddial)
#define JYR_LineIntercomSpeeddialChangedEvent_FIELDS(F, H, L) \
  F(40, Intercom, intercomDBSpeeddialInfo)                    \
  F(52, Intercom, intercomCurrSpeeddialInfo)                  \
  F(64, Bool, bIsIntercomSpeeddialOverridden)
#define JYR_LineIntercomSpeeddialRestorationFailedEvent_FIELDS(F, H, L) H(40, Word, unnamed40)
#define JYR_LineCallStartMonitoringRequest_FIELDS(F, H, L) \
  F(44, GlobalCallHandle, globalCallHandle)                \
  F(52, String, CallingAddress)                            \
  F(60, String, DestAddress)                               \
  F(68, String, DeviceName)                                \
  F(76, Word, dwCallID)                                    \
  F(80, Word, dwTone)                                      \
  F(84, Word, dwMonitorMode)
// Read from the message as received (no decoder): the result's call leg.
#define JYR_LineCallStartMonitoringResponse_FIELDS(F, H, L) F(48, CallHandle, CallHandle)
#define JYR_LineHuntCallStatusEvent_FIELDS(F, H, L) \
  F(40, CallHandle, CallHandle)                     \
  F(48, Word, HuntCallDisposition)                  \
  F(52, String, CallRerouteDN)                      \
  F(60, String, CallReroutePartition)

namespace JyrLayout {
struct LineCallInitiateRequest { JYR_LAYOUT_OFFSETS(JYR_LineCallInitiateRequest_FIELDS) static constexpr size_t FIXED_END = 92; };
struct LineCallInitiateResponse { JYR_LAYOUT_OFFSETS(JYR_LineCallInitiateResponse_FIELDS) static constexpr size_t FIXED_END = 56; };
struct LineCallUnParkRequest { JYR_LAYOUT_OFFSETS(JYR_LineCallUnParkRequest_FIELDS) static constexpr size_t FIXED_END = 68; };
struct LineCallUnParkResponse { JYR_LAYOUT_OFFSETS(JYR_LineCallUnParkResponse_FIELDS) static constexpr size_t FIXED_END = 56; };
struct LineCallPickupRequest { JYR_LAYOUT_OFFSETS(JYR_LineCallPickupRequest_FIELDS) static constexpr size_t FIXED_END = 56; };
struct LineCallPickupResponse { JYR_LAYOUT_OFFSETS(JYR_LineCallPickupResponse_FIELDS) static constexpr size_t FIXED_END = 56; };
struct LineSetForwardRequest { JYR_LAYOUT_OFFSETS(JYR_LineSetForwardRequest_FIELDS) static constexpr size_t FIXED_END = 60; };
struct LineSetForwardEvent { JYR_LAYOUT_OFFSETS(JYR_LineSetForwardEvent_FIELDS) static constexpr size_t FIXED_END = 56; };
struct LineSetMessageWaitingRequest { JYR_LAYOUT_OFFSETS(JYR_LineSetMessageWaitingRequest_FIELDS) static constexpr size_t FIXED_END = 104; };
struct LineChangeIntercomSpeeddialRequest { JYR_LAYOUT_OFFSETS(JYR_LineChangeIntercomSpeeddialRequest_FIELDS) static constexpr size_t FIXED_END = 60; };
struct LineIntercomSpeeddialChangedEvent { JYR_LAYOUT_OFFSETS(JYR_LineIntercomSpeeddialChangedEvent_FIELDS) static constexpr size_t FIXED_END = 68; };
struct LineIntercomSpeeddialRestorationFailedEvent { JYR_LAYOUT_OFFSETS(JYR_LineIntercomSpeeddialRestorationFailedEvent_FIELDS) static constexpr size_t FIXED_END = 44; };
struct LineCallStartMonitoringRequest { JYR_LAYOUT_OFFSETS(JYR_LineCallStartMonitoringRequest_FIELDS) static constexpr size_t FIXED_END = 88; };
struct LineCallStartMonitoringResponse { JYR_LAYOUT_OFFSETS(JYR_LineCallStartMonitoringResponse_FIELDS) static constexpr size_t FIXED_END = 56; };
struct LineHuntCallStatusEvent { JYR_LAYOUT_OFFSETS(JYR_LineHuntCallStatusEvent_FIELDS) static constexpr size_t FIXED_END = 68; };
}  // namespace JyrLayout

// ---- requests (records the builders fill) -------------------------------------
struct LineCallInitiateRequest {
  static constexpr DWORD PDU = JyrMsg::LineCallInitiateRequest, FIXED_SIZE = 60;
  static constexpr size_t FIXED_END = 92;
  static constexpr DWORD VARDATA_CAPACITY = 10;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiLineHandle lineHandle;
  CtiGlobalCallHandle globalCallHandle;
  JYR_VarRef CallingAddress;
  JYR_VarRef DestAddress;
  JYR_VarRef UserData;  // bytes as they are, no NUL added
  JYR_VarRef MediaDeviceName;
  DWORD dwMediaResourceId = 0;
  DWORD FeaturePriority = 1;
};

struct LineCallUnParkRequest {
  static constexpr DWORD PDU = JyrMsg::LineCallUnParkRequest, FIXED_SIZE = 36;
  static constexpr size_t FIXED_END = 68;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiLineHandle lineHandle;
  CtiGlobalCallHandle newGlobalCallHandle;
  JYR_VarRef CallingAddress;
  JYR_VarRef CallParkDN;
};

struct LineCallPickupRequest {
  static constexpr DWORD PDU = JyrMsg::LineCallPickupRequest, FIXED_SIZE = 24;
  static constexpr size_t FIXED_END = 56;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiLineHandle lineHandle;
  DWORD dwCallPickupType = 0;
  JYR_VarRef PickupDN;
};

struct LineSetForwardRequest {
  static constexpr DWORD PDU = JyrMsg::LineSetForwardRequest, FIXED_SIZE = 28;
  static constexpr size_t FIXED_END = 60;
  static constexpr DWORD VARDATA_CAPACITY = 10;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiLineHandle lineHandle;
  // {index of an array of ::ForwardInfo entries, entry count}; each entry's
  // destination is a var-data reference of the same table.
  JYR_VarRef ForwardInfo;
};

// One message count group: a present flag and two counts.
struct MessageCountGroup {
  DWORD bPresent = 0;
  DWORD dwCount1 = 0;
  DWORD dwCount2 = 0;
};

struct LineSetMessageWaitingRequest {
  static constexpr DWORD PDU = JyrMsg::LineSetMessageWaitingRequest, FIXED_SIZE = 72;
  static constexpr size_t FIXED_END = 104;
  static constexpr DWORD VARDATA_CAPACITY = 5;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiLineHandle lineHandle;
  JYR_VarRef LineName;
  DWORD dwLampMode = 0;
  MessageCountGroup voiceCountInfo[2];
  MessageCountGroup faxCountInfo[2];
};

struct LineChangeIntercomSpeeddialRequest {
  static constexpr DWORD PDU = JyrMsg::LineChangeIntercomSpeeddialRequest, FIXED_SIZE = 28;
  static constexpr size_t FIXED_END = 60;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiLineHandle lineHandle;
  IntercomSpeeddialInfo_t intercomSpeeddialInfo;
  DWORD bOverrideIntercomSpeeddial = 0;
};

// A call-scoped layout in spite of its name.
struct LineCallTalkbackRequest {
  static constexpr DWORD PDU = JyrMsg::LineCallTalkbackRequest, FIXED_SIZE = 20;
  static constexpr size_t FIXED_END = 52;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiLineHandle lineHandle;
  CtiCallHandle callHandle;
};

struct LineCallStartMonitoringRequest {
  static constexpr DWORD PDU = JyrMsg::LineCallStartMonitoringRequest, FIXED_SIZE = 56;
  static constexpr size_t FIXED_END = 88;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiLineHandle lineHandle;
  CtiGlobalCallHandle globalCallHandle;
  JYR_VarRef CallingAddress;
  JYR_VarRef DestAddress;
  JYR_VarRef DeviceName;
  DWORD dwCallID = 0;
  DWORD dwTone = 0;
  DWORD dwMonitorMode = 0;
};

// Encoders: 0, or JYR_RESULT_MESSAGE_TOO_LARGE when the data does not fit.
DWORD jyrPutLineCallInitiateRequest(LineCallInitiateRequest& rec, JyrWriter& out, const JYR_VarDataTable& table);
DWORD jyrPutLineCallUnParkRequest(LineCallUnParkRequest& rec, JyrWriter& out, const JYR_VarDataTable& table);
DWORD jyrPutLineCallPickupRequest(LineCallPickupRequest& rec, JyrWriter& out, const JYR_VarDataTable& table);
DWORD jyrPutLineSetForwardRequest(LineSetForwardRequest& rec, JyrWriter& out, const JYR_VarDataTable& table);
DWORD jyrPutLineSetMessageWaitingRequest(LineSetMessageWaitingRequest& rec, JyrWriter& out,
                                         const JYR_VarDataTable& table);
DWORD jyrPutLineChangeIntercomSpeeddialRequest(LineChangeIntercomSpeeddialRequest& rec, JyrWriter& out);
DWORD jyrPutLineCallTalkbackRequest(LineCallTalkbackRequest& rec, JyrWriter& out);
DWORD jyrPutLineCallStartMonitoringRequest(LineCallStartMonitoringRequest& rec, JyrWriter& out,
                                           const JYR_VarDataTable& table);

// Decoders: 0 or the parser's error.
DWORD jyrGetLineCallInitiateResponse(JyrParser& in);                        // 44
DWORD jyrGetLineSetMessageWaitingResponse(JyrParser& in);                   // 103
DWORD jyrGetLineSetForwardResponse(JyrParser& in);                          // 122
DWORD jyrGetLineSetForwardEvent(JyrParser& in);                             // 123
DWORD jyrGetLineCallUnParkResponse(JyrParser& in);                          // 144
DWORD jyrGetLineChangeIntercomSpeeddialResponse(JyrParser& in);             // 225
DWORD jyrGetLineIntercomSpeeddialChangedEvent(JyrParser& in);               // 226
DWORD jyrGetLineIntercomSpeeddialRestorationFailedEvent(JyrParser& in);     // 227
DWORD jyrGetLineCallTalkbackResponse(JyrParser& in);                        // 229
DWORD jyrGetLineHuntCallStatusEvent(JyrParser& in);                         // 255
DWORD jyrGetLineCallPickupResponse(JyrParser& in);                          // 258
