#pragma once
// Pending-request records: what to do with a response when it comes.
#include <cstdint>
#include <memory>

#include "platform/base/Types.h"
#include "provider/cti/session/SessionResult.h"
#include "platform/sync/Waitable.h"
#include "provider/cti/session/port/ICtiCompletion.h"
#include "provider/cti/session/queue/ApiObject.h"
#include "provider/cti/session/requests/RequestContext.h"
#include "provider/cti/session/threads/ReadingTurn.h"
#include "provider/cti/wire/CtiHandles.h"

enum CtiPendingType : int32_t {
  kPendingSynchronous = 1,
  kPendingAsyncDevice = 2,
  kPendingAsyncLine = 3,
  kPendingCompletion = 6,
};


class CResponseObject {
 public:
  CResponseObject(int32_t type, DWORD sequenceNumber, DWORD requestMessageNumber, const CtiRequestContext& context)
      : m_Type(type), m_SequenceNumber(sequenceNumber), m_RequestMessageNumber(requestMessageNumber),
        m_RequestContext(context) {}
  CResponseObject(int32_t type, DWORD sequenceNumber, DWORD requestMessageNumber)
      : CResponseObject(type, sequenceNumber, requestMessageNumber, CtiRequestContext{}) {}
  virtual ~CResponseObject() = default;
  CResponseObject(const CResponseObject&) = delete;
  CResponseObject& operator=(const CResponseObject&) = delete;

  int32_t getType() const { return m_Type; }
  DWORD getSequenceNumber() const { return m_SequenceNumber; }
  DWORD getRequestMessageNumber() const { return m_RequestMessageNumber; }
  CtiRequestContext getRequestContext() const { return m_RequestContext; }
  CTapiApiObject* getResponse() const { return m_Response; }
  void setResponse(CTapiApiObject* response) { m_Response = response; }

 private:
  int32_t m_Type;
  DWORD m_SequenceNumber;
  DWORD m_RequestMessageNumber;
  CtiRequestContext m_RequestContext;
  CTapiApiObject* m_Response = nullptr;  // not owned by the record
};

// The record of a sender waiting for its response. It is signalled once, by
// whoever takes it out of the map (always under the map's lock). The state
// is a word of the record itself, which the waiting thread sleeps on, so a
// wait makes and closes no event and takes no process-wide lock, and a
// signal that finds the sender still awake (on one processor, the usual
// case: the answer comes before the sender has gone to sleep) costs no
// system call. The signaller's last touch of the record is its exchange of
// the word: the futex wake that may follow only names its address, and a
// wake that reaches memory the sender has since reused is a spurious
// wake-up, which every futex user tolerates.
class CSynchResponseObject : public CResponseObject {
 public:
  CSynchResponseObject(DWORD sequenceNumber, DWORD requestMessageNumber)
      : CResponseObject(kPendingSynchronous, sequenceNumber, requestMessageNumber) {}
  // 0 when signalled, 10001 on time-out. On the test clock the time-out
  // itself stores the signal value in the word, so a signal seen only once
  // the deadline has passed is reported as a time-out: the sender then
  // settles it under the map's lock (see CCtiRequestMap), where a response
  // that came is found.
  int16_t wait(DWORD milliseconds);
  // The signal came (its response, or its failure, is attached).
  bool signalled() const { return m_State.load(std::memory_order_acquire) == kSignalled; }
  // The sender sleeps while the link's reading turn may be lent: it is
  // counted among the turn's sleeping waiters until its signal comes or it
  // stops waiting, whichever is first (see CReadingTurn).
  void CountAsSleeper(CReadingTurn& turn) {
    turn.WaiterSleeps();
    m_CountedBy.store(&turn);
  }
  void Uncount() {
    if (CReadingTurn* turn = m_CountedBy.exchange(nullptr)) turn->WaiterWoke();
  }
  int notify();
  // Signals now; the waiting sender is woken when the batch is flushed.
  int notify(halvo::sync::WakeBatch& wakes);

 private:
  static constexpr uint32_t kPending = 0, kSignalled = 1, kAsleep = 2;
  std::atomic<uint32_t> m_State{kPending};
  std::atomic<CReadingTurn*> m_CountedBy{nullptr};
};

class CAsynchDeviceResponseObject : public CResponseObject {
 public:
  CAsynchDeviceResponseObject(DWORD sequenceNumber, DWORD requestMessageNumber, const CtiDeviceHandle& handle,
                              int32_t requestId, const CtiRequestContext& context)
      : CResponseObject(kPendingAsyncDevice, sequenceNumber, requestMessageNumber, context),
        m_Handle(handle.ToQword()), m_RequestId(requestId) {}
  uint64_t getHandle() const { return m_Handle; }
  int32_t getRequestId() const { return m_RequestId; }

 protected:
  CAsynchDeviceResponseObject(int32_t type, DWORD sequenceNumber, DWORD requestMessageNumber, uint64_t handle,
                              int32_t requestId, const CtiRequestContext& context)
      : CResponseObject(type, sequenceNumber, requestMessageNumber, context), m_Handle(handle), m_RequestId(requestId) {}

 private:
  uint64_t m_Handle;
  int32_t m_RequestId;
};

class CAsynchLineResponseObject : public CAsynchDeviceResponseObject {
 public:
  CAsynchLineResponseObject(DWORD sequenceNumber, DWORD requestMessageNumber, const CtiLineHandle& handle,
                            int32_t requestId, const CtiRequestContext& context)
      : CAsynchDeviceResponseObject(kPendingAsyncLine, sequenceNumber, requestMessageNumber, handle.ToQword(),
                                    requestId, context) {}
};

// A request sent through the request port: the map holds its completion
// until the request ends.
class CCompletionResponseObject : public CResponseObject {
 public:
  CCompletionResponseObject(DWORD sequenceNumber, DWORD requestMessageNumber,
                            std::unique_ptr<ICtiCompletion> completion)
      : CResponseObject(kPendingCompletion, sequenceNumber, requestMessageNumber),
        m_Completion(std::move(completion)) {}
  std::unique_ptr<ICtiCompletion> TakeCompletion() { return std::move(m_Completion); }

 private:
  std::unique_ptr<ICtiCompletion> m_Completion;
};
