#pragma once
// One request on the wire whose answer is waited for later. Its record is
// mapped before the request leaves, so the answer is never missed however
// late the wait begins; one destroyed without a wait gives its record up
// (an answer that comes after is dropped like any late answer).
#include <memory>

#include "platform/base/Types.h"
#include "provider/cti/session/SessionResult.h"

class CCtiInterface;
class CTapiApiObject;
class CtiSynchronousWait;

class CtiPendingExchange {
 public:
  CtiPendingExchange();
  CtiPendingExchange(CtiPendingExchange&&) noexcept;
  CtiPendingExchange& operator=(CtiPendingExchange&&) noexcept;
  ~CtiPendingExchange();
  // A request that never left (it could not be built): its wait gives the result.
  static CtiPendingExchange NotSent(DWORD result);

  // Waits for the answer (the synchronous time-out counted from here): 0
  // with *response set (the caller's to free), else the send's or the
  // wait's failure. A second call finds nothing to wait for.
  DWORD Await(CTapiApiObject** response);

 private:
  friend class CCtiInterface;
  CCtiInterface* m_Cti = nullptr;
  DWORD m_SendResult = kResultRefused;
  std::unique_ptr<CtiSynchronousWait> m_Wait;
};
