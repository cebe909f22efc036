#include "provider/core/ProviderQueueThread.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "platform/module/Module.h"
#include "platform/sync/Event.h"
#include "platform/sync/KernelObject.h"
#include "platform/sync/Wait.h"
#include "provider/core/LibraryPin.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

ProviderQueueThread::ProviderQueueThread(CTapiApiQueue& queue, const ProviderQueueThreadTexts& texts,
                                         Dispatch dispatch, Hook onStart, Hook onExit)
    : m_Queue(queue),
      m_Texts(texts),
      m_Dispatch(std::move(dispatch)),
      m_OnStart(std::move(onStart)),
      m_OnExit(std::move(onExit)) {}

ProviderQueueThread::~ProviderQueueThread() { Stop(); }

bool ProviderQueueThread::Start() {
  OVQScope scope(OVQScope::Copied{m_Texts.startScope}, kCategoryGeneral);
  m_Stopping.store(false, std::memory_order_relaxed);
  m_StopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!m_StopEvent) {
    scope.Error("Failed to create m_hTerminate%sThreadEvent.", m_Texts.threadName[0] == 'e' ? "Event" : "Worker");
    return false;
  }
  try {
    m_Thread = halvo::PlatformThread([this] { Body(); });
  } catch (const std::system_error&) {
    scope.Error("Failed to create %s thread.", m_Texts.threadName);
    CloseHandle(m_StopEvent);
    m_StopEvent = nullptr;
    return false;
  }
  scope.Trace(kLevelDetailed, "Created %s thread.", m_Texts.threadName);
  return true;
}

DWORD ProviderQueueThread::Stop(const Dispatch& leftover) {
  OVQScope scope(OVQScope::Copied{m_Texts.stopScope}, kCategoryGeneral);
  if (!m_Thread.joinable()) {
    scope.Trace(kLevelDetailed, "%s thread already stopped", m_Texts.threadName);
    return 0;
  }
  m_Stopping.store(true, std::memory_order_relaxed);
  {
    // Taken once the drain in progress has seen the stop.
    const auto role = m_Queue.TakeConsumerRole();
    m_Queue.AllowRunNow(false);
  }
  SetEvent(m_StopEvent);
  scope.Trace(kLevelDetailed, "waiting for %s thread to stop", m_Texts.threadName);
  // No time limit: the thread's items and workers use the provider, which
  // must outlive it.
  m_Thread.join();
  scope.Trace(kLevelDetailed, "%s thread stopped", m_Texts.threadName);
  CloseHandle(m_StopEvent);
  m_StopEvent = nullptr;
  // Only what was queued when the thread ended: a producer still running
  // could otherwise keep this loop, and the stop, going for ever; what it
  // appends from here on stays with the queue's owner.
  const auto role = m_Queue.TakeConsumerRole();
  size_t left = size_t(std::max<int32_t>(m_Queue.GetCount(), 0));
  scope.Trace(kLevelDetailed, "num in queue=[%d]", int(left));
  for (; left > 0 && !m_Queue.IsEmpty(); --left) {
    CTapiApiObject* item = m_Queue.RemoveHead();
    if (item && leftover) {
      try {
        leftover(item);
      } catch (...) {
        scope.Error("Caught an exception");
      }
    }
    delete item;
  }
  return 0;
}

void ProviderQueueThread::Body() {
  OVQScope scope(OVQScope::Copied{m_Texts.entryScope}, kCategoryGeneral);
  // Keeps the library mapped until this thread has left its code, even when
  // the last other reference goes while the thread ends.
  HMODULE pin = PinThisLibrary();
  if (!pin) scope.Error("self load call of LoadLibrary(HalvoTSP.TSP) failed.");
  if (m_OnStart) {
    try {
      m_OnStart();
    } catch (...) {
      scope.Error("Caught an exception");
    }
  }
  Loop();
  if (m_OnExit) {
    try {
      m_OnExit();
    } catch (...) {
      scope.Error("Caught an exception");
    }
  }
  scope.Trace(kLevelDetailed, "%s", m_Texts.exitingText);
  if (pin) halvo::FreeLibraryAtThreadExit(pin);
}

void ProviderQueueThread::Loop() {
  OVQScope scope(OVQScope::Copied{m_Texts.loopScope}, kCategoryGeneral);
  const HANDLE handles[2] = {m_StopEvent, m_Queue.GetWakeUpEvent()};
  unsigned failedWaits = 0;
  // Items may run on their producer's thread only while this thread runs.
  {
    const auto role = m_Queue.TakeConsumerRole();
    m_Queue.AllowRunNow(true);
  }
  struct RunNowEnds {
    CTapiApiQueue& queue;
    ~RunNowEnds() {
      auto role = queue.TakeConsumerRole();
      queue.AllowRunNow(false);
    }
  } runNowEnds{m_Queue};
  for (;;) {
    scope.Trace(kLevelDetailed, "%s thread waiting for signal from main thread that there is a request",
                m_Texts.threadName);
    const DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0 + 1) {
      failedWaits = 0;
      Drain();
    } else if (r == WAIT_OBJECT_0) {
      scope.Trace(kLevelDetailed, "%s thread received exiting event.", m_Texts.threadName);
      return;
    } else if (r == WAIT_FAILED) {
      // A failed wait would leave every later item undelivered: report it and
      // wait again; only a wait that keeps failing ends the thread.
      scope.Error("Wait failed");
      if (++failedWaits >= 100) return;
    } else {
      scope.Error("default");
    }
  }
}

void ProviderQueueThread::Drain() {
  OVQScope scope(OVQScope::Copied{m_Texts.drainScope}, kCategoryGeneral);
  // What is left when a stop comes goes to the stop's leftover handling.
  const auto role = m_Queue.TakeConsumerRole();
  while (!m_Stopping.load(std::memory_order_relaxed) && !m_Queue.IsEmpty()) {
    CTapiApiObject* item = m_Queue.RemoveHead();
    scope.Trace(kLevelDetailed, "num in queue=[%d]", int(m_Queue.GetCount()));
    if (!item) continue;
    try {
      m_Dispatch(item);
    } catch (...) {
      scope.Error("Caught an exception");
    }
    delete item;
  }
}
