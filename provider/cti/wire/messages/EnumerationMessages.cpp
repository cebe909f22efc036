#include "provider/cti/wire/messages/EnumerationMessages.h"

#include "provider/cti/wire/messages/MessageFieldTable.h"

// ---- encoders ---------------------------------------------------------------
namespace {
template <typename Request>
DWORD PutEnumerationRequest(Request& rec, JyrWriter& out) {
  jyrPutEnumerationRequest(rec.header, rec.dwSequenceNumber, rec.dwEnumerationHandle, out);
  out.SetNext(Request::FIXED_END);
  return jyrFinishMessage(rec.header, out, Request::FIXED_END);
}

template <typename Request>
DWORD PutFetchRequest(Request& rec, JyrWriter& out) {
  jyrPutEnumerationRequest(rec.header, rec.dwSequenceNumber, rec.dwEnumerationHandle, out);
  out.SetNext(Request::FIXED_END);
  jyrPutDWORD(out, Request::OFF_dwCount, rec.dwCount);
  return jyrFinishMessage(rec.header, out, Request::FIXED_END);
}

template <typename Request>
DWORD PutNameRequest(Request& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  jyrPutRequest(rec.header, rec.dwSequenceNumber, out);
  out.SetNext(Request::FIXED_END);
  jyrPutStringVar(out, Request::OFF_DeviceName, rec.DeviceName, table);
  return jyrFinishMessage(rec.header, out, Request::FIXED_END);
}
}  // namespace

DWORD jyrPutProviderGetDeviceInfoRequest(ProviderGetDeviceInfoRequest& rec, JyrWriter& out) {
  using R = ProviderGetDeviceInfoRequest;
  jyrPutRequest(rec.header, rec.dwSequenceNumber, out);
  out.SetNext(R::FIXED_END);
  jyrPutDWORD(out, R::OFF_dwDeviceGroup, rec.dwDeviceGroup);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

DWORD jyrPutGetDeviceInfoFetchRequest(GetDeviceInfoFetchRequest& rec, JyrWriter& out) {
  return PutFetchRequest(rec, out);
}
DWORD jyrPutGetDeviceInfoCloseRequest(GetDeviceInfoCloseRequest& rec, JyrWriter& out) {
  return PutEnumerationRequest(rec, out);
}
DWORD jyrPutDeviceGetLineInfoRequest(DeviceGetLineInfoRequest& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  return PutNameRequest(rec, out, table);
}
DWORD jyrPutGetLineInfoFetchRequest(GetLineInfoFetchRequest& rec, JyrWriter& out) { return PutFetchRequest(rec, out); }
DWORD jyrPutGetLineInfoCloseRequest(GetLineInfoCloseRequest& rec, JyrWriter& out) {
  return PutEnumerationRequest(rec, out);
}

DWORD jyrPutProviderGetMonitorDNInfoRequest(ProviderGetMonitorDNInfoRequest& rec, JyrWriter& out) {
  using R = ProviderGetMonitorDNInfoRequest;
  jyrPutRequest(rec.header, rec.dwSequenceNumber, out);
  out.SetNext(R::FIXED_END);
  jyrPutDWORD(out, R::OFF_dwMonitorDNType, rec.dwMonitorDNType);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}
DWORD jyrPutGetMonitorDNFetchRequest(GetMonitorDNFetchRequest& rec, JyrWriter& out) {
  return PutFetchRequest(rec, out);
}
DWORD jyrPutGetMonitorDNCloseRequest(GetMonitorDNCloseRequest& rec, JyrWriter& out) {
  return PutEnumerationRequest(rec, out);
}
DWORD jyrPutGetSingleDeviceInfoRequest(GetSingleDeviceInfoRequest& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  return PutNameRequest(rec, out, table);
}

// ---- message descriptions -------------------------------------------------
namespace {
using F = JyrField;

constexpr JyrFieldSpec kProviderGetDeviceInfoRequestFields[] = {{36, F::Dword, "dwDeviceGroup"}};
constexpr JyrMessageSpec kProviderGetDeviceInfoRequest{13, "ProviderGetDeviceInfoRequest", JyrBase::Request, 8,
                                                       kProviderGetDeviceInfoRequestFields};

constexpr JyrFieldSpec kDeviceInfoResponseFields[] = {{40, F::Hex, "dwDeviceEnumerationHandle"}};
constexpr JyrMessageSpec kProviderGetDeviceInfoResponse{14, "ProviderGetDeviceInfoResponse", JyrBase::Response, 12,
                                                        kDeviceInfoResponseFields};

constexpr JyrFieldSpec kFetchRequestFields[] = {{40, F::Dword, "dwCount"}};
constexpr JyrMessageSpec kGetDeviceInfoFetchRequest{94, "GetDeviceInfoFetchRequest", JyrBase::EnumerationRequest, 12,
                                                    kFetchRequestFields};

constexpr JyrFieldSpec kGetDeviceInfoFetchResponseFields[] = {
    {40, F::DeviceInfoArray, "Info", nullptr, JYR_FIELD_SHORT_FORM},
    {56, F::Bool, "bMore"},
    {60, F::DwordArray, "ControlFlags"},
};
constexpr JyrMessageSpec kGetDeviceInfoFetchResponse{95, "GetDeviceInfoFetchResponse", JyrBase::Response, 44,
                                                     kGetDeviceInfoFetchResponseFields};

constexpr JyrMessageSpec kGetDeviceInfoCloseRequest{
    96, "GetDeviceInfoCloseRequest", JyrBase::EnumerationRequest, 8, {}};
constexpr JyrMessageSpec kGetDeviceInfoCloseResponse{97, "GetDeviceInfoCloseResponse", JyrBase::Response, 8, {}};

constexpr JyrFieldSpec kDeviceNameRequestFields[] = {{36, F::String, "DeviceName"}};
constexpr JyrMessageSpec kDeviceGetLineInfoRequest{24, "DeviceGetLineInfoRequest", JyrBase::Request, 12,
                                                   kDeviceNameRequestFields};

constexpr JyrFieldSpec kDeviceGetLineInfoResponseFields[] = {{40, F::Hex, "dwLineEnumerationHandle"}};
constexpr JyrMessageSpec kDeviceGetLineInfoResponse{25, "DeviceGetLineInfoResponse", JyrBase::Response, 12,
                                                    kDeviceGetLineInfoResponseFields};

constexpr JyrMessageSpec kGetLineInfoFetchRequest{98, "GetLineInfoFetchRequest", JyrBase::EnumerationRequest, 12,
                                                  kFetchRequestFields};

constexpr JyrFieldSpec kGetLineInfoFetchResponseFields[] = {
    {40, F::LineInfoArray, "LineInfo"},
    {56, F::Bool, "bMore"},
};
constexpr JyrMessageSpec kGetLineInfoFetchResponse{99, "GetLineInfoFetchResponse", JyrBase::Response, 28,
                                                   kGetLineInfoFetchResponseFields};

constexpr JyrMessageSpec kGetLineInfoCloseRequest{100, "GetLineInfoCloseRequest", JyrBase::EnumerationRequest, 8, {}};
constexpr JyrMessageSpec kGetLineInfoCloseResponse{101, "GetLineInfoCloseResponse", JyrBase::Response, 8, {}};

constexpr JyrFieldSpec kMonitorDNInfoRequestFields[] = {{36, F::Dword, "dwMonitorDNType"}};
constexpr JyrMessageSpec kProviderGetMonitorDNInfoRequest{145, "ProviderGetMonitorDNInfoRequest", JyrBase::Request, 8,
                                                          kMonitorDNInfoRequestFields};

constexpr JyrFieldSpec kMonitorDNInfoResponseFields[] = {{40, F::Hex, "dwMonitorDNEnumerationHandle"}};
constexpr JyrMessageSpec kProviderGetMonitorDNInfoResponse{146, "ProviderGetMonitorDNInfoResponse", JyrBase::Response,
                                                           12, kMonitorDNInfoResponseFields};

constexpr JyrMessageSpec kGetMonitorDNFetchRequest{147, "GetMonitorDNFetchRequest", JyrBase::EnumerationRequest, 12,
                                                   kFetchRequestFields};

constexpr JyrFieldSpec kGetMonitorDNFetchResponseFields[] = {
    {40, F::ParkDnArray, "ParkDNInfo"},
    {56, F::Bool, "bMore"},
};
// Read as received: the fixed size is the end of the fields the provider reads.
constexpr JyrMessageSpec kGetMonitorDNFetchResponse{148, "GetMonitorDNFetchResponse", JyrBase::Response, 28,
                                                    kGetMonitorDNFetchResponseFields};

constexpr JyrMessageSpec kGetMonitorDNCloseRequest{149, "GetMonitorDNCloseRequest", JyrBase::EnumerationRequest, 8, {}};
constexpr JyrMessageSpec kGetMonitorDNCloseResponse{150, "GetMonitorDNCloseResponse", JyrBase::Response, 8, {}};

constexpr JyrFieldSpec kGetSingleDeviceInfoResponseFields[] = {
    {40, F::DeviceInfo, "DeviceInfo", nullptr, JYR_FIELD_SHORT_FORM},
    {52, F::Hex, "dwControlFlags"},
};
constexpr JyrMessageSpec kGetSingleDeviceInfoResponse{131, "GetSingleDeviceInfoResponse", JyrBase::Response, 24,
                                                      kGetSingleDeviceInfoResponseFields};
}  // namespace

// ---- decoders ---------------------------------------------------------------
DWORD jyrGetProviderGetDeviceInfoResponse(JyrParser& in) { return jyrDecodeBySpec(in, kProviderGetDeviceInfoResponse); }
DWORD jyrGetGetDeviceInfoFetchResponse(JyrParser& in) { return jyrDecodeBySpec(in, kGetDeviceInfoFetchResponse); }
DWORD jyrGetGetDeviceInfoCloseResponse(JyrParser& in) { return jyrDecodeBySpec(in, kGetDeviceInfoCloseResponse); }
DWORD jyrGetDeviceGetLineInfoResponse(JyrParser& in) { return jyrDecodeBySpec(in, kDeviceGetLineInfoResponse); }
DWORD jyrGetGetLineInfoFetchResponse(JyrParser& in) { return jyrDecodeBySpec(in, kGetLineInfoFetchResponse); }
DWORD jyrGetGetLineInfoCloseResponse(JyrParser& in) { return jyrDecodeBySpec(in, kGetLineInfoCloseResponse); }
DWORD jyrGetProviderGetMonitorDNInfoResponse(JyrParser& in) {
  return jyrDecodeBySpec(in, kProviderGetMonitorDNInfoResponse);
}
DWORD jyrGetGetMonitorDNCloseResponse(JyrParser& in) { return jyrDecodeBySpec(in, kGetMonitorDNCloseResponse); }
DWORD jyrGetGetSingleDeviceInfoResponse(JyrParser& in) { return jyrDecodeBySpec(in, kGetSingleDeviceInfoResponse); }

DWORD GetDeviceInfoFetchResponse::ControlFlagsOf(const JyrMessageView& parsed, DWORD i) {
  const JYR_Array flags = parsed.ArrayAt(OFF_ControlFlags);
  if (flags.dwElementSize != 4 || i >= flags.dwElementCount) return 0;
  return parsed.Dword(size_t(flags.dwOffset) + 4 * size_t(i));
}

bool jyrReadGetMonitorDNFetchResponse(const JyrMessageView& raw, bool* more, std::vector<ParkDNInfoView>* records) {
  using L = JyrLayout::ParkDNInfo;
  using M = GetMonitorDNFetchResponse;
  if (more) *more = raw.Dword(M::OFF_bMore) == JYR_TRUE;
  if (records) records->clear();
  if (!raw.Has(0, M::FIELDS_END)) return false;
  const JyrRecordRange range = jyrRecordsOf(raw, raw.ArrayAt(M::OFF_ParkDNInfo), L::SIZE);
  if (records) {
    for (DWORD i = 0; i < range.count; ++i) {
      const size_t r = range.first + size_t(i) * range.stride;
      ParkDNInfoView view;
      view.ParkDN = raw.Text(raw.ByteArrayAt(r + L::ParkDN));
      view.dwPermanentLineID = raw.Dword(r + L::dwPermanentLineID);
      view.dwParkDnPartition = raw.Text(raw.ByteArrayAt(r + L::dwParkDnPartition));
      records->push_back(view);
    }
  }
  return range.complete;
}

// ---- dumpers ----------------------------------------------------------------
void ProviderGetDeviceInfoRequest::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kProviderGetDeviceInfoRequest, m);
}
void ProviderGetDeviceInfoResponse::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kProviderGetDeviceInfoResponse, m);
}
void ProviderGetDeviceInfoResponse::jyrTrace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kProviderGetDeviceInfoResponse, m, "jyrTrace");
}
void GetDeviceInfoFetchRequest::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kGetDeviceInfoFetchRequest, m); }
void GetDeviceInfoFetchResponse::jyrTrace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kGetDeviceInfoFetchResponse, m, "jyrTrace");
}
void GetDeviceInfoCloseRequest::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kGetDeviceInfoCloseRequest, m); }
void GetDeviceInfoCloseResponse::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kGetDeviceInfoCloseResponse, m); }
// The parsed form keeps the wire form's scope name.
void GetDeviceInfoCloseResponse::jyrTrace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kGetDeviceInfoCloseResponse, m, "Trace");
}
void DeviceGetLineInfoRequest::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kDeviceGetLineInfoRequest, m); }
void DeviceGetLineInfoResponse::jyrTrace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kDeviceGetLineInfoResponse, m, "jyrTrace");
}
void GetLineInfoFetchRequest::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kGetLineInfoFetchRequest, m); }
void GetLineInfoFetchResponse::jyrTraceIn(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kGetLineInfoFetchResponse, m, "jyrTraceIn");
}
void GetLineInfoCloseRequest::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kGetLineInfoCloseRequest, m); }
void GetLineInfoCloseResponse::Trace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kGetLineInfoCloseResponse, m, "Trace");
}
void ProviderGetMonitorDNInfoRequest::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kProviderGetMonitorDNInfoRequest, m);
}
void ProviderGetMonitorDNInfoResponse::Trace(const JyrMessageView& m) {
  jyrDumpWireBySpec(kProviderGetMonitorDNInfoResponse, m);
}
void GetMonitorDNFetchRequest::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kGetMonitorDNFetchRequest, m); }
void GetMonitorDNFetchResponse::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kGetMonitorDNFetchResponse, m); }
void GetMonitorDNCloseRequest::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kGetMonitorDNCloseRequest, m); }
void GetMonitorDNCloseResponse::Trace(const JyrMessageView& m) { jyrDumpWireBySpec(kGetMonitorDNCloseResponse, m); }
void GetSingleDeviceInfoResponse::jyrTrace(const JyrMessageView& m) {
  jyrDumpParsedBySpec(kGetSingleDeviceInfoResponse, m, "jyrTrace");
}

// ---- table entries ------------------------------------------------------------
namespace {
const JyrMessageEntry kEntries[] = {
    {13, "ProviderGetDeviceInfoRequest", nullptr, &ProviderGetDeviceInfoRequest::Trace, nullptr, nullptr, nullptr},
    {14, "ProviderGetDeviceInfoResponse", &jyrGetProviderGetDeviceInfoResponse, &ProviderGetDeviceInfoResponse::Trace,
     nullptr, nullptr, &ProviderGetDeviceInfoResponse::jyrTrace},
    {24, "DeviceGetLineInfoRequest", nullptr, &DeviceGetLineInfoRequest::Trace, nullptr, nullptr, nullptr},
    {25, "DeviceGetLineInfoResponse", &jyrGetDeviceGetLineInfoResponse, nullptr, nullptr, nullptr,
     &DeviceGetLineInfoResponse::jyrTrace},
    {94, "GetDeviceInfoFetchRequest", nullptr, &GetDeviceInfoFetchRequest::Trace, nullptr, nullptr, nullptr},
    {95, "GetDeviceInfoFetchResponse", &jyrGetGetDeviceInfoFetchResponse, nullptr, nullptr, nullptr,
     &GetDeviceInfoFetchResponse::jyrTrace},
    {96, "GetDeviceInfoCloseRequest", nullptr, &GetDeviceInfoCloseRequest::Trace, nullptr, nullptr, nullptr},
    {97, "GetDeviceInfoCloseResponse", &jyrGetGetDeviceInfoCloseResponse, &GetDeviceInfoCloseResponse::Trace, nullptr,
     nullptr, &GetDeviceInfoCloseResponse::jyrTrace},
    {98, "GetLineInfoFetchRequest", nullptr, &GetLineInfoFetchRequest::Trace, nullptr, nullptr, nullptr},
    {99, "GetLineInfoFetchResponse", &jyrGetGetLineInfoFetchResponse, nullptr, nullptr,
     &GetLineInfoFetchResponse::jyrTraceIn, nullptr},
    {100, "GetLineInfoCloseRequest", nullptr, &GetLineInfoCloseRequest::Trace, nullptr, nullptr, nullptr},
    {101, "GetLineInfoCloseResponse", &jyrGetGetLineInfoCloseResponse, nullptr, nullptr, nullptr,
     &GetLineInfoCloseResponse::Trace},
    {130, "GetSingleDeviceInfoRequest", nullptr, nullptr, nullptr, nullptr, nullptr},
    {131, "GetSingleDeviceInfoResponse", &jyrGetGetSingleDeviceInfoResponse, nullptr, nullptr, nullptr,
     &GetSingleDeviceInfoResponse::jyrTrace},
    {145, "ProviderGetMonitorDNInfoRequest", nullptr, &ProviderGetMonitorDNInfoRequest::Trace, nullptr, nullptr,
     nullptr},
    {146, "ProviderGetMonitorDNInfoResponse", &jyrGetProviderGetMonitorDNInfoResponse,
     &ProviderGetMonitorDNInfoResponse::Trace, nullptr, nullptr, nullptr},
    {147, "GetMonitorDNFetchRequest", nullptr, &GetMonitorDNFetchRequest::Trace, nullptr, nullptr, nullptr},
    {148, "GetMonitorDNFetchResponse", nullptr, &GetMonitorDNFetchResponse::Trace, nullptr, nullptr, nullptr},
    {149, "GetMonitorDNCloseRequest", nullptr, &GetMonitorDNCloseRequest::Trace, nullptr, nullptr, nullptr},
    {150, "GetMonitorDNCloseResponse", &jyrGetGetMonitorDNCloseResponse, &GetMonitorDNCloseResponse::Trace, nullptr,
     nullptr, nullptr},
};
}  // namespace

std::span<const JyrMessageEntry> EnumerationMessagesEntries() { return kEntries; }
