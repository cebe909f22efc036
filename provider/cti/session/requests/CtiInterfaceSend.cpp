// Sending requests: the senders of the CTI interface.
#include <memory>
#include <new>
#include <optional>

#include "platform/sync/Thread.h"
#include "platform/timers/Clock.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/link/CtiLink.h"
#include "provider/cti/session/responses/ProviderSessionObjects.h"
#include "provider/cti/session/requests/RequestMap.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/cti/session/threads/ReceiveThreadMark.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/cti/wire/messages/ProviderSessionMessages.h"
#include "provider/trace/OVQScope.h"

namespace {

// A synchronous wait's outcome as a request result.
DWORD WaitOutcome(int16_t waitResult) {
  return waitResult == 0 ? 0 : waitResult == kSyncWaitTimedOut ? DWORD(kSyncWaitTimedOut) : kResultRefused;
}

// The calling thread's id for the senders' trace scopes, read from the
// system once per thread rather than once per request.
DWORD SenderThreadId() {
  thread_local const DWORD id = GetCurrentThreadId();
  return id;
}

}  // namespace

void CCtiInterface::MapPendingRecord(DWORD sequenceNumber, CResponseObject* record) {
  std::unique_ptr<CResponseObject> displaced = m_pCtiRequestMap->add(sequenceNumber, record);
  if (!displaced) return;
  // The request that held the number before is failed, never left pending.
  if (displaced->getType() == kPendingCompletion) {
    PostAbandoned(std::move(displaced), CtiAbandonReason::NumberReused);
    return;
  }
  auto* failure = new (std::nothrow)
      CTapiResponseFailure(kResultNumberReused, 0, displaced->getSequenceNumber(), kTextNumberReused);
  if (failure) {
    CompleteAsynchronous(std::move(displaced), failure);
  }
}

// One synchronous record from its mapping to the end of its wait. However
// the sender leaves (a return, a failure, an exception), the record is taken
// out of the map or its attached response taken over, and both are freed.
class CtiSynchronousWait {
 public:
  // A sender that may read: while a lease is held it may read the link for
  // its answer itself. The provider open never does: its response is
  // handed over to the receive thread in a step of its own.
  CtiSynchronousWait(CCtiInterface& cti, DWORD sequenceNumber, DWORD requestMessageNumber, bool mayRead = true)
      : m_Cti(cti), m_SequenceNumber(sequenceNumber), m_RequestMessageNumber(requestMessageNumber),
        m_MayRead(mayRead) {}
  ~CtiSynchronousWait() { Finish(false); }
  CtiSynchronousWait(const CtiSynchronousWait&) = delete;
  CtiSynchronousWait& operator=(const CtiSynchronousWait&) = delete;

  // Maps the record, which lives here: a synchronous exchange allocates
  // no record of its own.
  bool Begin() {
    m_Record.emplace(m_SequenceNumber, m_RequestMessageNumber);
    m_Cti.MapPendingRecord(m_SequenceNumber, &*m_Record);
    return true;
  }

  // Waits for the response; the request result of the wait. On the receive
  // thread it fails at once: that thread would wait for itself to read the
  // answer, and every other answer and event would wait with it.
  DWORD Wait(DWORD milliseconds) {
    if (halvo::cti::OnReceiveThread()) {
      OVQScope scope("CCtiInterface::SynchronousWait::Wait()", halvo::trace::kCategoryGeneral);
      scope.Error("request %u: a synchronous exchange on the receive thread is refused", m_RequestMessageNumber);
      return kResultRefused;
    }
    if (!m_Record) return kResultRefused;
    CCtiReceiver* receiver = m_MayRead ? m_Cti.m_pReceiver.get() : nullptr;
    if (!receiver || m_Record->signalled()) return WaitOutcome(m_Record->wait(milliseconds));
    // Announced first, then a last look for an idle turn: a reader that
    // gives the turn up meanwhile sees this sleeper and hands the turn to
    // the receive thread rather than leave this answer unread.
    m_Record->CountAsSleeper(receiver->Turn());
    if (!receiver->TryTakeTurn()) {
      const int16_t slept = m_Record->wait(milliseconds);
      m_Record->Uncount();
      return WaitOutcome(slept);
    }
    m_Record->Uncount();
    const halvo::timers::Deadline deadline(milliseconds);
    CSynchResponseObject* record = &*m_Record;
    receiver->ReadAsSender([record] { return record->signalled(); }, deadline);
    // Answered, out of time, or the turn went back: the record's own wait
    // settles it (at once when signalled or the deadline has passed).
    return WaitOutcome(m_Record->wait(deadline.Infinite() ? halvo::timers::kNoTimeout : deadline.RemainingMs()));
  }

  // Ends the wait and hands over the response that came, if any (see the
  // ownership rule of the request map). A wait that was signalled needs no
  // look: only a completer signals, after it has unmapped the record and
  // attached the response, and the signal is its last use of the record;
  // not taking the lock then spares the woken sender from blocking on a lock
  // the receive thread still holds.
  std::unique_ptr<CTapiApiObject> Finish(bool signalled) {
    std::unique_ptr<CTapiApiObject> response;
    if (!m_Record) return response;
    if (signalled || !m_Cti.m_pCtiRequestMap->removeIfMapped(m_SequenceNumber, &*m_Record)) {
      response.reset(m_Record->getResponse());
    }
    m_Record.reset();
    return response;
  }

 private:
  CCtiInterface& m_Cti;
  DWORD m_SequenceNumber;
  DWORD m_RequestMessageNumber;
  bool m_MayRead;
  std::optional<CSynchResponseObject> m_Record;
};

DWORD CCtiInterface::sendCtiMessage(CCtiMsgBuffer& buffer, uint64_t connection) {
  if (!m_TCPLink) return kResultNoLink;
  if (buffer.m_Length < JYR_HEADER_SIZE || buffer.m_Length > CCtiMsgBuffer::m_Capacity) return kResultLengthMismatch;
  jyrStore32(buffer.m_Data + JYR_OFF_LEN, buffer.m_Length - JYR_DUMMY_HEADER_SIZE);
  return m_TCPLink->SendMessage(buffer.m_Data, buffer.m_Length, connection);
}

DWORD CCtiInterface::sendSynchronousCtiRequest(CCtiMsgBuffer& buffer, CTapiApiObject** response,
                                               DWORD requestMessageNumber) {
  OVQScope scope(halvo::trace::kCategoryGeneral, "CCtiInterface::sendSynchronousCtiRequest(): threadId=0x%08X", SenderThreadId());
  if (response) *response = nullptr;
  try {
    if (!m_pCtiRequestMap || IsShuttingDown()) {
      scope.Trace(halvo::trace::kLevelDetailed, "Unable to access CtiRequestMap. m_pCtiRequestMap is NULL");
      return kResultRefused;
    }
    return ExchangeSynchronous(&buffer, buffer.m_Data, requestMessageNumber, response);
  } catch (...) {
    scope.Error("Exception caught in sendSynchronousCtiRequest()");
    return kResultRefused;
  }
}

DWORD CCtiInterface::SendSynchronous(CtiRequest request, CTapiApiObject** response) {
  OVQScope scope("CCtiInterface::SendSynchronous()", halvo::trace::kCategoryGeneral);
  if (response) *response = nullptr;
  if (!m_pCtiRequestMap || IsShuttingDown()) {
    scope.Trace(halvo::trace::kLevelDetailed,
                "Unable to access CtiRequestMap - m_pCtiRequestMap is NULL or CtiInterface is shutting down.");
    return kResultRefused;
  }
  std::vector<BYTE>& message = request.message;
  if (message.size() < JYR_OFF_SEQUENCE + 4 || message.size() > CCtiMsgBuffer::m_Capacity) return kResultLengthMismatch;
  jyrStore32(message.data() + JYR_OFF_LEN, DWORD(message.size() - JYR_DUMMY_HEADER_SIZE));
  return ExchangeSynchronous(nullptr, message.data(), request.messageNumber, response, message.size());
}

DWORD CCtiInterface::ExchangeSynchronous(CCtiMsgBuffer* buffer, BYTE* message, DWORD requestMessageNumber,
                                         CTapiApiObject** response, size_t length) {
  DWORD seq = m_pCtiRequestMap->getNextSequenceNumber();
  jyrStore32(message + JYR_OFF_SEQUENCE, seq);
  SynchronousWait wait(*this, seq, requestMessageNumber);
  if (!wait.Begin()) return kResultOutOfMemory;
  DWORD result = !m_TCPLink ? kResultNoLink : buffer ? sendCtiMessage(*buffer) : m_TCPLink->SendMessage(message, length);
  if (result != 0) return result;
  result = wait.Wait(m_SyncMsgTimeout);
  std::unique_ptr<CTapiApiObject> answer = wait.Finish(result == 0);
  // A response that came as the wait gave up is still the answer.
  if (answer) {
    if (!response) return result;
    *response = answer.release();
    return 0;
  }
  return result == 0 ? kResultRefused : result;
}

DWORD CCtiInterface::sendAndProcessCtiProviderOpenRequest(CCtiMsgBuffer& buffer, CTapiApiObject** response,
                                                          BYTE* monitorParkDNs, DWORD* providerId) {
  OVQScope scope(halvo::trace::kCategoryGeneral, "CCtiInterface::sendAndProcessCtiProviderOpenRequest(): threadId=0x%08X", SenderThreadId());
  if (response) *response = nullptr;
  try {
    if (!m_pCtiRequestMap || IsShuttingDown()) {
      scope.Trace(halvo::trace::kLevelDetailed, "Unable to access CtiRequestMap. m_pCtiRequestMap is NULL");
      return kResultRefused;
    }
    CCtiRequestMap* map = m_pCtiRequestMap.get();
    DWORD seq = map->getNextSequenceNumber();
    jyrStore32(buffer.m_Data + JYR_OFF_SEQUENCE, seq);
    // No stale hand-over signal may release the receive thread early.
    map->providerOpenResponse_reset();
    SynchronousWait first(*this, seq, ProviderOpenRequest::PDU, false);
    if (!first.Begin()) return kResultOutOfMemory;

    DWORD result = sendCtiMessage(buffer);
    if (result != 0) return result;

    DWORD waitResult = first.Wait(m_SyncMsgTimeout);
    std::unique_ptr<CTapiApiObject> openResponse = first.Finish(waitResult == 0);
    if (!openResponse) return waitResult == 0 ? kResultRefused : waitResult;

    // The completion comes under the same number: its record is mapped
    // before the receive thread, waiting for the hand-over signal after a
    // ProviderOpenResponse, may read on and look the number up. No lock is
    // held across the processing below, so nothing it throws can leave the
    // map locked.
    SynchronousWait second(*this, seq, ProviderOpenRequest::PDU, false);
    const bool secondMapped = second.Begin();
    if (openResponse->GetApiID() == kApiProviderOpenResponse) map->providerOpenResponse_notify();

    result = ProcessProviderOpenResponse(openResponse.release());
    if (result != 0) {
      scope.Trace(halvo::trace::kLevelDetailed, "ProcessProviderOpenResponse error");
      return result;
    }
    if (!secondMapped) {
      scope.Trace(halvo::trace::kLevelDetailed, "TSPERR_OUT_OF_MEMORY");
      return kResultOutOfMemory;
    }
    scope.Trace(halvo::trace::kLevelDetailed, "Added ResponseObj in map for ProviderOpenCompletedEvent");

    waitResult = second.Wait(m_ProviderOpenTimeout);
    std::unique_ptr<CTapiApiObject> completed = second.Finish(waitResult == 0);
    if (!completed) return waitResult == 0 ? kResultRefused : waitResult;
    // The caller gets the outcome; the event itself is consumed here.
    return ProcessProviderOpenCompletedEvent(completed.release(), monitorParkDNs, providerId);
  } catch (...) {
    scope.Error("Exception caught in sendAndProcessCtiProviderOpenRequest()");
    return kResultRefused;
  }
}

DWORD CCtiInterface::sendAsyncCtiRequest(CCtiMsgBuffer& buffer, DWORD sequenceNumber, CResponseObject* record) {
  OVQScope scope(halvo::trace::kCategoryGeneral, "CCtiInterface::sendAsyncCtiRequest(): ctiRequestId=%u threadId=0x%08X", sequenceNumber,
                 SenderThreadId());
  bool mapped = false;
  try {
    if (!m_TCPLink) {
      scope.Trace(halvo::trace::kLevelDetailed, "Unable to send request. m_TCPLink is NULL");
      return kResultNoLink;
    }
    if (!m_pCtiRequestMap || IsShuttingDown()) {
      scope.Trace(halvo::trace::kLevelDetailed,
                  "Unable to access CtiRequestMap - m_pCtiRequestMap is NULL or CtiInterface is shutting down.");
      return kResultRefused;
    }
    MapPendingRecord(sequenceNumber, record);
    mapped = true;
    DWORD result = sendCtiMessage(buffer);
    if (result != 0 && !m_pCtiRequestMap->removeIfMapped(sequenceNumber, record)) {
      // The link failed and the receive thread has already failed the
      // request: the record is no longer the sender's.
      scope.Trace(halvo::trace::kLevelDetailed, "Unable to remove entry %u from CtiRequestMap.", sequenceNumber);
      return 0;
    }
    return result;
  } catch (...) {
    scope.Error("Exception caught in sendAsyncCtiRequest()");
    // A record that left the map meanwhile is being completed: not the caller's to free.
    if (mapped && !m_pCtiRequestMap->removeIfMapped(sequenceNumber, record)) return 0;
    return kResultRefused;
  }
}

namespace {

template <class MakeRecord>
DWORD SendAsync(CCtiInterface& cti, CCtiMsgBuffer& buffer, const char* scopeName, DWORD requestId,
                MakeRecord makeRecord) {
  OVQScope scope(halvo::trace::kCategoryGeneral, "%s: appRequestId=0x%08X", scopeName, requestId);
  try {
    CCtiRequestMap* map = cti.GetRequestMap();
    if (!map || cti.IsShuttingDown()) {
      scope.Trace(halvo::trace::kLevelDetailed,
                  "Unable to access CtiRequestMap - m_pCtiRequestMap is NULL or CtiInterface is shutting down.");
      return kResultRefused;
    }
    DWORD seq = map->getNextSequenceNumber();
    jyrStore32(buffer.m_Data + JYR_OFF_SEQUENCE, seq);
    std::unique_ptr<CResponseObject> record(makeRecord(seq));
    if (!record) return kResultOutOfMemory;
    DWORD result = cti.sendAsyncCtiRequest(buffer, seq, record.get());
    // Sent, or already failed by the receive thread: the record is the map's.
    if (result == 0) record.release();
    return result;
  } catch (...) {
    scope.Error("Exception caught in %s", scopeName);
    return kResultRefused;
  }
}

}  // namespace

DWORD CCtiInterface::sendAsynchronousCtiDeviceRequest(CCtiMsgBuffer& buffer, const CtiRequestContext& context,
                                                      DWORD requestMessageNumber, const CtiDeviceHandle& handle,
                                                      int32_t requestId) {
  return SendAsync(*this, buffer, "CCtiInterface::sendAsynchronousCtiDeviceRequest()", DWORD(requestId),
                   [&](DWORD seq) -> CResponseObject* {
                     return new (std::nothrow)
                         CAsynchDeviceResponseObject(seq, requestMessageNumber, handle, requestId, context);
                   });
}

DWORD CCtiInterface::sendAsynchronousCtiLineRequest(CCtiMsgBuffer& buffer, const CtiRequestContext& context,
                                                    DWORD requestMessageNumber, const CtiLineHandle& handle,
                                                    int32_t requestId) {
  return SendAsync(*this, buffer, "CCtiInterface::sendAsynchronousCtiLineRequest()", DWORD(requestId),
                   [&](DWORD seq) -> CResponseObject* {
                     return new (std::nothrow)
                         CAsynchLineResponseObject(seq, requestMessageNumber, handle, requestId, context);
                   });
}

DWORD CCtiInterface::sendAsynchronousCtiDeviceRequest(CCtiMsgBuffer& buffer, DWORD requestMessageNumber,
                                                      const CtiDeviceHandle& handle, int32_t requestId) {
  return sendAsynchronousCtiDeviceRequest(buffer, CtiRequestContext{}, requestMessageNumber, handle, requestId);
}

DWORD CCtiInterface::sendAsynchronousCtiLineRequest(CCtiMsgBuffer& buffer, DWORD requestMessageNumber,
                                                    const CtiLineHandle& handle, int32_t requestId) {
  return sendAsynchronousCtiLineRequest(buffer, CtiRequestContext{}, requestMessageNumber, handle, requestId);
}

DWORD CCtiInterface::SendHeartbeat(uint64_t connection) {
  OVQScope scope("CCtiInterface::SendHeartbeat()", halvo::trace::kCategoryGeneral);
  CCtiMsgBuffer buffer;
  Heartbeat record;
  JyrWriter out(buffer.m_Data, CCtiMsgBuffer::m_Capacity);
  jyrPutHeartbeat(record, out);
  buffer.m_Length = JYR_HEADER_SIZE;
  return sendCtiMessage(buffer, connection);
}


// ---- sent now, answered later -------------------------------------------------

CtiPendingExchange::CtiPendingExchange() = default;
CtiPendingExchange::CtiPendingExchange(CtiPendingExchange&&) noexcept = default;
CtiPendingExchange& CtiPendingExchange::operator=(CtiPendingExchange&&) noexcept = default;
CtiPendingExchange::~CtiPendingExchange() = default;

CtiPendingExchange CtiPendingExchange::NotSent(DWORD result) {
  CtiPendingExchange sent;
  sent.m_SendResult = result;
  return sent;
}

CCtiInterface::PendingExchange CCtiInterface::SendNow(CCtiMsgBuffer& buffer, DWORD requestMessageNumber) {
  OVQScope scope(halvo::trace::kCategoryGeneral, "CCtiInterface::SendNow(): threadId=0x%08X", SenderThreadId());
  PendingExchange sent;
  sent.m_Cti = this;
  try {
    if (!m_pCtiRequestMap || IsShuttingDown()) {
      scope.Trace(halvo::trace::kLevelDetailed, "Unable to access CtiRequestMap. m_pCtiRequestMap is NULL");
      return sent;
    }
    const DWORD seq = m_pCtiRequestMap->getNextSequenceNumber();
    jyrStore32(buffer.m_Data + JYR_OFF_SEQUENCE, seq);
    auto wait = std::make_unique<SynchronousWait>(*this, seq, requestMessageNumber);
    if (!wait->Begin()) {
      sent.m_SendResult = kResultOutOfMemory;
      return sent;
    }
    sent.m_SendResult = sendCtiMessage(buffer);
    // A request that did not leave has no answer to wait for: its record goes.
    if (sent.m_SendResult == 0) sent.m_Wait = std::move(wait);
  } catch (const std::bad_alloc&) {
    sent.m_SendResult = kResultOutOfMemory;
  } catch (...) {
    scope.Error("Exception caught in SendNow()");
    sent.m_SendResult = kResultRefused;
  }
  return sent;
}

DWORD CtiPendingExchange::Await(CTapiApiObject** response) {
  if (response) *response = nullptr;
  if (!m_Wait) return m_SendResult == 0 ? kResultRefused : m_SendResult;
  const std::unique_ptr<CtiSynchronousWait> wait = std::move(m_Wait);
  const DWORD result = wait->Wait(m_Cti->GetSyncMsgTimeout());
  std::unique_ptr<CTapiApiObject> answer = wait->Finish(result == 0);
  // A response that came as the wait gave up is still the answer.
  if (!answer) return result == 0 ? kResultRefused : result;
  if (response) *response = answer.release();
  return 0;
}
