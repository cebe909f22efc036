#include "provider/cti/wire/messages/LineOpenMessages.h"
#include "provider/cti/wire/JyrMessageNumbers.h"

using jyrlayout::Base;
using jyrlayout::Field;
using jyrlayout::Layout;

// ---- encoders ------------------------------------------------------------------
DWORD jyrPutLineOpenRequest(LineOpenRequest& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  using M = JyrLayout::LineOpenRequest;
  jyrPutRequest(rec.header, rec.dwSequenceNumber, out);
  out.SetNext(M::FIXED_END);
  jyrPutStringVar(out, M::DeviceName, rec.DeviceName, table);
  jyrPutStringVar(out, M::LineName, rec.LineName, table);
  jyrPutBoolArray(out, M::EventFilter, LINE_EVENT_FILTER_COUNT, rec.EventFilter, LINE_EVENT_FILTER_COUNT);
  jyrPutDWORD(out, M::dwAutoAccept, rec.dwAutoAccept);
  jyrPutStringVar(out, M::LinePartition, rec.LinePartition, table);
  return jyrFinishMessage(rec.header, out, M::FIXED_END);
}

DWORD jyrPutLineCloseRequest(LineCloseRequest& rec, JyrWriter& out) {
  jyrPutLineRequest(rec.header, rec.dwSequenceNumber, rec.lineHandle, out);
  out.SetNext(LineCloseRequest::FIXED_END);
  return jyrFinishMessage(rec.header, out, LineCloseRequest::FIXED_END);
}

DWORD jyrPutLineGetInfoRequest(LineGetInfoRequest& rec, JyrWriter& out) {
  jyrPutLineRequest(rec.header, rec.dwSequenceNumber, rec.lineHandle, out);
  out.SetNext(LineGetInfoRequest::FIXED_END);
  return jyrFinishMessage(rec.header, out, LineGetInfoRequest::FIXED_END);
}

// ---- layouts -------------------------------------------------------------------
namespace {

#define JYR_FIELDS(Message) constexpr Field k##Message##Fields[] = {JYR_LAYOUT_ROWS(JYR_##Message##_FIELDS)};
JYR_FIELDS(LineOpenRequest)
JYR_FIELDS(LineOpenResponse)
JYR_FIELDS(LineChangeEventFilterRequest)
JYR_FIELDS(LineGetInfoResponse)
JYR_FIELDS(LineClosedEvent)
JYR_FIELDS(LineOutOfServiceEvent)
JYR_FIELDS(LineInServiceEvent)
JYR_FIELDS(LineChangeAutoAcceptCallStatusRequest)
JYR_FIELDS(LineChangeAutoAcceptCallStatusResponse)
JYR_FIELDS(LineChangeAutoAcceptCallStatusEvent)
#undef JYR_FIELDS

constexpr Layout kLineOpenRequest{
    .name = "LineOpenRequest", .base = Base::Request, .fixedEnd = 76, .fields = kLineOpenRequestFields};
constexpr Layout kLineOpenResponse{
    .name = "LineOpenResponse", .base = Base::LineResponse, .fixedEnd = 52, .fields = kLineOpenResponseFields};
constexpr Layout kLineChangeEventFilterRequest{.name = "LineChangeEventFilterRequest",
                                               .base = Base::LineRequest,
                                               .fixedEnd = 56,
                                               .fields = kLineChangeEventFilterRequestFields};
constexpr Layout kLineChangeEventFilterResponse{
    .name = "LineChangeEventFilterResponse", .base = Base::LineResponse, .fixedEnd = 48, .fields = {}};
constexpr Layout kLineCloseRequest{.name = "LineCloseRequest", .base = Base::LineRequest, .fixedEnd = 44, .fields = {}};
constexpr Layout kLineCloseResponse{
    .name = "LineCloseResponse", .base = Base::LineResponse, .fixedEnd = 48, .fields = {}};
constexpr Layout kLineGetInfoRequest{
    .name = "LineGetInfoRequest", .base = Base::LineRequest, .fixedEnd = 44, .fields = {}};
constexpr Layout kLineGetInfoResponse{.name = "LineGetInfoResponse",
                                      .base = Base::LineResponse,
                                      .fixedEnd = 164,
                                      .fields = kLineGetInfoResponseFields,
                                      .elementLabel = "CtiCallHandle[%d]"};
constexpr Layout kLineClosedEvent{
    .name = "LineClosedEvent", .base = Base::LineEvent, .fixedEnd = 44, .fields = kLineClosedEventFields};
constexpr Layout kLineOutOfServiceEvent{
    .name = "LineOutOfServiceEvent", .base = Base::LineEvent, .fixedEnd = 44, .fields = kLineOutOfServiceEventFields};
constexpr Layout kLineInServiceEvent{
    .name = "LineInServiceEvent", .base = Base::LineEvent, .fixedEnd = 68, .fields = kLineInServiceEventFields};
constexpr Layout kLineChangeAutoAcceptCallStatusRequest{
    .name = "LineChangeAutoAcceptCallStatusRequest",
    .base = Base::LineRequest,
    .fixedEnd = 48,
    .fields = kLineChangeAutoAcceptCallStatusRequestFields,
    .wireScope = "LineChangeA;utoAcceptCallStatusRequest::Trace"};
constexpr Layout kLineChangeAutoAcceptCallStatusResponse{.name = "LineChangeAutoAcceptCallStatusResponse",
                                                         .base = Base::LineResponse,
                                                         .fixedEnd = 52,
                                                         .fields = kLineChangeAutoAcceptCallStatusResponseFields};
constexpr Layout kLineChangeAutoAcceptCallStatusEvent{.name = "LineChangeAutoAcceptCallStatusEvent",
                                                      .base = Base::LineEvent,
                                                      .fixedEnd = 44,
                                                      .fields = kLineChangeAutoAcceptCallStatusEventFields};

using jyrlayout::ParsedDumper;
using jyrlayout::WireDumper;

const JyrMessageEntry kLineOpenMessagesEntries[] = {
    {JyrMsg::LineOpenRequest, "LineOpenRequest", nullptr, &WireDumper<kLineOpenRequest>, nullptr, nullptr, nullptr},
    {JyrMsg::LineOpenResponse, "LineOpenResponse", &jyrGetLineOpenResponse, &WireDumper<kLineOpenResponse>, nullptr, nullptr,
     &ParsedDumper<kLineOpenResponse>},
    {JyrMsg::LineChangeEventFilterRequest, "LineChangeEventFilterRequest", nullptr, &WireDumper<kLineChangeEventFilterRequest>, nullptr, nullptr,
     nullptr},
    {JyrMsg::LineChangeEventFilterResponse, "LineChangeEventFilterResponse", &jyrGetLineChangeEventFilterResponse,
     &WireDumper<kLineChangeEventFilterResponse>, nullptr, nullptr, &ParsedDumper<kLineChangeEventFilterResponse>},
    {JyrMsg::LineCloseRequest, "LineCloseRequest", nullptr, &WireDumper<kLineCloseRequest>, nullptr, nullptr, nullptr},
    {JyrMsg::LineCloseResponse, "LineCloseResponse", &jyrGetLineCloseResponse, &WireDumper<kLineCloseResponse>, nullptr, nullptr,
     &ParsedDumper<kLineCloseResponse>},
    {JyrMsg::LineGetInfoRequest, "LineGetInfoRequest", nullptr, &WireDumper<kLineGetInfoRequest>, nullptr, nullptr, nullptr},
    {JyrMsg::LineGetInfoResponse, "LineGetInfoResponse", &jyrGetLineGetInfoResponse, nullptr, nullptr, nullptr,
     &ParsedDumper<kLineGetInfoResponse>},
    {JyrMsg::LineClosedEvent, "LineClosedEvent", &jyrGetLineClosedEvent, nullptr, nullptr, nullptr, &ParsedDumper<kLineClosedEvent>},
    {JyrMsg::LineOutOfServiceEvent, "LineOutOfServiceEvent", &jyrGetLineOutOfServiceEvent, nullptr, nullptr, nullptr,
     &ParsedDumper<kLineOutOfServiceEvent>},
    {JyrMsg::LineInServiceEvent, "LineInServiceEvent", &jyrGetLineInServiceEvent, nullptr, nullptr, nullptr,
     &ParsedDumper<kLineInServiceEvent>},
    {JyrMsg::LineChangeAutoAcceptCallStatusRequest, "LineChangeAutoAcceptCallStatusRequest", nullptr, &WireDumper<kLineChangeAutoAcceptCallStatusRequest>,
     nullptr, nullptr, nullptr},
    {JyrMsg::LineChangeAutoAcceptCallStatusResponse, "LineChangeAutoAcceptCallStatusResponse", &jyrGetLineChangeAutoAcceptCallStatusResponse,
     &WireDumper<kLineChangeAutoAcceptCallStatusResponse>, nullptr, nullptr, nullptr},
    {JyrMsg::LineChangeAutoAcceptCallStatusEvent, "LineChangeAutoAcceptCallStatusEvent", &jyrGetLineChangeAutoAcceptCallStatusEvent,
     &WireDumper<kLineChangeAutoAcceptCallStatusEvent>, nullptr, nullptr, nullptr},
};

}  // namespace

DWORD jyrGetLineOpenResponse(JyrParser& in) { return jyrlayout::Decode(in, kLineOpenResponse); }
DWORD jyrGetLineChangeEventFilterResponse(JyrParser& in) {
  return jyrlayout::Decode(in, kLineChangeEventFilterResponse);
}
DWORD jyrGetLineCloseResponse(JyrParser& in) { return jyrlayout::Decode(in, kLineCloseResponse); }
DWORD jyrGetLineGetInfoResponse(JyrParser& in) { return jyrlayout::Decode(in, kLineGetInfoResponse); }
DWORD jyrGetLineClosedEvent(JyrParser& in) { return jyrlayout::Decode(in, kLineClosedEvent); }
DWORD jyrGetLineOutOfServiceEvent(JyrParser& in) { return jyrlayout::Decode(in, kLineOutOfServiceEvent); }
DWORD jyrGetLineInServiceEvent(JyrParser& in) { return jyrlayout::Decode(in, kLineInServiceEvent); }
DWORD jyrGetLineChangeAutoAcceptCallStatusResponse(JyrParser& in) {
  return jyrlayout::Decode(in, kLineChangeAutoAcceptCallStatusResponse);
}
DWORD jyrGetLineChangeAutoAcceptCallStatusEvent(JyrParser& in) {
  return jyrlayout::Decode(in, kLineChangeAutoAcceptCallStatusEvent);
}

std::span<const JyrMessageEntry> LineOpenMessagesEntries() { return kLineOpenMessagesEntries; }
