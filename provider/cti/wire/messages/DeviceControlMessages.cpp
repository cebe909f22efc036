#include "provider/cti/wire/messages/DeviceControlMessages.h"

#include "provider/cti/wire/messages/MessageFieldTable.h"

// ---- encoders ---------------------------------------------------------------
DWORD jyrPutDeviceDisplayStringRequest(DeviceDisplayStringRequest& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  using R = DeviceDisplayStringRequest;
  jyrPutDeviceRequest(rec.header, rec.dwSequenceNumber, rec.device, out);
  out.SetNext(R::FIXED_END);
  jyrPutStringVar(out, R::OFF_DisplayString, rec.DisplayString, table);
  jyrPutDWORD(out, R::OFF_reserved52, rec.reserved);
  jyrPutWordArrayVar(out, R::OFF_unicodeDisplayString, rec.unicodeDisplayString, table);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

DWORD jyrPutDeviceSetLampModeRequest(DeviceSetLampModeRequest& rec, JyrWriter& out) {
  using R = DeviceSetLampModeRequest;
  jyrPutDeviceRequest(rec.header, rec.dwSequenceNumber, rec.device, out);
  out.SetNext(R::FIXED_END);
  jyrPutDWORD(out, R::OFF_dwLamp, rec.dwLamp);
  jyrPutDWORD(out, R::OFF_dwInstance, rec.dwInstance);
  jyrPutDWORD(out, R::OFF_dwMode, rec.dwMode);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

DWORD jyrPutDeviceDataPassThroughRequest(DeviceDataPassThroughRequest& rec, JyrWriter& out,
                                         const JYR_VarDataTable& table) {
  using R = DeviceDataPassThroughRequest;
  jyrPutDeviceRequest(rec.header, rec.dwSequenceNumber, rec.device, out);
  out.SetNext(R::FIXED_END);
  jyrPutByteArrayVar(out, R::OFF_DeviceData, rec.DeviceData, table);
  jyrPutDWORD(out, R::OFF_dwMediaResourceId, rec.dwMediaResourceId);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

DWORD jyrPutDeviceSetRTPForCallRequest(DeviceSetRTPForCallRequest& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  using R = DeviceSetRTPForCallRequest;
  jyrPutDeviceRequest(rec.header, rec.dwSequenceNumber, rec.device, out);
  out.SetNext(R::FIXED_END);
  jyrPutHandle(out, R::OFF_CallHandle, rec.CallHandle.vormelId, rec.CallHandle.callLegId);
  jyrPutQWORD(out, R::OFF_rtpDestination, rec.rtpDestination);
  jyrPutIPv6Address(out, R::OFF_rtpDestinationIPv6,
                    static_cast<const CtiIPv6Address*>(table.Resolve(rec.rtpDestinationIPv6.dwIndex)));
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

DWORD jyrPutDeviceGetSnapshotRequest(DeviceGetSnapshotRequest& rec, JyrWriter& out) {
  using R = DeviceGetSnapshotRequest;
  jyrPutDeviceRequest(rec.header, rec.dwSequenceNumber, rec.device, out);
  out.SetNext(R::FIXED_END);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

DWORD jyrPutDeviceDNDSetRequest(DeviceDNDSetRequest& rec, JyrWriter& out) {
  using R = DeviceDNDSetRequest;
  jyrPutDeviceRequest(rec.header, rec.dwSequenceNumber, rec.device, out);
  out.SetNext(R::FIXED_END);
  jyrPutBOOL(out, R::OFF_bDNDStatus, rec.bDNDStatus);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

DWORD jyrPutDeviceSetGetPortSupportRequest(DeviceSetGetPortSupportRequest& rec, JyrWriter& out) {
  using R = DeviceSetGetPortSupportRequest;
  jyrPutDeviceRequest(rec.header, rec.dwSequenceNumber, rec.device, out);
  out.SetNext(R::FIXED_END);
  jyrPutBOOL(out, R::OFF_bGetPortEnabled, rec.bGetPortEnabled);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

// ---- message descriptions -------------------------------------------------
namespace {
using F = JyrField;

constexpr JyrMessageSpec kDeviceDisplayStringResponse{
    27, "DeviceDisplayStringResponse", JyrBase::DeviceResponse, 16, {}};

constexpr JyrFieldSpec kLampRequestFields[] = {
    {44, F::Dword, "dwLamp"},
    {48, F::Dword, "dwInstance"},
    {52, F::Dword, "dwMode"},
};
constexpr JyrMessageSpec kDeviceSetLampModeRequest{28, "DeviceSetLampModeRequest", JyrBase::DeviceRequest, 24,
                                                   kLampRequestFields};
constexpr JyrMessageSpec kDeviceSetLampModeResponse{29, "DeviceSetLampModeResponse", JyrBase::DeviceResponse, 16, {}};

constexpr JyrFieldSpec kPassThroughRequestFields[] = {
    {44, F::PassThroughData, "DeviceData"},
    {52, F::Dword, "dwMediaResourceId"},
};
constexpr JyrMessageSpec kDeviceDataPassThroughRequest{134, "DeviceDataPassThroughRequest", JyrBase::DeviceRequest, 24,
                                                       kPassThroughRequestFields};
constexpr JyrFieldSpec kPassThroughResponseFields[] = {{48, F::PassThroughData, "DeviceData"}};
constexpr JyrMessageSpec kDeviceDataPassThroughResponse{135, "DeviceDataPassThroughResponse", JyrBase::DeviceResponse,
                                                        24, kPassThroughResponseFields};
constexpr JyrFieldSpec kPassThroughEventFields[] = {
    {40, F::PassThroughData, "DeviceData"},
    {48, F::Dword, "dwMediaResourceId"},
};
constexpr JyrMessageSpec kDeviceDataPassThroughEvent{136, "DeviceDataPassThroughEvent", JyrBase::DeviceEvent, 20,
                                                     kPassThroughEventFields};

constexpr JyrFieldSpec kSetRtpRequestFields[] = {
    {44, F::CallHandle, "CallHandle"},
    {52, F::RtpAddress, "rtpDestination"},
    {60, F::IPv6Address, "rtpDestinationIPv6"},
};
constexpr JyrMessageSpec kDeviceSetRTPForCallRequest{164, "DeviceSetRTPForCallRequest", JyrBase::DeviceRequest, 40,
                                                     kSetRtpRequestFields};
constexpr JyrMessageSpec kDeviceSetRTPForCallResponse{
    165, "DeviceSetRTPForCallResponse", JyrBase::DeviceResponse, 16, {}};

constexpr JyrMessageSpec kDeviceGetDeviceStateRequest{
    210, "DeviceGetDeviceStateRequest", JyrBase::DeviceRequest, 12, {}};
constexpr JyrFieldSpec kDeviceStateResponseFields[] = {{48, F::Dword, "dwDeviceState"}};
constexpr JyrMessageSpec kDeviceGetDeviceStateResponse{211, "DeviceGetDeviceStateResponse", JyrBase::DeviceResponse, 20,
                                                       kDeviceStateResponseFields};

constexpr JyrMessageSpec kDeviceGetSnapshotRequest{217, "DeviceGetSnapshotRequest", JyrBase::DeviceRequest, 12, {}};
constexpr JyrMessageSpec kDeviceGetSnapshotResponse{218, "DeviceGetSnapshotResponse", JyrBase::DeviceResponse, 16, {}};
constexpr const char* kSnapshotLabels[] = {"dwArrayOffset", "dwArraySize", "dwArrayElementCount",
                                           "dwArrayElementFixedSize"};
constexpr JyrFieldSpec kSnapshotEventFields[] = {{40, F::SnapshotArray, "CallSnapshots", kSnapshotLabels}};
constexpr JyrMessageSpec kDeviceSnapshotEvent{219, "DeviceSnapshotEvent", JyrBase::DeviceEvent, 24,
                                              kSnapshotEventFields};
constexpr JyrMessageSpec kDeviceSnapshotCompletedEvent{
    220, "DeviceSnapshotCompletedEvent", JyrBase::DeviceEvent, 8, {}};

constexpr JyrFieldSpec kDndRequestFields[] = {{44, F::Bool, "bDNDStatus"}};
constexpr JyrMessageSpec kDeviceDNDSetRequest{242, "DeviceDNDSetRequest", JyrBase::DeviceRequest, 16,
                                              kDndRequestFields};
constexpr JyrMessageSpec kDeviceDNDSetResponse{243, "DeviceDNDSetResponse", JyrBase::DeviceResponse, 16, {}};
constexpr JyrFieldSpec kDndStatusFields[] = {{40, F::Bool, "bDNDStatus"}};
constexpr JyrMessageSpec kDeviceDNDStatusChangedEvent{244, "DeviceDNDStatusChangedEvent", JyrBase::DeviceEvent, 12,
                                                      kDndStatusFields};
constexpr JyrFieldSpec kDndOptionFields[] = {{40, F::Dword, "dwDNDOption"}};
constexpr JyrMessageSpec kDeviceDNDOptionChangedEvent{246, "DeviceDNDOptionChangedEvent", JyrBase::DeviceEvent, 12,
                                                      kDndOptionFields};

constexpr JyrFieldSpec kGetPortRequestFields[] = {{44, F::Bool, "bGetPortEnabled"}};
constexpr JyrMessageSpec kDeviceSetGetPortSupportRequest{277, "DeviceSetGetPortSupportRequest", JyrBase::DeviceRequest,
                                                         16, kGetPortRequestFields};
constexpr JyrMessageSpec kDeviceSetGetPortSupportResponse{
    278, "DeviceSetGetPortSupportResponse", JyrBase::DeviceResponse, 16, {}};
}  // namespace

// ---- decoders ---------------------------------------------------------------
DWORD jyrGetDeviceDisplayStringResponse(JyrParser& in) { return jyrDecodeBySpec(in, kDeviceDisplayStringResponse); }
DWORD jyrGetDeviceSetLampModeResponse(JyrParser& in) { return jyrDecodeBySpec(in, kDeviceSetLampModeResponse); }
DWORD jyrGetDeviceDataPassThroughResponse(JyrParser& in) { return jyrDecodeBySpec(in, kDeviceDataPassThroughResponse); }
DWORD jyrGetDeviceDataPassThroughEvent(JyrParser& in) { return jyrDecodeBySpec(in, kDeviceDataPassThroughEvent); }
DWORD jyrGetDeviceSetRTPForCallResponse(JyrParser& in) { return jyrDecodeBySpec(in, kDeviceSetRTPForCallResponse); }
DWORD jyrGetDeviceDNDSetResponse(JyrParser& in) { return jyrDecodeBySpec(in, kDeviceDNDSetResponse); }
DWORD jyrGetDeviceDNDStatusChangedEvent(JyrParser& in) { return jyrDecodeBySpec(in, kDeviceDNDStatusChangedEvent); }
DWORD jyrGetDeviceDNDOptionChangedEvent(JyrParser& in) { return jyrDecodeBySpec(in, kDeviceDNDOptionChangedEvent); }
DWORD jyrGetDeviceSetGetPortSupportResponse(JyrParser& in) {
  return jyrDecodeBySpec(in, kDeviceSetGetPortSupportResponse);
}

bool jyrReadDeviceSnapshotEvent(const JyrMessageView& raw, std::vector<CallSnapshotInfoView>* calls) {
  using L = JyrLayout::CallSnapshotInfo;
  if (calls) calls->clear();
  if (!raw.Has(0, DeviceSnapshotEvent::FIELDS_END)) return false;
  const JyrRecordRange range = jyrRecordsOf(raw, raw.ArrayAt(DeviceSnapshotEvent::OFF_CallSnapshots), L::SIZE);
  if (calls) {
    for (DWORD i = 0; i < range.count; ++i) {
      const size_t e = range.first + size_t(i) * range.stride;
      CallSnapshotInfoView call;
      call.callHandle.vormelId = raw.Dword(e + L::vormelId);
      call.callHandle.callLegId = raw.Dword(e + L::callLegId);
      call.securityStatusType = raw.Dword(e + L::securityStatusType);
      calls->push_back(call);
    }
  }
  return range.complete;
}

// ---- dumpers ----------------------------------------------------------------
void DeviceDisplayStringResponse::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceDisplayStringResponse, m); }
void DeviceDisplayStringResponse::jyrTrace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kDeviceDisplayStringResponse, m, "jyrTrace");
}
void DeviceSetLampModeRequest::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceSetLampModeRequest, m); }
void DeviceSetLampModeResponse::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceSetLampModeResponse, m); }
void DeviceSetLampModeResponse::jyrTrace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kDeviceSetLampModeResponse, m, "jyrTrace");
}
void DeviceDataPassThroughRequest::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceDataPassThroughRequest, m);
}
void DeviceDataPassThroughResponse::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceDataPassThroughResponse, m);
}
void DeviceDataPassThroughResponse::jyrTrace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kDeviceDataPassThroughResponse, m, "jyrTrace");
}
void DeviceDataPassThroughEvent::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceDataPassThroughEvent, m); }
void DeviceDataPassThroughEvent::jyrTrace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kDeviceDataPassThroughEvent, m, "jyrTrace");
}
void DeviceSetRTPForCallRequest::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceSetRTPForCallRequest, m); }
void DeviceSetRTPForCallResponse::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceSetRTPForCallResponse, m); }
void DeviceSetRTPForCallResponse::jyrTrace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kDeviceSetRTPForCallResponse, m, "jyrTrace");
}
void DeviceGetDeviceStateRequest::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceGetDeviceStateRequest, m); }
void DeviceGetDeviceStateResponse::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceGetDeviceStateResponse, m);
}
void DeviceGetSnapshotRequest::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceGetSnapshotRequest, m); }
void DeviceGetSnapshotResponse::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceGetSnapshotResponse, m); }
void DeviceSnapshotEvent::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceSnapshotEvent, m); }
void DeviceSnapshotCompletedEvent::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceSnapshotCompletedEvent, m);
}
void DeviceDNDSetRequest::jyrTraceOut(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kDeviceDNDSetRequest, m, "jyrTraceOut");
}
void DeviceDNDSetResponse::jyrTraceIn(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kDeviceDNDSetResponse, m, "jyrTraceIn");
}
void DeviceDNDStatusChangedEvent::jyrTraceIn(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kDeviceDNDStatusChangedEvent, m, "jyrTraceIn");
}
void DeviceDNDOptionChangedEvent::jyrTraceIn(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kDeviceDNDOptionChangedEvent, m, "jyrTraceIn");
}
void DeviceSetGetPortSupportRequest::jyrTraceOut(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kDeviceSetGetPortSupportRequest, m, "jyrTraceOut");
}
void DeviceSetGetPortSupportResponse::jyrTraceIn(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kDeviceSetGetPortSupportResponse, m, "jyrTraceIn");
}

// ---- table entries ------------------------------------------------------------
namespace {
const JyrMessageEntry kEntries[] = {
    {26, "DeviceDisplayStringRequest", nullptr, nullptr, nullptr, nullptr, nullptr},
    {27, "DeviceDisplayStringResponse", &jyrGetDeviceDisplayStringResponse, &DeviceDisplayStringResponse::Trace,
     nullptr, nullptr, &DeviceDisplayStringResponse::jyrTrace},
    {28, "DeviceSetLampModeRequest", nullptr, &DeviceSetLampModeRequest::Trace, nullptr, nullptr, nullptr},
    {29, "DeviceSetLampModeResponse", &jyrGetDeviceSetLampModeResponse, &DeviceSetLampModeResponse::Trace, nullptr,
     nullptr, &DeviceSetLampModeResponse::jyrTrace},
    {134, "DeviceDataPassThroughRequest", nullptr, &DeviceDataPassThroughRequest::Trace, nullptr, nullptr, nullptr},
    {135, "DeviceDataPassThroughResponse", &jyrGetDeviceDataPassThroughResponse, &DeviceDataPassThroughResponse::Trace,
     nullptr, nullptr, &DeviceDataPassThroughResponse::jyrTrace},
    {136, "DeviceDataPassThroughEvent", &jyrGetDeviceDataPassThroughEvent, &DeviceDataPassThroughEvent::Trace, nullptr,
     nullptr, &DeviceDataPassThroughEvent::jyrTrace},
    {164, "DeviceSetRTPForCallRequest", nullptr, &DeviceSetRTPForCallRequest::Trace, nullptr, nullptr, nullptr},
    {165, "DeviceSetRTPForCallResponse", &jyrGetDeviceSetRTPForCallResponse, &DeviceSetRTPForCallResponse::Trace,
     nullptr, nullptr, &DeviceSetRTPForCallResponse::jyrTrace},
    {210, "DeviceGetDeviceStateRequest", nullptr, &DeviceGetDeviceStateRequest::Trace, nullptr, nullptr, nullptr},
    {211, "DeviceGetDeviceStateResponse", nullptr, &DeviceGetDeviceStateResponse::Trace, nullptr, nullptr, nullptr},
    {217, "DeviceGetSnapshotRequest", nullptr, &DeviceGetSnapshotRequest::Trace, nullptr, nullptr, nullptr},
    {218, "DeviceGetSnapshotResponse", nullptr, &DeviceGetSnapshotResponse::Trace, nullptr, nullptr, nullptr},
    {219, "DeviceSnapshotEvent", nullptr, &DeviceSnapshotEvent::Trace, nullptr, nullptr, nullptr},
    {220, "DeviceSnapshotCompletedEvent", nullptr, &DeviceSnapshotCompletedEvent::Trace, nullptr, nullptr, nullptr},
    {242, "DeviceDNDSetRequest", nullptr, nullptr, &DeviceDNDSetRequest::jyrTraceOut, nullptr, nullptr},
    {243, "DeviceDNDSetResponse", &jyrGetDeviceDNDSetResponse, nullptr, nullptr, &DeviceDNDSetResponse::jyrTraceIn,
     nullptr},
    {244, "DeviceDNDStatusChangedEvent", &jyrGetDeviceDNDStatusChangedEvent, nullptr, nullptr,
     &DeviceDNDStatusChangedEvent::jyrTraceIn, nullptr},
    {246, "DeviceDNDOptionChangedEvent", &jyrGetDeviceDNDOptionChangedEvent, nullptr, nullptr,
     &DeviceDNDOptionChangedEvent::jyrTraceIn, nullptr},
    {277, "DeviceSetGetPortSupportRequest", nullptr, nullptr, &DeviceSetGetPortSupportRequest::jyrTraceOut, nullptr,
     nullptr},
    {278, "DeviceSetGetPortSupportResponse", &jyrGetDeviceSetGetPortSupportResponse, nullptr, nullptr,
     &DeviceSetGetPortSupportResponse::jyrTraceIn, nullptr},
};
}  // namespace

std::span<const JyrMessageEntry> DeviceControlMessagesEntries() { return kEntries; }
