// The event thread and the worker thread of the provider, their dispatch
// tables and the one function that reports a TAPI request's completion.
#include "provider/core/EventDispatch.h"

#include <algorithm>
#include <memory>

#include "platform/sync/Event.h"
#include "provider/core/CQuenfelTSP.h"
#include "provider/core/Inventory.h"
#include "provider/core/workers/EventRoutes.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/builders/CallRequests.h"
#include "provider/cti/session/port/CtiCompletionItem.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kCategoryTspi;
using halvo::trace::kLevelDetailed;
using halvo::trace::kLevelSpecial;

namespace {

// The strings fill ProviderQueueThreadTexts by position, here and in the worker's table below, so
// a member added or moved in that struct has to be matched in both.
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

// The kind chosen here also decides which class DispatchWorkerRequest casts the item to, so an id
// must stay paired with its own request class. An id without a case gives Unknown, which is logged
// and never cast.
WorkerDispatchKind ClassifyWorkerApiId(int32_t apiId) {
  switch (apiId) {
    case kApiInternalCloseCallRequest: return WorkerDispatchKind::CloseCall;
    case kApiInternalRemoveDevice: return WorkerDispatchKind::RemoveDevice;
    case kApiInternalDeviceRegister: return WorkerDispatchKind::DeviceRegister;
    case kApiInternalAddDevice: return WorkerDispatchKind::AddDevice;
    case kApiInternalRemoveParkDNs: return WorkerDispatchKind::RemoveParkDNs;
    case kApiInternalGetLineInfoRequest: return WorkerDispatchKind::LineInfo;
    default: return WorkerDispatchKind::Unknown;
  }
}

// Builds the thread object over m_EventQueue with DispatchEvent as its handler, then starts it.
// True means that Start succeeded; readiness is announced separately through
// m_hEventThreadInitializedEvent.
bool CQuenfelTSP::StartEventThread() {
  m_EventThread = std::make_unique<ProviderQueueThread>(
      m_EventQueue, kEventThreadTexts, [this](CTapiApiObject* item) { DispatchEvent(item); },
      [this] {
        // COM is set up before the event is signalled, so whoever waits on the event finds that
        // step finished.
        InitializeComObjects();
        // Ready: TSPI_providerEnumDevices may report the counts now.
        OVQScope scope("QuenfelTSP::EventThreadEntry()", kCategoryGeneral);
        scope.Trace(kLevelDetailed, "Signal that Event thread initialization is completed");
        SetEvent(m_hEventThreadInitializedEvent);
      },
      [this] { UninitializeComObjects(); });
  if (m_EventThread->Start()) return true;
  // A failed start puts the pointer back to null, which StopEventThread reads as nothing to stop.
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

// QueueToWorker calls this with m_WorkerStartLock held, so two of its callers cannot both create a
// thread. A failed start leaves m_WorkerThread null, which is what lets the next item try again.
bool CQuenfelTSP::StartWorkerThread() {
  m_WorkerThread = std::make_unique<ProviderQueueThread>(m_WorkerQueue, kWorkerThreadTexts,
                                                         [this](CTapiApiObject* item) { DispatchWorkerRequest(item); });
  if (m_WorkerThread->Start()) return true;
  m_WorkerThread.reset();
  return false;
}

// The worker is started by the first item that needs it. The item enters the queue before the lock
// is taken, so it is waiting there whether the thread already runs, starts now or cannot start.
void CQuenfelTSP::QueueToWorker(CTapiApiObject* item) {
  m_WorkerQueue.AddTail(item);
  std::lock_guard<std::mutex> guard(m_WorkerStartLock);
  // Pointer and flag are read under the lock the stop methods take: either the stop sees the
  // thread started here, or this call sees m_WorkerStopped and starts none.
  if (m_WorkerThread || m_WorkerStopped) return;
  // A thread that cannot start is tried again with the next item; what
  // waits meanwhile is handled at the stop (call closes) or flushed.
  if (!StartWorkerThread()) {
    OVQScope scope("CQuenfelTSP::QueueToWorker()", kCategoryGeneral);
    scope.Error("worker thread not started: %d item(s) wait", int(m_WorkerQueue.GetCount()));
  }
}

namespace {

// The worker thread's stop, or, when it never started, the same hand-over of
// what is queued on the calling thread.
DWORD StopWorker(ProviderQueueThread* thread, CTapiApiQueue& queue, const ProviderQueueThread::Dispatch& leftover) {
  if (thread) return thread->Stop(leftover);
  OVQScope scope("CQuenfelTSP::StopWorkerThread()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "worker thread not running");
  // The count is taken once, so items queued during the loop do not prolong it: with 3 waiting and
  // a handler that adds 1, the loop ends after 3 and leaves 1. The max keeps a negative count from
  // turning into a huge size_t. An empty leftover skips the loop and leaves the queue as it is.
  for (size_t left = size_t(std::max<int32_t>(queue.GetCount(), 0)); leftover && left > 0 && !queue.IsEmpty(); --left) {
    // The unique_ptr owns the item from here on, so it is freed whether the handler uses it,
    // ignores it or throws.
    std::unique_ptr<CTapiApiObject> item(queue.RemoveHead());
    if (!item) continue;
    try {
      leftover(item.get());
    } catch (...) {
      scope.Error("Caught an exception");
    }
  }
  return 0;
}

}  // namespace

DWORD CQuenfelTSP::StopWorkerThread() {
  ProviderQueueThread* thread;
  {
    std::lock_guard<std::mutex> guard(m_WorkerStartLock);
    // Flag and pointer change hands in one locked step, after which QueueToWorker starts no
    // thread. The stop itself runs with the lock released, so a QueueToWorker call made meanwhile
    // is not held up by it.
    m_WorkerStopped = true;
    thread = m_WorkerThread.get();
  }
  return StopWorker(thread, m_WorkerQueue, {});
}

DWORD CQuenfelTSP::StopWorkerThreadSendingCallCloses() {
  ProviderQueueThread* thread;
  {
    std::lock_guard<std::mutex> guard(m_WorkerStartLock);
    m_WorkerStopped = true;
    thread = m_WorkerThread.get();
  }
  return StopWorker(thread, m_WorkerQueue, [this](CTapiApiObject* item) {
    // Only call closes among the leftovers are still carried out; the filter passes over the other
    // kinds without acting on them.
    if (ClassifyWorkerApiId(item->GetApiID()) == WorkerDispatchKind::CloseCall) DispatchWorkerRequest(item);
  });
}

// Runs the item on the calling thread if RunNowIfIdle allows it, and returns that function's
// answer. An exception is caught inside the callback, so it is logged and does not reach the
// caller.
bool CQuenfelTSP::ProcessEventNowIfIdle(CTapiApiObject* item) {
  return m_EventQueue.RunNowIfIdle([&] {
    // As on the event thread: what one item throws ends only that item.
    try {
      DispatchEvent(item);
    } catch (...) {
      OVQScope scope("CQuenfelTSP::ProcessEventNowIfIdle()", kCategoryGeneral);
      scope.Error("Caught an exception");
    }
  });
}

// RouteOfEvent turns the ApiID into a worker kind and a scope name; the switch either handles the
// kind on the spot or passes route and item to the worker method for it.
void CQuenfelTSP::DispatchEvent(CTapiApiObject* item) {
  const int32_t apiId = item->GetApiID();
  const EventRoute route = RouteOfEvent(apiId);
  switch (route.worker) {
    case EventWorker::CtiCompletion:
      // The cast is unchecked: the route table must give CtiCompletion only to ids carried by a
      // CCtiCompletionItem.
      static_cast<CCtiCompletionItem*>(item)->Run();
      break;
    case EventWorker::SyncOnly: {
      OVQScope scope(OVQScope::Copied{route.workerName}, kCategoryGeneral);
      scope.Trace(kLevelDetailed, "WARNING:  Received sync request id %d asynchronously.", int(apiId));
      break;
    }
    case EventWorker::Unsupported: {
      OVQScope scope(OVQScope::Copied{route.workerName}, kCategoryGeneral);
      scope.Trace(kLevelDetailed, "CTI Event ApiID=%d is not supported", int(apiId));
      break;
    }
    case EventWorker::Unknown: {
      OVQScope scope(OVQScope::Copied{route.workerName}, kCategoryGeneral);
      scope.Trace(kLevelDetailed, "!!!!!!!!!!!!!!Unknown event ApiID=%d", int(apiId));
      break;
    }
    case EventWorker::FailureResponse:
      FailureResponseWorker(route, item);
      break;
    case EventWorker::LostConnection:
      LostConnectionWorker(route);
      break;
    case EventWorker::DuplicateCertificate: {
      OVQScope scope(OVQScope::Copied{route.workerName}, kCategoryGeneral);
      scope.Trace(kLevelDetailed, "SetDupCertDetected to true");
      m_bDuplicateCertificate = true;
      break;
    }
    case EventWorker::DeviceEvent:
    case EventWorker::DeviceRegister:
    case EventWorker::DeviceUnRegister:
    case EventWorker::UserChanged:
    case EventWorker::LineAssociated:
    case EventWorker::ConfigurationChanged:
    case EventWorker::Deacquire:
      DeviceWorker(route, item);
      break;
    case EventWorker::DeviceResponse:
      DeviceResponseWorker(route, item);
      break;
    case EventWorker::ProviderResponse:
      ProviderResponseWorker(route, item);
      break;
    case EventWorker::ParkDNChanged:
    case EventWorker::PickupAlert:
    case EventWorker::PickupClosed:
    case EventWorker::WaveStatus:
      ProviderNoticeWorker(route, item);
      break;
    // Every kind without a case above counts as a line or call event, so a new EventWorker value
    // ends up here unless it gets its own case.
    default:
      LineCallWorker(route, item);
      break;
  }
}

// Runs on the worker thread, or on the stopping thread when StopWorker hands over leftovers of a
// worker that never started. The item stays the caller's to free. Each cast below relies on
// ClassifyWorkerApiId pairing the id with the right class.
void CQuenfelTSP::DispatchWorkerRequest(CTapiApiObject* item) {
  OVQScope scope("QuenfelTSP::ProcessWorkerQueueUntilEmpty()", kCategoryGeneral);
  switch (ClassifyWorkerApiId(item->GetApiID())) {
    case WorkerDispatchKind::CloseCall: {
      const auto* request = static_cast<const CTapiApiInternalCloseCallRequest*>(item);
      ICtiRequestPort* port = GetRequestPort();
      // Without a port kResultNoLink takes the place of the send result, so a close that could not
      // be sent is logged like one that failed. It is not queued again.
      const DWORD r = port ? SendCallClose(*port, request->m_LineHandle, request->m_CallHandle) : kResultNoLink;
      if (r != 0) scope.Error("CtiLineCloseCall return 0x%08X", r);
      break;
    }
    case WorkerDispatchKind::RemoveDevice: {
      const auto* request = static_cast<const CTapiApiInternalRemoveDevice*>(item);
      m_Inventory->RemoveDeviceById(DWORD(request->m_Device));
      break;
    }
    case WorkerDispatchKind::DeviceRegister: {
      const auto* request = static_cast<const CTapiApiInternalDeviceRegister*>(item);
      m_Inventory->DeviceRegisterById(DWORD(request->m_Device));
      break;
    }
    case WorkerDispatchKind::AddDevice:
      m_Inventory->AddDeviceFromRequest(*static_cast<const CTapiApiInternalAddDevice*>(item), m_LineList.get());
      break;
    case WorkerDispatchKind::RemoveParkDNs:
      m_LineList->RemoveAllParkDNs();
      break;
    case WorkerDispatchKind::LineInfo: {
      // The item names the line by its permanent id: a line gone meanwhile is not asked for.
      const auto* request = static_cast<const CTapiApiInternalGetLineInfoRequest*>(item);
      // The shared_ptr keeps the line alive until GetInfoRequest returns, even if the list lets go
      // of it meanwhile.
      if (std::shared_ptr<CQuenfelTSPLine> line = m_LineList->FindLineByPermLineId(DWORD(request->m_Line))) {
        line->GetInfoRequest();
      }
      break;
    }
    case WorkerDispatchKind::Unknown:
      scope.Error("!!!!!!!!!!!!!!Unknown request ApiID=%d", int(item->GetApiID()));
      break;
  }
}

void CQuenfelTSP::FireCompletionProc(DWORD dwRequestID, LONG lResult) {
  OVQScope scope("CQuenfelTSP::FireAsyncCompletion()", kCategoryTspi);
  // The pointer is loaded once, so the trace, the null test and the call all use the same value
  // even if it is changed meanwhile. With no procedure set, the completion is logged as an error
  // and not kept for later.
  const ASYNC_COMPLETION proc = m_pfnCompletionProc.load();
  scope.Trace(kLevelSpecial, "\n        dwRequestID=0x%08X\n        lResult=0x%08X\n        m_pfnCompletionProc=[0x%08X]",
              dwRequestID, unsigned(lResult), unsigned(reinterpret_cast<uintptr_t>(proc)));
  if (proc) {
    proc(dwRequestID, lResult);
  } else {
    scope.Error("m_pfnCompletionProc is NULL");
  }
}
