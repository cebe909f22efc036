/*
 * Turns numeric address texts into binary form without any name lookup.
 */
#include "provider/foundation/AddressText.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

bool ParseIpv4(const char* text, DWORD* out) {
  in_addr a{};
  if (!text || ::inet_pton(AF_INET, text, &a) != 1) return false;
  *out = a.s_addr;
  return true;
}

bool ParseIpv6(const char* text, BYTE out[16]) {
  if (!text || !out) return false;
  // getaddrinfo rather than inet_pton: it takes a scope suffix (fe80::1%eth0).
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(text, nullptr, &hints, &found) != 0 || !found) return false;
  // Only the address bytes are kept; a scope such as %eth0 is accepted and then dropped.
  std::memcpy(out, &reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr, 16);
  freeaddrinfo(found);
  return true;
}
