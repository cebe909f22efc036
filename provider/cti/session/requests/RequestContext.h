#pragma once
// Eight 64-bit words of caller data kept with an asynchronous request and
// copied into its response.
#include <cstdint>

struct CtiRequestContext {
  uint64_t words[8] = {};
  bool operator==(const CtiRequestContext&) const = default;
};
