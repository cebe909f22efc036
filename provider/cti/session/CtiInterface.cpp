/*
 * Runs the session with the call server: it opens and closes the link, drives the connector,
 * receiver and heartbeat objects, and matches responses to waiting requests. Connecting and
 * closing share m_LinkLifecycleLock, and a new link is set up after the previous one has been shut
 * down, its receive thread stopped and its sockets released. Responses go to ProcessResponse,
 * which either hands them to a waiting sender or fills in the request's details and passes them to
 * the client as events. Init must create the link before a connect can succeed.
 */
#include "provider/cti/session/CtiInterface.h"

#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "provider/cti/session/threads/CtiConnector.h"
#include "provider/cti/session/threads/CtiHeartbeat.h"
#include "provider/cti/session/link/CtiLink.h"
#include "provider/cti/session/threads/CtiReceiver.h"
#include "provider/cti/session/JyrHelperBase.h"
#include "provider/cti/session/SessionRules.h"
#include "provider/cti/session/responses/ProviderSessionObjects.h"
#include "provider/cti/session/queue/EventRunNow.h"
#include "provider/cti/session/requests/RequestMap.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/trace/OVQScope.h"

// The client is stored in the initializer list because the objects made in the body receive this
// pointer and their threads read the client. m_RunNow stays null when the client does not
// implement IEventRunNow.
CCtiInterface::CCtiInterface(CJYRHelperBase* client)
    : m_pJyrHelperBase(client), m_RunNow(dynamic_cast<IEventRunNow*>(client)) {
  OVQScope scope("CCtiInterface::CCtiInterface()", halvo::trace::kCategoryGeneral);
  m_pCtiRequestMap = std::make_unique<CCtiRequestMap>();
  m_pConnector = std::make_unique<CCtiConnector>(this);
  m_pHeartbeat = std::make_unique<CCtiHeartbeat>(30, 30, this);
  // The receiver gets a plain pointer to the heartbeat object, so the heartbeat is made before it
  // and must outlive it.
  m_pReceiver = std::make_unique<CCtiReceiver>(this, m_pHeartbeat.get());
  m_CtiInterfaceState = 0;
}

CCtiInterface::~CCtiInterface() {
  OVQScope scope("CCtiInterface::~CCtiInterface()", halvo::trace::kCategoryGeneral);
  setCtiInterfaceState(1);
  // Their records are given up while the request map is still there.
  DropDeviceInfoOpensAhead();
  if (m_pCtiRequestMap) m_pCtiRequestMap->StopWaits();
  scope.Trace(halvo::trace::kLevelDetailed, "Destroying CtiConnector object");
  // The connector goes before the lifecycle lock is taken: a connect attempt takes the same lock,
  // and waiting for its thread while holding it could deadlock.
  m_pConnector.reset();
  std::lock_guard<std::recursive_mutex> lifecycle(m_LinkLifecycleLock);
  // The receive thread is stopped before the heartbeat object it uses goes.
  if (m_TCPLink) m_TCPLink->CloseLink(CtiLinkShutdown_RDWR);
  scope.Trace(halvo::trace::kLevelDetailed, "Destroying CtiReceiver object");
  m_pReceiver.reset();
  scope.Trace(halvo::trace::kLevelDetailed, "Destroying CtiHeartbeat object");
  m_pHeartbeat.reset();
  if (m_TCPLink) {
    scope.Trace(halvo::trace::kLevelDetailed, "Closing connection to Parlow");
    // Receiver and heartbeat are already null here, so this call skips them and mainly releases
    // the sockets. It takes the lifecycle lock again, which works because the mutex is recursive.
    CloseLink();
    m_TCPLink.reset();
  }
  scope.Trace(halvo::trace::kLevelDetailed, "Destroying CtiRequest Map");
  // The map goes last of the members torn down here, since a response still being processed on
  // another thread looks up its request in it.
  m_pCtiRequestMap.reset();
}

// Stores the time-outs, gives the heartbeat the same value for both of its intervals and creates a
// fresh, unconnected link. Returns 0, or kResultOutOfMemory if the link cannot be allocated.
DWORD CCtiInterface::Init(CJYRHelperBase* client, DWORD syncMsgTimeout, DWORD providerOpenTimeout,
                          DWORD heartbeatInterval, BYTE tlsOn) {
  OVQScope scope("CCtiInterface::Init()", halvo::trace::kCategoryGeneral);
  // The threads started by the constructor already read the client.
  if (client != m_pJyrHelperBase) {
    m_pJyrHelperBase = client;
    // The release store lets a thread that loads this pointer with acquire ordering also see the
    // client pointer written just before it.
    m_RunNow.store(dynamic_cast<IEventRunNow*>(client), std::memory_order_release);
  }
  m_SyncMsgTimeout = syncMsgTimeout;
  m_ProviderOpenTimeout = providerOpenTimeout;
  if (m_pHeartbeat) m_pHeartbeat->setIntervals(heartbeatInterval, heartbeatInterval);
  m_TCPLink.reset(new (std::nothrow) CQuenfelTSPLink(this, tlsOn != 0));
  if (!m_TCPLink) return kResultOutOfMemory;
  if (client) {
    m_TCPLink->SetConnectTimeoutMs(client->GetConnectTimeoutMs());
    m_TCPLink->SetStallLimitMs(client->GetReadStallLimitMs());
  }
  return 0;
}

void CCtiInterface::SetTimeouts(DWORD syncMsgTimeout, DWORD providerOpenTimeout) {
  m_SyncMsgTimeout = syncMsgTimeout;
  m_ProviderOpenTimeout = providerOpenTimeout;
}

// Both connect paths call this with the lifecycle lock held. The sockets are released last, so
// that the receive thread is not left reading from a socket that is gone.
void CCtiInterface::RetirePreviousLink() {
  // A link still up is shut down first, so that its receive thread stops at
  // once rather than at its next read time-out.
  if (m_TCPLink) m_TCPLink->CloseLink(CtiLinkShutdown_RDWR);
  if (m_pReceiver && m_pReceiver->IsRunning()) m_pReceiver->stopReceiveThread();
  if (m_TCPLink) m_TCPLink->ReleaseSockets();
}

DWORD CCtiInterface::ConnectPlain(const ParlowAddressInfo& server, bool ipv6) {
  std::lock_guard<std::recursive_mutex> lifecycle(m_LinkLifecycleLock);
  OVQScope scope(OVQScope::Copied{ipv6 ? "CCtiInterface::ConnectLink_IPv6()" : "CCtiInterface::ConnectLink()"}, halvo::trace::kCategoryGeneral);
  if (!m_TCPLink) return kResultSendFailed;
  RetirePreviousLink();
  // The link works on a copy, so the caller's address stays as it was.
  ParlowAddressInfo copy = server;
  bool ok = ipv6 ? m_TCPLink->createSocketIPv6() : m_TCPLink->createSocket();
  if (ok) {
    m_TCPLink->SetUseIPv6(ipv6 ? 1 : 0);
    // Connect reports success as 0, whereas the socket creation above reports it as true; the
    // comparison brings both to one flag.
    ok = (ipv6 ? m_TCPLink->ConnectIPv6(copy) : m_TCPLink->Connect(copy)) == 0;
  }
  if (ok && StartRecvThread() == 0) return 0;
  // Reached by a failure at any step, so a half-opened link is taken down before the caller may
  // try again.
  CloseLink();
  return kResultSendFailed;
}

DWORD CCtiInterface::ConnectLink(const ParlowAddressInfo& server) { return ConnectPlain(server, false); }

DWORD CCtiInterface::ConnectLink_IPv6(const ParlowAddressInfo& server) { return ConnectPlain(server, true); }

// Follows the same path as ConnectPlain but needs a client with a TLS context, and returns
// distinct codes for a missing context, a failed TLS setup and a failed connection. All failures
// after the link check fall through to the CloseLink at the end.
DWORD CCtiInterface::ConnectSecureFamily(const ParlowAddressInfo& server, bool ipv6) {
  std::lock_guard<std::recursive_mutex> lifecycle(m_LinkLifecycleLock);
  OVQScope scope(OVQScope::Copied{ipv6 ? "CCtiInterface::ConnectLinkSecure_IPv6()" : "CCtiInterface::ConnectLinkSecure()"}, halvo::trace::kCategoryGeneral);
  if (!m_TCPLink) return kResultSendFailed;
  RetirePreviousLink();
  DWORD result = 0;
  m_TCPLink->SetUseIPv6(ipv6 ? 1 : 0);
  if (!(ipv6 ? m_TCPLink->createSocketIPv6() : m_TCPLink->createSocket())) {
    result = kResultSendFailed;
  } else if (!m_pJyrHelperBase) {
    scope.Trace(halvo::trace::kLevelDetailed, "m_pJyrHelperBase == NULL");
    result = kResultSendFailed;
  } else if (!m_pJyrHelperBase->GetTlsContext()) {
    scope.Trace(halvo::trace::kLevelDetailed, "sslCtx == NULL, can not continue with secure connection");
    result = kResultNoTlsContext;
  } else {
    ParlowAddressInfo copy = server;
    SSL_CTX* ctx = m_pJyrHelperBase->GetTlsContext();
    int r = ipv6 ? m_TCPLink->ConnectSecureIPv6(copy, ctx) : m_TCPLink->ConnectSecure(copy, ctx);
    if (r != 0) {
      // Asked before CloseLink runs, while the link still describes the attempt that has just
      // failed.
      if (m_TCPLink->TlsSetupFailed()) {
        scope.Trace(halvo::trace::kLevelDetailed,
                    "TCPLink->connectSecure returned SOCKET_ERROR with problems in SSL connection setup to Parlow");
        result = kResultTlsSetupFailed;
      } else {
        scope.Trace(halvo::trace::kLevelDetailed, "TCPLink->connectSecure returned SOCKET_ERROR with no connection to Parlow");
        result = kResultSecureConnectFailed;
      }
    } else if (m_pReceiver && m_pReceiver->startReceiveThread(m_TCPLink.get())) {
      scope.Trace(halvo::trace::kLevelDetailed, "Receive thread started");
      return 0;
    } else {
      scope.Trace(halvo::trace::kLevelDetailed, "Failed to create receive thread.");
      result = kResultSendFailed;
    }
  }
  CloseLink();
  return result;
}

DWORD CCtiInterface::ConnectLinkSecure(const ParlowAddressInfo& server) { return ConnectSecureFamily(server, false); }

DWORD CCtiInterface::ConnectLinkSecure_IPv6(const ParlowAddressInfo& server) {
  return ConnectSecureFamily(server, true);
}

DWORD CCtiInterface::StartRecvThread() {
  OVQScope scope("CCtiInterface::StartRecvThread()", halvo::trace::kCategoryGeneral);
  // DSCP is a six-bit value held in the upper bits of the traffic class byte, hence the mask and
  // the shift by two: 24 becomes 96.
  if (m_TCPLink) m_TCPLink->SetDSCPForSocket(int((m_CtiDscp & 0x3F) << 2));
  if (m_pReceiver && m_pReceiver->startReceiveThread(m_TCPLink.get())) {
    scope.Trace(halvo::trace::kLevelDetailed, "Receive thread started");
    return 0;
  }
  scope.Trace(halvo::trace::kLevelDetailed, "Failed to create receive thread.");
  return kResultSendFailed;
}

// Shutting the link down first lets a blocked receive thread end, and the sockets are released
// once it has stopped. Members are tested for null because the destructor calls this after
// dropping some of them. The result is 0 in every case.
DWORD CCtiInterface::CloseLink() {
  std::lock_guard<std::recursive_mutex> lifecycle(m_LinkLifecycleLock);
  OVQScope scope("CCtiInterface::CloseLink()", halvo::trace::kCategoryGeneral);
  scope.Trace(halvo::trace::kLevelDetailed, "Closing connection to Parlow");
  if (m_TCPLink) m_TCPLink->CloseLink(CtiLinkShutdown_RDWR);
  if (m_pReceiver) m_pReceiver->stopReceiveThread();
  if (m_TCPLink) m_TCPLink->ReleaseSockets();
  if (m_pHeartbeat) m_pHeartbeat->stopHeartbeat();
  return 0;
}

bool CCtiInterface::IsLinkConnected() const { return m_TCPLink && m_TCPLink->IsConnected(); }

// Without a client the retry interval is 0 and the random range 30; the delay itself, in
// milliseconds, is worked out by ReconnectDelayMs.
DWORD CCtiInterface::ReconnectDelay(int delayType, uint32_t calendarSeconds) {
  DWORD retry = m_pJyrHelperBase ? m_pJyrHelperBase->GetConnectRetryInterval() : 0;
  DWORD range = m_pJyrHelperBase ? m_pJyrHelperBase->GetReconnectRandomRange() : 30;
  return halvo::cti::ReconnectDelayMs(delayType, retry, range, calendarSeconds);
}

// Adjusts the remembered server index, then signals the connector with a delay. A hint of -1 steps
// the index back by one, so 2 becomes 1 and 0 becomes -1. A hint from 1 to 41 stores the hint less
// two, so 3 stores 1. Other hints, such as 0, leave the index alone.
void CCtiInterface::StartReconnectProcess(int delayType, int indexHint) {
  OVQScope scope("CCtiInterface::StartReconnectProcess()", halvo::trace::kCategoryGeneral);
  CJYRHelperBase* client = m_pJyrHelperBase;
  if (!client) return;
  int index = client->GetLastParlowIndex();
  if (indexHint == -1) {
    if (index >= 0 && index <= 40) client->SetLastParlowIndex(index - 1);
  } else if (indexHint >= 1 && indexHint <= 41) {
    client->SetLastParlowIndex(indexHint - 2);
  }
  // Checked after the index change, so a final state prevents the reconnect but keeps the new
  // index.
  int state = client->GetTspConnectState();
  if (halvo::cti::IsFinalConnectState(state)) {
    scope.Trace(halvo::trace::kLevelDetailed, "Did not start Reconnect Process. m_TSPConnectState = %d", state);
    return;
  }
  scope.Trace(halvo::trace::kLevelDetailed, "Setting the reconnect signal");
  DWORD delay = ReconnectDelay(delayType, uint32_t(std::time(nullptr)));
  if (m_pConnector) m_pConnector->startConnecting(int(delay));
}

// Makes one attempt through the client. On failure it returns kCtiConnectRetrying at once and
// leaves further attempts to the connector, with the client marked as still needing its create
// messages.
int CCtiInterface::ctiConnect() {
  OVQScope scope("CCtiInterface::ctiConnect()", halvo::trace::kCategoryGeneral);
  if (!m_pJyrHelperBase) return kCtiConnectNoClient;
  if (m_pJyrHelperBase->CreateCtiLink()) {
    m_pJyrHelperBase->SetNeedsCreateMessages(false);
    return kCtiConnected;
  }
  scope.Trace(halvo::trace::kLevelDetailed, "Unable to connect to Parlow. Signal Connector to retry.");
  StartReconnectProcess(0, 0);
  m_pJyrHelperBase->SetNeedsCreateMessages(true);
  return kCtiConnectRetrying;
}

void CCtiInterface::Stop() {
  OVQScope scope("CCtiInterface::Stop()", halvo::trace::kCategoryGeneral);
  // Set before the waits end, so that a later ctiDisconnect sends its close request without
  // waiting for the answer.
  m_StopRequested = true;
  EndWaits();
}

void CCtiInterface::EndWaits() {
  if (m_pCtiRequestMap) m_pCtiRequestMap->StopWaits();
  if (m_pConnector) m_pConnector->stopConnecting();
}

// Also true while the map's waits are merely suspended, as in ctiDisconnect between EndWaits and
// ResumeWaits.
bool CCtiInterface::IsStopping() const {
  return IsShuttingDown() || (m_pCtiRequestMap && m_pCtiRequestMap->WaitsStopped());
}

void CCtiInterface::ctiDisconnect(const std::function<void()>& beforeClose) {
  OVQScope scope("CCtiInterface::ctiDisconnect()", halvo::trace::kCategoryGeneral);
  // The connect thread may be in the middle of an attempt, waiting for the
  // provider open: the stop ends that wait at once, and the thread must not
  // start another link while this one is being closed.
  EndWaits();
  if (m_pConnector) m_pConnector->stopConnectThread();
  // The hook runs with the connect thread stopped and before the link is closed, so it can still
  // use a link that is up.
  if (beforeClose) beforeClose();
  {
    // The flag is set before the request goes out, and under the order lock, so code holding that
    // lock sees one clear state for its whole section.
    std::lock_guard<std::mutex> order(m_ProviderCloseOrderLock);
    m_ProviderCloseSent = true;
  }
  // The close request below waits for its answer, unless a stop was asked
  // for: then it is sent and not waited for.
  if (m_pCtiRequestMap && !m_StopRequested) m_pCtiRequestMap->ResumeWaits();
  if (m_TCPLink && m_TCPLink->IsConnected()) {
    DWORD r = SendProviderCloseRequest();
    // A failed close request is just traced; the link is closed below either way.
    if (r != 0) scope.Trace(halvo::trace::kLevelDetailed, "Could not send ProviderCloseRequest. error=%ld", long(r));
  }
  CloseLink();
}

void CCtiInterface::setCtiInterfaceState(DWORD state) {
  OVQScope scope(halvo::trace::kCategoryGeneral, "CCtiInterface::setCtiInterfaceState(%u)", state);
  // Values other than 0 and 1 are ignored and leave the state unchanged.
  if (state == 0 || state == 1) m_CtiInterfaceState = state;
}

bool CCtiInterface::connectToParlow() { return m_pJyrHelperBase ? m_pJyrHelperBase->ConnectToParlow() : false; }

int CCtiInterface::openCtiProvider() { return m_pJyrHelperBase ? m_pJyrHelperBase->InitializeTSP() : -1; }

void CCtiInterface::setInitErrorCode(DWORD code) {
  if (m_pJyrHelperBase) m_pJyrHelperBase->SetTSPInitErrorCode(code);
}

// Returns what the client stored in the handle, or null without a client; the value is the kind
// ThreadExitHook takes back.
void* CCtiInterface::ThreadEntryHook() {
  void* handle = nullptr;
  if (m_pJyrHelperBase) m_pJyrHelperBase->ThreadEntryHook(&handle);
  return handle;
}

void CCtiInterface::ThreadExitHook(void* handle) {
  if (m_pJyrHelperBase) m_pJyrHelperBase->ThreadExitHook(handle);
}

DWORD CCtiInterface::RequestedHeartbeatInterval() {
  return m_pJyrHelperBase ? m_pJyrHelperBase->GetHeartbeatInterval() : 30;
}

void CCtiInterface::StopReconnecting() {
  if (m_pJyrHelperBase) m_pJyrHelperBase->StopReconnecting();
}

// Returns false and records nothing when there is no client or the provider is shutting down, so a
// refusal met on the way out is not marked as final.
bool CCtiInterface::MarkProviderOpenRefusedForGood() {
  if (!m_pJyrHelperBase || m_pJyrHelperBase->GetTspConnectState() == TspConnectState_TspShuttingDown) return false;
  m_pJyrHelperBase->SetProviderOpenFailureType(3);
  return true;
}

int CCtiInterface::GetTspConnectState() { return m_pJyrHelperBase ? m_pJyrHelperBase->GetTspConnectState() : 15; }

int CCtiInterface::GetTspState() { return m_pJyrHelperBase ? m_pJyrHelperBase->GetTspState() : TSP_STATE_OUT_OF_SERVICE; }

int CCtiInterface::GetVormelVersion(char* buffer, size_t size) {
  if (!buffer) return -1;
  if (size == 0) return 0;
  // Clearing the buffer and copying at most size - 1 characters keeps the text terminated. With a
  // size of 4, a longer version is cut to three characters; a size of 0 returns success without
  // touching the buffer.
  std::memset(buffer, 0, size);
  std::strncpy(buffer, m_VormelVersion, size - 1);
  return 0;
}

void CCtiInterface::ReportLinkInServiceEvent(CTapiApiObject* item) { ProcessEvent(item); }

// Takes ownership of the item: it goes to the client, or is deleted here if there is none.
void CCtiInterface::ProcessEvent(CTapiApiObject* item) {
  if (!m_pJyrHelperBase) {
    OVQScope scope("CCtiInterface::ProcessEvent()", halvo::trace::kCategoryGeneral);
    scope.Trace(halvo::trace::kLevelDetailed, "Client object already NULL, can not process event");
    delete item;  // nobody else would free it
    return;
  }
  m_pJyrHelperBase->ProcessEvent(item);
}

void CCtiInterface::AbortPendingRequests() {
  OVQScope scope("CCtiInterface::AbortPendingRequests()", halvo::trace::kCategoryGeneral);
  if (!m_pCtiRequestMap) return;
  // Records with a completion are taken out first and posted as abandoned, so the loop below deals
  // with the requests left in the map.
  for (auto& held : m_pCtiRequestMap->TakeCompletions()) PostAbandoned(std::move(held), CtiAbandonReason::LinkLost);
  std::vector<DWORD> pending;
  // The numbers are copied to a list because ProcessResponse works on the map during the loop. If
  // a request is answered in the meantime, its lookup finds nothing and the made-up failure is
  // simply freed.
  m_pCtiRequestMap->getPendingRequestIdList(pending);
  for (DWORD seq : pending) {
    // The failure takes the same route as a real response, so a waiting sender is woken and an
    // asynchronous request gets its failure event.
    auto failure = std::make_unique<CTapiResponseFailure>(kResultLinkLost, 0, seq, kTextLostConnection);
    ProcessResponse(failure.release());
  }
}

// Takes ownership of the response, and the sequence number decides which request it answers. If
// there is no map or no matching record, the response is freed on return.
void CCtiInterface::ProcessResponse(CTapiApiObject* response) {
  OVQScope scope("CCtiInterface::ProcessResponse()", halvo::trace::kCategoryGeneral);
  if (!response) {
    scope.Trace(halvo::trace::kLevelDetailed, "respApiObject is NULL!!!");
    return;
  }
  std::unique_ptr<CTapiApiObject> owned(response);
  if (!m_pCtiRequestMap) return;
  DWORD seq = response->GetSequenceNumber();
  // Read before the hand-over: a synchronous response belongs to its sender
  // from the moment it is attached.
  const int32_t apiId = response->GetApiID();
  bool synchronous = false;
  // A synchronous record gets its response and its signal under the map's lock.
  CResponseObject* record = m_pCtiRequestMap->CompleteSynchronous(seq, response, &synchronous);
  if (!record) {
    scope.Trace(halvo::trace::kLevelDetailed, "Response does not map to an existing request");
    return;
  }
  if (synchronous) {
    // The record and the response belong to the sender now; only numbers
    // copied before the signal are used from here on.
    owned.release();
    if (apiId == kApiProviderOpenResponse) {
      DWORD wait = m_SyncMsgTimeout;
      scope.Trace(halvo::trace::kLevelDetailed, "wait up to %u msec for ProviderOpenResponse processing", wait);
      // Holds the calling thread until the sender has dealt with the open response or
      // m_SyncMsgTimeout runs out. A time-out is traced and processing goes on.
      int r = m_pCtiRequestMap->providerOpenResponse_wait(wait);
      if (r == 0) {
        scope.Trace(halvo::trace::kLevelDetailed, "Provider Open Response received");
      } else {
        scope.Trace(halvo::trace::kLevelDetailed, "Provider Open Response timed-out. Sequence number=%d", int(seq));
      }
    }
    return;
  }
  CompleteAsynchronous(std::unique_ptr<CResponseObject>(record), owned.release());
}

// Owns both the record and the response, so the early return for an unknown type frees them.
// Otherwise it copies the request's details into the response and sends it on as an event.
void CCtiInterface::CompleteAsynchronous(std::unique_ptr<CResponseObject> record, CTapiApiObject* response) {
  std::unique_ptr<CTapiApiObject> owned(response);
  int32_t type = record->getType();
  if (type == kPendingCompletion) {
    PostCompletion(std::move(record), std::move(owned));
    return;
  }
  if (type != kPendingAsyncDevice && type != kPendingAsyncLine) {
    OVQScope scope("CCtiInterface::ProcessResponse()", halvo::trace::kCategoryGeneral);
    scope.Trace(halvo::trace::kLevelDetailed, "Unknown response type");
    return;
  }
  // The cast relies on the check above: device and line records are both read through
  // CAsynchDeviceResponseObject.
  auto* asyncRecord = static_cast<CAsynchDeviceResponseObject*>(record.get());
  const uint64_t handle = asyncRecord->getHandle();
  const int32_t requestId = asyncRecord->getRequestId();
  auto* tapiResponse = dynamic_cast<CTapiResponse*>(response);
  if (response->GetApiID() == 0) {
    auto* failure = static_cast<CTapiResponseFailure*>(response);
    // FailureResponseWorker switches on this type to choose between a phone and a line error, so
    // it must be set before the event is sent.
    failure->SetRequestType(DWORD(type));
    failure->SetRequestMessageNumber(record->getRequestMessageNumber());
    failure->SetRequestContext(record->getRequestContext());
    if (type == kPendingAsyncDevice) failure->SetDeviceHandle(handle);
    if (type == kPendingAsyncLine) failure->SetLineHandle(handle);
  } else if (tapiResponse) {
    tapiResponse->SetRequestMessageNumber(record->getRequestMessageNumber());
    tapiResponse->SetRequestContext(record->getRequestContext());
    tapiResponse->SetHandle(handle);
  }
  // Applies to failures and successes alike; the request id is what later lets the client complete
  // the right TAPI request.
  if (tapiResponse) tapiResponse->SetTspiRequestId(requestId);
  // Everything needed has been copied out by now, so the record can go before the response is
  // handed over.
  record.reset();
  ProcessEvent(owned.release());
}
