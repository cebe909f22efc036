#pragma once
// The address record of one Parlow server.
#include <cstdint>

#include "platform/base/Types.h"

struct ParlowAddressInfo {
  int32_t ipv4State = 0;       // 0 not configured, 1 set, 2 look-up failed
  DWORD ipv4Address = 0;       // network byte order
  DWORD ipv4Port = 0;          // low 16 bits, host order
  int32_t ipv6State = 0;       // 0 not configured, 1 set, 2 invalid
  BYTE ipv6Address[16] = {};
  DWORD ipv6Port = 0;          // low 16 bits, host order
  int32_t preference = 0;      // 0 IPv4 first, 1 IPv6 first, 2 both
};

inline constexpr int kMaxParlowServers = 40;
