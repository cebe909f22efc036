#pragma once
// The one registry of TAPI request ids the provider owes a completion, and
// the one claim that decides who fires it.
//
// An id is registered before the CTI request leaves (its response may come
// back before the export returns). Completing it first claims it: the claim
// takes the id out under the lock, so of two racing completions (a response
// and a link loss, a failure and a close) exactly one finds it, and TAPI's
// completion procedure is then called with no lock held. An export that
// ends with an error withdraws its id, which is then never completed.
//
// Each registration has its own serial: a token from an earlier request of
// the same id (TAPI reuses ids once completed) never settles a later one.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/Types.h"
#include "provider/core/requests/TapiRequestToken.h"

// Where a claimed completion goes: TAPI's completion procedure.
class ITapiCompletionSink {
 public:
  virtual ~ITapiCompletionSink() = default;
  virtual void FireCompletion(DWORD requestId, LONG result) = 0;
};

class TapiRequestRegistry {
 public:
  explicit TapiRequestRegistry(ITapiCompletionSink* sink = nullptr);
  // Detaches the sink: tokens that outlive the registry settle nothing.
  ~TapiRequestRegistry();
  TapiRequestRegistry(const TapiRequestRegistry&) = delete;
  TapiRequestRegistry& operator=(const TapiRequestRegistry&) = delete;

  // 0 and 0xFFFFFFFF are the provider's own internal ids: TAPI never sees them.
  static bool IsTapiRequestId(DWORD id) { return id != 0 && id != 0xFFFFFFFF; }

  // Sets the sink; null detaches it, waiting for completions being fired.
  void AttachSink(ITapiCompletionSink* sink);

  // Registers the id and returns the token that settles it. dropResult is
  // what a token dropped after its export returned completes with. An
  // internal id gets an empty token. TAPI never has two requests of one id
  // outstanding: registering a registered id replaces its entry.
  TapiRequestToken Register(DWORD id, LONG dropResult);

  // The same steps by bare id, for code that does not carry a token.
  // Add registers (false for an internal id); Withdraw takes the id out
  // without firing (true when it was registered); Complete claims and fires
  // (false when the id was not registered: nothing fired).
  bool Add(DWORD id);
  bool Withdraw(DWORD id);
  bool Complete(DWORD id, LONG result);

  // The export returned the id to TAPI as pending: from now on only a
  // completion settles it. An id whose token was dropped while the export
  // ran is completed here with the token's failure result.
  void MarkReturned(DWORD id);
  // Claims every id already returned to TAPI (for a link that went down with
  // requests outstanding). Ids whose export is still running are left to it.
  std::vector<DWORD> ClaimAllReturned();

  // Claims and fires every request bound to the owner (an object that
  // closes with requests outstanding); how many there were.
  size_t CompleteAllOf(uintptr_t owner, LONG result);

  bool Contains(DWORD id) const;
  size_t Size() const;

 private:
  std::shared_ptr<tapireq::RegistryState> m_State;
};
