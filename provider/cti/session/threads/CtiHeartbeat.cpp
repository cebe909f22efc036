#include "provider/cti/session/threads/CtiHeartbeat.h"

#include "platform/sync/Event.h"
#include "platform/sync/KernelObject.h"
#include "platform/sync/Thread.h"
#include "platform/sync/Wait.h"
#include "provider/cti/session/SessionRules.h"
#include "provider/cti/session/threads/SessionThreadHosts.h"
#include "provider/cti/session/threads/SessionThread.h"
#include "provider/trace/OVQScope.h"

CCtiHeartbeat::CCtiHeartbeat(DWORD clientInterval, DWORD serverHeartbeat, IHeartbeatHost* owner)
    : m_ClientInterval(clientInterval), m_ServerHeartbeat(serverHeartbeat), m_Owner(owner) {
  OVQScope scope("CCtiHeartbeat::CCtiHeartbeat()", halvo::trace::kCategoryGeneral);
  InitializeCriticalSection(&m_Lock);
  m_WakeUpEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!heartbeatThreadStart()) scope.Error("Failed to start heartbeat thread");
}

CCtiHeartbeat::~CCtiHeartbeat() {
  if (!m_Exited) heartbeatThreadStop();
  if (m_Thread) heartbeatThreadStop();
  if (m_WakeUpEvent) CloseHandle(m_WakeUpEvent);
  DeleteCriticalSection(&m_Lock);
}

void CCtiHeartbeat::setIntervals(DWORD clientInterval, DWORD serverHeartbeat) {
  EnterCriticalSection(&m_Lock);
  m_ClientInterval = clientInterval;
  m_ServerHeartbeat = serverHeartbeat;
  LeaveCriticalSection(&m_Lock);
}

DWORD CCtiHeartbeat::getClientInterval() {
  EnterCriticalSection(&m_Lock);
  DWORD v = m_ClientInterval;
  LeaveCriticalSection(&m_Lock);
  return v;
}

DWORD CCtiHeartbeat::getServerHeartbeat() { return m_ServerHeartbeat.load(); }

bool CCtiHeartbeat::isActive() {
  EnterCriticalSection(&m_Lock);
  bool v = m_Active;
  LeaveCriticalSection(&m_Lock);
  return v;
}

void CCtiHeartbeat::startHeartbeat(uint64_t connection) {
  EnterCriticalSection(&m_Lock);
  m_Connection = connection;
  if (!m_Active) {
    m_Active = true;
    SetEvent(m_WakeUpEvent);
  }
  LeaveCriticalSection(&m_Lock);
}

void CCtiHeartbeat::stopHeartbeat() {
  EnterCriticalSection(&m_Lock);
  m_Active = false;
  LeaveCriticalSection(&m_Lock);
}

bool CCtiHeartbeat::heartbeatThreadStart() {
  OVQScope scope("CCtiHeartbeat::heartbeatThreadStart()", halvo::trace::kCategoryGeneral);
  m_Thread = nullptr;
  m_ThreadId = 0;
  m_Aborted = false;
  m_Exited = false;
  m_StopRequested = false;
  m_Thread = CreateThread(nullptr, 0, &CCtiHeartbeat::heartbeatThreadEntry, this, 0, &m_ThreadId);
  if (!m_Thread) {
    m_Exited = true;
    scope.Error("Failed to create heartbeat thread: threadHandle=%d threadId=%d", -1, 0);
    return false;
  }
  scope.Trace(halvo::trace::kLevelDetailed, "Heartbeat thread created: threadHandle=%d threadId=%d",
              int(reinterpret_cast<uintptr_t>(m_Thread)), int(m_ThreadId));
  return true;
}

void CCtiHeartbeat::heartbeatThreadStop() {
  OVQScope scope("CCtiHeartbeat::heartbeatThreadStop()", halvo::trace::kCategoryGeneral);
  EnterCriticalSection(&m_Lock);
  if (!m_Exited) {
    m_StopRequested = true;
    SetEvent(m_WakeUpEvent);
  }
  LeaveCriticalSection(&m_Lock);
  JoinSessionThread(scope, "heartbeat", m_Thread, m_ThreadId);
}

void CCtiHeartbeat::checkHeartbeatThreadHealth() {
  ++m_ServerReceived;
  if (!m_Aborted) return;
  OVQScope scope("CCtiHeartbeat::checkHeartbeatThreadHealth()", halvo::trace::kCategoryGeneral);
  scope.Trace(halvo::trace::kLevelDetailed, "HeartBeart Thread is Aborted : ReCreate Thread");
  EnterCriticalSection(&m_Lock);
  const uint64_t connection = m_Connection;
  LeaveCriticalSection(&m_Lock);
  stopHeartbeat();
  heartbeatThreadStop();
  heartbeatThreadStart();
  startHeartbeat(connection);
}

DWORD CCtiHeartbeat::heartbeatThreadEntry(void* parameter) {
  auto* self = static_cast<CCtiHeartbeat*>(parameter);
  OVQScope scope("CCtiHeartbeat::heartbeatThreadEntry()", halvo::trace::kCategoryGeneral);
  void* hooks = self->m_Owner ? self->m_Owner->ThreadEntryHook() : nullptr;
  try {
    self->heartbeatLoop();
    scope.Trace(halvo::trace::kLevelDetailed, "heartbeatLoop() returned.");
  } catch (...) {
    scope.Error("Exception caught in Heartbeat Thread");
    self->m_Aborted = true;
    self->m_Exited = true;
  }
  scope.Trace(halvo::trace::kLevelDetailed, "Heartbeat thread exiting ...");
  if (self->m_Owner && hooks) self->m_Owner->ThreadExitHook(hooks);
  return 0;
}

void CCtiHeartbeat::heartbeatLoop() {
  OVQScope scope("CCtiHeartbeat::heartbeatLoop()", halvo::trace::kCategoryGeneral);
  DWORD wait = halvo::cti::HeartbeatWaitMs(getClientInterval());
  while (!m_StopRequested) {
    scope.Trace(halvo::trace::kLevelDetailed, "Waiting for %d mseconds", int(wait));
    DWORD r = WaitForSingleObject(m_WakeUpEvent, wait);
    if (r == WAIT_OBJECT_0) {
      scope.Trace(halvo::trace::kLevelDetailed, "Event signalled");
    } else if (r == WAIT_TIMEOUT) {
      scope.Trace(halvo::trace::kLevelDetailed, "Time-out. wait() return=%d waitTimeout=%d", int(r), int(wait));
    } else {
      scope.Error("Invalid case - wait() return=%d waitTimeout=%d", int(r), int(wait));
    }
    EnterCriticalSection(&m_Lock);
    bool active = m_Active;
    const uint64_t connection = m_Connection;
    DWORD interval = m_ClientInterval;
    LeaveCriticalSection(&m_Lock);
    if (m_StopRequested) {
      scope.Trace(halvo::trace::kLevelDetailed, "Stopping heartbeat thread");
      stopHeartbeat();
    } else if (active) {
      scope.Trace(halvo::trace::kLevelDetailed, "Sending heartbeat message");
      if (m_Owner && m_Owner->SendHeartbeat(connection) == 0) ++m_Sent;
      wait = halvo::cti::HeartbeatWaitMs(interval);
    } else {
      scope.Trace(halvo::trace::kLevelDetailed, "Heartbeat suspended");
      wait = INFINITE;
    }
    ++m_Wakes;
  }
  m_Exited = true;
}
