#pragma once
// The receive thread: reads one message at a time, builds its object and
// hands it to the response routing or the provider's event queue; watches
// for silence and, when the link dies, fails every pending request and posts
// the lost-connection event.
#include <atomic>
#include <functional>
#include <vector>

#include "platform/base/Types.h"
#include "platform/sync/CriticalSection.h"
#include "platform/timers/Clock.h"
#include "provider/cti/session/threads/ReadingTurn.h"

class CCtiHeartbeat;
class CQuenfelTSPLink;
class CTapiApiObject;

// What the receive thread needs of the session, and no more.
class ICtiReceiverOwner {
 public:
  virtual DWORD GetSyncMsgTimeout() const = 0;
  // Where what was read goes; each takes the object it is given.
  virtual void ProcessResponse(CTapiApiObject* response) = 0;
  virtual void ProcessEvent(CTapiApiObject* item) = 0;
  // Fails every request still waiting (the link is gone).
  virtual void AbortPendingRequests() = 0;
  // The heartbeat interval the provider asked for, in seconds.
  virtual DWORD RequestedHeartbeatInterval() = 0;
  // The server closed the provider for good: no reconnection.
  virtual void StopReconnecting() = 0;
  // The server refused the provider open for good; false when nothing was
  // marked (the session is shutting down anyway).
  virtual bool MarkProviderOpenRefusedForGood() = 0;
  // The provider's hooks around the life of a session thread.
  virtual void* ThreadEntryHook() = 0;
  virtual void ThreadExitHook(void* handle) = 0;

 protected:
  ~ICtiReceiverOwner() = default;
};

class CCtiReceiver {
 public:
  // The heartbeat may be null (no silence countdown then).
  CCtiReceiver(ICtiReceiverOwner* owner, CCtiHeartbeat* heartbeat);
  ~CCtiReceiver();
  CCtiReceiver(const CCtiReceiver&) = delete;
  CCtiReceiver& operator=(const CCtiReceiver&) = delete;

  // Starts reading the link, which stays alive until the thread is stopped.
  bool startReceiveThread(CQuenfelTSPLink* link);
  // Requests the stop and joins the thread (never from the thread itself).
  void stopReceiveThread();
  bool IsRunning() const { return !m_NotRunning.load(); }

  // A sender waiting for its answer: takes the link's reading turn when it
  // is lent and idle; false when someone else reads.
  bool TryTakeTurn() { return m_Turn.TryTake(); }
  // With the turn taken: reads and routes messages until answered() holds,
  // the deadline passes or the receive thread must have its turn back, then
  // gives the turn up.
  void ReadAsSender(const std::function<bool()>& answered, const halvo::timers::Deadline& deadline);
  CReadingTurn& Turn() { return m_Turn; }

 private:
  static DWORD receiveThreadEntry(void* parameter);
  int receiveLoop();
  // A message of result bytes read into the receive buffer (more than the
  // buffer holds: an oversized one, of which the start was kept).
  void HandleRead(int result, bool* done);
  void ReadUntil(CQuenfelTSPLink* link, const std::function<bool()>& answered,
                 const halvo::timers::Deadline& deadline, bool* handBack);
  void HandleMessage(const BYTE* raw, size_t length, bool* done);
  // Fails the request of a frame that cannot be read.
  void FailRequest(DWORD result, DWORD sequenceNumber, const char* text);

  CRITICAL_SECTION m_Lock;
  std::atomic<bool> m_StopRequested{false};
  std::atomic<bool> m_NotRunning{true};
  HANDLE m_Thread = nullptr;
  DWORD m_ThreadId = 0;
  ICtiReceiverOwner* m_Owner;
  CCtiHeartbeat* m_Heartbeat;
  CQuenfelTSPLink* m_Link = nullptr;
  std::vector<BYTE> m_ReceiveBuffer;
  std::vector<BYTE> m_ParsedBuffer;
  // The buffers above and the link's read state belong to whoever holds the turn.
  CReadingTurn m_Turn;
  // What a sender that read found for the receive thread to handle.
  std::atomic<bool> m_ReaderFoundLinkDown{false};
  std::atomic<bool> m_ReaderFoundDone{false};
};

// While held, the senders of synchronous exchanges may read the link
// themselves (see CReadingTurn).
class CReadingLease {
 public:
  explicit CReadingLease(CCtiReceiver* receiver) : m_Turn(receiver ? &receiver->Turn() : nullptr) {
    if (m_Turn) m_Turn->BeginLease();
  }
  ~CReadingLease() {
    if (m_Turn) m_Turn->EndLease();
  }
  CReadingLease(CReadingLease&& other) noexcept : m_Turn(other.m_Turn) { other.m_Turn = nullptr; }
  CReadingLease(const CReadingLease&) = delete;
  CReadingLease& operator=(const CReadingLease&) = delete;
  CReadingLease& operator=(CReadingLease&&) = delete;

 private:
  CReadingTurn* m_Turn;
};
