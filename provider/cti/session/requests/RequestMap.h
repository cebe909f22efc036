#pragma once
// Sequence numbers and the pending-request records waiting for their responses.
//
// Ownership rule of a pending record: whoever removes it from the map owns
// it. The receive thread removes a synchronous record, stores the response in
// it and signals it, all under the map's lock (CompleteSynchronous); the
// sending thread, once its wait has ended however it ended, takes the lock
// and removes its record: when it is still mapped no response was attached
// and the sender deletes it; when it is gone the receive thread has finished
// with it under the lock, and the sender takes the attached response and
// deletes the record. A sender whose wait was signalled skips the look: the
// signal is the receive thread's last use of the record, given after the
// record was unmapped and the response attached. So a record is never used
// after it was freed and a response is never lost.
#include <cstdint>
#include <map>
#include <vector>

#include "platform/base/Types.h"
#include "platform/sync/CriticalSection.h"
#include "provider/cti/session/requests/PendingRecords.h"

class CCtiRequestMap {
 public:
  CCtiRequestMap();
  ~CCtiRequestMap();
  CCtiRequestMap(const CCtiRequestMap&) = delete;
  CCtiRequestMap& operator=(const CCtiRequestMap&) = delete;

  DWORD getNextSequenceNumber();
  void add(DWORD sequenceNumber, CResponseObject* record);
  bool findAndRemoveCtiRequest(DWORD sequenceNumber, CResponseObject** record = nullptr);
  bool findAsynchCallRespFromAppReqID(int32_t requestId, CResponseObject** record);
  void getPendingRequestIdList(std::vector<DWORD>& list);
  size_t size();
  void lock();
  void unlock();

  // Removes the record of the response's sequence number and, when it is a
  // synchronous one, attaches the response and signals it before the lock is
  // released. Returns the removed record (null when none was mapped); a
  // synchronous record then belongs to its sender again, any other one to
  // the caller. wasSynchronous tells which.
  CResponseObject* CompleteSynchronous(DWORD sequenceNumber, CTapiApiObject* response, bool* wasSynchronous);

  // The hand-over between the receive thread and the provider open.
  int providerOpenResponse_wait(DWORD milliseconds);
  void providerOpenResponse_notify();
  void providerOpenResponse_reset();

 private:
  volatile DWORD m_SequenceCounter = 0;
  std::map<DWORD, CResponseObject*> m_Map;
  CRITICAL_SECTION m_Lock;
  HANDLE m_ProviderOpenEvent = nullptr;
};
