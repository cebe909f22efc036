#pragma once
// A TAPI request id that is owed one completion, as a value that moves from
// the gate to whatever finishes the request.
//
// Complete(result) claims the id in the registry and fires TAPI's completion
// procedure; of every attempt to settle an id (a response, a failure, a link
// loss, a close, the gate withdrawing it) exactly one finds it. A token
// destroyed unfired withdraws its id while the export that made it is still
// running (the export then answers an error); once the export has returned
// the id to TAPI as pending, a dropped token completes it with the token's
// failure result instead, so TAPI is never left waiting for an id nobody
// holds any more.
#include <cstdint>
#include <memory>

#include "platform/base/Types.h"

namespace tapireq {
struct RegistryState;
}

class TapiRequestToken {
 public:
  // An empty token: no request (the provider's internal requests).
  TapiRequestToken() = default;
  TapiRequestToken(TapiRequestToken&& other) noexcept;
  TapiRequestToken& operator=(TapiRequestToken&& other) noexcept;
  TapiRequestToken(const TapiRequestToken&) = delete;
  TapiRequestToken& operator=(const TapiRequestToken&) = delete;
  ~TapiRequestToken();

  // The TAPI request id (0 for an empty token).
  DWORD Id() const { return m_Id; }
  // True while the token still holds an id it has not settled.
  bool Holds() const { return m_State != nullptr; }
  explicit operator bool() const { return Holds(); }
  // True while the id is still owed a completion: nothing settled it
  // elsewhere (a close that ended the requests bound to its owner, say).
  bool Pending() const;

  // Claims the id and fires TAPI's completion with the result. False when
  // the id was already settled elsewhere (nothing fired). The token is
  // empty afterwards either way.
  bool Complete(LONG result);
  // Gives the id up without completing it: an export that answers an error.
  void Withdraw();
  // Lets go of the id but leaves it registered, to be completed by id
  // through the registry (for code that still carries bare ids).
  DWORD LeaveRegistered();
  // Names the object the request belongs to (a line, a phone): when it
  // closes, TapiRequestRegistry::CompleteAllOf ends the request at once.
  void BindTo(uintptr_t owner);

 private:
  friend class TapiRequestRegistry;
  TapiRequestToken(std::shared_ptr<tapireq::RegistryState> state, DWORD id, uint64_t serial, LONG dropResult)
      : m_State(std::move(state)), m_Id(id), m_Serial(serial), m_DropResult(dropResult) {}
  void Reset();

  std::shared_ptr<tapireq::RegistryState> m_State;
  DWORD m_Id = 0;
  uint64_t m_Serial = 0;
  LONG m_DropResult = 0;
};
