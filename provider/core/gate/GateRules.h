#pragma once
// The rules of the line and phone request gate as one table: which members
// refuse work while the provider is out of service, what handle or device id
// each validates (and with which result a bad one is answered), which refuse
// a conferenced call, and which carry an asynchronous request id.
//
// The rules are data and a pure decision, tested without sockets or threads;
// the members in CQuenfelTSP apply them through RunGate (GateFrame.h).
#include <cstdint>
#include <string_view>

#include "platform/base/Types.h"
#include "provider/foundation/ProviderResults.h"

namespace gate {

// What a member validates before the hand-off.
enum class Target : uint8_t {
  None,         // answered without a lookup
  LineDevice,   // dwDeviceID of a line
  Line,         // hdLine
  Call,         // hdCall (or the one call handle the member is named for)
  PhoneDevice,  // dwDeviceID of a phone
  Phone,        // hdPhone
};

enum class Family : uint8_t { Line, Phone };

struct Rule {
  std::string_view name;  // the TSPI function
  Family family;
  bool outOfServiceRefused;  // refused while the provider is out of service
  Target target;
  LONG invalidResult;     // the answer for a handle or id that names nothing
  bool conferencedRefused;  // refused for a call in the conferenced state
  bool asynchronous;        // returns its request id and completes later
};

// The provider's own call state of a call merged into a conference.
inline constexpr int32_t kConferencedState = 21;
// The provider's result for a TAPI line id that belongs to an inactive line.

// What the lookup of the validated handle or id found.
enum class Lookup : uint8_t {
  Found,
  NotFound,      // stale, foreign or made up
  InactiveLine,  // a line device id of an inactive line, with the memory optimisation on
};

// The frame's refusal for a request, or 0 to hand it on. callState is the
// found call's state (ignored unless the target is a call).
LONG Refusal(const Rule& rule, bool inService, Lookup lookup, int32_t callState);

// The rule of a member by its TSPI name; null for a name the gate does not carry.
const Rule* Find(std::string_view name);
// Every rule, in the table's order.
const Rule* Begin();
const Rule* End();

// The members' own tests that come after the frame.
// lineMonitorDigits: only no digits or DTMF may be monitored (tested before the
// conferenced-call refusal).
LONG MonitorDigitsModeResult(DWORD digitModes);
// lineCompleteTransfer: the transfer mode decides the conferenced-call refusal
// and the hand-off; any mode but transfer or conference is refused.
enum class TransferStep : uint8_t { Transfer, Join, Refuse };
TransferStep CompleteTransferStep(DWORD transferMode);
// lineRemoveFromConference: the call must be conferenced and carry its
// participant handle.
LONG RemoveFromConferenceResult(int32_t callState, bool participantHandleSet);
// lineDrop: a call without a CTI call handle cannot be dropped at the server.
LONG DropResult(bool ctiCallHandleSet);

}  // namespace gate
