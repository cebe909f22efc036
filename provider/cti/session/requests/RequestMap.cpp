#include "provider/cti/session/requests/RequestMap.h"

#include "platform/sync/Event.h"
#include "platform/sync/Interlocked.h"
#include "platform/sync/KernelObject.h"
#include "platform/sync/Wait.h"
#include "platform/sync/Waitable.h"
#include "provider/trace/OVQScope.h"

CCtiRequestMap::CCtiRequestMap() {
  InitializeCriticalSection(&m_Lock);
  m_ProviderOpenEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

CCtiRequestMap::~CCtiRequestMap() {
  if (m_ProviderOpenEvent) CloseHandle(m_ProviderOpenEvent);
  DeleteCriticalSection(&m_Lock);
}

DWORD CCtiRequestMap::getNextSequenceNumber() { return InterlockedIncrement(&m_SequenceCounter); }

void CCtiRequestMap::add(DWORD sequenceNumber, CResponseObject* record) {
  OVQScope scope("CCtiRequestMap::add()", halvo::trace::kCategoryGeneral);
  scope.Trace(halvo::trace::kLevelDetailed, "Adding map entry for sequenceNumber(0x%08X) to responseObject(0x%08X)", sequenceNumber,
              unsigned(reinterpret_cast<uintptr_t>(record)));
  EnterCriticalSection(&m_Lock);
  auto it = m_Map.find(sequenceNumber);
  if (it != m_Map.end()) {
    scope.Error("Map entry already exists for sequenceNumber(0x%08X)", sequenceNumber);
    m_Map.erase(it);
  }
  m_Map.emplace(sequenceNumber, record);
  LeaveCriticalSection(&m_Lock);
}

bool CCtiRequestMap::findAndRemoveCtiRequest(DWORD sequenceNumber, CResponseObject** record) {
  EnterCriticalSection(&m_Lock);
  auto it = m_Map.find(sequenceNumber);
  bool found = it != m_Map.end();
  if (found) {
    if (record) *record = it->second;
    OVQScope scope("CCtiRequestMap::findAndRemoveCtiRequest()", halvo::trace::kCategoryGeneral);
    scope.Trace(halvo::trace::kLevelDetailed, "Found mapping for sequenceNumber(0x%08X) to responseObject(0x%08X)", sequenceNumber,
                unsigned(reinterpret_cast<uintptr_t>(it->second)));
    m_Map.erase(it);
  }
  LeaveCriticalSection(&m_Lock);
  return found;
}

bool CCtiRequestMap::findAsynchCallRespFromAppReqID(int32_t requestId, CResponseObject** record) {
  OVQScope scope(halvo::trace::kCategoryGeneral, "CCtiRequestMap::findAsynchCallRespFromAppReqID(), reqID = 0x%08X", unsigned(requestId));
  bool found = false;
  EnterCriticalSection(&m_Lock);
  for (auto it = m_Map.begin(); it != m_Map.end(); ++it) {
    if (it->second && it->second->getType() == kPendingAsyncCall &&
        static_cast<CAsynchCallResponseObject*>(it->second)->getRequestId() == requestId) {
      if (record) *record = it->second;
      m_Map.erase(it);
      found = true;
      break;
    }
  }
  LeaveCriticalSection(&m_Lock);
  return found;
}

void CCtiRequestMap::getPendingRequestIdList(std::vector<DWORD>& list) {
  EnterCriticalSection(&m_Lock);
  for (auto& entry : m_Map) list.push_back(entry.first);
  LeaveCriticalSection(&m_Lock);
}

size_t CCtiRequestMap::size() {
  EnterCriticalSection(&m_Lock);
  size_t n = m_Map.size();
  LeaveCriticalSection(&m_Lock);
  return n;
}

void CCtiRequestMap::lock() {
  OVQScope scope("CCtiRequestMap::lock()", halvo::trace::kCategoryGeneral);
  EnterCriticalSection(&m_Lock);
}

void CCtiRequestMap::unlock() {
  OVQScope scope("CCtiRequestMap::unlock()", halvo::trace::kCategoryGeneral);
  LeaveCriticalSection(&m_Lock);
}

CResponseObject* CCtiRequestMap::CompleteSynchronous(DWORD sequenceNumber, CTapiApiObject* response,
                                                     bool* wasSynchronous) {
  CResponseObject* record = nullptr;
  *wasSynchronous = false;
  // The sender is woken only after the lock is released: woken earlier, it
  // would at once block again on this lock (its next request needs it).
  halvo::sync::WakeBatch wakes;
  EnterCriticalSection(&m_Lock);
  if (findAndRemoveCtiRequest(sequenceNumber, &record) && record && record->getType() == kPendingSynchronous) {
    record->setResponse(response);
    static_cast<CSynchResponseObject*>(record)->notify(wakes);
    *wasSynchronous = true;
  }
  LeaveCriticalSection(&m_Lock);
  wakes.Flush();
  return record;
}

int CCtiRequestMap::providerOpenResponse_wait(DWORD milliseconds) {
  return WaitForSingleObject(m_ProviderOpenEvent, milliseconds) == WAIT_OBJECT_0 ? 0 : -1;
}

void CCtiRequestMap::providerOpenResponse_notify() { SetEvent(m_ProviderOpenEvent); }

void CCtiRequestMap::providerOpenResponse_reset() { ResetEvent(m_ProviderOpenEvent); }
