#include "rovido/net/IpList.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "rovido/base/trace/Trace.h"
#include "rovido/net/Adapters.h"
#include "rovido/records/WinSockAddr.h"

namespace {
// A new list node holding a copy of the stored address in a buffer of bufferBytes.
ADDRINFOA* Node(const uint8_t* stored, size_t addrLength, size_t bufferBytes) {
  ADDRINFOA* node = RtpNewAddrInfoNode(stored, addrLength, bufferBytes);
  if (!node) return nullptr;
  node->ai_family = WinSockAddrFamily(stored);
  node->ai_socktype = 2;
  node->ai_protocol = 17;
  node->ai_addrlen = addrLength;
  return node;
}

struct ListBuilder {
  ADDRINFOA* head = nullptr;
  ADDRINFOA** tail = &head;
  bool Append(ADDRINFOA* node) {
    if (!node) return false;
    *tail = node;
    tail = &node->ai_next;
    return true;
  }
};

bool IsLinkLocal(const uint8_t* stored) {
  uint16_t family = WinSockAddrFamily(stored);
  if (family == kWinAfInet) return stored[4] == 127 || (stored[4] == 169 && stored[5] == 254);
  if (family == kWinAfInet6) return stored[8] == 0xFE && (stored[9] & 0xC0) == 0x80;
  return true;
}

int SysFamily(int family) { return family == kWinAfInet ? AF_INET : family == kWinAfInet6 ? AF_INET6 : AF_UNSPEC; }

std::string PortText(int port) { return port ? std::to_string(port) : std::string(); }
const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// The local address the system would send from to dest: a connected UDP socket's name.
bool LocalFor(const ADDRINFOA* dest, uint8_t* local) {
  sockaddr_storage to{};
  socklen_t toLength = 0;
  uint8_t stored[kWinSockAddrBytes] = {};
  if (!dest->ai_addr) return false;
  size_t bytes = dest->ai_addrlen < sizeof stored ? static_cast<size_t>(dest->ai_addrlen) : sizeof stored;
  std::memcpy(stored, dest->ai_addr, bytes);
  if (bytes < WinSockAddrLength(stored) || !WinToSysSockAddr(stored, &to, &toLength)) return false;
  if (WinSockAddrPort(stored) == 0) reinterpret_cast<sockaddr_in*>(&to)->sin_port = htons(9);
  int fd = socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_storage from{};
  socklen_t fromLength = sizeof from;
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), toLength) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&from), &fromLength) == 0 &&
            SysToWinSockAddr(reinterpret_cast<sockaddr*>(&from), fromLength, local);
  close(fd);
  return ok;
}

bool SameAddress(const uint8_t* a, const std::vector<uint8_t>& b) {
  uint16_t family = WinSockAddrFamily(a);
  if (family != WinSockAddrFamily(b.data())) return false;
  return family == kWinAfInet ? std::memcmp(a + 4, b.data() + 4, 4) == 0 : std::memcmp(a + 8, b.data() + 8, 16) == 0;
}
}  // namespace

ADDRINFOA* GetLocalIpListByAdapterAddresses(int family) {
  if (family != 0 && family != kWinAfInet && family != kWinAfInet6) return nullptr;
  bool linkLocal = RtpLinkLocalAddrsEnabled();
  bool tunnels = RtpTunnelAddrsEnabled();
  ListBuilder list;
  for (const RtpAdapter& adapter : RtpListAdapters()) {
    if (adapter.type == RTP_IF_TYPE_LOOPBACK || (adapter.type == RTP_IF_TYPE_TUNNEL && !tunnels) || !adapter.up)
      continue;
    if (family == kWinAfInet && adapter.ipv4Index == 0) continue;
    if (family == kWinAfInet6 && adapter.ipv6Index == 0) continue;
    for (const auto& stored : adapter.unicast) {
      size_t length = stored.size() >= kWinSockAddrBytes ? WinSockAddrLength(stored.data()) : 0;
      if (length == 0) continue;
      if (family != 0 && WinSockAddrFamily(stored.data()) != family) continue;
      if (!linkLocal && IsLinkLocal(stored.data())) continue;
      if (!list.Append(Node(stored.data(), length, length))) {
        FreeAddrInfoList(list.head);
        return nullptr;
      }
    }
  }
  return list.head;
}

ADDRINFOA* GetLocalIpListByAdapterInfos(int family) {
  if (family != 0 && family != kWinAfInet) return nullptr;
  bool linkLocal = RtpLinkLocalAddrsEnabled();
  ListBuilder list;
  for (const RtpAdapter& adapter : RtpListAdapters()) {
    if (adapter.type != RTP_IF_TYPE_ETHERNET) continue;
    uint8_t first[kWinSockAddrBytes] = {};
    first[0] = kWinAfInet;  // an adapter without an IPv4 address contributes 0.0.0.0
    for (const auto& stored : adapter.unicast) {
      if (stored.size() >= kWinSockAddrBytes && WinSockAddrFamily(stored.data()) == kWinAfInet) {
        std::memcpy(first, stored.data(), kWinSockAddrInBytes);
        break;
      }
    }
    WinSockAddrSetPort(first, 0);
    if (!linkLocal && IsLinkLocal(first)) continue;
    if (!list.Append(Node(first, kWinSockAddrBytes, kWinSockAddrBytes))) {
      FreeAddrInfoList(list.head);
      return nullptr;
    }
  }
  return list.head;
}

ADDRINFOA* GetLocalIpListByAdapters(int family) { return GetLocalIpListByAdapterAddresses(family); }

ADDRINFOA* GetIpList(const char* host, const char* service, int flags, int family, int socktype, int protocol) {
  if (flags & 1) return GetLocalIpListByAdapters(family);
  if (!host || !*host) {
    cltrace(RTP_TRACE_ERROR, "GetIpList: invalid parameter host: %p %s", static_cast<const void*>(host),
            host ? host : "");
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_flags = flags & (AI_CANONNAME | AI_NUMERICHOST);
  hints.ai_family = SysFamily(family);
  hints.ai_socktype = socktype;
  hints.ai_protocol = protocol;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, service, &hints, &found) != 0 || !found) {
    cltrace(RTP_TRACE_ERROR, "GetIpList cannot resolve address for: %s", host);
    return nullptr;
  }
  ListBuilder list;
  for (addrinfo* f = found; f; f = f->ai_next) {
    uint8_t stored[kWinSockAddrBytes];
    if (!f->ai_addr || !SysToWinSockAddr(f->ai_addr, f->ai_addrlen, stored)) continue;
    ADDRINFOA* node = Node(stored, WinSockAddrLength(stored), kWinSockAddrBytes);
    if (node) {
      node->ai_flags = f->ai_flags;
      node->ai_socktype = f->ai_socktype;
      node->ai_protocol = f->ai_protocol;
      if (f->ai_canonname) node->ai_canonname = strdup(f->ai_canonname);
    }
    if (!list.Append(node)) {
      FreeAddrInfoList(list.head);
      list.head = nullptr;
      break;
    }
  }
  freeaddrinfo(found);
  if (!list.head) cltrace(RTP_TRACE_ERROR, "GetIpList cannot resolve address for: %s", host);
  return list.head;
}

ADDRINFOA* GetIpList(const char* host, int port, int flags, int family, int socktype, int protocol) {
  std::string service = PortText(port);
  return GetIpList(host, OrNull(service), flags, family, socktype, protocol);
}

ADDRINFOA* FindLocalIpByDestIpAndAdapterIdx(const ADDRINFOA* dest, unsigned index) {
  if (!dest || !dest->ai_addr) return nullptr;
  uint16_t family = static_cast<uint16_t>(dest->ai_family);
  if (family != kWinAfInet && family != kWinAfInet6) return nullptr;
  for (const RtpAdapter& adapter : RtpListAdapters()) {
    if ((family == kWinAfInet ? adapter.ipv4Index : adapter.ipv6Index) != index) continue;
    ListBuilder list;
    for (const auto& stored : adapter.unicast) {
      if (stored.size() < kWinSockAddrBytes || WinSockAddrLength(stored.data()) != dest->ai_addrlen) continue;
      ADDRINFOA* node = Node(stored.data(), WinSockAddrLength(stored.data()), kWinSockAddrBytes);
      if (node) {
        node->ai_flags = dest->ai_flags;
        node->ai_family = dest->ai_family;
        node->ai_socktype = dest->ai_socktype;
        node->ai_protocol = dest->ai_protocol;
        node->ai_addrlen = dest->ai_addrlen;
      }
      if (!list.Append(node)) {
        FreeAddrInfoList(list.head);
        return nullptr;
      }
    }
    return list.head;
  }
  return nullptr;
}

ADDRINFOA* FindLocalIpByDestIpAndAdapterIdx2(const ADDRINFOA* dest, unsigned index) {
  if (!dest) return nullptr;
  for (const RtpAdapter& adapter : RtpListAdapters()) {
    if (adapter.ipv4Index != index || index == 0) continue;
    for (const auto& stored : adapter.unicast) {
      if (stored.size() >= kWinSockAddrBytes && WinSockAddrFamily(stored.data()) == kWinAfInet) {
        uint8_t first[kWinSockAddrBytes] = {};
        std::memcpy(first, stored.data(), kWinSockAddrInBytes);
        return Node(first, kWinSockAddrBytes, kWinSockAddrBytes);
      }
    }
    return nullptr;
  }
  return nullptr;
}

ADDRINFOA* GetBestLocalIpFor(const ADDRINFOA* dest) {
  if (!dest) return nullptr;
  uint8_t local[kWinSockAddrBytes];
  if (!LocalFor(dest, local)) return nullptr;
  // The adapter that owns the local address the system picked.
  for (const RtpAdapter& adapter : RtpListAdapters()) {
    for (const auto& stored : adapter.unicast) {
      if (stored.size() >= kWinSockAddrBytes && SameAddress(local, stored)) {
        unsigned index = WinSockAddrFamily(local) == kWinAfInet ? adapter.ipv4Index : adapter.ipv6Index;
        return FindLocalIpByDestIpAndAdapterIdx(dest, index);
      }
    }
  }
  return nullptr;
}

ADDRINFOA* GetBestLocalIpFor(const char* host, int socktype) {
  if (!host) return nullptr;
  ADDRINFOA* resolved = GetIpList(host, "80", 0, 0, socktype, socktype == 2 ? 17 : 6);
  if (!resolved) return nullptr;
  ADDRINFOA* best = GetBestLocalIpFor(resolved);
  FreeAddrInfoList(resolved);
  return best;
}

ADDRINFOA* GetIp4List(const char* h, const char* s, int f, int t, int p) { return GetIpList(h, s, f, 2, t, p); }
ADDRINFOA* GetIp6List(const char* h, const char* s, int f, int t, int p) { return GetIpList(h, s, f, 23, t, p); }
ADDRINFOA* GetIp4ListUdp(const char* h, const char* s, int f) { return GetIpList(h, s, f, 2, 2, 17); }
ADDRINFOA* GetIp4ListTcp(const char* h, const char* s, int f) { return GetIpList(h, s, f, 2, 1, 6); }
ADDRINFOA* GetIp6ListUdp(const char* h, const char* s, int f) { return GetIpList(h, s, f, 23, 2, 17); }
ADDRINFOA* GetIp6ListTcp(const char* h, const char* s, int f) { return GetIpList(h, s, f, 23, 1, 6); }
ADDRINFOA* GetIpListUdpLocal(int family, const char* s) { return GetIpList(nullptr, s, 3, family, 2, 17); }
ADDRINFOA* GetIpListTcpLocal(int family, const char* s) { return GetIpList(nullptr, s, 3, family, 1, 6); }
ADDRINFOA* GetIp4ListUdpLocal(const char* s) { return GetIpList(nullptr, s, 3, 2, 2, 17); }
ADDRINFOA* GetIp4ListTcpLocal(const char* s) { return GetIpList(nullptr, s, 3, 2, 1, 6); }
ADDRINFOA* GetIp6ListUdpLocal(const char* s) { return GetIpList(nullptr, s, 3, 23, 2, 17); }
ADDRINFOA* GetIp6ListTcpLocal(const char* s) { return GetIpList(nullptr, s, 3, 23, 1, 6); }

#define HALVO_N(expr)                  \
  std::string service = PortText(port); \
  const char* s = OrNull(service);      \
  return expr;

ADDRINFOA* _GetIpListS(const char* h, const char* s, int f, int fam, int t, int p) { return GetIpList(h, s, f, fam, t, p); }
ADDRINFOA* _GetIpListN(const char* h, int port, int f, int fam, int t, int p) { HALVO_N(GetIpList(h, s, f, fam, t, p)) }
ADDRINFOA* _GetIp4ListS(const char* h, const char* s, int f, int t, int p) { return GetIp4List(h, s, f, t, p); }
ADDRINFOA* _GetIp4ListN(const char* h, int port, int f, int t, int p) { HALVO_N(GetIp4List(h, s, f, t, p)) }
ADDRINFOA* _GetIp6ListS(const char* h, const char* s, int f, int t, int p) { return GetIp6List(h, s, f, t, p); }
ADDRINFOA* _GetIp6ListN(const char* h, int port, int f, int t, int p) { HALVO_N(GetIp6List(h, s, f, t, p)) }
ADDRINFOA* _GetIp4ListUdpS(const char* h, const char* s, int f) { return GetIp4ListUdp(h, s, f); }
ADDRINFOA* _GetIp4ListUdpN(const char* h, int port, int f) { HALVO_N(GetIp4ListUdp(h, s, f)) }
ADDRINFOA* _GetIp4ListTcpS(const char* h, const char* s, int f) { return GetIp4ListTcp(h, s, f); }
ADDRINFOA* _GetIp4ListTcpN(const char* h, int port, int f) { HALVO_N(GetIp4ListTcp(h, s, f)) }
ADDRINFOA* _GetIp6ListUdpS(const char* h, const char* s, int f) { return GetIp6ListUdp(h, s, f); }
ADDRINFOA* _GetIp6ListUdpN(const char* h, int port, int f) { HALVO_N(GetIp6ListUdp(h, s, f)) }
ADDRINFOA* _GetIp6ListTcpS(const char* h, const char* s, int f) { return GetIp6ListTcp(h, s, f); }
ADDRINFOA* _GetIp6ListTcpN(const char* h, int port, int f) { HALVO_N(GetIp6ListTcp(h, s, f)) }
ADDRINFOA* _GetIpListUdpLocalS(int family, const char* s) { return GetIpListUdpLocal(family, s); }
ADDRINFOA* _GetIpListUdpLocalN(int family, int port) { HALVO_N(GetIpListUdpLocal(family, s)) }
ADDRINFOA* _GetIpListTcpLocalS(int family, const char* s) { return GetIpListTcpLocal(family, s); }
ADDRINFOA* _GetIpListTcpLocalN(int family, int port) { HALVO_N(GetIpListTcpLocal(family, s)) }
ADDRINFOA* _GetIp4ListUdpLocalS(const char* s) { return GetIp4ListUdpLocal(s); }
ADDRINFOA* _GetIp4ListUdpLocalN(int port) { HALVO_N(GetIp4ListUdpLocal(s)) }
ADDRINFOA* _GetIp4ListTcpLocalS(const char* s) { return GetIp4ListTcpLocal(s); }
ADDRINFOA* _GetIp4ListTcpLocalN(int port) { HALVO_N(GetIp4ListTcpLocal(s)) }
ADDRINFOA* _GetIp6ListUdpLocalS(const char* s) { return GetIp6ListUdpLocal(s); }
ADDRINFOA* _GetIp6ListUdpLocalN(int port) { HALVO_N(GetIp6ListUdpLocal(s)) }
ADDRINFOA* _GetIp6ListTcpLocalS(const char* s) { return GetIp6ListTcpLocal(s); }
ADDRINFOA* _GetIp6ListTcpLocalN(int port) { HALVO_N(GetIp6ListTcpLocal(s)) }
ADDRINFOA* _GetLocalIpListByAdapters(int family) { return GetLocalIpListByAdapters(family); }
ADDRINFOA* _GetBestLocalIpForByHost(const char* host, int socktype) { return GetBestLocalIpFor(host, socktype); }
ADDRINFOA* _GetBestLocalIpForName(const char* host, int socktype) { return GetBestLocalIpFor(host, socktype); }
ADDRINFOA* _GetBestLocalIpForByAddrInfo(const ADDRINFOA* dest) { return GetBestLocalIpFor(dest); }
ADDRINFOA* _GetBestLocalIpForAddr(const ADDRINFOA* dest) { return GetBestLocalIpFor(dest); }
