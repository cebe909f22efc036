// Sending requests: the senders of the CTI interface.
#include <new>

#include "platform/sync/Thread.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/link/CtiLink.h"
#include "provider/cti/session/responses/ProviderSessionObjects.h"
#include "provider/cti/session/requests/RequestMap.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/cti/wire/messages/ProviderSessionMessages.h"
#include "provider/trace/OVQScope.h"

namespace {

// A synchronous wait's outcome as a request result.
DWORD WaitOutcome(int16_t waitResult) {
  return waitResult == 0 ? 0 : waitResult == kSyncWaitTimedOut ? DWORD(kSyncWaitTimedOut) : kResultRefused;
}

}  // namespace

DWORD CCtiInterface::sendCtiMessage(CCtiMsgBuffer& buffer) {
  if (!m_TCPLink) return kResultNoLink;
  if (buffer.m_Length < JYR_HEADER_SIZE || buffer.m_Length > CCtiMsgBuffer::m_Capacity) return kResultLengthMismatch;
  jyrStore32(buffer.m_Data + JYR_OFF_LEN, buffer.m_Length - JYR_DUMMY_HEADER_SIZE);
  return m_TCPLink->SendMessage(buffer.m_Data, buffer.m_Length);
}

DWORD CCtiInterface::FinishSynchronousWait(CSynchResponseObject* record, DWORD sequenceNumber, DWORD waitResult,
                                           CTapiApiObject** response) {
  // Ownership is decided under the map's lock: when the record is still
  // mapped no response was attached; otherwise the receive thread attached
  // one (and signalled) before it released the lock, so the response is here
  // even when the wait gave up a moment earlier. A wait that was signalled
  // (result 0) needs no look: only the receive thread signals, after it has
  // unmapped the record and attached the response, and the signal is its
  // last use of the record. Not taking the lock then spares the woken sender
  // from blocking on a lock the receive thread still holds.
  CResponseObject* found = nullptr;
  DWORD result = waitResult;
  if (!m_pCtiRequestMap) {
    OVQScope scope("CCtiInterface::FinishSynchronousWait()", halvo::trace::kCategoryGeneral);
    scope.Trace(halvo::trace::kLevelDetailed, "CtiReqiestMap object does not exist");
  } else if (waitResult == 0 || !m_pCtiRequestMap->findAndRemoveCtiRequest(sequenceNumber, &found)) {
    CTapiApiObject* attached = record->getResponse();
    if (attached) {
      if (response) {
        *response = attached;
        result = 0;
      } else {
        delete attached;
      }
    }
  }
  delete record;
  return result;
}

DWORD CCtiInterface::sendSynchronousCtiRequest(CCtiMsgBuffer& buffer, CTapiApiObject** response,
                                               DWORD requestMessageNumber) {
  OVQScope scope(halvo::trace::kCategoryGeneral, "CCtiInterface::sendSynchronousCtiRequest(): threadId=0x%08X", GetCurrentThreadId());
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

DWORD CCtiInterface::SendSynchronousRequest(BYTE* message, size_t length, CTapiApiObject** response) {
  OVQScope scope("CCtiInterface::SendSynchronousRequest()", halvo::trace::kCategoryGeneral);
  if (response) *response = nullptr;
  if (!m_pCtiRequestMap || IsShuttingDown()) {
    scope.Trace(halvo::trace::kLevelDetailed,
                "Unable to access CtiRequestMap - m_pCtiRequestMap is NULL or CtiInterface is shutting down.");
    return kResultRefused;
  }
  if (!message || length < JYR_OFF_SEQUENCE + 4) return kResultLengthMismatch;
  return ExchangeSynchronous(nullptr, message, jyrLoad32(message + JYR_OFF_PDU), response, length);
}

DWORD CCtiInterface::ExchangeSynchronous(CCtiMsgBuffer* buffer, BYTE* message, DWORD requestMessageNumber,
                                         CTapiApiObject** response, size_t length) {
  DWORD seq = m_pCtiRequestMap->getNextSequenceNumber();
  jyrStore32(message + JYR_OFF_SEQUENCE, seq);
  auto* record = new (std::nothrow) CSynchResponseObject(seq, requestMessageNumber);
  if (!record) return kResultOutOfMemory;
  m_pCtiRequestMap->add(seq, record);
  DWORD result = !m_TCPLink ? kResultNoLink : buffer ? sendCtiMessage(*buffer) : m_TCPLink->SendMessage(message, length);
  if (result == 0) result = WaitOutcome(record->wait(m_SyncMsgTimeout));
  return FinishSynchronousWait(record, seq, result,
                               result == 0 || result == DWORD(kSyncWaitTimedOut) ? response : nullptr);
}

DWORD CCtiInterface::sendAndProcessCtiProviderOpenRequest(CCtiMsgBuffer& buffer, CTapiApiObject** response,
                                                          BYTE* monitorParkDNs, DWORD* providerId) {
  OVQScope scope(halvo::trace::kCategoryGeneral, "CCtiInterface::sendAndProcessCtiProviderOpenRequest(): threadId=0x%08X", GetCurrentThreadId());
  if (response) *response = nullptr;
  try {
    if (!m_pCtiRequestMap || IsShuttingDown()) {
      scope.Trace(halvo::trace::kLevelDetailed, "Unable to access CtiRequestMap. m_pCtiRequestMap is NULL");
      return kResultRefused;
    }
    CCtiRequestMap* map = m_pCtiRequestMap;
    DWORD seq = map->getNextSequenceNumber();
    jyrStore32(buffer.m_Data + JYR_OFF_SEQUENCE, seq);
    auto* first = new (std::nothrow) CSynchResponseObject(seq, ProviderOpenRequest::PDU);
    if (!first) return kResultOutOfMemory;
    // No stale hand-over signal may release the receive thread early.
    map->providerOpenResponse_reset();
    map->add(seq, first);

    DWORD result = sendCtiMessage(buffer);
    if (result != 0) return FinishSynchronousWait(first, seq, result, nullptr);

    DWORD waitResult = WaitOutcome(first->wait(m_SyncMsgTimeout));
    CTapiApiObject* openResponse = nullptr;
    map->lock();
    scope.Trace(halvo::trace::kLevelDetailed, "CtiRequestMap is locked");
    waitResult = FinishSynchronousWait(first, seq, waitResult, &openResponse);
    if (!openResponse) {
      map->unlock();
      return waitResult;
    }
    // The receive thread waits for this signal only after a ProviderOpenResponse.
    if (openResponse->GetApiID() == kApiProviderOpenResponse) map->providerOpenResponse_notify();

    result = ProcessProviderOpenResponse(openResponse);
    if (result != 0) {
      scope.Trace(halvo::trace::kLevelDetailed, "ProcessProviderOpenResponse error - unlocking CtiRequestMap");
      map->unlock();
      return result;
    }
    auto* second = new (std::nothrow) CSynchResponseObject(seq, ProviderOpenRequest::PDU);
    if (!second) {
      scope.Trace(halvo::trace::kLevelDetailed, "TSPERR_OUT_OF_MEMORY - unlocking CtiRequestMap");
      map->unlock();
      return kResultOutOfMemory;
    }
    map->add(seq, second);
    scope.Trace(halvo::trace::kLevelDetailed, "Added ResponseObj in map for ProviderOpenCompletedEvent - unlocking CtiRequestMap");
    map->unlock();

    waitResult = WaitOutcome(second->wait(m_ProviderOpenTimeout));
    CTapiApiObject* completed = nullptr;
    waitResult = FinishSynchronousWait(second, seq, waitResult, &completed);
    if (!completed) return waitResult;
    // The caller gets the outcome; the event itself is consumed here.
    return ProcessProviderOpenCompletedEvent(completed, monitorParkDNs, providerId);
  } catch (...) {
    scope.Error("Exception caught in sendAndProcessCtiProviderOpenRequest()");
    return kResultRefused;
  }
}

DWORD CCtiInterface::sendAsyncCtiRequest(CCtiMsgBuffer& buffer, DWORD sequenceNumber, CResponseObject* record) {
  OVQScope scope(halvo::trace::kCategoryGeneral, "CCtiInterface::sendAsyncCtiRequest(): ctiRequestId=%u threadId=0x%08X", sequenceNumber,
                 GetCurrentThreadId());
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
    m_pCtiRequestMap->add(sequenceNumber, record);
    DWORD result = sendCtiMessage(buffer);
    if (result != 0 && !m_pCtiRequestMap->findAndRemoveCtiRequest(sequenceNumber)) {
      // The link failed and the receive thread has already failed the
      // request: the record is no longer the sender's.
      scope.Trace(halvo::trace::kLevelDetailed, "Unable to remove entry %u from CtiRequestMap.", sequenceNumber);
      return 0;
    }
    return result;
  } catch (...) {
    scope.Error("Exception caught in sendAsyncCtiRequest()");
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
    CResponseObject* record = makeRecord(seq);
    if (!record) return kResultOutOfMemory;
    DWORD result = cti.sendAsyncCtiRequest(buffer, seq, record);
    if (result != 0) delete record;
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

DWORD CCtiInterface::sendAsynchronousCtiCallRequest(CCtiMsgBuffer& buffer, const CtiRequestContext& context,
                                                    DWORD requestMessageNumber, const CtiLineHandle& line,
                                                    const CtiCallHandle& call, int32_t requestId) {
  return SendAsync(*this, buffer, "CCtiInterface::sendAsynchronousCtiCallRequest()", DWORD(requestId),
                   [&](DWORD seq) -> CResponseObject* {
                     return new (std::nothrow)
                         CAsynchCallResponseObject(seq, requestMessageNumber, line, call, requestId, context);
                   });
}

DWORD CCtiInterface::sendAsynchronousCtiProviderDeviceRequest(CCtiMsgBuffer& buffer, const CtiRequestContext& context,
                                                              DWORD requestMessageNumber, int32_t requestId) {
  return SendAsync(*this, buffer, "CCtiInterface::sendAsynchronousCtiProviderDeviceRequest()", DWORD(requestId),
                   [&](DWORD seq) -> CResponseObject* {
                     return new (std::nothrow)
                         CAsynchProviderResponseObject(seq, requestMessageNumber, requestId, context);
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

DWORD CCtiInterface::sendAsynchronousCtiCallRequest(CCtiMsgBuffer& buffer, DWORD requestMessageNumber,
                                                    const CtiLineHandle& line, const CtiCallHandle& call,
                                                    int32_t requestId) {
  return sendAsynchronousCtiCallRequest(buffer, CtiRequestContext{}, requestMessageNumber, line, call, requestId);
}

DWORD CCtiInterface::sendAsynchronousCtiProviderDeviceRequest(CCtiMsgBuffer& buffer, DWORD requestMessageNumber,
                                                              int32_t requestId) {
  return sendAsynchronousCtiProviderDeviceRequest(buffer, CtiRequestContext{}, requestMessageNumber, requestId);
}

DWORD CCtiInterface::SendHeartbeat() {
  OVQScope scope("CCtiInterface::SendHeartbeat()", halvo::trace::kCategoryGeneral);
  CCtiMsgBuffer buffer;
  Heartbeat record;
  JyrWriter out(buffer.m_Data, CCtiMsgBuffer::m_Capacity);
  jyrPutHeartbeat(record, out);
  buffer.m_Length = JYR_HEADER_SIZE;
  return sendCtiMessage(buffer);
}

int32_t CCtiInterface::CancelAsyncCallRequest(int32_t requestId) {
  CResponseObject* record = nullptr;
  if (m_pCtiRequestMap && m_pCtiRequestMap->findAsynchCallRespFromAppReqID(requestId, &record)) delete record;
  return requestId;
}
