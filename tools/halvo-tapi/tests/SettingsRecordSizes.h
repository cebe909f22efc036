#pragma once
// The sizes of the settings records the tool's tests build: a type-1 record
// as the provider answers a read, a type-2 record as a change is sent.
#include <cstddef>

namespace halvo_tapi_test {

inline constexpr size_t kGetSize = 2336;
inline constexpr size_t kSetSize = 2056;

}  // namespace halvo_tapi_test
