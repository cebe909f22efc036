#pragma once
// Names of result codes and event messages, for journals and people.
#include <string>
#include <string_view>

#include "platform/base/Types.h"

namespace halvo::tapi {

// "LINEERR_OPERATIONFAILED" for 0x80000048; null for a value without a name.
const char* ResultName(LONG result);
// The name, "0" for success, or the value as "0x%08X".
std::string ResultText(LONG result);

// "LINE_CALLSTATE" for 2; null for a number without a name.
const char* LineMessageName(DWORD message);
const char* PhoneMessageName(DWORD message);
// The number of an exact message name; false when there is none.
bool LineMessageFromName(std::string_view name, DWORD* message);
bool PhoneMessageFromName(std::string_view name, DWORD* message);

// "LINECALLSTATE_OFFERING" for 0x2; null for anything but a single known state bit.
const char* CallStateName(DWORD state);
// The mode that comes with a call state (dwParam2 of LINE_CALLSTATE) by its
// names: LINEDISCONNECTMODE_BUSY for mode 0x20 of LINECALLSTATE_DISCONNECTED,
// LINECONNECTEDMODE_ACTIVE for mode 1 of LINECALLSTATE_CONNECTED, bits without
// a name in hexadecimal and joined by '|'. Empty for a state whose mode has no
// names (a conferenced call's mode is its conference call) or a mode of 0.
std::string CallStateModeText(DWORD state, DWORD mode);
// The names of the LINEDEVSTATE_ bits set in states, joined by '|'; "0" for none,
// and any bit without a name as its hexadecimal value.
std::string LineDevStateText(DWORD states);
// The names of the PHONESTATE_ bits set in states, in the same form.
std::string PhoneStateText(DWORD states);

}  // namespace halvo::tapi
