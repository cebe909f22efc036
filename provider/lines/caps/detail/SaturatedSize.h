#pragma once
// A byte count of a variable-size structure, held at what a DWORD can say.
#include <algorithm>
#include <cstdint>

#include "platform/base/Types.h"

namespace halvo::caps::detail {

inline DWORD Saturate(uint64_t value) { return static_cast<DWORD>(std::min<uint64_t>(value, 0xFFFFFFFFu)); }

}  // namespace halvo::caps::detail
