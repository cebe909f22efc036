#pragma once
// The connect thread: sleeps until asked, waits the requested delay, then
// connects to a server and runs the connect state machine.
#include <atomic>

#include "platform/base/Types.h"
#include "platform/sync/CriticalSection.h"

class IConnectHost;

class CCtiConnector {
 public:
  explicit CCtiConnector(IConnectHost* owner);
  ~CCtiConnector();
  CCtiConnector(const CCtiConnector&) = delete;
  CCtiConnector& operator=(const CCtiConnector&) = delete;

  bool startConnectThread();
  void resumeConnectThread(int delayMs);
  void startConnecting(int delayMs) { resumeConnectThread(delayMs); }
  void suspendConnectThread();
  void stopConnecting() { suspendConnectThread(); }
  void stopConnectThread();
  // Number of connection attempts made (for tests and the client program).
  DWORD AttemptCount() const { return m_Attempts.load(); }
  // Connect requests received, and the times the thread went back to
  // waiting for one (so that a test knows when a request has been dealt with).
  DWORD RequestCount() const { return m_Requests.load(); }
  DWORD IdleCount() const { return m_Idle.load(); }

 private:
  static DWORD connectThreadEntry(void* parameter);
  void connectLoop();
  enum class WakeUp { Stop, Connect, Nothing };
  // Under the lock; a connect hands back the delay to wait first.
  WakeUp JudgeWakeUp(DWORD waitResult, int* delay);

  CRITICAL_SECTION m_Lock;
  HANDLE m_WakeUpEvent = nullptr;
  std::atomic<bool> m_StopRequested{false};
  std::atomic<bool> m_NotRunning{true};
  bool m_ConnectRequested = false;
  bool m_Delaying = false;   // waiting out a reconnect delay
  bool m_Withdrawn = false;  // the request being delayed was withdrawn
  HANDLE m_Thread = nullptr;
  DWORD m_ThreadId = 0;
  IConnectHost* m_Owner;
  int m_ReconnectDelay = 0;
  std::atomic<DWORD> m_Attempts{0};
  std::atomic<DWORD> m_Requests{0};
  std::atomic<DWORD> m_Idle{0};
};
