#pragma once
// What the host's journal says of conferences: the calls a line device was
// offered (LINE_NEWCALL), and the conference call a call was last
// reported CONFERENCED into.
#include <vector>

#include "platform/base/Types.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/host/Host.h"

namespace conference_test {

inline std::vector<halvo::tapi::CallId> Announced(halvo::tapi::Host& host, DWORD device) {
  std::vector<halvo::tapi::CallId> calls;
  for (const halvo::tapi::HostCall& c : host.Calls()) {
    if (c.deviceId == device && c.origin == halvo::tapi::CallOrigin::Offered) calls.push_back(c.id);
  }
  return calls;
}

// 0 when the call was never CONFERENCED.
inline halvo::tapi::CallId ConferencedInto(halvo::tapi::Host& host, halvo::tapi::CallId call) {
  halvo::tapi::CallId parent = 0;
  for (const auto& e : host.CallJournal(call)) {
    if (e.kind == halvo::tapi::EntryKind::LineEvent && e.message == LINE_CALLSTATE &&
        e.param1 == LINECALLSTATE_CONFERENCED) {
      parent = halvo::tapi::CallId(e.param2);
    }
  }
  return parent;
}

}  // namespace conference_test
