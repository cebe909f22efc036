#include "provider/cti/wire/messages/DeviceOpenMessages.h"

#include "provider/cti/wire/messages/MessageFieldTable.h"

// ---- encoders ---------------------------------------------------------------
DWORD jyrMapMediaTermination(DWORD kind) {
  switch (kind) {
    case 1:
      return 1;
    case 2:
      return 2;
    case 3:
      return 3;
    case 4:
      return 4;
    case 5:
      return 6;
    case 6:
      return 7;
    default:
      return 0;
  }
}

DWORD jyrPutDeviceOpenRequest(DeviceOpenRequest& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  using R = DeviceOpenRequest;
  jyrPutRequest(rec.header, rec.dwSequenceNumber, out);
  out.SetNext(R::FIXED_END);
  jyrPutStringVar(out, R::OFF_DeviceName, rec.DeviceName, table);
  jyrPutBoolArray(out, R::OFF_EventFilter, DEVICE_EVENT_FILTER_COUNT, rec.EventFilter, DEVICE_EVENT_FILTER_COUNT);
  jyrPutDWORD(out, R::OFF_dwSoftkeysApplicationID, rec.dwSoftkeysApplicationID);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

DWORD jyrPutDeviceRegisterDeviceRequest(DeviceRegisterDeviceRequest& rec, JyrWriter& out,
                                        const JYR_VarDataTable& table) {
  using R = DeviceRegisterDeviceRequest;
  jyrPutRequest(rec.header, rec.dwSequenceNumber, out);
  out.SetNext(R::FIXED_END);
  jyrPutStringVar(out, R::OFF_DeviceName, rec.DeviceName, table);
  jyrPutQWORD(out, R::OFF_rtpDestination, rec.rtpDestination);
  jyrPutDWORD(out, R::OFF_dwMediaSpecificationTimeout, 0);
  jyrPutArray12(out, R::OFF_MediaCaps,
                static_cast<const CtiMediaCapabilityStructure*>(table.Resolve(rec.MediaCaps.dwIndex)),
                rec.MediaCaps.dwCount);
  jyrPutBoolArray(out, R::OFF_EventFilter, DEVICE_EVENT_FILTER_COUNT, rec.EventFilter, DEVICE_EVENT_FILTER_COUNT);
  jyrPutDWORD(out, R::OFF_dwMediaTermination, rec.dwMediaTermination);
  jyrPutDWORD(out, R::OFF_dwFailureCloseDelay, rec.dwFailureCloseDelay);
  jyrPutDWORDArrayVar(out, R::OFF_algorithmIDs, rec.algorithmIDs, table);
  jyrPutIPv6Address(out, R::OFF_rtpDestinationIPv6,
                    static_cast<const CtiIPv6Address*>(table.Resolve(rec.rtpDestinationIPv6.dwIndex)));
  jyrPutDWORD(out, R::OFF_dwIPv6AddressMode, rec.dwIPv6AddressMode);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

DWORD jyrPutDeviceChangeEventFilterRequest(DeviceChangeEventFilterRequest& rec, JyrWriter& out) {
  using R = DeviceChangeEventFilterRequest;
  jyrPutDeviceRequest(rec.header, rec.dwSequenceNumber, rec.device, out);
  out.SetNext(R::FIXED_END);
  jyrPutBoolArray(out, R::OFF_EventFilter, DEVICE_EVENT_FILTER_COUNT, rec.EventFilter, DEVICE_EVENT_FILTER_COUNT);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

DWORD jyrPutDeviceCloseRequest(DeviceCloseRequest& rec, JyrWriter& out) {
  using R = DeviceCloseRequest;
  jyrPutDeviceRequest(rec.header, rec.dwSequenceNumber, rec.device, out);
  out.SetNext(R::FIXED_END);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

// ---- message descriptions -------------------------------------------------
namespace {
using F = JyrField;

constexpr JyrFieldSpec kDeviceOpenRequestFields[] = {
    {36, F::String, "DeviceName"},
    {44, F::DeviceFilter, "EventFilter"},
    {56, F::Dword, "dwSoftkeysApplicationID"},
};
constexpr JyrMessageSpec kDeviceOpenRequest{16, "DeviceOpenRequest", JyrBase::Request, 28, kDeviceOpenRequestFields};

constexpr JyrFieldSpec kOpenResponseFields[] = {
    {48, F::DeviceInfo, "DeviceInfo", nullptr, JYR_FIELD_SHORT_FORM},
};
constexpr JyrMessageSpec kDeviceOpenResponse{17, "DeviceOpenResponse", JyrBase::DeviceResponse, 28,
                                             kOpenResponseFields};

constexpr JyrFieldSpec kRegisterRequestFields[] = {
    {36, F::String, "DeviceName"},
    {44, F::RtpAddress, "rtpDestination"},
    {52, F::Dword, "dwMediaSpecificationTimeout"},
    {56, F::MediaCaps, "MediaCaps"},
    {72, F::DeviceFilter, "EventFilter"},
    {84, F::Dword, "dwMediaTermination"},
    {88, F::Dword, "dwFailureCloseDelay"},
    {92, F::DwordArray, "algorithmIDs"},
    {108, F::IPv6Address, "rtpDestinationIPv6"},
    {120, F::Dword, "dwIPv6AddressMode"},
};
constexpr JyrMessageSpec kDeviceRegisterDeviceRequest{18, "DeviceRegisterDeviceRequest", JyrBase::Request, 92,
                                                      kRegisterRequestFields};
constexpr JyrMessageSpec kDeviceRegisterDeviceResponse{19, "DeviceRegisterDeviceResponse", JyrBase::DeviceResponse, 28,
                                                       kOpenResponseFields};

constexpr JyrFieldSpec kFilterRequestFields[] = {{44, F::DeviceFilter, "EventFilter"}};
constexpr JyrMessageSpec kDeviceChangeEventFilterRequest{20, "DeviceChangeEventFilterRequest", JyrBase::DeviceRequest,
                                                         24, kFilterRequestFields};
constexpr JyrMessageSpec kDeviceChangeEventFilterResponse{
    21, "DeviceChangeEventFilterResponse", JyrBase::DeviceResponse, 16, {}};
constexpr JyrMessageSpec kDeviceCloseRequest{22, "DeviceCloseRequest", JyrBase::DeviceRequest, 12, {}};
constexpr JyrMessageSpec kDeviceCloseResponse{23, "DeviceCloseResponse", JyrBase::DeviceResponse, 16, {}};

constexpr JyrFieldSpec kClosedEventFields[] = {{40, F::Dword, "dwReason"}};
constexpr JyrMessageSpec kDeviceClosedEvent{30, "DeviceClosedEvent", JyrBase::DeviceEvent, 12, kClosedEventFields};

constexpr JyrFieldSpec kRegisteredEventFields[] = {
    {32, F::DeviceInfo, "DeviceInfo"},     {44, F::Dword, "dwLoginAllowed"},   {48, F::WordText, "unicodeLoginUserID"},
    {64, F::Dword, "dwControllable"},      {68, F::Hex, "dwReason"},           {72, F::Dword, "dwMediaTermination"},
    {76, F::Dword, "dwSupportedEncoding"}, {80, F::Dword, "dwCtiControl"},     {84, F::Hex, "ipV4Addr"},
    {88, F::HexAddress, "ipV6Addr"},       {96, F::Dword, "activeIpAddrMode"}, {100, F::Dword, "deviceUserPolicy"},
    {104, F::Dword, "deviceAppPolicy"},    {108, F::Hex, "dwControlFlags"},
};
constexpr JyrMessageSpec kDeviceRegisteredEvent{15, "DeviceRegisteredEvent", JyrBase::ProviderEvent, 80,
                                                kRegisteredEventFields};

constexpr const char* kLoginUserIdLabels[] = {"dwLoginUserIdOffset", "dwLoginUserIdSize", nullptr, nullptr};
constexpr JyrFieldSpec kUnRegisteredEventFields[] = {
    {32, F::DeviceInfo, "DeviceInfo"}, {44, F::WordText, "unicodeLoginUserID", kLoginUserIdLabels},
    {60, F::Dword, "dwControllable"},  {64, F::Hex, "dwReason"},
    {68, F::Hex, "dwControlFlags"},
};
constexpr JyrMessageSpec kDeviceUnRegisteredEvent{129, "DeviceUnRegisteredEvent", JyrBase::ProviderEvent, 40,
                                                  kUnRegisteredEventFields};
}  // namespace

// ---- decoders ---------------------------------------------------------------
DWORD jyrGetDeviceRegisteredEvent(JyrParser& in) { return jyrDecodeBySpec(in, kDeviceRegisteredEvent); }
DWORD jyrGetDeviceOpenResponse(JyrParser& in) { return jyrDecodeBySpec(in, kDeviceOpenResponse); }
DWORD jyrGetDeviceRegisterDeviceResponse(JyrParser& in) { return jyrDecodeBySpec(in, kDeviceRegisterDeviceResponse); }
DWORD jyrGetDeviceChangeEventFilterResponse(JyrParser& in) {
  return jyrDecodeBySpec(in, kDeviceChangeEventFilterResponse);
}
DWORD jyrGetDeviceCloseResponse(JyrParser& in) { return jyrDecodeBySpec(in, kDeviceCloseResponse); }
DWORD jyrGetDeviceClosedEvent(JyrParser& in) { return jyrDecodeBySpec(in, kDeviceClosedEvent); }
DWORD jyrGetDeviceUnRegisteredEvent(JyrParser& in) { return jyrDecodeBySpec(in, kDeviceUnRegisteredEvent); }

// ---- dumpers ----------------------------------------------------------------
void DeviceOpenRequest::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceOpenRequest, m); }
void DeviceRegisterDeviceRequest::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceRegisterDeviceRequest, m); }
void DeviceChangeEventFilterRequest::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceChangeEventFilterRequest, m);
}
void DeviceCloseRequest::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceCloseRequest, m); }
void DeviceOpenResponse::jyrTrace(const JyrMessageView& m) { jyrDumpParsedBySpec(kDeviceOpenResponse, m, "jyrTrace"); }
void DeviceRegisterDeviceResponse::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceRegisterDeviceResponse, m);
}
void DeviceRegisterDeviceResponse::jyrTrace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kDeviceRegisterDeviceResponse, m, "jyrTrace");
}
void DeviceChangeEventFilterResponse::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kDeviceChangeEventFilterResponse, m);
}
void DeviceChangeEventFilterResponse::jyrTrace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kDeviceChangeEventFilterResponse, m, "jyrTrace");
}
void DeviceCloseResponse::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceCloseResponse, m); }
void DeviceCloseResponse::jyrTrace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kDeviceCloseResponse, m, "jyrTrace");
}
void DeviceClosedEvent::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceClosedEvent, m); }
void DeviceRegisteredEvent::jyrTraceIn(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kDeviceRegisteredEvent, m, "jyrTraceIn");
}
void DeviceUnRegisteredEvent::jyrTrace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kDeviceUnRegisteredEvent, m, "jyrTrace");
}

// ---- table entries ------------------------------------------------------------
namespace {
const JyrMessageEntry kEntries[] = {
    {15, "DeviceRegisteredEvent", &jyrGetDeviceRegisteredEvent, nullptr, nullptr, &DeviceRegisteredEvent::jyrTraceIn,
     nullptr},
    {16, "DeviceOpenRequest", nullptr, &DeviceOpenRequest::Trace, nullptr, nullptr, nullptr},
    {17, "DeviceOpenResponse", &jyrGetDeviceOpenResponse, nullptr, nullptr, nullptr, &DeviceOpenResponse::jyrTrace},
    {18, "DeviceRegisterDeviceRequest", nullptr, &DeviceRegisterDeviceRequest::Trace, nullptr, nullptr, nullptr},
    {19, "DeviceRegisterDeviceResponse", &jyrGetDeviceRegisterDeviceResponse, &DeviceRegisterDeviceResponse::Trace,
     nullptr, nullptr, &DeviceRegisterDeviceResponse::jyrTrace},
    {20, "DeviceChangeEventFilterRequest", nullptr, &DeviceChangeEventFilterRequest::Trace, nullptr, nullptr, nullptr},
    {21, "DeviceChangeEventFilterResponse", &jyrGetDeviceChangeEventFilterResponse,
     &DeviceChangeEventFilterResponse::Trace, nullptr, nullptr, &DeviceChangeEventFilterResponse::jyrTrace},
    {22, "DeviceCloseRequest", nullptr, &DeviceCloseRequest::Trace, nullptr, nullptr, nullptr},
    {23, "DeviceCloseResponse", &jyrGetDeviceCloseResponse, &DeviceCloseResponse::Trace, nullptr, nullptr,
     &DeviceCloseResponse::jyrTrace},
    {30, "DeviceClosedEvent", &jyrGetDeviceClosedEvent, &DeviceClosedEvent::Trace, nullptr, nullptr, nullptr},
    {129, "DeviceUnRegisteredEvent", &jyrGetDeviceUnRegisteredEvent, nullptr, nullptr,
     &DeviceUnRegisteredEvent::jyrTrace, nullptr},
};
}  // namespace

std::span<const JyrMessageEntry> DeviceOpenMessagesEntries() { return kEntries; }
