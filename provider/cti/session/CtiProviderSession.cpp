// Provider session requests of the CTI interface and the handlers of their
// responses.
#include <cstdio>
#include <cstring>
#include <string>

#include <memory>

#include "platform/memory/SecureWipe.h"
#include "provider/cti/session/threads/CtiHeartbeat.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/link/CtiLink.h"
#include "provider/cti/session/JyrHelperBase.h"
#include "provider/cti/session/responses/ProviderSessionObjects.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/cti/wire/messages/ProviderSessionMessages.h"
#include "provider/trace/OVQScope.h"

namespace {

// The lost-connection code means the answer never came: a time-out for the opener.
DWORD OpenFailureCode(DWORD code) { return code == kResultLinkLost ? CTIERR_TIMEOUT : code; }

// What a response handler checks before it reads the response.
struct ResponseCheck {
  const char* request;          // named in the failure line
  int32_t apiId = -1;           // the object expected; -1 any
  const char* kind = nullptr;   // named in the line for another object; null: no line
  bool openCodes = false;       // a lost link counts as a time-out
};

// The response is there, is no failure object and is the object expected.
// Otherwise false, with `result` what the handler returns. The handler owns
// the response and frees it on every way out.
bool CheckResponse(OVQScope& scope, const CTapiApiObject* response, const ResponseCheck& check, DWORD& result) {
  // Without a response the handler returns 0 and writes none of its outputs. The caller's `result`
  // is set only on the ways out that return false, so handlers use it only then.
  if (!response) {
    scope.Trace(halvo::trace::kLevelDetailed, "respApiObject argument is NULL");
    result = 0;
    return false;
  }
  // This test has to come before the id comparison: a failure object carries its own id, so it
  // would otherwise count as an unexpected object and its real code would be lost behind
  // CTIERR_TIMEOUT.
  if (response->GetApiID() == kApiFailureResponse) {
    auto* failure = static_cast<const CTapiResponseFailure*>(response);
    DWORD code = failure->m_Body.result;
    scope.Error("%s failed. [%s]", check.request, failure->GetDescription());
    // With openCodes set, kResultLinkLost comes out as CTIERR_TIMEOUT and every other code
    // unchanged. The handlers that leave it unset return kResultLinkLost itself.
    result = check.openCodes ? OpenFailureCode(code) : code;
    return false;
  }
  // A handler may cast the response statically only because this test has matched the id. With
  // apiId left at -1 the test is skipped, so such a handler has to find out the type by itself.
  if (check.apiId >= 0 && response->GetApiID() != check.apiId) {
    if (check.kind) scope.Trace(halvo::trace::kLevelDetailed, "Not a %s ApiID = %d", check.kind, response->GetApiID());
    result = CTIERR_TIMEOUT;
    return false;
  }
  return true;
}

// Encodes a request with nothing beyond its base.
template <class Record, class Put>
void EncodeBase(CCtiMsgBuffer& buffer, Put put) {
  Record record;
  // The writer is bounded by the buffer's capacity and writes straight into the caller's buffer,
  // so nothing is copied before sending.
  JyrWriter out(buffer.m_Data, CCtiMsgBuffer::m_Capacity);
  put(record, out);
  // The length is the header plus both body sizes from the record's header. It is taken after put,
  // which gets the record by reference and can still change those sizes.
  buffer.m_Length = JYR_HEADER_SIZE + record.header.dwFixedSize + record.header.dwVariableSize;
}

// Sends a request with nothing beyond its base and waits for the answer:
// 0 with *response set, else the code to return.
template <class Record, class Put>
DWORD SendBaseRequest(CCtiInterface& cti, OVQScope& scope, Put put, const char* responseName,
                      CTapiApiObject** response) {
  CCtiMsgBuffer buffer;
  EncodeBase<Record>(buffer, put);
  // Record::PDU is the message number belonging to the record type, so the encoded body and the
  // number it is sent under come from the same template argument.
  DWORD result = cti.sendSynchronousCtiRequest(buffer, response, Record::PDU);
  // kSyncWaitTimedOut is the wait's own code and is turned into CTIERR_TIMEOUT here, so callers of
  // the Send methods see one time-out code. Other failures pass through as they are.
  if (result == DWORD(kSyncWaitTimedOut)) {
    scope.Trace(halvo::trace::kLevelDetailed, "Timeout waiting for %s", responseName);
    return CTIERR_TIMEOUT;
  }
  return result;
}

}  // namespace

// Collects the strings, login and password in a variable-data table, encodes record and table into
// one buffer and has sendAndProcessCtiProviderOpenRequest run the whole exchange. Unlike the other
// Send methods it calls no response handler itself. Once the encoder has run, the buffer is wiped
// on either way out because it may hold the password.
DWORD CCtiInterface::SendProviderOpenRequest(const char* providerName, const char* clientVersion,
                                             const char16_t* login, const BYTE* password, DWORD passwordLength,
                                             const BYTE filter[4], const char* applicationId,
                                             DWORD heartbeatInterval, DWORD vmAssignedApplicationId,
                                             const char* pluginName, BYTE* monitorParkDNs, DWORD* providerId) {
  OVQScope scope("CCtiInterface::SendProviderOpenRequest()", halvo::trace::kCategoryGeneral);
  CCtiMsgBuffer buffer;
  ProviderOpenRequest record;
  // The record keeps only references to what is added here, so the table has to live until the
  // encoder has taken both.
  JYR_VarDataTable table(ProviderOpenRequest::VARDATA_CAPACITY);
  record.ProviderName = table.AddString(providerName);
  record.JYRClientVersion = table.AddString(clientVersion);
  // The login is 16-bit text, so its length is counted by hand, stopping at 4096 characters if no
  // terminator is found before.
  size_t loginChars = 0;
  if (login) {
    while (login[loginChars] != 0 && loginChars < 4096) ++loginChars;
  }
  // The count passed includes the terminator: a login of 5 characters passes 6. An empty login
  // adds nothing to the table and gets a default reference, and a null one leaves the field as the
  // record set it up.
  if (login) record.Login = loginChars ? table.AddData(login, DWORD(loginChars + 1)) : JYR_VarRef{};
  // The password is bytes with an explicit length, not a terminated string, so it may contain zero
  // bytes. With a null password the length is ignored.
  if (password) record.Password = table.AddData(password, passwordLength);
  // A null filter is sent as four zero bytes.
  for (int i = 0; i < 4; ++i) record.ProviderEventFilter[i] = filter ? filter[i] : 0;
  record.ApplicationID = table.AddString(applicationId);
  record.dwWantServerHeartbeat = heartbeatInterval;
  record.dwVMAssignedApplicationID = vmAssignedApplicationId;
  record.PluginName = table.AddString(pluginName);
  JyrWriter out(buffer.m_Data, CCtiMsgBuffer::m_Capacity);
  // A nonzero return means the message could not be encoded. Nothing is sent then, and the
  // encoder's code goes back to the caller.
  DWORD encoded = jyrPutProviderOpenRequest(record, out, table);
  if (encoded != 0) {
    halvo::SecureWipe(buffer.m_Data, sizeof buffer.m_Data);
    return encoded;
  }
  buffer.m_Length = JYR_HEADER_SIZE + record.header.dwFixedSize + record.header.dwVariableSize;
  CTapiApiObject* response = nullptr;
  // The two output pointers go along because the open is finished by
  // ProcessProviderOpenCompletedEvent, which fills them from the completed event.
  DWORD result = sendAndProcessCtiProviderOpenRequest(buffer, &response, monitorParkDNs, providerId);
  // The encoded password does not outlive the request.
  halvo::SecureWipe(buffer.m_Data, sizeof buffer.m_Data);
  // Translated only after the wipe, so a timed-out open leaves no password in the buffer either.
  if (result == DWORD(kSyncWaitTimedOut)) return CTIERR_TIMEOUT;
  return result;
}

DWORD CCtiInterface::SendProviderCloseRequest() {
  OVQScope scope("CCtiInterface::SendProviderCloseRequest()", halvo::trace::kCategoryGeneral);
  CTapiApiObject* response = nullptr;
  DWORD result = SendBaseRequest<ProviderCloseRequest>(
      *this, scope, [](auto& r, auto& out) { jyrPutProviderCloseRequest(r, out); }, "ProviderCloseResponse",
      &response);
  // The handler is reached only after a successful exchange and takes ownership of the response,
  // so it must not be touched or freed here afterwards.
  return result != 0 ? result : ProcessProviderCloseResponse(response);
}

DWORD CCtiInterface::SendAllocateGlobalCallHandleRequest(CtiGlobalCallHandle* handle) {
  OVQScope scope("CCtiInterface::SendAllocateGlobalCallHandleRequest()", halvo::trace::kCategoryGeneral);
  CTapiApiObject* response = nullptr;
  DWORD result = SendBaseRequest<ProviderAllocateGlobalCallHandleRequest>(
      *this, scope, [](auto& r, auto& out) { jyrPutProviderAllocateGlobalCallHandleRequest(r, out); },
      "ProviderAllocateGlobalCallHandleResponse", &response);
  return result != 0 ? result : ProcessProviderAllocateGlobalCallHandleResponse(response, handle);
}

// The one-step form: it sends and waits at once, so it costs a full round trip. Callers with other
// independent requests to send use the Begin and End pair instead.
DWORD CCtiInterface::SendProviderGetCapabilitiesRequest(BYTE* controlAnyDevice, DWORD* maximumDevices,
                                                        BYTE* enableIpv6, DWORD* userPermSystemConfig,
                                                        BYTE* autoPickupEnabled) {
  PendingExchange sent = BeginProviderGetCapabilities();
  return EndProviderGetCapabilities(sent, controlAnyDevice, maximumDevices, enableIpv6, userPermSystemConfig,
                                    autoPickupEnabled);
}

// Sends the request and returns without waiting. The exchange returned has to be handed to
// EndProviderGetCapabilities, which collects the answer.
CCtiInterface::PendingExchange CCtiInterface::BeginProviderGetCapabilities() {
  // The buffer ends with this call, so the returned exchange must not refer back to it.
  CCtiMsgBuffer buffer;
  EncodeBase<ProviderGetCapabilitiesRequest>(buffer,
                                             [](auto& r, auto& out) { jyrPutProviderGetCapabilitiesRequest(r, out); });
  return SendNow(buffer, ProviderGetCapabilitiesRequest::PDU);
}

DWORD CCtiInterface::EndProviderGetCapabilities(PendingExchange& sent, BYTE* controlAnyDevice, DWORD* maximumDevices,
                                                BYTE* enableIpv6, DWORD* userPermSystemConfig,
                                                BYTE* autoPickupEnabled) {
  // The scope carries the name of the one-step method, so traces read the same whichever way the
  // request was sent. The Begin step opens no scope of its own.
  OVQScope scope("CCtiInterface::SendProviderGetCapabilitiesRequest()", halvo::trace::kCategoryGeneral);
  CTapiApiObject* response = nullptr;
  // Blocks until the answer, a failure or the time-out. Only a result of 0 leads on to the
  // handler, which then owns the response.
  const DWORD result = sent.Await(&response);
  if (result == DWORD(kSyncWaitTimedOut)) {
    scope.Trace(halvo::trace::kLevelDetailed, "Timeout waiting for %s", "ProviderGetCapabilitiesResponse");
    return CTIERR_TIMEOUT;
  }
  if (result != 0) return result;
  return ProcessProviderGetCapabilitiesResponse(response, controlAnyDevice, maximumDevices, enableIpv6,
                                                userPermSystemConfig, autoPickupEnabled);
}

// Handles the first answer to a provider open: it starts the heartbeat for the current connection,
// passes the plugin details to the client and returns the server's result, unless the client asks
// for an update. The park number flag and the provider id are not read here but come with the
// completed event.
DWORD CCtiInterface::ProcessProviderOpenResponse(CTapiApiObject* response) {
  OVQScope scope("CCtiInterface::ProcessProviderOpenResponse()", halvo::trace::kCategoryGeneral);
  // Freed on every way out, an exception from a client hook included.
  std::unique_ptr<CTapiApiObject> owned(response);
  DWORD stop = 0;
  if (!CheckResponse(scope, response, {"ProviderOpenRequest", kApiProviderOpenResponse, "ProviderOpenResponse", true},
                     stop)) {
    return stop;
  }
  auto* open = static_cast<CTapiResponseProviderOpen*>(response);
  const CtiProviderOpenResponseData& body = open->m_Body;
  scope.Trace(halvo::trace::kLevelDetailed, "Vormel Version %s", body.ProviderInfo);
  scope.Trace(halvo::trace::kLevelDetailed, "ServerHeartbeat=%d, ClientHeartbeat=%d", int(body.dwServerHeartbeat),
              int(body.dwClientHeartbeat));
  scope.Trace(halvo::trace::kLevelDetailed, "PluginVersion = %s \n, PluginLocation = %s", body.PluginVersionInfo, body.PluginLocation);
  // A refusal travels in the head's result of a real response object.
  DWORD result = body.result;
  // Its heartbeats belong to the connection the provider was opened on.
  if (m_pHeartbeat) {
    // Without a link there is no connection number to tie the heartbeat to, so it is started for
    // any connection.
    m_pHeartbeat->startHeartbeat(m_TCPLink ? m_TCPLink->ConnectionId() : CQuenfelTSPLink::kAnyConnection);
  }
  if (m_pJyrHelperBase) {
    // The first argument is true only when the server refused the protocol version, and it is
    // taken from the server's result before the update check below can replace that.
    m_pJyrHelperBase->SetPluginInfo(result == CTIERR_INCOMPATIBLE_PROTOCOL_VERSION, body.PluginVersionInfo,
                                    body.PluginLocation);
    // Asked after the plugin details are handed over, so the client can take them into account. A
    // yes replaces the server's result, so even an open answered with 0 returns
    // kResultUpdateRequired.
    if (m_pJyrHelperBase->CheckIfAutoUpdateRequiredAtOpen()) result = kResultUpdateRequired;
  }
  scope.Trace(halvo::trace::kLevelDetailed, "Result of provider open request is %d", int(result));
  return result;
}

// Handles the event that ends a provider open. A reason of 0 means success and is the value
// returned. Only then are the outputs, the stored version text and its change counter updated.
DWORD CCtiInterface::ProcessProviderOpenCompletedEvent(CTapiApiObject* response, BYTE* monitorParkDNs,
                                                       DWORD* providerId) {
  OVQScope scope("CCtiInterface::ProcessProviderOpenCompletedEvent()", halvo::trace::kCategoryGeneral);
  // Freed on every way out, an exception from a client hook included.
  std::unique_ptr<CTapiApiObject> owned(response);
  // Only a response that did arrive is turned away here, freed unread with 0 returned. A missing
  // one falls through to CheckResponse, which also returns 0.
  if (response && (!monitorParkDNs || !providerId)) {
    scope.Trace(halvo::trace::kLevelDetailed, "respApiObject or bMonitorCallParkDNs_ or VMAssignedProviderId argument is NULL");
    return 0;
  }
  DWORD stop = 0;
  if (!CheckResponse(scope, response,
                     {"ProcessProviderOpenCompletedEvent", kApiProviderOpenCompletedEvent,
                      "ProviderOpenCompletedEvent", true},
                     stop)) {
    return stop;
  }
  // This reference points into the response, so it is valid only while `owned` holds the object,
  // which is until the method returns.
  const CtiProviderOpenCompletedEventData& d = static_cast<CTapiProviderOpenCompletedEvent*>(response)->m_Data;
  if (d.dwReason != 0) {
    scope.Error("ProviderOpenCompletedEvent returned failure Reason = %d, Description = %s", int(d.dwReason),
                d.Description);
  } else {
    scope.Trace(halvo::trace::kLevelDetailed, "Vormel Version %s", d.ProviderInfo);
    scope.Trace(halvo::trace::kLevelDetailed, "ServerHeartbeat=%d, ClientHeartbeat=%d, CTIDSCPValue=0x%08X", int(d.dwServerHeartbeat),
                int(d.dwClientHeartbeat), d.dwDSCPForCTI2Apps);
    *monitorParkDNs = d.bMonitorCallParkDNs ? 1 : 0;
    *providerId = d.dwProviderId;
    // Text longer than the array is cut to 1023 characters and still terminated.
    std::snprintf(m_VormelVersion, sizeof m_VormelVersion, "%s", d.ProviderInfo);
    // Raised after the text is stored. Together with the acquire load in GetVormelVersionChanges,
    // a reader that sees the new count also sees the text written before it. It rises on every
    // successful open, even if the text is the same.
    m_VormelVersionChanges.fetch_add(1, std::memory_order_acq_rel);
  }
  // The server's DSCP goes into the TOS byte the same way as the first one.
  if (m_TCPLink) m_TCPLink->SetDSCPForSocket(int((d.dwDSCPForCTI2Apps & 0x3F) << 2));
  DWORD result = d.dwReason;
  scope.Trace(halvo::trace::kLevelDetailed, "Result of provider open request is %d", int(result));
  return result;
}

// Copies the capabilities into whichever outputs the caller supplied, each of which may be null.
// They are written before the result is looked at, so a nonzero result can come with filled
// outputs and the return value has to be checked first.
DWORD CCtiInterface::ProcessProviderGetCapabilitiesResponse(CTapiApiObject* response, BYTE* controlAnyDevice,
                                                            DWORD* maximumDevices, BYTE* enableIpv6,
                                                            DWORD* userPermSystemConfig, BYTE* autoPickupEnabled) {
  OVQScope scope("CCtiInterface::ProcessProviderGetCapabilitiesResponse()", halvo::trace::kCategoryGeneral);
  // Freed on every way out, an exception from a client hook included.
  std::unique_ptr<CTapiApiObject> owned(response);
  DWORD stop = 0;
  // No kind is given, so an unexpected object returns CTIERR_TIMEOUT without a trace line of its
  // own.
  if (!CheckResponse(scope, response, {"ProcessProviderGetCapabilitiesRequest", kApiProviderCapabilitiesResponse},
                     stop)) {
    return stop;
  }
  const CtiProviderCapabilitiesData& d = static_cast<CTapiApiProviderCapabilitiesResponse*>(response)->m_Body;
  if (controlAnyDevice) *controlAnyDevice = d.bControlAnyDevice;
  if (maximumDevices) *maximumDevices = d.dwMaximumNumberDevicesOpened;
  if (enableIpv6) *enableIpv6 = d.bEnableIpv6;
  if (userPermSystemConfig) *userPermSystemConfig = d.dwUserPermSystemConfig;
  if (autoPickupEnabled) *autoPickupEnabled = d.bAutoPickupEnabled;
  DWORD result = d.result;
  scope.Trace(halvo::trace::kLevelDetailed, "IsSuperProvider = %d, canOpenMaxDevices = %d, Result = %d", int(d.bControlAnyDevice),
              int(d.dwMaximumNumberDevicesOpened), int(result));
  return result;
}

DWORD CCtiInterface::ProcessProviderCloseResponse(CTapiApiObject* response) {
  OVQScope scope("CCtiInterface::ProcessProviderCloseResponse()", halvo::trace::kCategoryGeneral);
  // Freed on every way out, an exception from a client hook included.
  std::unique_ptr<CTapiApiObject> owned(response);
  DWORD stop = 0;
  // Only the request name is given, so any object other than a failure is accepted as the answer
  // to the close.
  if (!CheckResponse(scope, response, {"ProviderCloseRequest"}, stop)) return stop;
  // As the id was not checked, the type is tested at run time. An object that is not a
  // CTapiResponse has no head to read and counts as result 0.
  auto* r = dynamic_cast<CTapiResponse*>(response);
  DWORD result = r ? r->Head().result : 0;
  scope.Trace(halvo::trace::kLevelDetailed, "Result of provider close request is %d", int(result));
  return result;
}

DWORD CCtiInterface::ProcessProviderAllocateGlobalCallHandleResponse(CTapiApiObject* response,
                                                                     CtiGlobalCallHandle* handle) {
  OVQScope scope("CCtiInterface::ProcessProviderAllocateGlobalCallHandleResponse()", halvo::trace::kCategoryGeneral);
  // Freed on every way out, an exception from a client hook included.
  std::unique_ptr<CTapiApiObject> owned(response);
  // Without a handle to fill, the answer is freed unread and 0 is returned. The check comes first
  // because the handle is written without another test below.
  if (response && !handle) {
    scope.Trace(halvo::trace::kLevelDetailed, "respApiObject or globalCallHandle argument is NULL");
    return 0;
  }
  DWORD stop = 0;
  if (!CheckResponse(scope, response,
                     {"ProviderAllocateGlobalCallHandleRequest", kApiAllocateGlobalCallHandleResponse}, stop)) {
    return stop;
  }
  const auto& d = static_cast<CTapiResponseProviderAllocateGlobalCallHandle*>(response)->m_Body;
  *handle = d.globalCallHandle;
  // The handle has been stored by now whatever the result says, so the caller may use it only when
  // 0 is returned.
  DWORD result = d.result;
  scope.Trace(halvo::trace::kLevelDetailed, "Result of Provider Allocate Global Call Handle request is %d", int(result));
  return result;
}
