/*
 * Removes an id's entry under the lock and calls the sink only after letting the lock go, so
 * whoever removed the entry is the one that may fire. A token's drop and its export's return can
 * come in either order: the first sets a flag on the entry, and the second sees the flag, erases
 * the entry and fires the drop result. Tokens share the state and may outlast the registry, so
 * destruction detaches the sink and clears the entries.
 */
#include "provider/core/requests/TapiRequestRegistry.h"

#include <algorithm>

#include "provider/core/requests/detail/RegistryState.h"

namespace tapireq {

// Finds dropped entries as well, unlike TakeLocked, because MarkReturned has to see them. The
// caller holds the lock, and the pointer is good only until entries next changes. Serials start at
// 1, which leaves 0 free to mean any.
Entry* RegistryState::FindLocked(DWORD id, uint64_t serial) {
  for (Entry& e : entries) {
    if (e.id == id && (serial == 0 || e.serial == serial)) return &e;
  }
  return nullptr;
}

std::optional<Entry> RegistryState::TakeLocked(DWORD id, uint64_t serial) {
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
    return e.id == id && !e.dropped && (serial == 0 || e.serial == serial);
  });
  if (it == entries.end()) return std::nullopt;
  Entry taken = *it;
  entries.erase(it);
  return taken;
}

void RegistryState::Fire(DWORD id, LONG result) {
  ITapiCompletionSink* target = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (sink == nullptr) return;
    target = sink;
    // Counted in the same locked section that copies the sink, so a detach can't see zero between
    // the copy and the call.
    ++firing;
  }
  target->FireCompletion(id, result);
  std::lock_guard<std::mutex> guard(lock);
  if (--firing == 0) idle.notify_all();
}

void RegistryState::Drop(DWORD id, uint64_t serial) {
  LONG failure = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    Entry* e = FindLocked(id, serial);
    if (e == nullptr || e->dropped) return;
    if (!e->returned) {
      // The entry stays, flagged, so that MarkReturned can still find the drop result if the
      // export returns the id as pending.
      e->dropped = true;
      return;
    }
    // Copied out first, since erasing the entry leaves e dangling.
    failure = e->dropResult;
    std::erase_if(entries, [&](const Entry& x) { return x.id == id && x.serial == serial; });
  }
  Fire(id, failure);
}

}  // namespace tapireq

using tapireq::Entry;

TapiRequestRegistry::TapiRequestRegistry(ITapiCompletionSink* sink)
    : m_State(std::make_shared<tapireq::RegistryState>()) {
  m_State->sink = sink;
}

TapiRequestRegistry::~TapiRequestRegistry() {
  AttachSink(nullptr);
  std::lock_guard<std::mutex> guard(m_State->lock);
  m_State->entries.clear();
}

void TapiRequestRegistry::AttachSink(ITapiCompletionSink* sink) {
  std::unique_lock<std::mutex> guard(m_State->lock);
  m_State->sink = sink;
  // The wait gives up the lock while it sleeps, which lets Fire take it to lower the count. Once
  // it ends, no call into the old sink is running. Detaching from inside FireCompletion would wait
  // for itself forever.
  if (sink == nullptr) m_State->idle.wait(guard, [&] { return m_State->firing == 0; });
}

TapiRequestToken TapiRequestRegistry::Register(DWORD id, LONG dropResult) {
  if (!IsTapiRequestId(id)) return TapiRequestToken();
  std::lock_guard<std::mutex> guard(m_State->lock);
  // A token of the replaced entry keeps its old serial, so it can't match the new one.
  std::erase_if(m_State->entries, [id](const Entry& e) { return e.id == id; });
  const uint64_t serial = m_State->nextSerial++;
  m_State->entries.push_back(tapireq::MakeEntry(id, serial, dropResult));
  return TapiRequestToken(m_State, id, serial, dropResult);
}

bool TapiRequestRegistry::Add(DWORD id) {
  if (!IsTapiRequestId(id)) return false;
  std::lock_guard<std::mutex> guard(m_State->lock);
  if (m_State->FindLocked(id, 0) == nullptr) {
    m_State->entries.push_back(tapireq::MakeEntry(id, m_State->nextSerial++, 0));
  }
  return true;
}

bool TapiRequestRegistry::Withdraw(DWORD id) {
  std::lock_guard<std::mutex> guard(m_State->lock);
  // A dropped entry goes too: its export answers the error.
  return std::erase_if(m_State->entries, [id](const Entry& e) { return e.id == id; }) != 0;
}

bool TapiRequestRegistry::Complete(DWORD id, LONG result) {
  {
    std::lock_guard<std::mutex> guard(m_State->lock);
    if (!m_State->TakeLocked(id, 0)) return false;
  }
  m_State->Fire(id, result);
  return true;
}

void TapiRequestRegistry::MarkReturned(DWORD id) {
  LONG failure = 0;
  {
    std::lock_guard<std::mutex> guard(m_State->lock);
    Entry* e = m_State->FindLocked(id, 0);
    if (e == nullptr) return;
    if (!e->dropped) {
      e->returned = true;
      return;
    }
    // Returned as pending with nobody left to complete it.
    failure = e->dropResult;
    std::erase_if(m_State->entries, [id](const Entry& x) { return x.id == id; });
  }
  m_State->Fire(id, failure);
}

std::vector<DWORD> TapiRequestRegistry::ClaimAllReturned() {
  std::vector<DWORD> claimed;
  std::lock_guard<std::mutex> guard(m_State->lock);
  std::erase_if(m_State->entries, [&](const Entry& e) {
    if (!e.returned) return false;
    claimed.push_back(e.id);
    return true;
  });
  return claimed;
}

size_t TapiRequestRegistry::CompleteAllOf(uintptr_t owner, LONG result) {
  std::vector<DWORD> claimed;
  {
    std::lock_guard<std::mutex> guard(m_State->lock);
    std::erase_if(m_State->entries, [&](const Entry& e) {
      // Owner 0 matches nothing. A dropped entry is left for its export, which ends it through
      // Withdraw or MarkReturned.
      if (owner == 0 || e.owner != owner || e.dropped) return false;
      claimed.push_back(e.id);
      return true;
    });
  }
  // Fired after the lock is released: the mutex is not recursive, and a sink may call back into
  // the registry.
  for (DWORD id : claimed) m_State->Fire(id, result);
  return claimed.size();
}

bool TapiRequestRegistry::Contains(DWORD id) const {
  std::lock_guard<std::mutex> guard(m_State->lock);
  return std::any_of(m_State->entries.begin(), m_State->entries.end(),
                     [id](const Entry& e) { return e.id == id && !e.dropped; });
}

size_t TapiRequestRegistry::Size() const {
  std::lock_guard<std::mutex> guard(m_State->lock);
  return size_t(std::count_if(m_State->entries.begin(), m_State->entries.end(),
                              [](const Entry& e) { return !e.dropped; }));
}
