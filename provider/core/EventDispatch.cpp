// The event thread and the worker thread of the provider, their dispatch
// tables and the one function that reports a TAPI request's completion.
#include "provider/core/EventDispatch.h"

#include <algorithm>
#include <iterator>

#include "platform/sync/Event.h"
#include "provider/core/CQuenfelTSP.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kCategoryTspi;
using halvo::trace::kLevelDetailed;
using halvo::trace::kLevelSpecial;

namespace {

// Responses to requests that are only ever sent synchronously.
constexpr int32_t kSyncOnly[] = {14, 17, 19, 25, 38, 40, 69, 71, 73, 128, 142, 146, 148, 150, 153, 160};
// Events received and deliberately not acted on.
constexpr int32_t kUnsupported[] = {133, 154, 166, 167, 168, 169, 171, 176, 177, 196, 197};

template <size_t N>
bool In(const int32_t (&table)[N], int32_t id) {
  return std::find(std::begin(table), std::end(table), id) != std::end(table);
}

const ProviderQueueThreadTexts kEventThreadTexts = {
    "event",
    "QuenfelTSP::EventThreadEntry()",
    "QuenfelTSP::SignalingLoop()",
    "QuenfelTSP::ProcessEventQueueUntilEmpty()",
    "CQuenfelTSP::StartEventThread()",
    "CQuenfelTSP::StopEventThread()",
    "Event thread exiting.",
};

const ProviderQueueThreadTexts kWorkerThreadTexts = {
    "worker",
    "QuenfelTSP::WorkerThreadEntry()",
    "QuenfelTSP::WorkerLoop()",
    "QuenfelTSP::ProcessWorkerQueueUntilEmpty()",
    "CQuenfelTSP::StartWorkerThread()",
    "CQuenfelTSP::StopWorkerThread()",
    "Worker thread exiting.",
};

}  // namespace

EventDispatchKind ClassifyEventApiId(int32_t apiId) {
  if (apiId == kApiInternalAsyncResponse) return EventDispatchKind::AsyncCompletion;
  if (In(kSyncOnly, apiId)) return EventDispatchKind::SyncOnly;
  if (In(kUnsupported, apiId)) return EventDispatchKind::Unsupported;
  return EventDispatchKind::Unknown;
}

WorkerDispatchKind ClassifyWorkerApiId(int32_t apiId) {
  return apiId == kApiInternalCloseCallRequest ? WorkerDispatchKind::CloseCall : WorkerDispatchKind::Unknown;
}

bool CQuenfelTSP::StartEventThread() {
  m_EventThread = std::make_unique<ProviderQueueThread>(
      m_EventQueue, kEventThreadTexts, [this](CTapiApiObject* item) { DispatchEvent(item); },
      [this] {
        // Ready: TSPI_providerEnumDevices may report the counts now.
        OVQScope scope("QuenfelTSP::EventThreadEntry()", kCategoryGeneral);
        scope.Trace(kLevelDetailed, "Signal that Event thread initialization is completed");
        SetEvent(m_hEventThreadInitializedEvent);
      });
  if (m_EventThread->Start()) return true;
  m_EventThread.reset();
  return false;
}

DWORD CQuenfelTSP::StopEventThread() {
  if (!m_EventThread) {
    OVQScope scope("CQuenfelTSP::StopEventThread()", kCategoryGeneral);
    scope.Trace(kLevelDetailed, "event thread already stopped");
    return 0;
  }
  return m_EventThread->Stop();
}

bool CQuenfelTSP::StartWorkerThread() {
  m_WorkerThread = std::make_unique<ProviderQueueThread>(m_WorkerQueue, kWorkerThreadTexts,
                                                         [this](CTapiApiObject* item) { DispatchWorkerRequest(item); });
  if (m_WorkerThread->Start()) return true;
  m_WorkerThread.reset();
  return false;
}

DWORD CQuenfelTSP::StopWorkerThread() {
  if (!m_WorkerThread) {
    OVQScope scope("CQuenfelTSP::StopWorkerThread()", kCategoryGeneral);
    scope.Trace(kLevelDetailed, "worker thread already stopped");
    return 0;
  }
  return m_WorkerThread->Stop();
}

void CQuenfelTSP::DispatchEvent(CTapiApiObject* item) {
  OVQScope scope("QuenfelTSP::ProcessEventQueueUntilEmpty()", kCategoryGeneral);
  const int32_t apiId = item->GetApiID();
  switch (ClassifyEventApiId(apiId)) {
    case EventDispatchKind::AsyncCompletion: {
      OVQScope worker("CQuenfelTSP::LineAsyncResponse()", kCategoryGeneral);
      const auto* response = static_cast<const CTapiApiAsyncResponse*>(item);
      FireAsyncCompletion(response->m_RequestId, response->m_CompletionResult);
      break;
    }
    case EventDispatchKind::SyncOnly:
      scope.Trace(kLevelDetailed, "WARNING:  Received sync request id %d asynchronously.", int(apiId));
      break;
    case EventDispatchKind::Unsupported:
      scope.Trace(kLevelDetailed, "CTI Event ApiID=%d is not supported", int(apiId));
      break;
    case EventDispatchKind::Unknown:
      scope.Trace(kLevelDetailed, "!!!!!!!!!!!!!!Unknown event ApiID=%d", int(apiId));
      break;
  }
}

void CQuenfelTSP::DispatchWorkerRequest(CTapiApiObject* item) {
  OVQScope scope("QuenfelTSP::ProcessWorkerQueueUntilEmpty()", kCategoryGeneral);
  switch (ClassifyWorkerApiId(item->GetApiID())) {
    case WorkerDispatchKind::CloseCall: {
      const auto* request = static_cast<const CTapiApiInternalCloseCallRequest*>(item);
      CCtiInterface* cti = GetCtiInterface();
      const DWORD r = cti ? cti->CtiLineCallClose(request->m_LineHandle, request->m_CallHandle) : 0xFFFFFFFF;
      if (r != 0) scope.Error("CtiLineCloseCall return 0x%08X", r);
      break;
    }
    case WorkerDispatchKind::Unknown:
      scope.Error("!!!!!!!!!!!!!!Unknown request ApiID=%d", int(item->GetApiID()));
      break;
  }
}

void CQuenfelTSP::FireAsyncCompletion(DWORD dwRequestID, LONG lResult) {
  OVQScope scope("CQuenfelTSP::FireAsyncCompletion()", kCategoryTspi);
  const ASYNC_COMPLETION proc = m_pfnCompletionProc.load();
  scope.Trace(kLevelSpecial, "\n        dwRequestID=0x%08X\n        lResult=0x%08X\n        m_pfnCompletionProc=[0x%08X]",
              dwRequestID, unsigned(lResult), unsigned(reinterpret_cast<uintptr_t>(proc)));
  if (proc) {
    proc(dwRequestID, lResult);
  } else {
    scope.Error("m_pfnCompletionProc is NULL");
  }
}
