#pragma once
// The receive thread: reads one message at a time, builds its object and
// hands it to the response routing or the provider's event queue; watches
// for silence and, when the link dies, fails every pending request and posts
// the lost-connection event.
#include <atomic>
#include <vector>

#include "platform/base/Types.h"
#include "platform/sync/CriticalSection.h"

class CCtiInterface;

class CCtiReceiver {
 public:
  explicit CCtiReceiver(CCtiInterface* owner);
  ~CCtiReceiver();
  CCtiReceiver(const CCtiReceiver&) = delete;
  CCtiReceiver& operator=(const CCtiReceiver&) = delete;

  bool startReceiveThread();
  // Requests the stop and joins the thread (never from the thread itself).
  void stopReceiveThread();
  bool IsRunning() const { return !m_NotRunning.load(); }

 private:
  static DWORD receiveThreadEntry(void* parameter);
  int receiveLoop();
  void HandleMessage(const BYTE* raw, size_t length, bool* done);

  CRITICAL_SECTION m_Lock;
  std::atomic<bool> m_StopRequested{false};
  std::atomic<bool> m_NotRunning{true};
  HANDLE m_Thread = nullptr;
  DWORD m_ThreadId = 0;
  CCtiInterface* m_Owner;
  std::vector<BYTE> m_ReceiveBuffer;
  std::vector<BYTE> m_ParsedBuffer;
};
