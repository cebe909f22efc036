#pragma once
// A DWORD written or read at any byte of a structure image (the phone structures' words need no alignment).
#include <cstdint>
#include <cstring>

#include "platform/base/Types.h"

namespace halvo::devices::detail {

inline void PutWord(uint8_t* at, DWORD value) { std::memcpy(at, &value, sizeof value); }

inline DWORD GetWord(const uint8_t* at) {
  DWORD value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace halvo::devices::detail
