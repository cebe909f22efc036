#pragma once
// What happens when a CTI request ends. Exactly one of the three runs, once,
// on the provider's event thread; the completion is destroyed after it ran.
// A completion destroyed without running (its request never left) does
// nothing by itself: whatever it owned is released the way it would be
// released anywhere else.
#include <cstdint>
#include <memory>

#include "platform/base/Types.h"

class CTapiApiObject;

// Why a request ended without an answer from the server.
enum class CtiAbandonReason : uint8_t {
  LinkLost,      // the link went down with the request outstanding
  NumberReused,  // a newer request took its sequence number: it outlived it
  Stopped,       // the session stopped or shut down before the answer came
};

const char* CtiAbandonReasonText(CtiAbandonReason reason);
// The session's result code for the reason (what a failure made by the
// session carries): kResultLinkLost, the reused number's time-out, or a refusal.
DWORD CtiAbandonResult(CtiAbandonReason reason);

class ICtiCompletion {
 public:
  virtual ~ICtiCompletion() = default;
  // The server's response to the request, owned by the completion from now on.
  virtual void Succeeded(std::unique_ptr<CTapiApiObject> response) = 0;
  // The server refused the request with this CTI error code.
  virtual void Failed(DWORD ctiError) = 0;
  // No answer will come.
  virtual void Abandoned(CtiAbandonReason reason) = 0;
  // True for a completion whose work depends on no event the server sent
  // before its response (it only builds and sends a next request): its
  // response then need not wait behind the events still queued.
  virtual bool RunsAheadOfQueuedEvents() const { return false; }
};
