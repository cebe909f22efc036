#include "provider/cti/wire/messages/LineCallMessages.h"
#include "provider/cti/wire/JyrMessageNumbers.h"

using jyrlayout::Base;
using jyrlayout::Field;
using jyrlayout::Layout;

// ---- encoders ------------------------------------------------------------------
DWORD jyrPutLineCallInitiateRequest(LineCallInitiateRequest& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  using M = JyrLayout::LineCallInitiateRequest;
  jyrPutLineRequest(rec.header, rec.dwSequenceNumber, rec.lineHandle, out);
  out.SetNext(M::FIXED_END);
  jyrPutHandle(out, M::globalCallHandle, rec.globalCallHandle.vormelId, rec.globalCallHandle.callId);
  jyrPutStringVar(out, M::CallingAddress, rec.CallingAddress, table);
  jyrPutStringVar(out, M::DestAddress, rec.DestAddress, table);
  jyrPutByteArrayVar(out, M::UserData, rec.UserData, table);
  jyrPutStringVar(out, M::MediaDeviceName, rec.MediaDeviceName, table);
  jyrPutDWORD(out, M::dwMediaResourceId, rec.dwMediaResourceId);
  jyrPutDWORD(out, M::FeaturePriority, rec.FeaturePriority);
  return jyrFinishMessage(rec.header, out, M::FIXED_END);
}

DWORD jyrPutLineCallUnParkRequest(LineCallUnParkRequest& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  using M = JyrLayout::LineCallUnParkRequest;
  jyrPutLineRequest(rec.header, rec.dwSequenceNumber, rec.lineHandle, out);
  out.SetNext(M::FIXED_END);
  jyrPutHandle(out, M::newGlobalCallHandle, rec.newGlobalCallHandle.vormelId, rec.newGlobalCallHandle.callId);
  jyrPutStringVar(out, M::CallingAddress, rec.CallingAddress, table);
  jyrPutStringVar(out, M::CallParkDN, rec.CallParkDN, table);
  return jyrFinishMessage(rec.header, out, M::FIXED_END);
}

DWORD jyrPutLineCallPickupRequest(LineCallPickupRequest& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  using M = JyrLayout::LineCallPickupRequest;
  jyrPutLineRequest(rec.header, rec.dwSequenceNumber, rec.lineHandle, out);
  out.SetNext(M::FIXED_END);
  jyrPutDWORD(out, M::dwCallPickupType, rec.dwCallPickupType);
  jyrPutStringVar(out, M::PickupDN, rec.PickupDN, table);
  return jyrFinishMessage(rec.header, out, M::FIXED_END);
}

DWORD jyrPutLineSetForwardRequest(LineSetForwardRequest& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  using M = JyrLayout::LineSetForwardRequest;
  jyrPutLineRequest(rec.header, rec.dwSequenceNumber, rec.lineHandle, out);
  out.SetNext(M::FIXED_END);
  const auto* entries = static_cast<const ::ForwardInfo*>(table.Resolve(rec.ForwardInfo.dwIndex));
  jyrPutForwardInfoArray(out, M::ForwardInfo, entries, entries ? rec.ForwardInfo.dwCount : 0, table);
  return jyrFinishMessage(rec.header, out, M::FIXED_END);
}

DWORD jyrPutLineSetMessageWaitingRequest(LineSetMessageWaitingRequest& rec, JyrWriter& out,
                                         const JYR_VarDataTable& table) {
  using M = JyrLayout::LineSetMessageWaitingRequest;
  jyrPutLineRequest(rec.header, rec.dwSequenceNumber, rec.lineHandle, out);
  out.SetNext(M::FIXED_END);
  jyrPutStringVar(out, M::LineName, rec.LineName, table);
  jyrPutDWORD(out, M::dwLampMode, rec.dwLampMode);
  // A group that is not present carries no counts.
  auto putGroups = [&](size_t pos, const MessageCountGroup* groups) {
    for (int i = 0; i < 2; ++i, pos += 12) {
      const bool present = groups[i].bPresent != 0;
      jyrPutBOOL(out, pos, present ? 1 : 0);
      jyrPutDWORD(out, pos + 4, present ? groups[i].dwCount1 : 0);
      jyrPutDWORD(out, pos + 8, present ? groups[i].dwCount2 : 0);
    }
  };
  putGroups(M::voiceCountInfo, rec.voiceCountInfo);
  putGroups(M::faxCountInfo, rec.faxCountInfo);
  return jyrFinishMessage(rec.header, out, M::FIXED_END);
}

DWORD jyrPutLineChangeIntercomSpeeddialRequest(LineChangeIntercomSpeeddialRequest& rec, JyrWriter& out) {
  using M = JyrLayout::LineChangeIntercomSpeeddialRequest;
  jyrPutLineRequest(rec.header, rec.dwSequenceNumber, rec.lineHandle, out);
  out.SetNext(M::FIXED_END);
  jyrPutIntercomSpeeddialInfo(out, M::intercomSpeeddialInfo, rec.intercomSpeeddialInfo);
  jyrPutBOOL(out, M::bOverrideIntercomSpeeddial, rec.bOverrideIntercomSpeeddial ? 1 : 0);
  return jyrFinishMessage(rec.header, out, M::FIXED_END);
}

DWORD jyrPutLineCallTalkbackRequest(LineCallTalkbackRequest& rec, JyrWriter& out) {
  jyrPutCallRequest(rec.header, rec.dwSequenceNumber, rec.lineHandle, rec.callHandle, out);
  out.SetNext(LineCallTalkbackRequest::FIXED_END);
  return jyrFinishMessage(rec.header, out, LineCallTalkbackRequest::FIXED_END);
}

DWORD jyrPutLineCallStartMonitoringRequest(LineCallStartMonitoringRequest& rec, JyrWriter& out,
                                           const JYR_VarDataTable& table) {
  using M = JyrLayout::LineCallStartMonitoringRequest;
  jyrPutLineRequest(rec.header, rec.dwSequenceNumber, rec.lineHandle, out);
  out.SetNext(M::FIXED_END);
  jyrPutHandle(out, M::globalCallHandle, rec.globalCallHandle.vormelId, rec.globalCallHandle.callId);
  jyrPutStringVar(out, M::CallingAddress, rec.CallingAddress, table);
  jyrPutStringVar(out, M::DestAddress, rec.DestAddress, table);
  jyrPutStringVar(out, M::DeviceName, rec.DeviceName, table);
  jyrPutDWORD(out, M::dwCallID, rec.dwCallID);
  jyrPutDWORD(out, M::dwTone, rec.dwTone);
  jyrPutDWORD(out, M::dwMonitorMode, rec.dwMonitorMode);
  return jyrFinishMessage(rec.header, out, M::FIXED_END);
}

// ---- layouts -------------------------------------------------------------------
namespace {

#define JYR_FIELDS(Message) constexpr Field k##Message##Fields[] = {JYR_LAYOUT_ROWS(JYR_##Message##_FIELDS)};
JYR_FIELDS(LineCallInitiateRequest)
JYR_FIELDS(LineCallInitiateResponse)
JYR_FIELDS(LineCallUnParkRequest)
JYR_FIELDS(LineCallUnParkResponse)
JYR_FIELDS(LineCallPickupRequest)
JYR_FIELDS(LineCallPickupResponse)
JYR_FIELDS(LineSetForwardRequest)
JYR_FIELDS(LineSetForwardEvent)
JYR_FIELDS(LineSetMessageWaitingRequest)
JYR_FIELDS(LineChangeIntercomSpeeddialRequest)
JYR_FIELDS(LineIntercomSpeeddialChangedEvent)
JYR_FIELDS(LineIntercomSpeeddialRestorationFailedEvent)
JYR_FIELDS(LineCallStartMonitoringRequest)
JYR_FIELDS(LineCallStartMonitoringResponse)
JYR_FIELDS(LineHuntCallStatusEvent)
#undef JYR_FIELDS

constexpr Layout kInitiateRequest{.name = "LineCallInitiateRequest",
                                  .base = Base::LineRequest,
                                  .fixedEnd = 92,
                                  .fields = kLineCallInitiateRequestFields};
constexpr Layout kInitiateResponse{.name = "LineCallInitiateResponse",
                                   .base = Base::LineResponse,
                                   .fixedEnd = 56,
                                   .fields = kLineCallInitiateResponseFields};
constexpr Layout kUnParkRequest{.name = "LineCallUnParkRequest",
                                .base = Base::LineRequest,
                                .fixedEnd = 68,
                                .fields = kLineCallUnParkRequestFields};
constexpr Layout kUnParkResponse{.name = "LineCallUnParkResponse",
                                 .base = Base::LineResponse,
                                 .fixedEnd = 56,
                                 .fields = kLineCallUnParkResponseFields};
constexpr Layout kPickupRequest{.name = "LineCallPickupRequest",
                                .base = Base::LineRequest,
                                .fixedEnd = 56,
                                .fields = kLineCallPickupRequestFields};
constexpr Layout kPickupResponse{.name = "LineCallPickupResponse",
                                 .base = Base::LineResponse,
                                 .fixedEnd = 56,
                                 .fields = kLineCallPickupResponseFields};
constexpr Layout kSetForwardRequest{.name = "LineSetForwardRequest",
                                    .base = Base::LineRequest,
                                    .fixedEnd = 60,
                                    .fields = kLineSetForwardRequestFields};
constexpr Layout kSetForwardResponse{
    .name = "LineSetForwardResponse", .base = Base::LineResponse, .fixedEnd = 48, .fields = {}};
constexpr Layout kSetForwardEvent{
    .name = "LineSetForwardEvent", .base = Base::LineEvent, .fixedEnd = 56, .fields = kLineSetForwardEventFields};
constexpr Layout kMessageWaitingRequest{.name = "LineSetMessageWaitingRequest",
                                        .base = Base::LineRequest,
                                        .fixedEnd = 104,
                                        .fields = kLineSetMessageWaitingRequestFields};
constexpr Layout kMessageWaitingResponse{
    .name = "LineSetMessageWaitingResponse", .base = Base::LineResponse, .fixedEnd = 48, .fields = {}};
constexpr Layout kIntercomRequest{.name = "LineChangeIntercomSpeeddialRequest",
                                  .base = Base::LineRequest,
                                  .fixedEnd = 60,
                                  .fields = kLineChangeIntercomSpeeddialRequestFields};
constexpr Layout kIntercomResponse{
    .name = "LineChangeIntercomSpeeddialResponse", .base = Base::LineResponse, .fixedEnd = 48, .fields = {}};
constexpr Layout kIntercomChanged{.name = "LineIntercomSpeeddialChangedEvent",
                                  .base = Base::LineEvent,
                                  .fixedEnd = 68,
                                  .fields = kLineIntercomSpeeddialChangedEventFields};
constexpr Layout kIntercomRestorationFailed{.name = "LineIntercomSpeeddialRestorationFailedEvent",
                                            .base = Base::LineEvent,
                                            .fixedEnd = 44,
                                            .fields = kLineIntercomSpeeddialRestorationFailedEventFields};
constexpr Layout kTalkbackRequest{
    .name = "LineCallTalkbackRequest", .base = Base::CallRequest, .fixedEnd = 52, .fields = {}};
constexpr Layout kTalkbackResponse{
    .name = "LineCallTalkbackResponse", .base = Base::Response, .fixedEnd = 40, .fields = {}};
constexpr Layout kStartMonitoringRequest{.name = "LineCallStartMonitoringRequest",
                                         .base = Base::LineRequest,
                                         .fixedEnd = 88,
                                         .fields = kLineCallStartMonitoringRequestFields};
constexpr Layout kStartMonitoringResponse{.name = "LineCallStartMonitoringResponse",
                                          .base = Base::Response,
                                          .fixedEnd = 56,
                                          .fields = kLineCallStartMonitoringResponseFields};
constexpr Layout kHuntCallStatus{.name = "LineHuntCallStatusEvent",
                                 .base = Base::LineEvent,
                                 .fixedEnd = 68,
                                 .fields = kLineHuntCallStatusEventFields};

using jyrlayout::InDumper;
using jyrlayout::OutDumper;
using jyrlayout::ParsedDumper;
using jyrlayout::WireDumper;

const JyrMessageEntry kLineCallMessagesEntries[] = {
    {JyrMsg::LineCallInitiateRequest, "LineCallInitiateRequest", nullptr, &WireDumper<kInitiateRequest>, nullptr, nullptr, nullptr},
    {JyrMsg::LineCallInitiateResponse, "LineCallInitiateResponse", &jyrGetLineCallInitiateResponse, nullptr, nullptr, nullptr,
     &ParsedDumper<kInitiateResponse>},
    {JyrMsg::LineSetMessageWaitingRequest, "LineSetMessageWaitingRequest", nullptr, nullptr, &OutDumper<kMessageWaitingRequest>, nullptr, nullptr},
    {JyrMsg::LineSetMessageWaitingResponse, "LineSetMessageWaitingResponse", &jyrGetLineSetMessageWaitingResponse, &WireDumper<kMessageWaitingResponse>,
     nullptr, nullptr, &ParsedDumper<kMessageWaitingResponse>},
    {JyrMsg::LineSetForwardRequest, "LineSetForwardRequest", nullptr, &WireDumper<kSetForwardRequest>, nullptr, nullptr, nullptr},
    {JyrMsg::LineSetForwardResponse, "LineSetForwardResponse", &jyrGetLineSetForwardResponse, &WireDumper<kSetForwardResponse>, nullptr, nullptr,
     &ParsedDumper<kSetForwardResponse>},
    {JyrMsg::LineSetForwardEvent, "LineSetForwardEvent", &jyrGetLineSetForwardEvent, &WireDumper<kSetForwardEvent>, nullptr, nullptr, nullptr},
    {JyrMsg::LineCallUnParkRequest, "LineCallUnParkRequest", nullptr, &WireDumper<kUnParkRequest>, nullptr, nullptr, nullptr},
    {JyrMsg::LineCallUnParkResponse, "LineCallUnParkResponse", &jyrGetLineCallUnParkResponse, &WireDumper<kUnParkResponse>, nullptr, nullptr,
     &ParsedDumper<kUnParkResponse>},
    {JyrMsg::LineChangeIntercomSpeeddialRequest, "LineChangeIntercomSpeeddialRequest", nullptr, &WireDumper<kIntercomRequest>, nullptr, nullptr, nullptr},
    {JyrMsg::LineChangeIntercomSpeeddialResponse, "LineChangeIntercomSpeeddialResponse", &jyrGetLineChangeIntercomSpeeddialResponse, nullptr, nullptr,
     nullptr, &ParsedDumper<kIntercomResponse>},
    {JyrMsg::LineIntercomSpeeddialChangedEvent, "LineIntercomSpeeddialChangedEvent", &jyrGetLineIntercomSpeeddialChangedEvent, nullptr, nullptr, nullptr,
     &ParsedDumper<kIntercomChanged>},
    {JyrMsg::LineIntercomSpeeddialRestorationFailedEvent, "LineIntercomSpeeddialRestorationFailedEvent", &jyrGetLineIntercomSpeeddialRestorationFailedEvent, nullptr,
     nullptr, nullptr, &ParsedDumper<kIntercomRestorationFailed>},
    {JyrMsg::LineCallTalkbackRequest, "LineCallTalkbackRequest", nullptr, &WireDumper<kTalkbackRequest>, nullptr, nullptr, nullptr},
    {JyrMsg::LineCallTalkbackResponse, "LineCallTalkbackResponse", &jyrGetLineCallTalkbackResponse, nullptr, nullptr, nullptr,
     &ParsedDumper<kTalkbackResponse>},
    {JyrMsg::LineCallStartMonitoringRequest, "LineCallStartMonitoringRequest", nullptr, &WireDumper<kStartMonitoringRequest>, nullptr, nullptr, nullptr},
    // No decoder: its response object reads the message as received.
    {JyrMsg::LineCallStartMonitoringResponse, "LineCallStartMonitoringResponse", nullptr, &WireDumper<kStartMonitoringResponse>, nullptr, nullptr,
     nullptr},
    {JyrMsg::LineHuntCallStatusEvent, "LineHuntCallStatusEvent", &jyrGetLineHuntCallStatusEvent, nullptr, nullptr, &InDumper<kHuntCallStatus>,
     nullptr},
    {JyrMsg::LineCallPickupRequest, "LineCallPickupRequest", nullptr, nullptr, &OutDumper<kPickupRequest>, nullptr, nullptr},
    {JyrMsg::LineCallPickupResponse, "LineCallPickupResponse", &jyrGetLineCallPickupResponse, nullptr, nullptr, &InDumper<kPickupResponse>,
     nullptr},
};

}  // namespace

DWORD jyrGetLineCallInitiateResponse(JyrParser& in) { return jyrlayout::Decode(in, kInitiateResponse); }
DWORD jyrGetLineSetMessageWaitingResponse(JyrParser& in) { return jyrlayout::Decode(in, kMessageWaitingResponse); }
DWORD jyrGetLineSetForwardResponse(JyrParser& in) { return jyrlayout::Decode(in, kSetForwardResponse); }
DWORD jyrGetLineSetForwardEvent(JyrParser& in) { return jyrlayout::Decode(in, kSetForwardEvent); }
DWORD jyrGetLineCallUnParkResponse(JyrParser& in) { return jyrlayout::Decode(in, kUnParkResponse); }
DWORD jyrGetLineChangeIntercomSpeeddialResponse(JyrParser& in) { return jyrlayout::Decode(in, kIntercomResponse); }
DWORD jyrGetLineIntercomSpeeddialChangedEvent(JyrParser& in) { return jyrlayout::Decode(in, kIntercomChanged); }
DWORD jyrGetLineIntercomSpeeddialRestorationFailedEvent(JyrParser& in) {
  return jyrlayout::Decode(in, kIntercomRestorationFailed);
}
DWORD jyrGetLineCallTalkbackResponse(JyrParser& in) { return jyrlayout::Decode(in, kTalkbackResponse); }
DWORD jyrGetLineHuntCallStatusEvent(JyrParser& in) { return jyrlayout::Decode(in, kHuntCallStatus); }
DWORD jyrGetLineCallPickupResponse(JyrParser& in) { return jyrlayout::Decode(in, kPickupResponse); }

std::span<const JyrMessageEntry> LineCallMessagesEntries() { return kLineCallMessagesEntries; }
