#include "provider/lines/MadeCallRequests.h"

#include <algorithm>

namespace halvo::lines {

void MadeCallRequests::Add(DWORD requestId, halvo::LiveHandle call) { m_waiting[requestId] = call; }

void MadeCallRequests::Forget(DWORD requestId) { m_waiting.erase(requestId); }

std::vector<DWORD> MadeCallRequests::Abandon(halvo::LiveHandle call, const CtiGlobalCallHandle& globalCall,
                                             bool closedAtSwitch) {
  std::vector<DWORD> ended;
  for (auto it = m_waiting.begin(); it != m_waiting.end();) {
    if (it->second != call) {
      ++it;
      continue;
    }
    ended.push_back(it->first);
    m_abandoned.push_back({it->first, globalCall, closedAtSwitch});
    if (m_abandoned.size() > kAbandonedKept) m_abandoned.erase(m_abandoned.begin());
    it = m_waiting.erase(it);
  }
  return ended;
}

bool MadeCallRequests::AnsweredAfterClose(DWORD requestId, bool* closeAtSwitch) {
  *closeAtSwitch = false;
  m_waiting.erase(requestId);
  const auto it = std::find_if(m_abandoned.begin(), m_abandoned.end(),
                               [&](const Abandoned& a) { return a.requestId == requestId; });
  if (it == m_abandoned.end()) return false;
  *closeAtSwitch = !it->closedAtSwitch;
  it->closedAtSwitch = true;
  return true;
}

void MadeCallRequests::RefusedAfterClose(DWORD requestId) {
  m_waiting.erase(requestId);
  std::erase_if(m_abandoned, [&](const Abandoned& a) { return a.requestId == requestId; });
}

bool MadeCallRequests::AnnouncedAfterClose(const CtiGlobalCallHandle& globalCall, bool* closeAtSwitch) {
  *closeAtSwitch = false;
  if (!globalCall.IsSet()) return false;
  const auto it = std::find_if(m_abandoned.begin(), m_abandoned.end(),
                               [&](const Abandoned& a) { return a.globalCall == globalCall; });
  if (it == m_abandoned.end()) return false;
  *closeAtSwitch = !it->closedAtSwitch;
  it->closedAtSwitch = true;
  return true;
}

}  // namespace halvo::lines
