#include "rovido/records/WinSockAddr.h"

#include <netinet/in.h>

#include <cstring>

uint16_t WinSockAddrFamily(const void* addr) {
  uint16_t family;
  std::memcpy(&family, addr, 2);
  return family;
}

uint16_t WinSockAddrPort(const void* addr) {
  const auto* b = static_cast<const uint8_t*>(addr);
  return static_cast<uint16_t>(b[2] << 8 | b[3]);
}

void WinSockAddrSetPort(void* addr, uint16_t port) {
  auto* b = static_cast<uint8_t*>(addr);
  b[2] = static_cast<uint8_t>(port >> 8);
  b[3] = static_cast<uint8_t>(port);
}

size_t WinSockAddrLength(const void* addr) {
  switch (WinSockAddrFamily(addr)) {
    case kWinAfInet:
      return kWinSockAddrInBytes;
    case kWinAfInet6:
      return kWinSockAddrIn6Bytes;
    default:
      return 0;
  }
}

bool WinToSysSockAddr(const void* addr, sockaddr_storage* out, socklen_t* length) {
  std::memset(out, 0, sizeof *out);
  size_t bytes = WinSockAddrLength(addr);
  if (bytes == 0) return false;
  std::memcpy(out, addr, bytes);
  out->ss_family = WinSockAddrFamily(addr) == kWinAfInet ? AF_INET : AF_INET6;
  *length = static_cast<socklen_t>(bytes == kWinSockAddrInBytes ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
  return true;
}

bool SysToWinSockAddr(const sockaddr* addr, socklen_t length, void* out) {
  std::memset(out, 0, kWinSockAddrBytes);
  uint16_t family;
  size_t bytes;
  if (addr->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    family = kWinAfInet;
    bytes = kWinSockAddrInBytes;
  } else if (addr->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    family = kWinAfInet6;
    bytes = kWinSockAddrIn6Bytes;
  } else {
    return false;
  }
  std::memcpy(out, addr, bytes);
  std::memcpy(out, &family, 2);
  return true;
}
