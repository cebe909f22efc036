#pragma once
// A request of a call that the switch has not answered yet, as the call
// sees it: the kind of request and the request's own completion state,
// never its TAPI id.
//
// The request settles itself: whatever ends it first (the switch's answer,
// a refusal, a lost link, the call going) claims it and receives its token;
// every later attempt finds it claimed. The call keeps only weak records of
// its requests: to hand them on when a conference gives the call's leg to
// another call, to tell whether a request of a kind is outstanding, and to
// ask each to end when the call goes.
#include <mutex>
#include <utility>

#include "platform/base/Types.h"
#include "provider/core/requests/TapiRequestToken.h"

class CQuenfelTSPCall;

class OutstandingCallRequest {
 public:
  // kind: the CTI message number the request is filed under.
  OutstandingCallRequest(DWORD kind, TapiRequestToken request)
      : m_Kind(kind), m_Id(request.Id()), m_Request(std::move(request)) {}
  virtual ~OutstandingCallRequest() = default;
  OutstandingCallRequest(const OutstandingCallRequest&) = delete;
  OutstandingCallRequest& operator=(const OutstandingCallRequest&) = delete;

  DWORD Kind() const { return m_Kind; }
  // The TAPI request id, for traces (0 for the provider's own requests).
  DWORD Id() const { return m_Id; }

  // True for the first caller only, who receives the token (empty for the
  // provider's own requests, which TAPI never hears of).
  bool Claim(TapiRequestToken* request) {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Claimed) return false;
    m_Claimed = true;
    *request = std::move(m_Request);
    return true;
  }

  // Whether something has ended the request already.
  bool IsClaimed() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Claimed;
  }

  // The call concerned goes (closed, removed, or its conference collapsed
  // with no call left to take the request): the request ends now, once.
  virtual void EndWithCall(CQuenfelTSPCall& call) = 0;

 private:
  const DWORD m_Kind;
  const DWORD m_Id;
  std::mutex m_Lock;
  bool m_Claimed = false;
  TapiRequestToken m_Request;
};
