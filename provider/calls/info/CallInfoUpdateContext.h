#pragma once
// What a call information update needs to know of its call and line, and the
// changes it reports.
#include <cstdint>
#include <string_view>

#include "platform/base/Types.h"

namespace halvo::calls {

struct CallInfoUpdateContext {
  DWORD ctiCallState = 0;
  bool validConferenceParent = false;  // a conference member whose parent is remote-in-use or held
  std::string_view lineDN;
  std::string_view lineName;
  DWORD extVersion = 0;                // masked with 0x3FFFFFFF
  bool parkedReasonEnabled = false;
  bool idleTransferReasonEnabled = false;
  // The line reports the connected call's called party as its displayable address.
  bool calledPartyDisplay = false;
  // True on the event paths; false when an application's read brings the
  // record up to date (device-specific bits then wait for the first send).
  bool notify = true;
  // The count of line input changes (LineInputsEpoch) taken before the
  // line's values above were read.
  uint64_t lineInputs = 0;
};

struct CallInfoChanges {
  DWORD callInfoStates = 0;   // LINECALLINFOSTATE bits for LINE_CALLINFO
  DWORD devSpecificBits = 0;  // to send now as LINE_CALLDEVSPECIFIC (8, bits)
};

// Device-specific change bits of a call's information.
inline constexpr DWORD kCallInfoChangeDSCP = 0x2;
inline constexpr DWORD kCallInfoChangeExtended = 0x8;
inline constexpr DWORD kCallInfoChangeSecurity = 0x40;
inline constexpr DWORD kCallInfoChangeNumberType = 0x80;
// Device-specific call events need at least this extension version.
inline constexpr DWORD kCallDevSpecificMinExtVersion = 0x70000;

}  // namespace halvo::calls
