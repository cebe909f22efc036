#pragma once
// The heartbeat thread: sends message 120 at the client interval while the
// provider is open, and holds the server heartbeat that the receive thread's
// silence countdown uses.
#include <atomic>
#include <cstdint>

#include "platform/base/Types.h"
#include "platform/sync/CriticalSection.h"

class IHeartbeatHost;

class CCtiHeartbeat {
 public:
  CCtiHeartbeat(DWORD clientInterval, DWORD serverHeartbeat, IHeartbeatHost* owner);
  ~CCtiHeartbeat();
  CCtiHeartbeat(const CCtiHeartbeat&) = delete;
  CCtiHeartbeat& operator=(const CCtiHeartbeat&) = delete;

  void setIntervals(DWORD clientInterval, DWORD serverHeartbeat);
  DWORD getClientInterval();
  DWORD getServerHeartbeat();
  // Heartbeats go out on the link's connection numbered `connection` (the
  // one the provider was opened on) until stopped: one that falls due as
  // that connection is lost is sent on no other.
  void startHeartbeat(uint64_t connection);
  void stopHeartbeat();
  bool heartbeatThreadStart();
  void heartbeatThreadStop();
  void checkHeartbeatThreadHealth();
  bool isActive();
  // Heartbeats sent, and heartbeats the server sent (for people watching).
  DWORD SentCount() const { return m_Sent.load(); }
  DWORD ServerHeartbeatCount() const { return m_ServerReceived.load(); }
  // Wake-ups the loop has acted on (a heartbeat sent, a suspension, a stop),
  // so that a test knows when the thread has seen a change.
  DWORD WakeCount() const { return m_Wakes.load(); }

 private:
  static DWORD heartbeatThreadEntry(void* parameter);
  void heartbeatLoop();

  CRITICAL_SECTION m_Lock;
  HANDLE m_WakeUpEvent = nullptr;
  DWORD m_ClientInterval;
  // Read by the receive thread before every message it waits for: a load,
  // not a lock. Written under m_Lock with the client interval.
  std::atomic<DWORD> m_ServerHeartbeat;
  bool m_Active = false;
  uint64_t m_Connection = 0;  // under m_Lock, with m_Active
  std::atomic<bool> m_StopRequested{false};
  std::atomic<bool> m_Exited{true};
  std::atomic<bool> m_Aborted{false};
  HANDLE m_Thread = nullptr;
  DWORD m_ThreadId = 0;
  IHeartbeatHost* m_Owner;
  std::atomic<DWORD> m_Sent{0};
  std::atomic<DWORD> m_ServerReceived{0};
  std::atomic<DWORD> m_Wakes{0};
};
