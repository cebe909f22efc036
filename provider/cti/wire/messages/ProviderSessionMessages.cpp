/*
 * Encodes the session requests, decodes the session responses and events, and lists both in a
 * table that ties each message number to its functions. An encoder writes the head, sets the start
 * of the variable data, fills the fields and finishes the message last. A decoder takes the base
 * or response head first, then opens the fixed part, reads numbers and descriptors, fetches what
 * the descriptors point to, and finishes. Both kinds return what their finishing call returns.
 */
#include "provider/cti/wire/messages/ProviderSessionMessages.h"
#include "provider/cti/wire/JyrMessageNumbers.h"

// ---- encoders ---------------------------------------------------------------
DWORD jyrPutProviderOpenRequest(ProviderOpenRequest& rec, JyrWriter& out, const JYR_VarDataTable& table) {
  using R = ProviderOpenRequest;
  jyrPutProviderRequest(rec.header, rec.dwSequenceNumber, out);
  // Variable data starts behind the fixed part. This has to come before the first string or array,
  // whose bytes would otherwise have no proper place to go.
  out.SetNext(R::FIXED_END);
  jyrPutStringVar(out, R::OFF_ProviderName, rec.ProviderName, table);
  jyrPutStringVar(out, R::OFF_JYRClientVersion, rec.JYRClientVersion, table);
  jyrPutWordArrayVar(out, R::OFF_Login, rec.Login, table);
  jyrPutByteArrayVar(out, R::OFF_Password, rec.Password, table);
  jyrPutBoolArray(out, R::OFF_ProviderEventFilter, PROVIDER_EVENT_FILTER_COUNT, rec.ProviderEventFilter,
                  PROVIDER_EVENT_FILTER_COUNT);
  jyrPutStringVar(out, R::OFF_ApplicationID, rec.ApplicationID, table);
  jyrPutDWORD(out, R::OFF_dwWantServerHeartbeat, rec.dwWantServerHeartbeat);
  // Reserved slots are written as zero and not skipped, so the fixed part has a defined value
  // there.
  jyrPutDWORD(out, R::OFF_reserved100, 0);
  jyrPutDWORD(out, R::OFF_dwVMAssignedApplicationID, rec.dwVMAssignedApplicationID);
  jyrPutStringVar(out, R::OFF_PluginName, rec.PluginName, table);
  jyrPutDWORD(out, R::OFF_reserved116, 0);
  // From here on the values are constants and do not come from rec: no light-weight open, an empty
  // ticket (null with length 0) and authentication type 0.
  jyrPutBOOL(out, R::OFF_bLightWeightProviderOpen, 0);
  jyrPutByteArray(out, R::OFF_SingleSignOnTicket, nullptr, 0);
  jyrPutDWORD(out, R::OFF_dwAuthenticationType, 0);
  return jyrFinishMessage(rec.header, out, R::FIXED_END);
}

namespace {
// Works for a request that has a header, a dwSequenceNumber and a FIXED_END but no fields of its
// own. There is no variable data, hence no table parameter, and the message ends where its fixed
// part ends.
template <typename Request>
DWORD PutBareRequest(Request& rec, JyrWriter& out) {
  jyrPutProviderRequest(rec.header, rec.dwSequenceNumber, out);
  out.SetNext(Request::FIXED_END);
  return jyrFinishMessage(rec.header, out, Request::FIXED_END);
}
}  // namespace

DWORD jyrPutProviderCloseRequest(ProviderCloseRequest& rec, JyrWriter& out) { return PutBareRequest(rec, out); }

DWORD jyrPutProviderAllocateGlobalCallHandleRequest(ProviderAllocateGlobalCallHandleRequest& rec, JyrWriter& out) {
  return PutBareRequest(rec, out);
}

DWORD jyrPutProviderGetCapabilitiesRequest(ProviderGetCapabilitiesRequest& rec, JyrWriter& out) {
  return PutBareRequest(rec, out);
}

// Not a recursion: the argument is the header and not the Heartbeat record, which selects another
// overload.
DWORD jyrPutHeartbeat(Heartbeat& rec, JyrWriter& out) { return jyrPutHeartbeat(rec.header, out); }

// ---- decoders ---------------------------------------------------------------
DWORD jyrGetFailureResponse(JyrParser& in) {
  using M = FailureResponse;
  jyrGetResponse(in);
  jyrBeginFixedPart(in, M::FIXED_END);
  // The descriptor comes first because jyrGetString uses it to find the text. The same offset
  // names both.
  jyrGetStringDescriptor(in, M::OFF_Description);
  jyrGetString(in, M::OFF_Description);
  return jyrFinishParsed(in, M::FIXED_END);
}

DWORD jyrGetProviderOpenResponse(JyrParser& in) {
  using M = ProviderOpenResponse;
  jyrGetResponse(in);
  jyrBeginFixedPart(in, M::FIXED_END);
  // Reads everything from ProviderInfo to the end of the fixed part in one run, string descriptors
  // included, since these consist of DWORDs too. The count follows from the offsets: a span of 32
  // bytes would give 8 reads. A field that is not made of DWORDs could not stay in this run.
  jyrGetDWORDs(in, M::OFF_ProviderInfo, (M::FIXED_END - M::OFF_ProviderInfo) / 4);
  jyrGetString(in, M::OFF_ProviderInfo);
  jyrGetString(in, M::OFF_PluginVersionInfo);
  jyrGetString(in, M::OFF_PluginLocation);
  return jyrFinishParsed(in, M::FIXED_END);
}

DWORD jyrGetProviderCloseResponse(JyrParser& in) {
  using M = ProviderCloseResponse;
  jyrGetResponse(in);
  jyrBeginFixedPart(in, M::FIXED_END);
  return jyrFinishParsed(in, M::FIXED_END);
}

DWORD jyrGetProviderAllocateGlobalCallHandleResponse(JyrParser& in) {
  using M = ProviderAllocateGlobalCallHandleResponse;
  jyrGetResponse(in);
  jyrBeginFixedPart(in, M::FIXED_END);
  jyrGetCtiGlobalCallHandle(in, M::OFF_globalCallHandle);
  return jyrFinishParsed(in, M::FIXED_END);
}

DWORD jyrGetProviderOpenCompletedEvent(JyrParser& in) {
  using M = ProviderOpenCompletedEvent;
  // An event starts with the plain message base, not the response head. Its dwSequenceNumber is
  // one of its own fields and is covered by the DWORD run below.
  jyrGetMessageBase(in);
  jyrBeginFixedPart(in, M::FIXED_END);
  jyrGetDWORDs(in, M::OFF_dwReason, (M::FIXED_END - M::OFF_dwReason) / 4);
  jyrGetString(in, M::OFF_ProviderInfo);
  jyrGetString(in, M::OFF_Description);
  // The login ID is Unicode, so it is fetched as an array and not with the 8-bit jyrGetString.
  jyrGetArray(in, M::OFF_unicodeLoginUserID);
  return jyrFinishParsed(in, M::FIXED_END);
}

DWORD jyrGetProviderGetCapabilitiesResponse(JyrParser& in) {
  using M = ProviderGetCapabilitiesResponse;
  jyrGetResponse(in);
  jyrBeginFixedPart(in, M::FIXED_END);
  // Descriptor first, then the structure it points to; the second call depends on the first.
  jyrGetStruct(in, M::OFF_CapabilitiesInfo);
  jyrGetCapabilitiesInfo(in, M::OFF_CapabilitiesInfo);
  return jyrFinishParsed(in, M::FIXED_END);
}

DWORD jyrGetProviderClosedEvent(JyrParser& in) {
  using M = ProviderClosedEvent;
  jyrGetMessageBase(in);
  jyrBeginFixedPart(in, M::FIXED_END);
  jyrGetDWORD(in, M::OFF_dwReason);
  return jyrFinishParsed(in, M::FIXED_END);
}

// ---- table entries ------------------------------------------------------------
namespace {
// Columns are number, name, decoder and four dumper slots. Messages that are only sent have a null
// decoder. The slots are filled by position and the dumpers share one signature, so a function in
// the wrong column still compiles; keep each nullptr in place when editing a row.
const JyrMessageEntry kProviderSessionMessagesEntries[] = {
    {JyrMsg::FailureResponse, "FailureResponse", &jyrGetFailureResponse, nullptr, nullptr, nullptr, &FailureResponse::jyrTrace},
    {JyrMsg::ProviderOpenRequest, "ProviderOpenRequest", nullptr, &ProviderOpenRequest::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::ProviderOpenResponse, "ProviderOpenResponse", &jyrGetProviderOpenResponse, nullptr, nullptr, &ProviderOpenResponse::jyrTraceIn,
     nullptr},
    {JyrMsg::ProviderCloseRequest, "ProviderCloseRequest", nullptr, &ProviderCloseRequest::Trace, nullptr, nullptr, nullptr},
    {JyrMsg::ProviderCloseResponse, "ProviderCloseResponse", &jyrGetProviderCloseResponse, &ProviderCloseResponse::Trace, nullptr, nullptr,
     &ProviderCloseResponse::jyrTrace},
    {JyrMsg::ProviderAllocateGlobalCallHandleRequest, "ProviderAllocateGlobalCallHandleRequest", nullptr, &ProviderAllocateGlobalCallHandleRequest::Trace,
     nullptr, nullptr, nullptr},
    {JyrMsg::ProviderAllocateGlobalCallHandleResponse, "ProviderAllocateGlobalCallHandleResponse", &jyrGetProviderAllocateGlobalCallHandleResponse, nullptr,
     nullptr, nullptr, &ProviderAllocateGlobalCallHandleResponse::jyrTrace},
    {JyrMsg::Heartbeat, "Heartbeat", &jyrGetMessageBase, &Heartbeat::Trace, nullptr, nullptr, &Heartbeat::Trace},
    {JyrMsg::ProviderOpenCompletedEvent, "ProviderOpenCompletedEvent", &jyrGetProviderOpenCompletedEvent, &ProviderOpenCompletedEvent::Trace,
     nullptr, &ProviderOpenCompletedEvent::jyrTrace, nullptr},
    {JyrMsg::ProviderGetCapabilitiesRequest, "ProviderGetCapabilitiesRequest", nullptr, nullptr, &ProviderGetCapabilitiesRequest::jyrTraceOut, nullptr,
     nullptr},
    {JyrMsg::ProviderGetCapabilitiesResponse, "ProviderGetCapabilitiesResponse", &jyrGetProviderGetCapabilitiesResponse, nullptr, nullptr,
     &ProviderGetCapabilitiesResponse::jyrTraceIn, nullptr},
    {JyrMsg::ProviderClosedEvent, "ProviderClosedEvent", &jyrGetProviderClosedEvent, &ProviderClosedEvent::Trace, nullptr, nullptr,
     &ProviderClosedEvent::jyrTrace},
};
}  // namespace

// The array has static storage, so the span stays valid for the whole run, and its length follows
// the number of rows.
std::span<const JyrMessageEntry> ProviderSessionMessagesEntries() { return kProviderSessionMessagesEntries; }
