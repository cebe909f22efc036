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
//
// Whatever takes a synchronous record out of the map other than its sender
// (a response, a record that reuses its number, a stop) attaches a response
// and signals under the lock, so the rule above holds for all of them.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/base/Types.h"
#include "platform/sync/CriticalSection.h"
#include "provider/cti/session/SessionResult.h"
#include "provider/cti/session/requests/PendingRecords.h"

// The failure a stop gives every synchronous wait it ends: a refusal, as
// for a session that is shutting down.
inline constexpr DWORD kResultWaitStopped = kResultRefused;
inline constexpr const char* kTextWaitStopped = "Request aborted - the session is stopping";
// The failure of a pending request whose sequence number a new request took:
// the server's time-out, since the request has outlived its number.
inline constexpr DWORD kResultNumberReused = CTIERR_TIMEOUT;
inline constexpr const char* kTextNumberReused = "Request aborted - its sequence number was reused";

class CCtiRequestMap {
 public:
  CCtiRequestMap();
  ~CCtiRequestMap();
  CCtiRequestMap(const CCtiRequestMap&) = delete;
  CCtiRequestMap& operator=(const CCtiRequestMap&) = delete;

  DWORD getNextSequenceNumber();
  // Maps the record under the number. A record already mapped there is taken
  // out and failed, never left waiting: a synchronous one gets its failure
  // and its signal here; an asynchronous one is handed back to the caller,
  // which completes it. While waits are stopped a synchronous record is not
  // mapped but failed at once.
  [[nodiscard]] std::unique_ptr<CResponseObject> add(DWORD sequenceNumber, CResponseObject* record);
  bool findAndRemoveCtiRequest(DWORD sequenceNumber, CResponseObject** record = nullptr);
  // Removes the number's entry only when it maps this very record.
  bool removeIfMapped(DWORD sequenceNumber, const CResponseObject* record);
  void getPendingRequestIdList(std::vector<DWORD>& list);
  // Takes every held completion record out of the map (a link loss).
  std::vector<std::unique_ptr<CCompletionResponseObject>> TakeCompletions();
  size_t size();

  // Removes the record of the response's sequence number and, when it is a
  // synchronous one, attaches the response and signals it before the lock is
  // released. Returns the removed record (null when none was mapped); a
  // synchronous record then belongs to its sender again, any other one to
  // the caller. wasSynchronous tells which.
  CResponseObject* CompleteSynchronous(DWORD sequenceNumber, CTapiApiObject* response, bool* wasSynchronous);

  // A stop: every synchronous wait pending now, or begun before
  // ResumeWaits, ends at once with a failure; a receive thread waiting for
  // the provider-open hand-over goes on.
  void StopWaits();
  void ResumeWaits();
  bool WaitsStopped() const { return m_WaitsStopped.load(); }

  // The hand-over between the receive thread and the provider open.
  int providerOpenResponse_wait(DWORD milliseconds);
  void providerOpenResponse_notify();
  void providerOpenResponse_reset();

 private:
  // Under the lock: attaches a failure made here to a synchronous record
  // that is no longer mapped, and signals it.
  void FailSynchronousLocked(CResponseObject* record, DWORD result, const char* text);

  using Map = std::map<DWORD, CResponseObject*>;
  // Under the lock: maps the record in a node kept from an earlier entry
  // when there is one, and takes an entry out keeping its node, so that a
  // request in steady state allocates no map node.
  void InsertLocked(DWORD sequenceNumber, CResponseObject* record);
  Map::iterator EraseLocked(Map::iterator it);

  std::atomic<DWORD> m_SequenceCounter{0};
  Map m_Map;
  std::vector<Map::node_type> m_SpareNodes;
  CRITICAL_SECTION m_Lock;
  HANDLE m_ProviderOpenEvent = nullptr;
  std::atomic<bool> m_WaitsStopped{false};
};
