#include "provider/cti/session/threads/CtiConnector.h"

#include "platform/sync/Event.h"
#include "platform/sync/KernelObject.h"
#include "platform/sync/Thread.h"
#include "platform/sync/Wait.h"
#include "platform/timers/Clock.h"
#include "provider/cti/session/SessionRules.h"
#include "provider/cti/session/threads/SessionThreadHosts.h"
#include "provider/cti/session/threads/SessionThread.h"
#include "provider/trace/OVQScope.h"

CCtiConnector::CCtiConnector(IConnectHost* owner) : m_Owner(owner) {
  OVQScope scope("CCtiConnector::CCtiConnector()", halvo::trace::kCategoryGeneral);
  InitializeCriticalSection(&m_Lock);
  m_WakeUpEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!owner) {
    scope.Error("Invalid input parameter! Connect thread has not been started.");
    return;
  }
  if (!startConnectThread()) scope.Error("Failed to start connect thread");
}

CCtiConnector::~CCtiConnector() {
  if (!m_NotRunning) stopConnectThread();
  if (m_WakeUpEvent) CloseHandle(m_WakeUpEvent);
  DeleteCriticalSection(&m_Lock);
}

bool CCtiConnector::startConnectThread() {
  OVQScope scope("CCtiConnector::startConnectThread()", halvo::trace::kCategoryGeneral);
  if (m_Thread || m_ThreadId) {
    scope.Error("Connect thread already exists: threadHandle=%d threadId=%d",
                int(reinterpret_cast<uintptr_t>(m_Thread)), int(m_ThreadId));
  }
  if (!m_NotRunning) {
    scope.Trace(halvo::trace::kLevelDetailed, "Connect thread is already running: threadHandle=%d threadId=%d",
                int(reinterpret_cast<uintptr_t>(m_Thread)), int(m_ThreadId));
  }
  m_StopRequested = false;
  m_NotRunning = true;
  m_ConnectRequested = false;
  m_ReconnectDelay = 0;
  m_Thread = nullptr;
  m_ThreadId = 0;
  m_Thread = CreateThread(nullptr, 0, &CCtiConnector::connectThreadEntry, this, 0, &m_ThreadId);
  if (!m_Thread) {
    scope.Error("Failed to create connect thread: threadHandle=%d threadId=%d", -1, 0);
    return false;
  }
  scope.Trace(halvo::trace::kLevelDetailed, "Connect thread created: threadHandle=%d threadId=%d",
              int(reinterpret_cast<uintptr_t>(m_Thread)), int(m_ThreadId));
  m_NotRunning = false;
  return true;
}

void CCtiConnector::resumeConnectThread(int delayMs) {
  EnterCriticalSection(&m_Lock);
  ++m_Requests;
  m_ConnectRequested = true;
  m_Withdrawn = false;
  m_ReconnectDelay = delayMs;
  SetEvent(m_WakeUpEvent);
  LeaveCriticalSection(&m_Lock);
}

void CCtiConnector::suspendConnectThread() {
  EnterCriticalSection(&m_Lock);
  // The thread has taken the request by the time it waits out the delay:
  // a withdrawal then still has to reach it.
  if (m_ConnectRequested || m_Delaying) {
    m_ConnectRequested = false;
    m_Withdrawn = m_Delaying;
    SetEvent(m_WakeUpEvent);
  }
  LeaveCriticalSection(&m_Lock);
}

void CCtiConnector::stopConnectThread() {
  OVQScope scope("CCtiConnector::stopConnectThread()", halvo::trace::kCategoryGeneral);
  EnterCriticalSection(&m_Lock);
  if (!m_NotRunning) {
    m_StopRequested = true;
    SetEvent(m_WakeUpEvent);
  }
  LeaveCriticalSection(&m_Lock);
  JoinSessionThread(scope, "connect", m_Thread, m_ThreadId);
  m_NotRunning = true;
}

DWORD CCtiConnector::connectThreadEntry(void* parameter) {
  OVQScope scope("CCtiConnector::connectThreadEntry()", halvo::trace::kCategoryGeneral);
  auto* self = static_cast<CCtiConnector*>(parameter);
  return RunSessionThread(scope, self, self ? self->m_Owner : nullptr, "connectLoop()", true,
                          "Connect thread exiting ...", [self] { self->connectLoop(); });
}

CCtiConnector::WakeUp CCtiConnector::JudgeWakeUp(DWORD waitResult, int* delay) {
  OVQScope scope("CCtiConnector::JudgeWakeUp()", halvo::trace::kCategoryGeneral);
  WakeUp what = WakeUp::Nothing;
  EnterCriticalSection(&m_Lock);
  if (m_StopRequested) {
    scope.Trace(halvo::trace::kLevelDetailed, "Received signal to stop connect thread");
    what = WakeUp::Stop;
  } else if (m_ConnectRequested) {
    scope.Trace(halvo::trace::kLevelDetailed, "Received signal to connect");
    m_ConnectRequested = false;
    // Taken and marked delaying at once, so that a withdrawal from now on reaches the delay.
    *delay = m_ReconnectDelay;
    m_Delaying = m_ReconnectDelay > 0;
    m_Withdrawn = false;
    what = WakeUp::Connect;
  } else if (waitResult == WAIT_OBJECT_0) {
    scope.Trace(halvo::trace::kLevelDetailed, "Received signal with no action required");
  }
  LeaveCriticalSection(&m_Lock);
  return what;
}

void CCtiConnector::connectLoop() {
  OVQScope scope("CCtiConnector::connectLoop()", halvo::trace::kCategoryGeneral);
  while (!m_StopRequested) {
    ++m_Idle;
    DWORD r = WaitForSingleObject(m_WakeUpEvent, INFINITE);
    if (r != WAIT_OBJECT_0 && r != WAIT_TIMEOUT) scope.Error("Invalid case - wait return=%d", int(r));
    int delay = 0;
    WakeUp what = JudgeWakeUp(r, &delay);
    if (what != WakeUp::Connect) continue;
    if (delay > 0) {
      scope.Trace(halvo::trace::kLevelDetailed, "Waiting for %d msec to do reconnection", delay);
      // Only a stop, a withdrawal or a newer request cuts the delay short; a
      // wake-up that brings none of them waits out the rest of it.
      halvo::timers::Deadline end{DWORD(delay)};
      DWORD w = WAIT_TIMEOUT;
      for (;;) {
        w = WaitForSingleObject(m_WakeUpEvent, end.RemainingMs());
        if (w != WAIT_OBJECT_0 || end.Passed()) break;
        EnterCriticalSection(&m_Lock);
        bool cut = m_StopRequested || m_Withdrawn || m_ConnectRequested;
        LeaveCriticalSection(&m_Lock);
        if (cut) break;
      }
      EnterCriticalSection(&m_Lock);
      m_Delaying = false;
      m_ReconnectDelay = 0;
      bool stop = m_StopRequested;
      // A new request during the delay connects at once; a withdrawal that
      // no newer request followed sends the thread back to waiting.
      bool withdrawn = m_Withdrawn && !m_ConnectRequested;
      m_Withdrawn = false;
      m_ConnectRequested = false;
      LeaveCriticalSection(&m_Lock);
      if (w == WAIT_TIMEOUT) scope.Trace(halvo::trace::kLevelDetailed, "Time-out");
      if (stop || withdrawn) continue;
    }

    // A stop that came while the request waited (the server closed the
    // provider for good, or a shutdown began) wins over the request.
    if (halvo::cti::IsFinalConnectState(m_Owner->GetTspConnectState())) {
      scope.Trace(halvo::trace::kLevelDetailed, "Connect request dropped: TSPConnectState = %d", m_Owner->GetTspConnectState());
      continue;
    }
    ++m_Attempts;
    if (m_Owner->connectToParlow()) {
      m_Owner->setInitErrorCode(0);
      int result = m_Owner->openCtiProvider();
      scope.Trace(halvo::trace::kLevelDetailed, "openCtiProvider() returned %d, Cti Provider state: %d", result, m_Owner->GetTspState());
    } else {
      scope.Trace(halvo::trace::kLevelDetailed, "Unable to connect to any of the configured Parlows.");
      m_Owner->setInitErrorCode(m_Owner->GetTspConnectState() == 9 ? 2 : 0x80000002);
      m_Owner->StartReconnectProcess(1, 0);
    }
  }
}
