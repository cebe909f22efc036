// The session's request port: a built request goes out with its completion
// held in the request map under the request's sequence number.
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/JyrHelperBase.h"
#include "provider/cti/session/link/CtiLink.h"
#include "provider/cti/session/port/CtiCompletionItem.h"
#include "provider/cti/session/requests/RequestMap.h"
#include "provider/cti/session/port/ReceiveThreadCompletion.h"
#include "provider/cti/session/queue/EventRunNow.h"
#include "provider/cti/session/threads/ReceiveThreadMark.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/trace/OVQScope.h"

DWORD CCtiInterface::Send(CtiRequest request, std::unique_ptr<ICtiCompletion> completion) {
  OVQScope scope(halvo::trace::kCategoryGeneral, "CCtiInterface::Send(): messageNumber=%u", request.messageNumber);
  std::vector<BYTE>& message = request.message;
  if (message.size() < JYR_OFF_SEQUENCE + 4 || message.size() > CCtiMsgBuffer::m_Capacity) {
    scope.Error("A request of %zu bytes cannot be sent", message.size());
    return kResultLengthMismatch;
  }
  if (!m_pCtiRequestMap || IsShuttingDown()) {
    scope.Trace(halvo::trace::kLevelDetailed, "No request map, or the session is shutting down");
    return kResultRefused;
  }
  if (!m_TCPLink) {
    scope.Trace(halvo::trace::kLevelDetailed, "Unable to send request: no link");
    return kResultNoLink;
  }
  // A call's close goes out ahead of the provider's own close or not at all.
  std::unique_lock<std::mutex> order(m_ProviderCloseOrderLock, std::defer_lock);
  if (request.messageNumber == JyrMsg::CallCloseRequest) {
    order.lock();
    if (m_ProviderCloseSent) {
      scope.Trace(halvo::trace::kLevelDetailed, "not sent: the provider's own close has gone to the server");
      return kResultRefused;
    }
  }
  const DWORD seq = m_pCtiRequestMap->getNextSequenceNumber();
  jyrStore32(message.data() + JYR_OFF_LEN, DWORD(message.size() - JYR_DUMMY_HEADER_SIZE));
  jyrStore32(message.data() + JYR_OFF_SEQUENCE, seq);
  auto record = std::unique_ptr<CCompletionResponseObject>(
      new (std::nothrow) CCompletionResponseObject(seq, request.messageNumber, std::move(completion)));
  if (!record) return kResultOutOfMemory;
  // Mapped before it leaves: the response may come before SendMessage returns.
  CCompletionResponseObject* held = record.release();
  MapPendingRecord(seq, held);
  const DWORD result = m_TCPLink->SendMessage(message.data(), message.size());
  if (result == 0) return 0;
  if (!m_pCtiRequestMap->removeIfMapped(seq, held)) {
    // The receive thread took it already (the link went down): it will be
    // abandoned on the event thread like every other held one.
    scope.Trace(halvo::trace::kLevelDetailed, "Request %u was taken out while its send failed", seq);
    return 0;
  }
  delete held;
  return result;
}

void CCtiInterface::PostCompletion(std::unique_ptr<CResponseObject> record, std::unique_ptr<CTapiApiObject> response) {
  auto* held = static_cast<CCompletionResponseObject*>(record.get());
  std::unique_ptr<ICtiCompletion> completion = held->TakeCompletion();
  const bool ahead = completion && completion->RunsAheadOfQueuedEvents();
  IEventRunNow* runNow = nullptr;
  if (halvo::cti::OnReceiveThread()) {
    const auto* here = dynamic_cast<const ReceiveThreadCompletion*>(completion.get());
    if (here && here->MayRunOnReceiveThread()) runNow = m_RunNow.load(std::memory_order_acquire);
  }
  auto item = std::make_unique<CCtiCompletionItem>(std::move(completion), std::move(response));
  record.reset();
  // The events read before the answer are queued by now, so an idle event
  // thread with an empty queue means none is left for it to pass.
  if (runNow && runNow->ProcessEventNowIfIdle(item.get())) return;
  if (ahead && m_pJyrHelperBase) {
    m_pJyrHelperBase->ProcessEventAhead(item.release());
  } else {
    ProcessEvent(item.release());
  }
}

void CCtiInterface::PostAbandoned(std::unique_ptr<CResponseObject> record, CtiAbandonReason reason) {
  auto* held = static_cast<CCompletionResponseObject*>(record.get());
  auto item = std::make_unique<CCtiCompletionItem>(held->TakeCompletion(), reason);
  record.reset();
  ProcessEvent(item.release());
}
