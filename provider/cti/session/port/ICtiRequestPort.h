#pragma once
// The one way lines, calls and devices reach the CTI server: a built request
// and the completion that will hear how it ended.
#include <memory>

#include "platform/base/Types.h"
#include "provider/cti/session/port/CtiRequest.h"
#include "provider/cti/session/port/ICtiCompletion.h"

class ICtiRequestPort {
 public:
  virtual ~ICtiRequestPort() = default;
  // Numbers the request and sends it. On 0 the completion is held until the
  // request ends and then runs exactly once on the event thread (held ones
  // are abandoned when the link goes down). On a failure the request did not
  // leave and the completion has been destroyed without running; the result
  // is the session's (kResultNoLink, kResultRefused, a link error, ...).
  // Callers hold no lock of theirs across Send: it may block on the link.
  virtual DWORD Send(CtiRequest request, std::unique_ptr<ICtiCompletion> completion) = 0;
};
