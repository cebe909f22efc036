/*
 * Follows each make-call request from a map of waiting ids to, if TAPI closes its call first, a
 * short list of abandoned calls. Late answers are matched against that list by request id, late
 * announcements by global call handle. Both containers sit in a state object created by the first
 * Add, so the other methods take its absence as nothing recorded.
 */
#include "provider/lines/MadeCallRequests.h"

#include <algorithm>

namespace halvo::lines {

void MadeCallRequests::Add(DWORD requestId, halvo::LiveHandle call) {
  if (!m_state) m_state = std::make_unique<State>();
  m_state->waiting[requestId] = call;
}

void MadeCallRequests::Forget(DWORD requestId) {
  if (m_state) m_state->waiting.erase(requestId);
}

std::vector<DWORD> MadeCallRequests::Abandon(halvo::LiveHandle call, const CtiGlobalCallHandle& globalCall,
                                             bool closedAtSwitch) {
  std::vector<DWORD> ended;
  if (!m_state) return ended;
  auto& waiting = m_state->waiting;
  auto& abandoned = m_state->abandoned;
  for (auto it = waiting.begin(); it != waiting.end();) {
    if (it->second != call) {
      ++it;
      continue;
    }
    ended.push_back(it->first);
    abandoned.push_back({it->first, globalCall, closedAtSwitch});
    // The 33rd entry pushes out the oldest. Entries are kept per request, so a call with two
    // waiting requests takes up two.
    if (abandoned.size() > kAbandonedKept) abandoned.erase(abandoned.begin());
    it = waiting.erase(it);
  }
  return ended;
}

bool MadeCallRequests::AnsweredAfterClose(DWORD requestId, bool* closeAtSwitch) {
  *closeAtSwitch = false;
  if (!m_state) return false;
  auto& abandoned = m_state->abandoned;
  m_state->waiting.erase(requestId);
  const auto it = std::find_if(abandoned.begin(), abandoned.end(),
                               [&](const Abandoned& a) { return a.requestId == requestId; });
  if (it == abandoned.end()) return false;
  *closeAtSwitch = !it->closedAtSwitch;
  // The entry stays in the list, so a later announcement is still recognised, but only the first
  // match asks for the close.
  it->closedAtSwitch = true;
  return true;
}

void MadeCallRequests::RefusedAfterClose(DWORD requestId) {
  if (!m_state) return;
  m_state->waiting.erase(requestId);
  std::erase_if(m_state->abandoned, [&](const Abandoned& a) { return a.requestId == requestId; });
}

bool MadeCallRequests::AnnouncedAfterClose(const CtiGlobalCallHandle& globalCall, bool* closeAtSwitch) {
  *closeAtSwitch = false;
  // A call abandoned before its global handle was known is stored with an unset one, which an
  // unset handle here could otherwise match.
  if (!globalCall.IsSet() || !m_state) return false;
  auto& abandoned = m_state->abandoned;
  const auto it = std::find_if(abandoned.begin(), abandoned.end(),
                               [&](const Abandoned& a) { return a.globalCall == globalCall; });
  if (it == abandoned.end()) return false;
  *closeAtSwitch = !it->closedAtSwitch;
  it->closedAtSwitch = true;
  return true;
}

}  // namespace halvo::lines
