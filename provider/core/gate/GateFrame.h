#pragma once
// The one shape of a gate member: rule check, guarded lookup, hand-off.
//
// The lookup returns a shared owner of the object the handle names, so the
// object outlives the whole request even when the event thread removes it
// meanwhile. An asynchronous request's id is registered before the object
// sends anything (its completion may come back before the member returns)
// and withdrawn when the object answers with an error, so the one completion
// authority never completes a request that TAPI was told had failed.
//
// An asynchronous member's hand-off takes (Object&, TapiRequestToken&): the
// request as a token, which it moves into whatever completes the request.
// A synchronous member's hand-off takes only the object.
#include <memory>
#include <type_traits>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/PhoneErr.h"
#include "provider/core/gate/GateRules.h"
#include "provider/core/requests/TapiRequestToken.h"

namespace gate {

// What the frame needs of the provider.
class IGateHost {
 public:
  virtual ~IGateHost() = default;
  virtual bool GateInService() const = 0;
  // Registers the id and returns its token (see TapiRequestRegistry).
  virtual TapiRequestToken RegisterRequest(DWORD requestId, LONG dropResult) = 0;
  virtual void WithdrawRequestID(DWORD requestId) = 0;
  virtual void MarkRequestReturned(DWORD requestId) = 0;
};

// What a lookup found: the object (null when not found), how the lookup
// ended, and the call state of a call (0 for other objects).
template <class Object>
struct Found {
  std::shared_ptr<Object> object;
  Lookup lookup = Lookup::NotFound;
  int32_t callState = 0;
};

template <class Object>
Found<Object> FoundObject(std::shared_ptr<Object> object, int32_t callState = 0) {
  Found<Object> f;
  f.lookup = object ? Lookup::Found : Lookup::NotFound;
  f.callState = callState;
  f.object = std::move(object);
  return f;
}

// What TAPI hears of a request whose token was dropped after it was returned.
inline LONG DroppedRequestResult(const Rule& rule) {
  return rule.family == Family::Phone ? LONG(PHONEERR_OPERATIONFAILED) : LONG(LINEERR_OPERATIONFAILED);
}

// The asynchronous step: the request registered as a token before the hand-off
// (its completion may come back before the member returns), withdrawn when
// the hand-off answers an error, else returned to TAPI as pending.
template <class Object, class HandOffFn>
LONG HandOffAsynchronous(const Rule& rule, IGateHost& host, DWORD requestId, Object& object, HandOffFn& handOff) {
  TapiRequestToken token = host.RegisterRequest(requestId, DroppedRequestResult(rule));
  LONG result = 0;
  try {
    result = handOff(object, token);
  } catch (...) {
    // The export answers a failure for it: TAPI is owed no completion.
    host.WithdrawRequestID(requestId);
    throw;
  }
  if (result < 0) {
    token.Withdraw();
    host.WithdrawRequestID(requestId);
  } else {
    // A token the hand-off kept but did not pass on is the object's no more.
    token.LeaveRegistered();
    host.MarkRequestReturned(requestId);
  }
  return result;
}

// lookup() -> Found<Object>; handOff(Object&) -> LONG for a synchronous
// member, handOff(Object&, TapiRequestToken&) -> LONG for an asynchronous one.
template <class Object, class LookupFn, class HandOffFn>
LONG RunGate(const Rule& rule, IGateHost& host, DWORD requestId, LookupFn&& lookup, HandOffFn&& handOff) {
  const bool inService = host.GateInService();
  if (rule.outOfServiceRefused && !inService) return Refusal(rule, inService, Lookup::NotFound, 0);
  Found<Object> found;
  if (rule.target != Target::None) found = lookup();
  const LONG refused = Refusal(rule, inService, found.lookup, found.callState);
  if (refused != 0) return refused;
  // Members without a target answer by themselves and never come here; a
  // lookup that reports success without an object is treated as a miss.
  if (!found.object) return rule.invalidResult;
  constexpr bool takesToken = std::is_invocable_v<HandOffFn&, Object&, TapiRequestToken&>;
  if (!rule.asynchronous) {
    if constexpr (takesToken) {
      TapiRequestToken none;
      return handOff(*found.object, none);
    } else {
      return handOff(*found.object);
    }
  }
  if constexpr (!takesToken) {
    // An asynchronous request has nothing to be completed by without its
    // token: refused before anything is registered or sent.
    return DroppedRequestResult(rule);
  } else {
    return HandOffAsynchronous(rule, host, requestId, *found.object, handOff);
  }
}

}  // namespace gate
