/*
 * Encodes, decodes and dumps the messages of three enumerations, covering devices, the lines of a
 * device and monitor DNs, plus the lookup of a single device. An enumeration starts with a get
 * request whose response carries a handle; fetch requests send that handle with a count and bring
 * back records and a bMore flag, and a close request ends it. Requests of the same shape share a
 * template encoder, and constexpr Layouts drive decoding and dumping. The monitor DN fetch
 * response is the exception: it has no layout decoder and its records are read straight from the
 * raw message.
 */
#include "provider/cti/wire/messages/EnumerationMessages.h"

#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/messages/LayoutCodec.h"

// ---- encoders ---------------------------------------------------------------
namespace {
// Serves the close requests, whose only content beyond the header and sequence number is the
// enumeration handle. Request must offer header, dwSequenceNumber, dwEnumerationHandle and
// FIXED_END; a type that lacks one fails to compile.
template <typename Request>
DWORD PutEnumerationRequest(Request& rec, JyrWriter& out) {
  jyrPutEnumerationRequest(rec.header, rec.dwSequenceNumber, rec.dwEnumerationHandle, out);
  // No variable data follows, but the writer's position is still brought to the end of the fixed
  // part, the same value jyrFinishMessage is given.
  out.SetNext(Request::FIXED_END);
  return jyrFinishMessage(rec.header, out, Request::FIXED_END);
}

// Serves the fetch requests: the close form plus one word. The handle takes bytes 36 to 40, so the
// count lies at 40. It is sent as the caller set it, 0 included.
template <typename Request>
DWORD PutFetchRequest(Request& rec, JyrWriter& out) {
  jyrPutEnumerationRequest(rec.header, rec.dwSequenceNumber, rec.dwEnumerationHandle, out);
  out.SetNext(Request::FIXED_END);
  jyrPutDWORD(out, Request::OFF_dwCount, rec.dwCount);
  return jyrFinishMessage(rec.header, out, Request::FIXED_END);
}

// Serves the requests that name a device by text. The name is their only variable data, so table
// must be the one that rec.DeviceName refers to.
template <typename Request>
DWORD PutNameRequest(Request& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  jyrPutRequest(rec.header, rec.dwSequenceNumber, out);
  // Must come before the name is written, so that its text is placed behind the fixed part while
  // the 8-byte slot at 36 refers to it.
  out.SetNext(Request::FIXED_END);
  jyrPutStringVar(out, Request::OFF_DeviceName, rec.DeviceName, table);
  return jyrFinishMessage(rec.header, out, Request::FIXED_END);
}
}  // namespace

// Starts the device enumeration. There is no handle yet, so the plain request header is used and
// the group follows directly at 36, where a fetch or close request has its handle.
DWORD jyrPutProviderGetDeviceInfoRequest(ProviderGetDeviceInfoRequest& rec, JyrWriter& out) {
  using R = ProviderGetDeviceInfoRequest;
  jyrPutRequest(rec.header, rec.dwSequenceNumber, out);
  out.SetNext(R::FIXED_END);
  jyrPutDWORD(out, R::OFF_dwDeviceGroup, rec.dwDeviceGroup);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

// The fetch and close encoders below are thin named entry points: the templates sit in the unnamed
// namespace and cannot be called from other source files.
DWORD jyrPutGetDeviceInfoFetchRequest(GetDeviceInfoFetchRequest& rec, JyrWriter& out) {
  return PutFetchRequest(rec, out);
}
DWORD jyrPutGetDeviceInfoCloseRequest(GetDeviceInfoCloseRequest& rec, JyrWriter& out) {
  return PutEnumerationRequest(rec, out);
}
// Starts the line enumeration of one device. jyrPutGetSingleDeviceInfoRequest writes the same
// shape, but its response holds the device record itself, while this one's response holds a handle
// to fetch with.
DWORD jyrPutDeviceGetLineInfoRequest(DeviceGetLineInfoRequest& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  return PutNameRequest(rec, out, table);
}
DWORD jyrPutGetLineInfoFetchRequest(GetLineInfoFetchRequest& rec, JyrWriter& out) { return PutFetchRequest(rec, out); }
DWORD jyrPutGetLineInfoCloseRequest(GetLineInfoCloseRequest& rec, JyrWriter& out) {
  return PutEnumerationRequest(rec, out);
}

// Starts the monitor DN enumeration and differs from the device one only in sending a monitor DN
// type where that sends a device group.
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
using F = jyrlayout::Kind;
using jyrlayout::Base;
using jyrlayout::Field;
using jyrlayout::Layout;
using jyrlayout::PlainLayout;

// The base fixes where a message's own fields begin: 36 after Request, and 40 after both Response
// and EnumerationRequest, the latter because the handle fills 36 to 40.
constexpr Field kProviderGetDeviceInfoRequestFields[] = {{36, F::Word, "dwDeviceGroup"}};
constexpr Layout kProviderGetDeviceInfoRequest =
    PlainLayout("ProviderGetDeviceInfoRequest", Base::Request, 40, kProviderGetDeviceInfoRequestFields);

// This handle is what later fetch and close requests carry as dwEnumerationHandle.
constexpr Field kDeviceInfoResponseFields[] = {{40, F::Hex, "dwDeviceEnumerationHandle"}};
constexpr Layout kProviderGetDeviceInfoResponse =
    PlainLayout("ProviderGetDeviceInfoResponse", Base::Response, 44, kDeviceInfoResponseFields);

// Shared by the fetch requests of all three enumerations, so a change here affects the dump of
// each of them.
constexpr Field kFetchRequestFields[] = {{40, F::Word, "dwCount"}};
constexpr Layout kGetDeviceInfoFetchRequest =
    PlainLayout("GetDeviceInfoFetchRequest", Base::EnumerationRequest, 44, kFetchRequestFields);

// Two separate arrays with 16-byte slots, 40 to 56 and 60 to 76, and the 4-byte bMore between
// them. The flags are not part of the Info records; GetDeviceInfoFetchResponse::ControlFlagsOf
// looks them up by index.
constexpr Field kGetDeviceInfoFetchResponseFields[] = {
    {40, F::DeviceInfoArrayShort, "Info"},
    {56, F::Bool, "bMore"},
    {60, F::DwordArray, "ControlFlags"},
};
constexpr Layout kGetDeviceInfoFetchResponse =
    PlainLayout("GetDeviceInfoFetchResponse", Base::Response, 76, kGetDeviceInfoFetchResponseFields);

// No field list is needed: the message ends at 40, right behind the handle that belongs to the
// EnumerationRequest base.
constexpr Layout kGetDeviceInfoCloseRequest = PlainLayout("GetDeviceInfoCloseRequest", Base::EnumerationRequest, 40);
constexpr Layout kGetDeviceInfoCloseResponse = PlainLayout("GetDeviceInfoCloseResponse", Base::Response, 40);

constexpr Field kDeviceNameRequestFields[] = {{36, F::String, "DeviceName"}};
constexpr Layout kDeviceGetLineInfoRequest =
    PlainLayout("DeviceGetLineInfoRequest", Base::Request, 44, kDeviceNameRequestFields);

constexpr Field kDeviceGetLineInfoResponseFields[] = {{40, F::Hex, "dwLineEnumerationHandle"}};
constexpr Layout kDeviceGetLineInfoResponse =
    PlainLayout("DeviceGetLineInfoResponse", Base::Response, 44, kDeviceGetLineInfoResponseFields);

constexpr Layout kGetLineInfoFetchRequest =
    PlainLayout("GetLineInfoFetchRequest", Base::EnumerationRequest, 44, kFetchRequestFields);

// Has the array and bMore at the same offsets as the device fetch response but no second array, so
// the fixed part ends at 60, not 76.
constexpr Field kGetLineInfoFetchResponseFields[] = {
    {40, F::LineInfoArray, "LineInfo"},
    {56, F::Bool, "bMore"},
};
constexpr Layout kGetLineInfoFetchResponse =
    PlainLayout("GetLineInfoFetchResponse", Base::Response, 60, kGetLineInfoFetchResponseFields);

constexpr Layout kGetLineInfoCloseRequest = PlainLayout("GetLineInfoCloseRequest", Base::EnumerationRequest, 40);
constexpr Layout kGetLineInfoCloseResponse = PlainLayout("GetLineInfoCloseResponse", Base::Response, 40);

constexpr Field kMonitorDNInfoRequestFields[] = {{36, F::Word, "dwMonitorDNType"}};
constexpr Layout kProviderGetMonitorDNInfoRequest =
    PlainLayout("ProviderGetMonitorDNInfoRequest", Base::Request, 40, kMonitorDNInfoRequestFields);

constexpr Field kMonitorDNInfoResponseFields[] = {{40, F::Hex, "dwMonitorDNEnumerationHandle"}};
constexpr Layout kProviderGetMonitorDNInfoResponse =
    PlainLayout("ProviderGetMonitorDNInfoResponse", Base::Response, 44, kMonitorDNInfoResponseFields);

constexpr Layout kGetMonitorDNFetchRequest =
    PlainLayout("GetMonitorDNFetchRequest", Base::EnumerationRequest, 44, kFetchRequestFields);

// Used only for the wire dump. jyrReadGetMonitorDNFetchResponse takes its offsets from the
// struct's constants, so a moved field must be changed in both places.
constexpr Field kGetMonitorDNFetchResponseFields[] = {
    {40, F::ParkDnArray, "ParkDNInfo"},
    {56, F::Bool, "bMore"},
};
// Read as received: the fixed size is the end of the fields the provider reads.
constexpr Layout kGetMonitorDNFetchResponse =
    PlainLayout("GetMonitorDNFetchResponse", Base::Response, 60, kGetMonitorDNFetchResponseFields);

constexpr Layout kGetMonitorDNCloseRequest = PlainLayout("GetMonitorDNCloseRequest", Base::EnumerationRequest, 40);
constexpr Layout kGetMonitorDNCloseResponse = PlainLayout("GetMonitorDNCloseResponse", Base::Response, 40);

// One device record stands in the message itself, 12 bytes from 40 to 52, followed by its flags.
// There is neither a handle nor a bMore, so nothing is left to fetch or close.
constexpr Field kGetSingleDeviceInfoResponseFields[] = {
    {40, F::DeviceInfoShort, "DeviceInfo"},
    {52, F::Hex, "dwControlFlags"},
};
constexpr Layout kGetSingleDeviceInfoResponse =
    PlainLayout("GetSingleDeviceInfoResponse", Base::Response, 56, kGetSingleDeviceInfoResponseFields);
}  // namespace

// ---- decoders ---------------------------------------------------------------
DWORD jyrGetProviderGetDeviceInfoResponse(JyrParser& in) {
  // Each decoder passes its layout to jyrlayout::Decode and returns the result as it is.
  // GetMonitorDNFetchResponse has none here; jyrReadGetMonitorDNFetchResponse further down takes
  // that role.
  return jyrlayout::Decode(in, kProviderGetDeviceInfoResponse);
}
DWORD jyrGetGetDeviceInfoFetchResponse(JyrParser& in) { return jyrlayout::Decode(in, kGetDeviceInfoFetchResponse); }
DWORD jyrGetGetDeviceInfoCloseResponse(JyrParser& in) { return jyrlayout::Decode(in, kGetDeviceInfoCloseResponse); }
DWORD jyrGetDeviceGetLineInfoResponse(JyrParser& in) { return jyrlayout::Decode(in, kDeviceGetLineInfoResponse); }
DWORD jyrGetGetLineInfoFetchResponse(JyrParser& in) { return jyrlayout::Decode(in, kGetLineInfoFetchResponse); }
DWORD jyrGetGetLineInfoCloseResponse(JyrParser& in) { return jyrlayout::Decode(in, kGetLineInfoCloseResponse); }
DWORD jyrGetProviderGetMonitorDNInfoResponse(JyrParser& in) {
  return jyrlayout::Decode(in, kProviderGetMonitorDNInfoResponse);
}
DWORD jyrGetGetMonitorDNCloseResponse(JyrParser& in) { return jyrlayout::Decode(in, kGetMonitorDNCloseResponse); }
DWORD jyrGetGetSingleDeviceInfoResponse(JyrParser& in) { return jyrlayout::Decode(in, kGetSingleDeviceInfoResponse); }

// Looks up entry i, counted from 0, in the ControlFlags array of a decoded fetch response. The
// result 0 can mean either flags of 0 or no such entry, so a caller that must tell them apart has
// to check the count itself.
DWORD GetDeviceInfoFetchResponse::ControlFlagsOf(const JyrMessageView& parsed, DWORD i) {
  const JYR_Array flags = parsed.ArrayAt(OFF_ControlFlags);
  // The step of 4 below is right only for 4-byte elements, so another element size counts as no
  // flags. An empty array fails the second test for every i.
  if (flags.dwElementSize != 4 || i >= flags.dwElementCount) return 0;
  // dwOffset is the array's position in the message: with an offset of 200, entry 3 is read at 200
  // + 4 * 3 = 212. Both operands are widened first, so the sum is formed in size_t and not in
  // DWORD.
  return parsed.Dword(size_t(flags.dwOffset) + 4 * size_t(i));
}

// Reads the bMore flag and the park DN records from the raw message, which has not been through a
// decoder, so it must not be given a parsed view. Either output pointer may be null to skip that
// part. True means the fixed fields are present and the record range is complete.
bool jyrReadGetMonitorDNFetchResponse(const JyrMessageView& raw, bool* more, std::vector<ParkDNInfoView>* records) {
  using L = JyrLayout::ParkDNInfo;
  using M = GetMonitorDNFetchResponse;
  // Only the exact value JYR_TRUE counts as more to fetch. This is set before the length check, so
  // it is written even when the function returns false.
  if (more) *more = raw.Dword(M::OFF_bMore) == JYR_TRUE;
  // Cleared before any return, so records from an earlier fetch never mix with this one. A caller
  // that collects over several fetches must append the result to its own list.
  if (records) records->clear();
  // The array descriptor lies in the fixed fields, so they must all be present before it is used
  // to find the records.
  if (!raw.Has(0, M::FIELDS_END)) return false;
  // Turns the array descriptor into a start, a step and a count that the loop can use. L::SIZE is
  // the record size that the offsets in L need.
  const JyrRecordRange range = jyrRecordsOf(raw, raw.ArrayAt(M::OFF_ParkDNInfo), L::SIZE);
  if (records) {
    for (DWORD i = 0; i < range.count; ++i) {
      // The step comes from the range and not from L::SIZE: with first 100 and stride 40, records
      // 0 and 1 start at 100 and 140. The size_t casts keep the product from being formed in
      // DWORD.
      const size_t r = range.first + size_t(i) * range.stride;
      ParkDNInfoView view;
      // The offsets in L count from the start of a record, so r is added each time. The record
      // holds a byte array descriptor for each text, and Text follows it to the characters.
      view.ParkDN = raw.Text(raw.ByteArrayAt(r + L::ParkDN));
      view.dwPermanentLineID = raw.Dword(r + L::dwPermanentLineID);
      view.dwParkDnPartition = raw.Text(raw.ByteArrayAt(r + L::dwParkDnPartition));
      records->push_back(view);
    }
  }
  // Can be false although records were stored: the loop takes range.count entries in either case,
  // so the caller decides whether a partial list is of use.
  return range.complete;
}

// ---- dumpers ----------------------------------------------------------------
void ProviderGetDeviceInfoRequest::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kProviderGetDeviceInfoRequest, m);
}
void ProviderGetDeviceInfoResponse::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kProviderGetDeviceInfoResponse, m);
}
// Same layout as the wire dump above, but for the message after decoding. The string is the scope
// name given to the dump.
void ProviderGetDeviceInfoResponse::jyrTrace(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kProviderGetDeviceInfoResponse, "jyrTrace", m);
}
void GetDeviceInfoFetchRequest::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kGetDeviceInfoFetchRequest, m); }
void GetDeviceInfoFetchResponse::jyrTrace(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kGetDeviceInfoFetchResponse, "jyrTrace", m);
}
void GetDeviceInfoCloseRequest::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kGetDeviceInfoCloseRequest, m); }
void GetDeviceInfoCloseResponse::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kGetDeviceInfoCloseResponse, m); }
// The parsed form keeps the wire form's scope name.
void GetDeviceInfoCloseResponse::jyrTrace(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kGetDeviceInfoCloseResponse, "Trace", m);
}
void DeviceGetLineInfoRequest::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kDeviceGetLineInfoRequest, m); }
void DeviceGetLineInfoResponse::jyrTrace(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kDeviceGetLineInfoResponse, "jyrTrace", m);
}
void GetLineInfoFetchRequest::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kGetLineInfoFetchRequest, m); }
void GetLineInfoFetchResponse::jyrTraceIn(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kGetLineInfoFetchResponse, "jyrTraceIn", m);
}
void GetLineInfoCloseRequest::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kGetLineInfoCloseRequest, m); }
// Despite its name this dumps the parsed form, so the table holds it in the last slot and leaves
// the wire slot null.
void GetLineInfoCloseResponse::Trace(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kGetLineInfoCloseResponse, "Trace", m);
}
void ProviderGetMonitorDNInfoRequest::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kProviderGetMonitorDNInfoRequest, m);
}
void ProviderGetMonitorDNInfoResponse::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kProviderGetMonitorDNInfoResponse, m);
}
void GetMonitorDNFetchRequest::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kGetMonitorDNFetchRequest, m); }
// The only dumper for this message, and it works on the wire form, in line with the reader above,
// which also takes the raw message.
void GetMonitorDNFetchResponse::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kGetMonitorDNFetchResponse, m); }
void GetMonitorDNCloseRequest::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kGetMonitorDNCloseRequest, m); }
void GetMonitorDNCloseResponse::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kGetMonitorDNCloseResponse, m); }
void GetSingleDeviceInfoResponse::jyrTrace(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kGetSingleDeviceInfoResponse, "jyrTrace", m);
}

// ---- table entries ------------------------------------------------------------
namespace {
// After number and name come the decoder, the wire dumper, a slot that is null throughout this
// table, and two slots for parsed dumpers, the first of them used only by
// GetLineInfoFetchResponse. Null means there is no such function; the GetSingleDeviceInfoRequest
// row has none at all, so code that uses the table must test a slot before calling it. Dumpers
// share one signature, so the compiler does not notice a pointer in the wrong slot.
const JyrMessageEntry kEnumerationMessagesEntries[] = {
    {JyrMsg::ProviderGetDeviceInfoRequest, "ProviderGetDeviceInfoRequest", nullptr, &ProviderGetDeviceInfoRequest::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::ProviderGetDeviceInfoResponse, "ProviderGetDeviceInfoResponse", &jyrGetProviderGetDeviceInfoResponse, &ProviderGetDeviceInfoResponse::Trace,
     nullptr, nullptr, &ProviderGetDeviceInfoResponse::jyrTrace},
    {JyrMsg::DeviceGetLineInfoRequest, "DeviceGetLineInfoRequest", nullptr, &DeviceGetLineInfoRequest::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceGetLineInfoResponse, "DeviceGetLineInfoResponse", &jyrGetDeviceGetLineInfoResponse, nullptr, nullptr, nullptr,
     &DeviceGetLineInfoResponse::jyrTrace},
    {JyrMsg::GetDeviceInfoFetchRequest, "GetDeviceInfoFetchRequest", nullptr, &GetDeviceInfoFetchRequest::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::GetDeviceInfoFetchResponse, "GetDeviceInfoFetchResponse", &jyrGetGetDeviceInfoFetchResponse, nullptr, nullptr, nullptr,
     &GetDeviceInfoFetchResponse::jyrTrace},
    {JyrMsg::GetDeviceInfoCloseRequest, "GetDeviceInfoCloseRequest", nullptr, &GetDeviceInfoCloseRequest::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::GetDeviceInfoCloseResponse, "GetDeviceInfoCloseResponse", &jyrGetGetDeviceInfoCloseResponse, &GetDeviceInfoCloseResponse::Trace, nullptr,
     nullptr, &GetDeviceInfoCloseResponse::jyrTrace},
    {JyrMsg::GetLineInfoFetchRequest, "GetLineInfoFetchRequest", nullptr, &GetLineInfoFetchRequest::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::GetLineInfoFetchResponse, "GetLineInfoFetchResponse", &jyrGetGetLineInfoFetchResponse, nullptr, nullptr,
     &GetLineInfoFetchResponse::jyrTraceIn, nullptr},
    {JyrMsg::GetLineInfoCloseRequest, "GetLineInfoCloseRequest", nullptr, &GetLineInfoCloseRequest::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::GetLineInfoCloseResponse, "GetLineInfoCloseResponse", &jyrGetGetLineInfoCloseResponse, nullptr, nullptr, nullptr,
     &GetLineInfoCloseResponse::Trace},
    {JyrMsg::GetSingleDeviceInfoRequest, "GetSingleDeviceInfoRequest", nullptr, nullptr, nullptr, nullptr, nullptr},
    {JyrMsg::GetSingleDeviceInfoResponse, "GetSingleDeviceInfoResponse", &jyrGetGetSingleDeviceInfoResponse, nullptr, nullptr, nullptr,
     &GetSingleDeviceInfoResponse::jyrTrace},
    {JyrMsg::ProviderGetMonitorDNInfoRequest, "ProviderGetMonitorDNInfoRequest", nullptr, &ProviderGetMonitorDNInfoRequest::Trace, nullptr, nullptr,
     nullptr},
    {JyrMsg::ProviderGetMonitorDNInfoResponse, "ProviderGetMonitorDNInfoResponse", &jyrGetProviderGetMonitorDNInfoResponse,
     &ProviderGetMonitorDNInfoResponse::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::GetMonitorDNFetchRequest, "GetMonitorDNFetchRequest", nullptr, &GetMonitorDNFetchRequest::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::GetMonitorDNFetchResponse, "GetMonitorDNFetchResponse", nullptr, &GetMonitorDNFetchResponse::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::GetMonitorDNCloseRequest, "GetMonitorDNCloseRequest", nullptr, &GetMonitorDNCloseRequest::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::GetMonitorDNCloseResponse, "GetMonitorDNCloseResponse", &jyrGetGetMonitorDNCloseResponse, &GetMonitorDNCloseResponse::Trace, nullptr,
     nullptr, nullptr},
};
}  // namespace

// The array has static storage, so the span stays valid after the call and the entries need not be
// copied.
std::span<const JyrMessageEntry> EnumerationMessagesEntries() { return kEnumerationMessagesEntries; }
