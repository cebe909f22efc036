#include "provider/cti/session/threads/CtiReceiver.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/sync/KernelObject.h"
#include "platform/sync/Thread.h"
#include "platform/sync/Wait.h"
#include "provider/cti/session/threads/CtiHeartbeat.h"
#include "provider/cti/session/link/CtiLink.h"
#include "provider/cti/session/queue/ApiQueue.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/cti/session/JyrHelperBase.h"
#include "provider/cti/session/SessionRules.h"
#include "provider/cti/session/routing/MessageObjectFactory.h"
#include "provider/cti/session/responses/ProviderSessionObjects.h"
#include "provider/cti/session/threads/ReceiveDecisions.h"
#include "provider/cti/session/threads/ReceiveThreadMark.h"
#include "provider/cti/session/threads/SessionThread.h"
#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrGetMessage.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/MessageTracer.h"
#include "provider/cti/wire/messages/EnumerationMessages.h"
#include "provider/cti/wire/messages/ProviderSessionMessages.h"
#include "provider/trace/OVQScope.h"

namespace {
constexpr DWORD kProviderClosedEvent = JyrMsg::ProviderClosedEvent;
thread_local bool t_OnReceiveThread = false;
}  // namespace

bool halvo::cti::OnReceiveThread() { return t_OnReceiveThread; }
void halvo::cti::MarkReceiveThread() { t_OnReceiveThread = true; }

CCtiReceiver::CCtiReceiver(ICtiReceiverOwner* owner, CCtiHeartbeat* heartbeat)
    : m_Owner(owner), m_Heartbeat(heartbeat), m_ReceiveBuffer(JYR_RECEIVE_BUFFER_SIZE),
      m_ParsedBuffer(JYR_PARSED_BUFFER_SIZE) {
  InitializeCriticalSection(&m_Lock);
}

CCtiReceiver::~CCtiReceiver() {
  if (!m_NotRunning) stopReceiveThread();
  DeleteCriticalSection(&m_Lock);
}

bool CCtiReceiver::startReceiveThread(CQuenfelTSPLink* link) {
  OVQScope scope("CCtiReceiver::startReceiveThread()", halvo::trace::kCategoryGeneral);
  m_StopRequested = false;
  m_Link = link;
  m_Turn.Reset();
  m_ReaderFoundLinkDown = false;
  m_ReaderFoundDone = false;
  m_Thread = CreateThread(nullptr, 0, &CCtiReceiver::receiveThreadEntry, this, 0, &m_ThreadId);
  if (!m_Thread) {
    scope.Error("Failed to create receive thread: threadHandle=%d threadId=%d", -1, 0);
    return false;
  }
  scope.Trace(halvo::trace::kLevelDetailed, "Receive thread created: threadHandle=%d threadId=%d",
              int(reinterpret_cast<uintptr_t>(m_Thread)), int(m_ThreadId));
  m_NotRunning = false;
  return true;
}

void CCtiReceiver::stopReceiveThread() {
  OVQScope scope("CCtiReceiver::stopReceiveThread()", halvo::trace::kCategoryGeneral);
  {
    CriticalSectionGuard guard(m_Lock);
    if (!m_NotRunning) m_StopRequested = true;
  }
  m_Turn.Stop();
  JoinSessionThread(scope, "receive", m_Thread, m_ThreadId);
  m_NotRunning = true;
}

DWORD CCtiReceiver::receiveThreadEntry(void* parameter) {
  OVQScope scope("CCtiReceiver::receiveThreadEntry()", halvo::trace::kCategoryGeneral);
  auto* self = static_cast<CCtiReceiver*>(parameter);
  return RunSessionThread(scope, self, self ? self->m_Owner : nullptr, "receiveLoop()", false,
                          "Receive thread exiting ...", [self] { self->receiveLoop(); });
}

int CCtiReceiver::receiveLoop() {
  OVQScope scope("CCtiReceiver::receiveLoop()", halvo::trace::kCategoryGeneral);
  halvo::cti::MarkReceiveThread();
  ICtiReceiverOwner* owner = m_Owner;
  CCtiHeartbeat* heartbeat = m_Heartbeat;
  CQuenfelTSPLink* link = m_Link;
  if (heartbeat) {
    heartbeat->setIntervals(heartbeat->getClientInterval(), halvo::cti::ServerHeartbeatBeforeOpen(owner->GetSyncMsgTimeout()));
  }
  bool done = false;
  // The events of the messages read from one buffer wake the provider's
  // event thread once: before the thread may wait for the socket, and at
  // least every kMessagesPerWake messages.
  constexpr unsigned kMessagesPerWake = 64;
  unsigned sinceWake = 0;
  CTapiApiQueue::WakeDeferral wakes;
  while (!done) {
    if (!link || !link->HasReadAhead() || ++sinceWake >= kMessagesPerWake) {
      wakes.Flush();
      sinceWake = 0;
    }
    DWORD countdown = heartbeat ? heartbeat->getServerHeartbeat() : 0;
    scope.Trace(halvo::trace::kLevelDetailed, "receive thread(): Server Heartbeat=%d. Waiting %d seconds for a message", int(countdown),
                int(countdown * 2));
    int result = 0;
    bool stop = false;
    while (countdown != 0) {
      if (!link) {
        scope.Error("Unable to read message. m_TCPLink is NULL");
        result = -1;
      } else {
        try {
          result = link->getMessage(m_ReceiveBuffer.data(), m_ReceiveBuffer.size(), halvo::cti::kSilenceReadSeconds);
        } catch (...) {
          scope.Error("Exception caught on getMessage().");
          result = -1;
        }
      }
      if (result != 0) break;
      scope.Trace(halvo::trace::kLevelDetailed, "Read timeout. shCountdown=%d", int(countdown));
      if (m_StopRequested) {
        scope.Trace(halvo::trace::kLevelDetailed, "Thread is requested to stop.");
        stop = true;
        break;
      }
      --countdown;
    }
    if (countdown == 0 || stop) {
      scope.Trace(halvo::trace::kLevelDetailed,
                  "Heartbeat timeout or Receive thread has been requested to stop. Closing connection to Parlow.");
      if (link) link->CloseLink(CtiLinkShutdown_RD);
      break;
    }
    if (result < 0) {
      scope.Trace(halvo::trace::kLevelDetailed, "Link error. Connection is down.");
      if (link) link->CloseLink(CtiLinkShutdown_RD);
      break;
    }
    HandleRead(result, &done);
    // With nothing read ahead, a sender in a lease may read for itself
    // until it gives the turn back.
    if (done || !link->IsPlain() || link->HasReadAhead() || !m_Turn.Lend()) continue;
    wakes.Flush();
    m_Turn.AwaitReturn();
    if (m_ReaderFoundDone.exchange(false)) done = true;
    if (m_ReaderFoundLinkDown.exchange(false) || m_StopRequested) {
      scope.Trace(halvo::trace::kLevelDetailed, "Link error or stop met while a sender read. Connection is down.");
      link->CloseLink(CtiLinkShutdown_RD);
      break;
    }
  }
  wakes.Flush();
  if (heartbeat) heartbeat->stopHeartbeat();
  owner->AbortPendingRequests();
  auto* lost = new (std::nothrow) CTapiApiInternalLostConnectionEvent();
  if (lost) {
    owner->ProcessEvent(lost);
  } else {
    scope.Error("Failed to create internal lost connection event");
  }
  scope.Trace(halvo::trace::kLevelDetailed, "Exiting receiveLoop(). Done=%d", int(done));
  return 0;
}

void CCtiReceiver::HandleRead(int result, bool* done) {
  if (size_t(result) > JYR_RECEIVE_BUFFER_SIZE) {
    const CtiFrameDecision d = DecideOversizedFrame(m_ReceiveBuffer.data(), JYR_RECEIVE_BUFFER_SIZE);
    if (d.action == CtiFrameAction::kDrop) {
      OVQScope scope("CCtiReceiver::HandleRead()", halvo::trace::kCategoryGeneral);
      scope.Trace(halvo::trace::kLevelDetailed, "receive thread: Event = %ld, too large to fit in receive buffer",
                  long(jyrLoad32(m_ReceiveBuffer.data() + JYR_OFF_PDU)));
    } else {
      // The completion of a provider open fails that open at once instead
      // of leaving it to wait out its time-out.
      FailRequest(kResultMessageTooLarge, d.sequenceNumber, kTextMessageTooLarge);
    }
    return;
  }
  HandleMessage(m_ReceiveBuffer.data(), size_t(result), done);
}

void CCtiReceiver::ReadAsSender(const std::function<bool()>& answered, const halvo::timers::Deadline& deadline) {
  CQuenfelTSPLink* link = m_Link;
  bool handBack = false;
  try {
    ReadUntil(link, answered, deadline, &handBack);
  } catch (...) {
    // What the reader could not finish, the receive thread sees as a broken link.
    m_ReaderFoundLinkDown = true;
    handBack = true;
  }
  m_Turn.Give(handBack);
}

void CCtiReceiver::ReadUntil(CQuenfelTSPLink* link, const std::function<bool()>& answered,
                             const halvo::timers::Deadline& deadline, bool* handBack) {
  // The step bounds how late a reader notices a wait ended by someone else
  // (a stop) or a deadline on the test clock; an answer wakes it at once.
  constexpr uint32_t kStepMs = 50;
  while (!answered() && !deadline.Passed() && !m_Turn.Stopping()) {
    if (!link->HasReadAhead()) {
      pollfd readable{link->ReadSocket(), POLLIN, 0};
      if (readable.fd < 0) {
        *handBack = true;
        break;
      }
      const int stepMs = int(std::min(deadline.RemainingMs(), kStepMs));
      int r;
      if (link->BlocksInReceive(readable.fd, stepMs)) {
        r = link->FillReadAheadBlocking();
        if (r == 0) continue;
      } else {
        r = ::poll(&readable, 1, stepMs);
        if (r == 0 || (r < 0 && errno == EINTR)) continue;
      }
      if (r < 0 || (readable.revents & (POLLERR | POLLNVAL))) {
        m_ReaderFoundLinkDown = true;
        *handBack = true;
        break;
      }
    }
    const int result = link->getReadyMessage(m_ReceiveBuffer.data(), m_ReceiveBuffer.size());
    if (result <= 0) {
      // A broken link is the receive thread's to report; so is a closed one.
      m_ReaderFoundLinkDown = true;
      *handBack = true;
      break;
    }
    bool done = false;
    HandleRead(result, &done);
    if (done) {
      m_ReaderFoundDone = true;
      *handBack = true;
      break;
    }
  }
}

void CCtiReceiver::FailRequest(DWORD result, DWORD sequenceNumber, const char* text) {
  auto* failure = new (std::nothrow) CTapiResponseFailure(result, 0, sequenceNumber, text);
  CTapiApiQueue::WakeDeferral::FlushCurrent();
  if (failure) m_Owner->ProcessResponse(failure);
}

void CCtiReceiver::HandleMessage(const BYTE* raw, size_t length, bool* done) {
  OVQScope scope("CCtiReceiver::HandleMessage()", halvo::trace::kCategoryGeneral);
  ICtiReceiverOwner* owner = m_Owner;
  size_t parsedLength = 0;
  DWORD decoded = jyrGetMessage(nullptr, raw, length, m_ParsedBuffer.data(), m_ParsedBuffer.size(), &parsedLength);
  DWORD number = jyrLoad32(raw + JYR_OFF_PDU);
  scope.Trace(halvo::trace::kLevelDetailed, "Received message number %d", int(number));
  JyrMessageView rawView(raw, length);
  JyrMessageView parsed(m_ParsedBuffer.data(), m_ParsedBuffer.size());
  // The dumpers read no further than the length they are given: the defined
  // part of the parsed copy (its header keeps the received dwFixedSize, which
  // may reach past it). Past the header, the parsed copy of a number without
  // a decoder still holds the previous message, so such a message is traced
  // as it was received. Under the link's message-tracing switch, so that a
  // message costs no dumper set-up while dumps are off.
  if (CQuenfelTSPLink::IsMessageTracingOn(scope)) {
    if (decoded == 0) {
      jyrTraceIn(nullptr, m_ParsedBuffer.data(), parsedLength);
    } else if (decoded == JYR_RESULT_NO_DECODER) {
      jyrTraceIn(nullptr, raw, length);
    }
  }

  if (number == JYR_HEARTBEAT) {
    if (m_Heartbeat) m_Heartbeat->checkHeartbeatThreadHealth();
    return;
  }
  if (number == kProviderClosedEvent) {
    DWORD reason = rawView.Dword(ProviderClosedEvent::OFF_dwReason);
    scope.Trace(halvo::trace::kLevelDetailed, "receive thread: Provider Close Event receive with reason = %ld, ", long(reason));
    switch (halvo::cti::ProviderClosedActionFor(reason)) {
      case halvo::cti::ProviderClosedAction::ReportDuplicateCertificateThenReconnect: {
        auto* dup = new (std::nothrow) CTapiApiInternalDuplicateCertificateEvent();
        if (dup) owner->ProcessEvent(dup);
        break;
      }
      case halvo::cti::ProviderClosedAction::StopReconnecting:
        // Before the link closes: whatever the closing sets off sees the stop.
        owner->StopReconnecting();
        break;
      case halvo::cti::ProviderClosedAction::Reconnect:
        break;
    }
    if (m_Link) m_Link->CloseLink(CtiLinkShutdown_RD);
    *done = true;
    return;
  }
  if (number == JyrMsg::LineHuntCallStatusEvent) {
    scope.Trace(halvo::trace::kLevelDetailed, "Unexpected JYR message: LINE_HUNT_CALL_STATUS_EVENT (%lu)", (unsigned long)number);
    return;
  }
  if (number == JyrMsg::ProviderGetDeviceInfoResponse) {
    scope.Trace(halvo::trace::kLevelDetailed, "Tracing PROVIDER_GET_DEVICE_INFO_RESPONSE (%ld)", long(number));
    scope.Trace(halvo::trace::kLevelDetailed, "    dwSequenceNumber = %ld", long(rawView.Dword(JYR_OFF_SEQUENCE)));
    scope.Trace(halvo::trace::kLevelDetailed, "    dwDeviceEnumerationHandle = %ld",
                long(rawView.Dword(ProviderGetDeviceInfoResponse::OFF_dwDeviceEnumerationHandle)));
  } else if (number == JyrMsg::GetDeviceInfoCloseResponse) {
    scope.Trace(halvo::trace::kLevelDetailed, "Tracing GET_DEVICE_INFO_CLOSE_RESPONSE (%ld)", long(number));
    scope.Trace(halvo::trace::kLevelDetailed, "    dwSequenceNumber = %ld", long(rawView.Dword(JYR_OFF_SEQUENCE)));
  } else if (number == JyrMsg::DeviceGetSnapshotResponse) {
    scope.Trace(halvo::trace::kLevelDetailed, "Received DeviceGetSnapshotResponse (%ld)", long(number));
  }
  const CtiMessageObjectEntry* entry = FindMessageObjectEntry(number);
  if (!entry) {
    scope.Trace(halvo::trace::kLevelDetailed, "Received unknown message number %d", int(number));
    return;
  }
  if (!entry->readsRaw && decoded != 0) {
    // A message that contradicts itself is not read at all. A response still
    // fails its own request, so that no sender waits for nothing.
    scope.Error("Malformed message number %d (0x%08X)", int(number), decoded);
    const CtiFrameDecision d = DecideMalformedFrame(*entry, raw, length);
    if (d.action == CtiFrameAction::kFailRequest) FailRequest(decoded, d.sequenceNumber, "Malformed message");
    return;
  }
  CTapiApiObject* object = entry->make(entry->readsRaw ? rawView : parsed);
  if (!object) return;

  if (number == JyrMsg::ProviderOpenResponse) {
    // The server's intervals from now on. An interval of 0 would close the
    // link after every message (server) or send without pause (client):
    // such a value is replaced by the interval the provider asked for.
    auto* open = static_cast<CTapiResponseProviderOpen*>(object);
    DWORD wanted = owner->RequestedHeartbeatInterval();
    const halvo::cti::HeartbeatIntervals intervals =
        halvo::cti::IntervalsFromOpenResponse(open->m_Body.dwClientHeartbeat, open->m_Body.dwServerHeartbeat, wanted);
    if (m_Heartbeat) m_Heartbeat->setIntervals(intervals.clientSeconds, intervals.serverSeconds);
  } else if (number == ProviderOpenCompletedEvent::PDU) {
    auto* completed = static_cast<CTapiProviderOpenCompletedEvent*>(object);
    DWORD reason = completed->m_Data.dwReason;
    if (reason != 0) {
      if (!CJYRHelperBase::IsProviderOpenTempFailure(reason) && owner->MarkProviderOpenRefusedForGood()) {
        scope.Trace(halvo::trace::kLevelDetailed, "Must set the permanent failure bit on for this Parlow");
      }
      if (reason == ProviderOpenCompletedEvent::REASON_DUPLICATE_CERTIFICATE) {
        auto* dup = new (std::nothrow) CTapiApiInternalDuplicateCertificateEvent();
        if (dup) owner->ProcessEvent(dup);
      }
    }
  }
  if (entry->route == CtiRoute::Response) {
    // The events before a response reach the event thread before the
    // response reaches its sender.
    CTapiApiQueue::WakeDeferral::FlushCurrent();
    owner->ProcessResponse(object);
    // A response someone waits for wakes the event thread now, not after
    // the events read behind it in the same buffer have been built.
    CTapiApiQueue::WakeDeferral::FlushCurrent();
  } else {
    owner->ProcessEvent(object);
  }
}
