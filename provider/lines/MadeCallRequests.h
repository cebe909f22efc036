#pragma once
// A line's make-call requests still waiting for the switch, by the call each
// made, and the calls TAPI closed before the switch answered. The switch may
// answer such a request, and announce its call, after the call is gone here:
// the record says to close that call at the switch once, and never to offer
// it to TAPI as a new call. Not locked: the line's request lock guards it.
#include <map>
#include <memory>
#include <vector>

#include "platform/base/Types.h"
#include "provider/cti/wire/CtiHandles.h"
#include "provider/foundation/LiveObjectRegistry.h"

namespace halvo::lines {

class MadeCallRequests {
 public:
  // How many closed calls are remembered (the latest): late answers name one
  // of the last few.
  static constexpr size_t kAbandonedKept = 32;

  // The request is on its way to the switch for the call.
  void Add(DWORD requestId, halvo::LiveHandle call);
  // The switch answered or refused the request (or it ended otherwise).
  void Forget(DWORD requestId);
  // Every request still waiting is ended elsewhere (the line closed).
  void ForgetWaiting() {
    if (m_state) m_state->waiting.clear();
  }

  // TAPI closed the call: the ids of its requests still waiting, taken out.
  // When there were any, the call is remembered under its global call handle;
  // closedAtSwitch says whether its close goes to the switch already.
  std::vector<DWORD> Abandon(halvo::LiveHandle call, const CtiGlobalCallHandle& globalCall, bool closedAtSwitch);

  // The switch answered a request: whether its call was closed before (the
  // answer is not the call's to act on); *closeAtSwitch tells the caller to
  // close it at the switch now (said once per call).
  bool AnsweredAfterClose(DWORD requestId, bool* closeAtSwitch);
  // The switch refused a request: a call closed before has nothing to close.
  void RefusedAfterClose(DWORD requestId);
  // The switch announces a call: whether it is one closed before; as above.
  bool AnnouncedAfterClose(const CtiGlobalCallHandle& globalCall, bool* closeAtSwitch);

  size_t Waiting() const { return m_state ? m_state->waiting.size() : 0; }
  // The request is still on its way (nothing ended it yet).
  bool IsWaiting(DWORD requestId) const { return m_state && m_state->waiting.count(requestId) != 0; }

 private:
  struct Abandoned {
    DWORD requestId = 0;
    CtiGlobalCallHandle globalCall;
    bool closedAtSwitch = false;
  };
  struct State {
    std::map<DWORD, halvo::LiveHandle> waiting;  // request id -> the call it made
    std::vector<Abandoned> abandoned;            // oldest first
  };
  // Made by the first request: most lines of a provider never make a call.
  std::unique_ptr<State> m_state;
};

}  // namespace halvo::lines
