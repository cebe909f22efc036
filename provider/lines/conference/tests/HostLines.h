#pragma once
// The host's line devices the conference scenarios open, by TAPI device id:
// the first and the second line of the simulator's population (which phone
// each belongs to is the population's choice).
#include "platform/base/Types.h"

namespace conference_test {

inline constexpr DWORD kLineA = 0;
inline constexpr DWORD kLineB = 1;

}  // namespace conference_test
