#include "provider/cti/session/threads/CtiReceiver.h"

#include <new>

#include "platform/sync/KernelObject.h"
#include "platform/sync/Thread.h"
#include "platform/sync/Wait.h"
#include "provider/cti/session/threads/CtiHeartbeat.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/link/CtiLink.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/cti/session/JyrHelperBase.h"
#include "provider/cti/session/SessionRules.h"
#include "provider/cti/session/routing/MessageObjectFactory.h"
#include "provider/cti/session/responses/ProviderSessionObjects.h"
#include "provider/cti/session/threads/SessionThread.h"
#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrGetMessage.h"
#include "provider/cti/wire/MessageTracer.h"
#include "provider/cti/wire/messages/ProviderSessionMessages.h"
#include "provider/trace/OVQScope.h"

namespace {
constexpr DWORD kProviderClosedEvent = 155;
}  // namespace

CCtiReceiver::CCtiReceiver(CCtiInterface* owner)
    : m_Owner(owner), m_ReceiveBuffer(JYR_RECEIVE_BUFFER_SIZE), m_ParsedBuffer(JYR_PARSED_BUFFER_SIZE) {
  InitializeCriticalSection(&m_Lock);
}

CCtiReceiver::~CCtiReceiver() {
  if (!m_NotRunning) stopReceiveThread();
  DeleteCriticalSection(&m_Lock);
}

bool CCtiReceiver::startReceiveThread() {
  OVQScope scope("CCtiReceiver::startReceiveThread()", halvo::trace::kCategoryGeneral);
  m_StopRequested = false;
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
  EnterCriticalSection(&m_Lock);
  if (!m_NotRunning) m_StopRequested = true;
  LeaveCriticalSection(&m_Lock);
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
  CCtiInterface* owner = m_Owner;
  CCtiHeartbeat* heartbeat = owner->GetHeartbeat();
  if (heartbeat) {
    heartbeat->setIntervals(heartbeat->getClientInterval(), halvo::cti::ServerHeartbeatBeforeOpen(owner->GetSyncMsgTimeout()));
  }
  bool done = false;
  while (!done) {
    DWORD countdown = heartbeat ? heartbeat->getServerHeartbeat() : 0;
    scope.Trace(halvo::trace::kLevelDetailed, "receive thread(): Server Heartbeat=%d. Waiting %d seconds for a message", int(countdown),
                int(countdown * 2));
    int result = 0;
    bool stop = false;
    while (countdown != 0) {
      CQuenfelTSPLink* link = owner->GetLink();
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
      if (owner->GetLink()) owner->GetLink()->CloseLink(CtiLinkShutdown_RD);
      break;
    }
    if (result < 0) {
      scope.Trace(halvo::trace::kLevelDetailed, "Link error. Connection is down.");
      if (owner->GetLink()) owner->GetLink()->CloseLink(CtiLinkShutdown_RD);
      break;
    }
    if (size_t(result) > JYR_RECEIVE_BUFFER_SIZE) {
      DWORD number = jyrLoad32(m_ReceiveBuffer.data() + JYR_OFF_PDU);
      if (number == ProviderOpenCompletedEvent::PDU) {
        // The completion of a provider open fails that open at once instead
        // of leaving it to wait out its time-out.
        DWORD seq = jyrLoad32(m_ReceiveBuffer.data() + ProviderOpenCompletedEvent::OFF_dwSequenceNumber);
        auto* failure = new (std::nothrow) CTapiResponseFailure(kResultMessageTooLarge, 0, seq, kTextMessageTooLarge);
        if (failure) owner->ProcessResponse(failure);
      } else if (IsOversizedEventNumber(number)) {
        scope.Trace(halvo::trace::kLevelDetailed, "receive thread: Event = %ld, too large to fit in receive buffer", long(number));
      } else {
        DWORD seq = jyrLoad32(m_ReceiveBuffer.data() + JYR_OFF_SEQUENCE);
        auto* failure = new (std::nothrow) CTapiResponseFailure(kResultMessageTooLarge, 0, seq, kTextMessageTooLarge);
        if (failure) owner->ProcessResponse(failure);
      }
      continue;
    }
    HandleMessage(m_ReceiveBuffer.data(), size_t(result), &done);
  }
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

void CCtiReceiver::HandleMessage(const BYTE* raw, size_t length, bool* done) {
  OVQScope scope("CCtiReceiver::HandleMessage()", halvo::trace::kCategoryGeneral);
  CCtiInterface* owner = m_Owner;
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
    if (owner->GetHeartbeat()) owner->GetHeartbeat()->checkHeartbeatThreadHealth();
    return;
  }
  if (number == kProviderClosedEvent) {
    DWORD reason = rawView.Dword(32);
    scope.Trace(halvo::trace::kLevelDetailed, "receive thread: Provider Close Event receive with reason = %ld, ", long(reason));
    switch (halvo::cti::ProviderClosedActionFor(reason)) {
      case halvo::cti::ProviderClosedAction::ReportDuplicateCertificateThenReconnect: {
        auto* dup = new (std::nothrow) CTapiApiInternalDuplicateCertificateEvent();
        if (dup) owner->ProcessEvent(dup);
        break;
      }
      case halvo::cti::ProviderClosedAction::StopReconnecting:
        // Before the link closes: whatever the closing sets off sees the stop.
        if (owner->GetClient()) owner->GetClient()->StopReconnecting();
        break;
      case halvo::cti::ProviderClosedAction::Reconnect:
        break;
    }
    if (owner->GetLink()) owner->GetLink()->CloseLink(CtiLinkShutdown_RD);
    *done = true;
    return;
  }
  if (number == 255) {
    scope.Trace(halvo::trace::kLevelDetailed, "Unexpected JYR message: LINE_HUNT_CALL_STATUS_EVENT (%lu)", (unsigned long)number);
    return;
  }
  if (number == 14) {
    scope.Trace(halvo::trace::kLevelDetailed, "Tracing PROVIDER_GET_DEVICE_INFO_RESPONSE (%ld)", long(number));
    scope.Trace(halvo::trace::kLevelDetailed, "    dwSequenceNumber = %ld", long(rawView.Dword(32)));
    scope.Trace(halvo::trace::kLevelDetailed, "    dwDeviceEnumerationHandle = %ld", long(rawView.Dword(40)));
  } else if (number == 97) {
    scope.Trace(halvo::trace::kLevelDetailed, "Tracing GET_DEVICE_INFO_CLOSE_RESPONSE (%ld)", long(number));
    scope.Trace(halvo::trace::kLevelDetailed, "    dwSequenceNumber = %ld", long(rawView.Dword(32)));
  } else if (number == 218) {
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
    if (entry->route == CtiRoute::Response && number != ProviderOpenCompletedEvent::PDU) {
      auto* failure = new (std::nothrow)
          CTapiResponseFailure(decoded, 0, rawView.Dword(JYR_OFF_SEQUENCE), "Malformed message");
      if (failure) owner->ProcessResponse(failure);
    }
    return;
  }
  CTapiApiObject* object = entry->make(entry->readsRaw ? rawView : parsed);
  if (!object) return;

  if (number == 4) {
    // The server's intervals from now on. An interval of 0 would close the
    // link after every message (server) or send without pause (client):
    // such a value is replaced by the interval the provider asked for.
    auto* open = static_cast<CTapiResponseProviderOpen*>(object);
    DWORD wanted = owner->GetClient() ? owner->GetClient()->GetHeartbeatInterval() : 30;
    const halvo::cti::HeartbeatIntervals intervals =
        halvo::cti::IntervalsFromOpenResponse(open->m_Body.dwClientHeartbeat, open->m_Body.dwServerHeartbeat, wanted);
    if (owner->GetHeartbeat()) owner->GetHeartbeat()->setIntervals(intervals.clientSeconds, intervals.serverSeconds);
  } else if (number == ProviderOpenCompletedEvent::PDU) {
    auto* completed = static_cast<CTapiProviderOpenCompletedEvent*>(object);
    DWORD reason = completed->m_Data.dwReason;
    CJYRHelperBase* client = owner->GetClient();
    if (reason != 0) {
      if (client && !CJYRHelperBase::IsProviderOpenTempFailure(reason) &&
          client->GetTspConnectState() != TspConnectState_TspShuttingDown) {
        client->SetProviderOpenFailureType(3);
        scope.Trace(halvo::trace::kLevelDetailed, "Must set the permanent failure bit on for this Parlow");
      }
      if (reason == ProviderOpenCompletedEvent::REASON_DUPLICATE_CERTIFICATE) {
        auto* dup = new (std::nothrow) CTapiApiInternalDuplicateCertificateEvent();
        if (dup) owner->ProcessEvent(dup);
      }
    }
  }
  if (entry->route == CtiRoute::Response) {
    owner->ProcessResponse(object);
  } else {
    owner->ProcessEvent(object);
  }
}
