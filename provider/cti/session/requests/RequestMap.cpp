#include "provider/cti/session/requests/RequestMap.h"

#include "platform/sync/Event.h"
#include "platform/sync/KernelObject.h"
#include "platform/sync/Wait.h"
#include "platform/sync/Waitable.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/trace/OVQScope.h"

CCtiRequestMap::CCtiRequestMap() {
  InitializeCriticalSection(&m_Lock);
  m_ProviderOpenEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

CCtiRequestMap::~CCtiRequestMap() {
  // Held completions are the map's: they go without running.
  TakeCompletions();
  if (m_ProviderOpenEvent) CloseHandle(m_ProviderOpenEvent);
  DeleteCriticalSection(&m_Lock);
}

DWORD CCtiRequestMap::getNextSequenceNumber() { return m_SequenceCounter.fetch_add(1) + 1; }

namespace {
// Enough for the requests a session keeps in flight at once; a burst beyond
// it frees its extra nodes.
constexpr size_t kSpareNodes = 64;
}  // namespace

void CCtiRequestMap::InsertLocked(DWORD sequenceNumber, CResponseObject* record) {
  if (m_SpareNodes.empty()) {
    m_Map.emplace(sequenceNumber, record);
    return;
  }
  Map::node_type node = std::move(m_SpareNodes.back());
  m_SpareNodes.pop_back();
  node.key() = sequenceNumber;
  node.mapped() = record;
  m_Map.insert(std::move(node));
}

CCtiRequestMap::Map::iterator CCtiRequestMap::EraseLocked(Map::iterator it) {
  Map::iterator next = std::next(it);
  Map::node_type node = m_Map.extract(it);
  if (m_SpareNodes.size() < kSpareNodes) {
    if (m_SpareNodes.capacity() == 0) m_SpareNodes.reserve(kSpareNodes);
    m_SpareNodes.push_back(std::move(node));
  }
  return next;
}

void CCtiRequestMap::FailSynchronousLocked(CResponseObject* record, DWORD result, const char* text) {
  auto* failure = new (std::nothrow) CTapiResponseFailure(result, 0, record->getSequenceNumber(), text);
  // Without a response object the sender still wakes, and reads the missing
  // response as a failure.
  record->setResponse(failure);
  static_cast<CSynchResponseObject*>(record)->notify();
}

std::unique_ptr<CResponseObject> CCtiRequestMap::add(DWORD sequenceNumber, CResponseObject* record) {
  OVQScope scope("CCtiRequestMap::add()", halvo::trace::kCategoryGeneral);
  scope.Trace(halvo::trace::kLevelDetailed, "Adding map entry for sequenceNumber(0x%08X) to responseObject(0x%08X)", sequenceNumber,
              unsigned(reinterpret_cast<uintptr_t>(record)));
  std::unique_ptr<CResponseObject> displaced;
  CriticalSectionGuard guard(m_Lock);
  if (record && record->getType() == kPendingSynchronous && m_WaitsStopped) {
    FailSynchronousLocked(record, kResultWaitStopped, kTextWaitStopped);
    return displaced;
  }
  auto it = m_Map.find(sequenceNumber);
  if (it != m_Map.end()) {
    scope.Error("Map entry already exists for sequenceNumber(0x%08X)", sequenceNumber);
    CResponseObject* old = it->second;
    EraseLocked(it);
    if (old && old->getType() == kPendingSynchronous) {
      FailSynchronousLocked(old, kResultNumberReused, kTextNumberReused);
    } else {
      displaced.reset(old);
    }
  }
  InsertLocked(sequenceNumber, record);
  return displaced;
}

bool CCtiRequestMap::findAndRemoveCtiRequest(DWORD sequenceNumber, CResponseObject** record) {
  CriticalSectionGuard guard(m_Lock);
  auto it = m_Map.find(sequenceNumber);
  if (it == m_Map.end()) return false;
  if (record) *record = it->second;
  OVQScope scope("CCtiRequestMap::findAndRemoveCtiRequest()", halvo::trace::kCategoryGeneral);
  scope.Trace(halvo::trace::kLevelDetailed, "Found mapping for sequenceNumber(0x%08X) to responseObject(0x%08X)", sequenceNumber,
              unsigned(reinterpret_cast<uintptr_t>(it->second)));
  EraseLocked(it);
  return true;
}

bool CCtiRequestMap::removeIfMapped(DWORD sequenceNumber, const CResponseObject* record) {
  CriticalSectionGuard guard(m_Lock);
  auto it = m_Map.find(sequenceNumber);
  if (it == m_Map.end() || it->second != record) return false;
  EraseLocked(it);
  return true;
}

void CCtiRequestMap::getPendingRequestIdList(std::vector<DWORD>& list) {
  CriticalSectionGuard guard(m_Lock);
  for (auto& entry : m_Map) list.push_back(entry.first);
}

std::vector<std::unique_ptr<CCompletionResponseObject>> CCtiRequestMap::TakeCompletions() {
  std::vector<std::unique_ptr<CCompletionResponseObject>> taken;
  CriticalSectionGuard guard(m_Lock);
  for (auto it = m_Map.begin(); it != m_Map.end();) {
    if (it->second && it->second->getType() == kPendingCompletion) {
      taken.emplace_back(static_cast<CCompletionResponseObject*>(it->second));
      it = m_Map.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

size_t CCtiRequestMap::size() {
  CriticalSectionGuard guard(m_Lock);
  return m_Map.size();
}

CResponseObject* CCtiRequestMap::CompleteSynchronous(DWORD sequenceNumber, CTapiApiObject* response,
                                                     bool* wasSynchronous) {
  CResponseObject* record = nullptr;
  *wasSynchronous = false;
  // The sender is woken only after the lock is released: woken earlier, it
  // would at once block again on this lock (its next request needs it).
  halvo::sync::WakeBatch wakes;
  {
    CriticalSectionGuard guard(m_Lock);
    auto it = m_Map.find(sequenceNumber);
    if (it != m_Map.end()) {
      record = it->second;
      EraseLocked(it);
      if (record && record->getType() == kPendingSynchronous) {
        record->setResponse(response);
        static_cast<CSynchResponseObject*>(record)->notify(wakes);
        *wasSynchronous = true;
      }
    }
  }
  wakes.Flush();
  return record;
}

void CCtiRequestMap::StopWaits() {
  OVQScope scope("CCtiRequestMap::StopWaits()", halvo::trace::kCategoryGeneral);
  {
    CriticalSectionGuard guard(m_Lock);
    m_WaitsStopped = true;
    for (auto it = m_Map.begin(); it != m_Map.end();) {
      CResponseObject* record = it->second;
      if (record && record->getType() == kPendingSynchronous) {
        scope.Trace(halvo::trace::kLevelDetailed, "Ending the wait for sequenceNumber(0x%08X)", it->first);
        it = m_Map.erase(it);
        FailSynchronousLocked(record, kResultWaitStopped, kTextWaitStopped);
      } else {
        ++it;
      }
    }
  }
  providerOpenResponse_notify();
}

void CCtiRequestMap::ResumeWaits() {
  CriticalSectionGuard guard(m_Lock);
  m_WaitsStopped = false;
}

int CCtiRequestMap::providerOpenResponse_wait(DWORD milliseconds) {
  return WaitForSingleObject(m_ProviderOpenEvent, milliseconds) == WAIT_OBJECT_0 ? 0 : -1;
}

void CCtiRequestMap::providerOpenResponse_notify() { SetEvent(m_ProviderOpenEvent); }

void CCtiRequestMap::providerOpenResponse_reset() { ResetEvent(m_ProviderOpenEvent); }
