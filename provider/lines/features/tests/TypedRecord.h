#pragma once
// A device-specific line record as the request tests hand it to the line:
// size bytes of zeros that open with the record's type (as much of it as
// fits).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/base/Types.h"

namespace halvo::test {

inline std::vector<uint8_t> TypedRecord(DWORD type, size_t size) {
  std::vector<uint8_t> r(size, 0);
  std::memcpy(r.data(), &type, std::min<size_t>(size, 4));
  return r;
}

}  // namespace halvo::test
