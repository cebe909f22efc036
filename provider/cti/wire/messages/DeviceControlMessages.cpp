/*
 * Turns device request records into wire messages, and describes the device replies and events for
 * the shared layout codec. An encoder writes the common request part, moves the writer to the end
 * of the fixed part, fills its own fields and finishes the message. Decoders and dumpers hold no
 * parsing code: they pass a constexpr layout to jyrlayout, so a field table drives both where both
 * exist. The snapshot event has a hand-written reader instead of a decoder. The entry table at the
 * end ties each message number to its name, decoder and dumpers, and is the way other code reaches
 * them by number.
 */
#include "provider/cti/wire/messages/DeviceControlMessages.h"

#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/messages/LayoutCodec.h"

// ---- encoders ---------------------------------------------------------------
DWORD jyrPutDeviceDisplayStringRequest(DeviceDisplayStringRequest& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  using R = DeviceDisplayStringRequest;
  // Writes the part shared by the device requests: header, sequence number and device handle.
  // Together they end at offset 44, which is where a request's own fields start.
  jyrPutDeviceRequest(rec.header, rec.dwSequenceNumber, rec.device, out);
  // Has to come before the variable-length puts: the text goes behind the fixed part, and
  // FIXED_END (72) keeps it clear of the fields still to be written below it.
  out.SetNext(R::FIXED_END);
  // The record holds only a reference to the text. The table supplies the bytes, so it must be the
  // table the reference was made against.
  jyrPutStringVar(out, R::OFF_DisplayString, rec.DisplayString, table);
  // Fills the four bytes between the 8-byte text reference at 44 and the 16-byte one at 56, so
  // that the fixed part has no unwritten gap.
  jyrPutDWORD(out, R::OFF_reserved52, rec.reserved);
  // Second variable item of the message, so the order of the two puts is also the order in which
  // their data is handed to the writer.
  jyrPutWordArrayVar(out, R::OFF_unicodeDisplayString, rec.unicodeDisplayString, table);
  // Comes last because the length of the message is settled only once the variable data is
  // written. The header goes in by way of the record, which is why rec is not const.
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

// Takes no table because the request has no variable-length data: its three words at 44, 48 and 52
// end exactly at FIXED_END, 56.
DWORD jyrPutDeviceSetLampModeRequest(DeviceSetLampModeRequest& rec, JyrWriter& out) {
  using R = DeviceSetLampModeRequest;
  jyrPutDeviceRequest(rec.header, rec.dwSequenceNumber, rec.device, out);
  out.SetNext(R::FIXED_END);
  jyrPutDWORD(out, R::OFF_dwLamp, rec.dwLamp);
  jyrPutDWORD(out, R::OFF_dwInstance, rec.dwInstance);
  jyrPutDWORD(out, R::OFF_dwMode, rec.dwMode);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

// Carries one variable item. The fixed part is 44 for the common request, 8 for the reference to
// the bytes and 4 for the media resource id, which gives 56.
DWORD jyrPutDeviceDataPassThroughRequest(DeviceDataPassThroughRequest& rec, JyrWriter& out,
                                         const JYR_VarDataTable& table) {
  using R = DeviceDataPassThroughRequest;
  jyrPutDeviceRequest(rec.header, rec.dwSequenceNumber, rec.device, out);
  out.SetNext(R::FIXED_END);
  // Uses the byte-array put and not the string put, since the data is opaque and its length comes
  // from the caller's count and not from a terminator.
  jyrPutByteArrayVar(out, R::OFF_DeviceData, rec.DeviceData, table);
  jyrPutDWORD(out, R::OFF_dwMediaResourceId, rec.dwMediaResourceId);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

// Encodes both address forms side by side: the IPv4 address and port travel inside the fixed part,
// while the IPv6 address is looked up in the table.
DWORD jyrPutDeviceSetRTPForCallRequest(DeviceSetRTPForCallRequest& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  using R = DeviceSetRTPForCallRequest;
  jyrPutDeviceRequest(rec.header, rec.dwSequenceNumber, rec.device, out);
  out.SetNext(R::FIXED_END);
  // The handle is passed as its two halves and takes 8 bytes, 44 to 51, so rtpDestination follows
  // at 52.
  jyrPutHandle(out, R::OFF_CallHandle, rec.CallHandle.vormelId, rec.CallHandle.callLegId);
  // Goes out as a single 64-bit value that already has address and port packed together; nothing
  // is split or converted here.
  jyrPutQWORD(out, R::OFF_rtpDestination, rec.rtpDestination);
  // Only the index of the reference is used to find the address. The cast is unchecked, so the
  // table entry at that index must really be a CtiIPv6Address.
  jyrPutIPv6Address(out, R::OFF_rtpDestinationIPv6,
                    static_cast<const CtiIPv6Address*>(table.Resolve(rec.rtpDestinationIPv6.dwIndex)));
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

// Has no fields of its own: the message is just the common request part, so FIXED_END is 44. The
// calls come back in separate snapshot events, read by jyrReadDeviceSnapshotEvent.
DWORD jyrPutDeviceGetSnapshotRequest(DeviceGetSnapshotRequest& rec, JyrWriter& out) {
  using R = DeviceGetSnapshotRequest;
  jyrPutDeviceRequest(rec.header, rec.dwSequenceNumber, rec.device, out);
  out.SetNext(R::FIXED_END);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

// Adds one flag to the common part, giving a fixed part of 44 + 4 = 48 bytes.
DWORD jyrPutDeviceDNDSetRequest(DeviceDNDSetRequest& rec, JyrWriter& out) {
  using R = DeviceDNDSetRequest;
  jyrPutDeviceRequest(rec.header, rec.dwSequenceNumber, rec.device, out);
  out.SetNext(R::FIXED_END);
  // The flag is kept as a DWORD in the record and occupies four bytes on the wire, like the other
  // Bool fields in the layouts below.
  jyrPutBOOL(out, R::OFF_bDNDStatus, rec.bDNDStatus);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

// Has the same shape as the do-not-disturb request, one flag at 44 and an end at 48, so only the
// message number in the header tells the two apart.
DWORD jyrPutDeviceSetGetPortSupportRequest(DeviceSetGetPortSupportRequest& rec, JyrWriter& out) {
  using R = DeviceSetGetPortSupportRequest;
  jyrPutDeviceRequest(rec.header, rec.dwSequenceNumber, rec.device, out);
  out.SetNext(R::FIXED_END);
  jyrPutBOOL(out, R::OFF_bGetPortEnabled, rec.bGetPortEnabled);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

// ---- message descriptions -------------------------------------------------
namespace {
using F = jyrlayout::Kind;
using jyrlayout::Base;
using jyrlayout::Field;
using jyrlayout::Layout;
using jyrlayout::PlainLayout;

// A layout without a field table describes a message that ends with its common part. For a device
// response that part is 48 bytes, against 44 for a request and 40 for an event.
constexpr Layout kDeviceDisplayStringResponse = PlainLayout("DeviceDisplayStringResponse", Base::DeviceResponse, 48);

// These offsets repeat the OFF_ constants of DeviceSetLampModeRequest. The encoder uses the
// constants and the dumper uses this table, so a change to one must be made in the other or the
// trace will show the wrong bytes.
constexpr Field kLampRequestFields[] = {
    {44, F::Word, "dwLamp"},
    {48, F::Word, "dwInstance"},
    {52, F::Word, "dwMode"},
};
// The size, 56, is the end of the last field (52 + 4) and equals the record's FIXED_END.
constexpr Layout kDeviceSetLampModeRequest =
    PlainLayout("DeviceSetLampModeRequest", Base::DeviceRequest, 56, kLampRequestFields);
constexpr Layout kDeviceSetLampModeResponse = PlainLayout("DeviceSetLampModeResponse", Base::DeviceResponse, 48);

// DeviceData takes 8 bytes here, which puts the next word at 52. The passed-through bytes
// themselves lie outside the fixed part.
constexpr Field kPassThroughRequestFields[] = {
    {44, F::PassThroughData, "DeviceData"},
    {52, F::Word, "dwMediaResourceId"},
};
constexpr Layout kDeviceDataPassThroughRequest =
    PlainLayout("DeviceDataPassThroughRequest", Base::DeviceRequest, 56, kPassThroughRequestFields);
// The same data reference sits at 48 in the response, 44 in the request and 40 in the event,
// because the common part before it differs in length. The three tables therefore cannot be
// merged.
constexpr Field kPassThroughResponseFields[] = {{48, F::PassThroughData, "DeviceData"}};
constexpr Layout kDeviceDataPassThroughResponse =
    PlainLayout("DeviceDataPassThroughResponse", Base::DeviceResponse, 56, kPassThroughResponseFields);
// Unlike the response, the event also names the media resource: 40 + 8 = 48 for the word, and 48 +
// 4 = 52 for the end.
constexpr Field kPassThroughEventFields[] = {
    {40, F::PassThroughData, "DeviceData"},
    {48, F::Word, "dwMediaResourceId"},
};
constexpr Layout kDeviceDataPassThroughEvent =
    PlainLayout("DeviceDataPassThroughEvent", Base::DeviceEvent, 52, kPassThroughEventFields);

// The fields join without gaps: an 8-byte call handle from 44, an 8-byte address and port from 52,
// and a 12-byte IPv6 reference from 60 to the end at 72.
constexpr Field kSetRtpRequestFields[] = {
    {44, F::CallHandle, "CallHandle"},
    {52, F::Rtp, "rtpDestination"},
    {60, F::IPv6Detail, "rtpDestinationIPv6"},
};
constexpr Layout kDeviceSetRTPForCallRequest =
    PlainLayout("DeviceSetRTPForCallRequest", Base::DeviceRequest, 72, kSetRtpRequestFields);
constexpr Layout kDeviceSetRTPForCallResponse = PlainLayout("DeviceSetRTPForCallResponse", Base::DeviceResponse, 48);

// Used by the dumper alone, as no encoder exists for this request. The same goes for the response
// layout below, whose state word is read through DeviceState instead of a decoder.
constexpr Layout kDeviceGetDeviceStateRequest = PlainLayout("DeviceGetDeviceStateRequest", Base::DeviceRequest, 44);
constexpr Field kDeviceStateResponseFields[] = {{48, F::Word, "dwDeviceState"}};
constexpr Layout kDeviceGetDeviceStateResponse =
    PlainLayout("DeviceGetDeviceStateResponse", Base::DeviceResponse, 52, kDeviceStateResponseFields);

// The four snapshot layouts serve tracing only. The calls are read by jyrReadDeviceSnapshotEvent,
// which works from the header's offsets and not from these tables.
constexpr Layout kDeviceGetSnapshotRequest = PlainLayout("DeviceGetSnapshotRequest", Base::DeviceRequest, 44);
constexpr Layout kDeviceGetSnapshotResponse = PlainLayout("DeviceGetSnapshotResponse", Base::DeviceResponse, 48);
// One field stands for the whole 16-byte array descriptor, 40 to 55. Its label is five names
// joined by bars: four for the descriptor's words and the last for the elements.
constexpr Field kSnapshotEventFields[] = {
    {40, F::SnapshotArray, "dwArrayOffset|dwArraySize|dwArrayElementCount|dwArrayElementFixedSize|CallSnapshots"}};
constexpr Layout kDeviceSnapshotEvent = PlainLayout("DeviceSnapshotEvent", Base::DeviceEvent, 56, kSnapshotEventFields);
constexpr Layout kDeviceSnapshotCompletedEvent = PlainLayout("DeviceSnapshotCompletedEvent", Base::DeviceEvent, 40);

// In the request the flag is at 44, while in the status event it is at 40, since an event has the
// shorter common part. Hence the two separate tables for one flag.
constexpr Field kDndRequestFields[] = {{44, F::Bool, "bDNDStatus"}};
constexpr Layout kDeviceDNDSetRequest = PlainLayout("DeviceDNDSetRequest", Base::DeviceRequest, 48, kDndRequestFields);
constexpr Layout kDeviceDNDSetResponse = PlainLayout("DeviceDNDSetResponse", Base::DeviceResponse, 48);
constexpr Field kDndStatusFields[] = {{40, F::Bool, "bDNDStatus"}};
constexpr Layout kDeviceDNDStatusChangedEvent =
    PlainLayout("DeviceDNDStatusChangedEvent", Base::DeviceEvent, 44, kDndStatusFields);
// The option is a Word and not a Bool because it carries a value, and it arrives in an event
// separate from the on/off status.
constexpr Field kDndOptionFields[] = {{40, F::Word, "dwDNDOption"}};
constexpr Layout kDeviceDNDOptionChangedEvent =
    PlainLayout("DeviceDNDOptionChangedEvent", Base::DeviceEvent, 44, kDndOptionFields);

constexpr Field kGetPortRequestFields[] = {{44, F::Bool, "bGetPortEnabled"}};
constexpr Layout kDeviceSetGetPortSupportRequest =
    PlainLayout("DeviceSetGetPortSupportRequest", Base::DeviceRequest, 48, kGetPortRequestFields);
constexpr Layout kDeviceSetGetPortSupportResponse =
    PlainLayout("DeviceSetGetPortSupportResponse", Base::DeviceResponse, 48);
}  // namespace

// ---- decoders ---------------------------------------------------------------
DWORD jyrGetDeviceDisplayStringResponse(JyrParser& in) { return jyrlayout::Decode(in, kDeviceDisplayStringResponse); }
// Like the other one-line decoders, returns the codec's result unchanged. The layout is fixed by
// the function, so the caller must already have matched the message number.
DWORD jyrGetDeviceSetLampModeResponse(JyrParser& in) { return jyrlayout::Decode(in, kDeviceSetLampModeResponse); }
DWORD jyrGetDeviceDataPassThroughResponse(JyrParser& in) {
  return jyrlayout::Decode(in, kDeviceDataPassThroughResponse);
}
// The event needs its own decoder although it carries the same kind of data as the response,
// because the reference lies at 40 and not at 48.
DWORD jyrGetDeviceDataPassThroughEvent(JyrParser& in) { return jyrlayout::Decode(in, kDeviceDataPassThroughEvent); }
DWORD jyrGetDeviceSetRTPForCallResponse(JyrParser& in) { return jyrlayout::Decode(in, kDeviceSetRTPForCallResponse); }
DWORD jyrGetDeviceDNDSetResponse(JyrParser& in) { return jyrlayout::Decode(in, kDeviceDNDSetResponse); }
DWORD jyrGetDeviceDNDStatusChangedEvent(JyrParser& in) { return jyrlayout::Decode(in, kDeviceDNDStatusChangedEvent); }
DWORD jyrGetDeviceDNDOptionChangedEvent(JyrParser& in) { return jyrlayout::Decode(in, kDeviceDNDOptionChangedEvent); }
DWORD jyrGetDeviceSetGetPortSupportResponse(JyrParser& in) {
  return jyrlayout::Decode(in, kDeviceSetGetPortSupportResponse);
}

// Checks the fixed part, lets jyrRecordsOf limit the array to what the message holds, then copies
// one view per record. With calls null it only reports whether the array is complete.
bool jyrReadDeviceSnapshotEvent(const JyrMessageView& raw, std::vector<CallSnapshotInfoView>* calls) {
  using L = JyrLayout::CallSnapshotInfo;
  // Cleared before the first check, so that a message that is too short leaves an empty list and
  // not the calls of an earlier event.
  if (calls) calls->clear();
  // The array descriptor ends at FIELDS_END, 56, so a shorter message cannot be asked for it. This
  // false comes with no calls, whereas the false at the end may come with some.
  if (!raw.Has(0, DeviceSnapshotEvent::FIELDS_END)) return false;
  // L::SIZE is the record size this reader knows. The range that comes back gives the start, the
  // step and the number of records to be read.
  const JyrRecordRange range = jyrRecordsOf(raw, raw.ArrayAt(DeviceSnapshotEvent::OFF_CallSnapshots), L::SIZE);
  if (calls) {
    for (DWORD i = 0; i < range.count; ++i) {
      // Steps by the range's stride and not by L::SIZE. With first = 56 and a stride of 16, record
      // 2 would start at 56 + 2 * 16 = 88. The index is widened first so that the product is
      // computed as size_t and not as a 32-bit DWORD.
      const size_t e = range.first + size_t(i) * range.stride;
      CallSnapshotInfoView call;
      call.callHandle.vormelId = raw.Dword(e + L::vormelId);
      call.callHandle.callLegId = raw.Dword(e + L::callLegId);
      call.securityStatusType = raw.Dword(e + L::securityStatusType);
      calls->push_back(call);
    }
  }
  // False when records were cut off; the ones that fitted are already in the list, so a caller can
  // use them and still know that some are absent.
  return range.complete;
}

// ---- dumpers ----------------------------------------------------------------
void DeviceDisplayStringResponse::Trace(const JyrMessageView& m) {
  // Trace methods go through DumpWire, while jyrTrace, jyrTraceIn and jyrTraceOut go through
  // DumpParsed. Both read the same layout.
  jyrlayout::DumpWire(kDeviceDisplayStringResponse, m);
}
void DeviceDisplayStringResponse::jyrTrace(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kDeviceDisplayStringResponse, "jyrTrace", m);
}
void DeviceSetLampModeRequest::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kDeviceSetLampModeRequest, m); }
void DeviceSetLampModeResponse::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kDeviceSetLampModeResponse, m); }
void DeviceSetLampModeResponse::jyrTrace(const JyrMessageView& m) {
  // DumpParsed gets the method's name as text, so renaming a method means changing this string as
  // well.
  jyrlayout::DumpParsed(kDeviceSetLampModeResponse, "jyrTrace", m);
}
void DeviceDataPassThroughRequest::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceDataPassThroughRequest, m);
}
void DeviceDataPassThroughResponse::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceDataPassThroughResponse, m);
}
void DeviceDataPassThroughResponse::jyrTrace(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kDeviceDataPassThroughResponse, "jyrTrace", m);
}
void DeviceDataPassThroughEvent::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kDeviceDataPassThroughEvent, m); }
void DeviceDataPassThroughEvent::jyrTrace(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kDeviceDataPassThroughEvent, "jyrTrace", m);
}
void DeviceSetRTPForCallRequest::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kDeviceSetRTPForCallRequest, m); }
void DeviceSetRTPForCallResponse::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceSetRTPForCallResponse, m);
}
void DeviceSetRTPForCallResponse::jyrTrace(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kDeviceSetRTPForCallResponse, "jyrTrace", m);
}
void DeviceGetDeviceStateRequest::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceGetDeviceStateRequest, m);
}
void DeviceGetDeviceStateResponse::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceGetDeviceStateResponse, m);
}
void DeviceGetSnapshotRequest::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kDeviceGetSnapshotRequest, m); }
void DeviceGetSnapshotResponse::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kDeviceGetSnapshotResponse, m); }
void DeviceSnapshotEvent::Trace(const JyrMessageView& m) { jyrlayout::DumpWire(kDeviceSnapshotEvent, m); }
void DeviceSnapshotCompletedEvent::Trace(const JyrMessageView& m) {
  jyrlayout::DumpWire(kDeviceSnapshotCompletedEvent, m);
}
// The do-not-disturb and get-port messages have no Trace method. Their requests are dumped by
// jyrTraceOut, and their responses and events by jyrTraceIn.
void DeviceDNDSetRequest::jyrTraceOut(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kDeviceDNDSetRequest, "jyrTraceOut", m);
}
void DeviceDNDSetResponse::jyrTraceIn(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kDeviceDNDSetResponse, "jyrTraceIn", m);
}
void DeviceDNDStatusChangedEvent::jyrTraceIn(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kDeviceDNDStatusChangedEvent, "jyrTraceIn", m);
}
void DeviceDNDOptionChangedEvent::jyrTraceIn(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kDeviceDNDOptionChangedEvent, "jyrTraceIn", m);
}
void DeviceSetGetPortSupportRequest::jyrTraceOut(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kDeviceSetGetPortSupportRequest, "jyrTraceOut", m);
}
void DeviceSetGetPortSupportResponse::jyrTraceIn(const JyrMessageView& m) {
  jyrlayout::DumpParsed(kDeviceSetGetPortSupportResponse, "jyrTraceIn", m);
}

// ---- table entries ------------------------------------------------------------
namespace {
// The slots are positional: number, name, decoder, Trace, jyrTraceOut, jyrTraceIn, jyrTrace. The
// four dumpers share one signature, so the compiler accepts one put in the wrong slot. A null slot
// means the message has no such function: requests have no decoder, nor do the snapshot and device
// state messages, and DeviceDisplayStringRequest has only its number and name.
const JyrMessageEntry kDeviceControlMessagesEntries[] = {
    {JyrMsg::DeviceDisplayStringRequest, "DeviceDisplayStringRequest", nullptr, nullptr, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceDisplayStringResponse, "DeviceDisplayStringResponse", &jyrGetDeviceDisplayStringResponse, &DeviceDisplayStringResponse::Trace,
     nullptr, nullptr, &DeviceDisplayStringResponse::jyrTrace},
    {JyrMsg::DeviceSetLampModeRequest, "DeviceSetLampModeRequest", nullptr, &DeviceSetLampModeRequest::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceSetLampModeResponse, "DeviceSetLampModeResponse", &jyrGetDeviceSetLampModeResponse, &DeviceSetLampModeResponse::Trace, nullptr,
     nullptr, &DeviceSetLampModeResponse::jyrTrace},
    {JyrMsg::DeviceDataPassThroughRequest, "DeviceDataPassThroughRequest", nullptr, &DeviceDataPassThroughRequest::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceDataPassThroughResponse, "DeviceDataPassThroughResponse", &jyrGetDeviceDataPassThroughResponse, &DeviceDataPassThroughResponse::Trace,
     nullptr, nullptr, &DeviceDataPassThroughResponse::jyrTrace},
    {JyrMsg::DeviceDataPassThroughEvent, "DeviceDataPassThroughEvent", &jyrGetDeviceDataPassThroughEvent, &DeviceDataPassThroughEvent::Trace, nullptr,
     nullptr, &DeviceDataPassThroughEvent::jyrTrace},
    {JyrMsg::DeviceSetRTPForCallRequest, "DeviceSetRTPForCallRequest", nullptr, &DeviceSetRTPForCallRequest::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceSetRTPForCallResponse, "DeviceSetRTPForCallResponse", &jyrGetDeviceSetRTPForCallResponse, &DeviceSetRTPForCallResponse::Trace,
     nullptr, nullptr, &DeviceSetRTPForCallResponse::jyrTrace},
    {JyrMsg::DeviceGetDeviceStateRequest, "DeviceGetDeviceStateRequest", nullptr, &DeviceGetDeviceStateRequest::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceGetDeviceStateResponse, "DeviceGetDeviceStateResponse", nullptr, &DeviceGetDeviceStateResponse::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceGetSnapshotRequest, "DeviceGetSnapshotRequest", nullptr, &DeviceGetSnapshotRequest::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceGetSnapshotResponse, "DeviceGetSnapshotResponse", nullptr, &DeviceGetSnapshotResponse::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceSnapshotEvent, "DeviceSnapshotEvent", nullptr, &DeviceSnapshotEvent::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceSnapshotCompletedEvent, "DeviceSnapshotCompletedEvent", nullptr, &DeviceSnapshotCompletedEvent::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceDNDSetRequest, "DeviceDNDSetRequest", nullptr, nullptr, &DeviceDNDSetRequest::jyrTraceOut, nullptr, nullptr},
    {JyrMsg::DeviceDNDSetResponse, "DeviceDNDSetResponse", &jyrGetDeviceDNDSetResponse, nullptr, nullptr, &DeviceDNDSetResponse::jyrTraceIn,
     nullptr},
    {JyrMsg::DeviceDNDStatusChangedEvent, "DeviceDNDStatusChangedEvent", &jyrGetDeviceDNDStatusChangedEvent, nullptr, nullptr,
     &DeviceDNDStatusChangedEvent::jyrTraceIn, nullptr},
    {JyrMsg::DeviceDNDOptionChangedEvent, "DeviceDNDOptionChangedEvent", &jyrGetDeviceDNDOptionChangedEvent, nullptr, nullptr,
     &DeviceDNDOptionChangedEvent::jyrTraceIn, nullptr},
    {JyrMsg::DeviceSetGetPortSupportRequest, "DeviceSetGetPortSupportRequest", nullptr, nullptr, &DeviceSetGetPortSupportRequest::jyrTraceOut, nullptr,
     nullptr},
    {JyrMsg::DeviceSetGetPortSupportResponse, "DeviceSetGetPortSupportResponse", &jyrGetDeviceSetGetPortSupportResponse, nullptr, nullptr,
     &DeviceSetGetPortSupportResponse::jyrTraceIn, nullptr},
};
}  // namespace

// The span points at the static array above, so it stays valid for the life of the program and
// nothing is copied.
std::span<const JyrMessageEntry> DeviceControlMessagesEntries() { return kDeviceControlMessagesEntries; }
