#pragma once
// The saved context of a pickup group (un)registration: it names its line by
// the line's live handle, never by an address, so that an answer for a line
// that has gone finds nothing rather than freed memory.
#include "provider/cti/session/requests/RequestContext.h"
#include "provider/foundation/LiveObjectRegistry.h"

namespace halvo::pseudo {

// The request id a re-registration after a reconnect goes out with: it
// belongs to no TAPI request.
inline constexpr DWORD kReRegisterRequestId = 0xFFFFFFFF;

inline CtiRequestContext LineContext(halvo::LiveHandle line) {
  CtiRequestContext context;
  context.words[0] = static_cast<uint64_t>(line);
  return context;
}

inline halvo::LiveHandle LineOfContext(const CtiRequestContext& context) {
  return static_cast<halvo::LiveHandle>(context.words[0]);
}

}  // namespace halvo::pseudo
