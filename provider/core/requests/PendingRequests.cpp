/*
 * Keeps one vector entry per outstanding id, with a flag that starts false and turns true once the
 * export has returned. Each operation scans the vector under the same mutex, so a claim and a
 * sweep can't both take one entry. Nothing is fired here: claiming only removes the entry.
 */
#include "provider/core/requests/PendingRequests.h"

#include <algorithm>

bool PendingRequests::Add(DWORD id) {
  if (!IsTapiRequestId(id)) return false;
  std::lock_guard<std::mutex> guard(m_Lock);
  const auto it = std::find_if(m_Entries.begin(), m_Entries.end(), [id](const Entry& e) { return e.id == id; });
  if (it == m_Entries.end()) m_Entries.push_back(Entry{id, false});
  return true;
}

bool PendingRequests::Claim(DWORD id) {
  std::lock_guard<std::mutex> guard(m_Lock);
  const auto it = std::find_if(m_Entries.begin(), m_Entries.end(), [id](const Entry& e) { return e.id == id; });
  if (it == m_Entries.end()) return false;
  m_Entries.erase(it);
  return true;
}

void PendingRequests::MarkReturned(DWORD id) {
  std::lock_guard<std::mutex> guard(m_Lock);
  const auto it = std::find_if(m_Entries.begin(), m_Entries.end(), [id](const Entry& e) { return e.id == id; });
  if (it != m_Entries.end()) it->returned = true;
}

std::vector<DWORD> PendingRequests::ClaimAllReturned() {
  std::vector<DWORD> claimed;
  std::lock_guard<std::mutex> guard(m_Lock);
  auto keep = m_Entries.begin();
  // Claimed ids are copied out while the others slide forward over the gaps, keeping their order.
  // With 1 and 3 returned and 2 not, claimed becomes {1, 3} and 2 moves to the front.
  for (const Entry& e : m_Entries) {
    if (e.returned) {
      claimed.push_back(e.id);
    } else {
      *keep++ = e;
    }
  }
  m_Entries.erase(keep, m_Entries.end());
  return claimed;
}

bool PendingRequests::Contains(DWORD id) const {
  std::lock_guard<std::mutex> guard(m_Lock);
  return std::any_of(m_Entries.begin(), m_Entries.end(), [id](const Entry& e) { return e.id == id; });
}

size_t PendingRequests::Size() const {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_Entries.size();
}
