#pragma once
// The 20-byte silence record: a direction's silence settings, and the working
// record of a silence detector. It belongs with the media parameter records;
// until they are in the tree the codec record defines it here, same layout.
#include <cstddef>
#include <cstdint>

#if __has_include("rovido/records/MediaParams.h")
#include "rovido/records/MediaParams.h"
#else
struct RTPSIL {
  int32_t mode;       // 0 off; 2 adds the mu-law energy test
  int32_t hangover;   // milliseconds
  int32_t threshold;  // energy threshold; its low 16 bits are a sample value
  uint32_t counter;   // detector's working counter
  int32_t talking;    // detector's working flag
};
#endif
static_assert(sizeof(RTPSIL) == 20, "RTPSIL is 20 bytes");
static_assert(offsetof(RTPSIL, counter) == 12 && offsetof(RTPSIL, talking) == 16);
