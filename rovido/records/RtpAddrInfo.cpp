#include "rovido/records/RtpAddrInfo.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "rovido/records/WinSockAddr.h"

namespace {
constexpr size_t kHeaderBytes = sizeof(ADDRINFOA);

void PointAtSelf(sRTPAddrInfo* a) { a->ai.ai_addr = a->addr; }

void SetUdpHeader(sRTPAddrInfo* a) {
  PointAtSelf(a);
  a->ai.ai_addrlen = kWinSockAddrBytes;
  a->ai.ai_protocol = 17;
  a->ai.ai_socktype = 2;
}
}  // namespace

sRTPAddrInfo* RtpAddrGet() { return static_cast<sRTPAddrInfo*>(std::calloc(1, sizeof(sRTPAddrInfo))); }

sRTPAddrInfo* RtpAddrClear(sRTPAddrInfo* a) {
  if (a) std::memset(a, 0, sizeof *a);
  return a;
}

bool RtpAddrCopy(sRTPAddrInfo* dst, const sRTPAddrInfo* src) {
  if (!dst || !src) return false;
  if (dst != src) std::memmove(dst, src, sizeof *dst);
  PointAtSelf(dst);
  return true;
}

uint16_t RtpAddrGetPort(const sRTPAddrInfo* a) {
  if (!a || !a->ai.ai_addr) return 0;
  return WinSockAddrPort(a->ai.ai_addr);
}

uint16_t RtpAddrSetPort(sRTPAddrInfo* a, uint16_t port) {
  if (!a || !a->ai.ai_addr) return 0;
  WinSockAddrSetPort(a->ai.ai_addr, port);
  return WinSockAddrPort(a->ai.ai_addr);
}

sRTPAddrInfo* RtpAddrGetFromSocket(uint64_t sock, sRTPAddrInfo* a) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  int fd = static_cast<int>(sock);
  if (sock == kRtpInvalidSocket || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return nullptr;
  int type = 0;
  socklen_t typeLength = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0) return nullptr;
  uint8_t win[kWinSockAddrBytes];
  if (!SysToWinSockAddr(reinterpret_cast<sockaddr*>(&local), length, win)) return nullptr;
  bool made = !a;
  if (made && !(a = RtpAddrGet())) return nullptr;
  PointAtSelf(a);
  std::memcpy(a->addr, win, sizeof win);
  a->ai.ai_family = WinSockAddrFamily(win);
  a->ai.ai_socktype = type == SOCK_STREAM ? 1 : type == SOCK_DGRAM ? 2 : type;
  return a;
}

sRTPAddrInfo* RtpAddrGetFromSockAddr(const void* sockAddr, sRTPAddrInfo* a) {
  if (!sockAddr) return nullptr;
  if (!a && !(a = RtpAddrGet())) return nullptr;
  std::memset(a, 0, sizeof *a);
  std::memcpy(a->addr, sockAddr, kWinSockAddrBytes);
  SetUdpHeader(a);
  a->ai.ai_family = WinSockAddrFamily(a->addr);
  return a;
}

sRTPAddrInfo* RtpAddrGetFromAddrInfo(const ADDRINFOA* info, sRTPAddrInfo* a) {
  if (!info) return nullptr;
  if (!a && !(a = RtpAddrGet())) return nullptr;
  ADDRINFOA header = *info;
  std::memcpy(&a->ai, &header, kHeaderBytes);
  std::memset(a->addr, 0, sizeof a->addr);
  size_t bytes = header.ai_addrlen < kWinSockAddrBytes ? static_cast<size_t>(header.ai_addrlen) : kWinSockAddrBytes;
  if (header.ai_addr && bytes) std::memmove(a->addr, header.ai_addr, bytes);
  PointAtSelf(a);
  return a;
}

sRTPAddrInfo* RtpAddrSetBy(sRTPAddrInfo* a, const void* data, size_t size, int keepPort) {
  if (!a || !data || size == 0) return nullptr;
  uint16_t oldPort;
  std::memcpy(&oldPort, a->addr + 2, 2);
  std::memset(a->addr, 0, sizeof a->addr);
  std::memset(&a->ai, 0, kHeaderBytes);
  SetUdpHeader(a);
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint16_t family = 0;
  switch (size) {
    case 4:
      family = kWinAfInet;
      std::memcpy(a->addr + 4, bytes, 4);
      break;
    case 16:
      std::memcpy(&family, bytes, 2);
      if (family == kWinAfInet) {
        std::memcpy(a->addr, bytes, 16);
      } else {
        family = kWinAfInet6;
        std::memcpy(a->addr + 8, bytes, 16);
      }
      break;
    case 28:
      family = kWinAfInet6;
      std::memcpy(a->addr, bytes, 28);
      break;
    case 48: {
      ADDRINFOA info;
      std::memcpy(&info, bytes, sizeof info);
      std::memcpy(&a->ai, &info, kHeaderBytes);
      if (info.ai_addr && info.ai_addrlen >= 1 && info.ai_addrlen <= kWinSockAddrBytes)
        std::memmove(a->addr, info.ai_addr, static_cast<size_t>(info.ai_addrlen));
      PointAtSelf(a);
      if (keepPort) std::memcpy(a->addr + 2, &oldPort, 2);
      return a;
    }
    case 128:
      std::memcpy(a->addr, bytes, 128);
      a->ai.ai_family = WinSockAddrFamily(a->addr);
      if (keepPort) std::memcpy(a->addr + 2, &oldPort, 2);
      return a;
    default:
      return nullptr;
  }
  std::memcpy(a->addr, &family, 2);
  a->ai.ai_family = family;
  if (keepPort) std::memcpy(a->addr + 2, &oldPort, 2);
  return a;
}

void* AddrSetByRtpAddr(void* out, size_t size, const sRTPAddrInfo* a, int keepPort) {
  if (!out || !a || size == 0 || !RtpAddrIsSelfPointing(a)) return nullptr;
  uint16_t family = WinSockAddrFamily(a->addr);
  auto* o = static_cast<uint8_t*>(out);
  size_t bytes = 0;
  switch (size) {
    case 4:
      if (family != kWinAfInet) return nullptr;
      std::memcpy(o, a->addr + 4, 4);
      return out;
    case 16:
      if (family == kWinAfInet) {
        bytes = 16;
      } else if (family == kWinAfInet6) {
        std::memcpy(o, a->addr + 8, 16);
        return out;
      } else {
        return nullptr;
      }
      break;
    case 28:
      if (family != kWinAfInet6) return nullptr;
      bytes = 28;
      break;
    case 128:
      bytes = 128;
      break;
    default:
      return nullptr;
  }
  uint8_t port[2];
  std::memcpy(port, o + 2, 2);
  std::memcpy(o, a->addr, bytes);
  if (keepPort) std::memcpy(o + 2, port, 2);
  return out;
}

bool IsValidAddress(const void* sockAddr) {
  if (!sockAddr) return false;
  const auto* b = static_cast<const uint8_t*>(sockAddr);
  switch (WinSockAddrFamily(sockAddr)) {
    case kWinAfInet: {
      uint32_t v;
      std::memcpy(&v, b + 4, 4);
      return v != 0 && v != 0xFFFFFFFFu;
    }
    case kWinAfInet6:
      for (int i = 8; i < 24; ++i)
        if (b[i]) return true;
      return false;
    default:
      return false;
  }
}

void RtpAddrFree(void* p) { std::free(p); }
void FreeRtpAddr(void* p) { std::free(p); }
void FreeSockAddr(void* p) { std::free(p); }
void FreeIpString(void* p) { std::free(p); }
void FreeIpApiData(void* p) { std::free(p); }
void FreeAdaptersList(void* p) { std::free(p); }
