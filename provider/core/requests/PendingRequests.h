#pragma once
// The TAPI request ids the provider owes a completion, and the one claim that
// decides who fires it.
//
// An id is registered before the CTI request leaves (its response may come
// back before the export returns). Completing it first claims it: the claim
// takes the id out under the lock, so of two racing completions (a response
// and a link loss, a failure and a close) exactly one finds it. An export
// that ends with an error withdraws its id, which is then never completed.
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/base/Types.h"

class PendingRequests {
 public:
  // 0 and 0xFFFFFFFF are the provider's own internal ids: TAPI never sees them.
  static bool IsTapiRequestId(DWORD id) { return id != 0 && id != 0xFFFFFFFF; }

  // Registers an id; false for an internal id. TAPI never has two requests
  // of one id outstanding, so registering a registered id keeps one entry.
  bool Add(DWORD id);
  // Takes the id out; true when it was registered. The caller that gets
  // true is the one that completes the request.
  bool Claim(DWORD id);
  // The export returned the id to TAPI as pending: from now on only a
  // completion settles it.
  void MarkReturned(DWORD id);
  // Claims every id already returned to TAPI (for a link that went down with
  // requests outstanding). Ids whose export is still running are left to it.
  std::vector<DWORD> ClaimAllReturned();
  bool Contains(DWORD id) const;
  size_t Size() const;

 private:
  struct Entry {
    DWORD id;
    bool returned;
  };
  mutable std::mutex m_Lock;
  std::vector<Entry> m_Entries;
};
