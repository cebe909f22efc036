#pragma once
// SRTP key records whose bytes a test can look for: key bytes seed, seed+1,
// ... and salt bytes seed+0x40, ..., passing allowed, keys kept (indicator 0).
#include <cstdint>

#include "provider/foundation/SRTPKeyInfo.h"

namespace halvo::calls::testing {

inline SRTPKeyInfo Key(uint16_t rtpType, uint8_t seed) {
  SRTPKeyInfo k;
  k.isKeyPassingallowed = 1;
  k.rtpType = rtpType;
  k.SecureMediaIndicator = 0;
  k.algorithmID = 1;
  for (int i = 0; i < 16; ++i) {
    k.key[i] = static_cast<uint8_t>(seed + i);
    k.salt[i] = static_cast<uint8_t>(seed + 0x40 + i);
  }
  k.keySize = 16;
  k.saltSize = 14;
  return k;
}

}  // namespace halvo::calls::testing
