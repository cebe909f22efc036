/*
 * Allocates and closes non-blocking UDP sockets under a port parity rule, and keeps an endpoint's
 * address and socket together in one record. Addresses stay in the Winsock byte layout and are
 * converted to the system's form just for binding; system errors from allocation are stored as
 * Winsock codes. Opening an endpoint allocates the socket, joins the group if the record is
 * multicast, and then attaches the socket to the completion pool. The record's ai_addr must point
 * at the record's own buffer, so whatever overwrites the record sets that pointer again.
 */
#include "rovido/sockets/RtpSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/net/WinsockError.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/engine/LocalAddrTable.h"
#include "rovido/net/IpList.h"
#include "rovido/records/WinSockAddr.h"

namespace {

void SetSocketError(int error) { RtpErrorSet(static_cast<int>(halvo::net::WinsockFromErrno(error))); }

// The first local address of any family, in the records' form; zeros when none.
void FirstLocalAddress(uint8_t out[kWinSockAddrBytes]) {
  // Clearing first leaves zeros behind an address shorter than the buffer; a longer one is cut to
  // fit.
  std::memset(out, 0, kWinSockAddrBytes);
  ADDRINFOA* list = GetLocalIpListByAdapters(0);
  if (list != nullptr && list->ai_addr != nullptr)
    std::memcpy(out, list->ai_addr, list->ai_addrlen < kWinSockAddrBytes ? list->ai_addrlen : kWinSockAddrBytes);
  FreeAddrInfoList(list);
}

}  // namespace

// With no address given, a failed bind and a wrong parity are both retried, looking up the local
// address each time. A given address with port 0 is retried for parity alone, since a failed bind
// ends it. A given port gets one try: 5005 with PORT_EVEN binds, proves odd, is closed and ends as
// address in use.
uint64_t AllocateSocket(const void* sockAddr, int portType, bool) {
  for (int attempt = 0; attempt < kRtpSocketAttempts; ++attempt) {
    uint8_t bindAddr[kWinSockAddrBytes];
    if (sockAddr != nullptr) std::memcpy(bindAddr, sockAddr, sizeof bindAddr);
    else FirstLocalAddress(bindAddr);
    sockaddr_storage sys{};
    socklen_t length = 0;
    if (!WinToSysSockAddr(bindAddr, &sys, &length)) {
      RtpErrorSet(static_cast<int>(halvo::net::kWsaEAfNoSupport));
      return kRtpInvalidSocket;
    }
    const int fd = socket(sys.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
      SetSocketError(errno);
      return kRtpInvalidSocket;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&sys), length) != 0) {
      // Stored before close, which may change errno.
      SetSocketError(errno);
      close(fd);
      if (sockAddr != nullptr) return kRtpInvalidSocket;
      continue;
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    // When port 0 was asked for, this is the only way to learn which port the system picked.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    const uint16_t port = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);  // same place in both families
    const bool wrongParity = (portType == PORT_EVEN && (port & 1) != 0) || (portType == PORT_ODD && (port & 1) == 0);
    if (!wrongParity) return static_cast<uint64_t>(fd);
    close(fd);
    // A given non-zero port keeps its parity however often it is tried.
    if (sockAddr != nullptr && WinSockAddrPort(sockAddr) != 0) break;
  }
  // Also reached when every bind to a local address failed; this code then replaces the one stored
  // for the last attempt.
  RtpErrorSet(static_cast<int>(halvo::net::kWsaEAddrInUse));
  return kRtpInvalidSocket;
}

bool CloseSocket(uint64_t& sock) {
  if (sock == kRtpInvalidSocket || sock == 0) return false;
  // The socket may be attached to the completion pool, so it is closed through it. AllocateSocket
  // can use plain close because its sockets are not attached yet.
  halvo::net::UdpClose(static_cast<int>(sock));
  sock = kRtpInvalidSocket;
  return true;
}

extern "C" {
uint64_t _AllocateSocket(const void* sockAddr, int portType) { return AllocateSocket(sockAddr, portType); }
bool _CloseSocket(uint64_t* sock) { return sock != nullptr && CloseSocket(*sock); }
}

namespace RTP {

clRtpAddr::clRtpAddr(const sRTPAddrInfo* record) {
  Clean();
  if (record != nullptr) Addr(record);
}

// The copied bytes include the other object's ai_addr, which would dangle once that object is
// gone, so it is redirected to this buffer.
clRtpAddr::clRtpAddr(const clRtpAddr& other) {
  std::memcpy(&m_addr, &other.m_addr, sizeof m_addr);
  PointAtSelf();
  m_fromPool = other.m_fromPool;
}

// A socket this object already holds is overwritten, not closed; close it first if no copy is to
// keep it.
clRtpAddr& clRtpAddr::operator=(const clRtpAddr& other) {
  if (this != &other) {
    std::memcpy(&m_addr, &other.m_addr, sizeof m_addr);
    PointAtSelf();
    m_fromPool = other.m_fromPool;
  }
  return *this;
}

// Forgets the socket without closing it. The pointer and the invalid handle are set after the
// memset, which would otherwise erase them.
void clRtpAddr::Clean() {
  std::memset(&m_addr, 0, sizeof m_addr);
  m_addr.sock = kRtpInvalidSocket;
  m_fromPool = false;
  PointAtSelf();
}

// In the Winsock layout an IPv4 address starts at byte 4, an IPv6 address at byte 8 and its scope
// id at byte 24. IPv6 takes the interface from the group's own scope id, with 0 leaving the choice
// to the system, and does not use interfaceAddr.
bool clRtpAddr::JoinGroup(const uint8_t* interfaceAddr) {
  const uint16_t family = WinSockAddrFamily(m_addr.addr);
  if (family == kWinAfInet) {
    ip_mreq request{};
    std::memcpy(&request.imr_multiaddr, m_addr.addr + 4, 4);
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    if (interfaceAddr != nullptr && WinSockAddrFamily(interfaceAddr) == kWinAfInet)
      std::memcpy(&request.imr_interface, interfaceAddr + 4, 4);
    if (setsockopt(static_cast<int>(m_addr.sock), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
      clerror("JoinMulticastGroup: setsockopt failed: %d", static_cast<int>(halvo::net::WinsockFromErrno(errno)));
      return false;
    }
    // Without this, Linux sends multicast with a TTL of 1, which stays on the local network. A
    // failure is just traced, since the membership already holds.
    const int ttl = 7;
    if (setsockopt(static_cast<int>(m_addr.sock), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
      clerror("SetMulticastTtl: setsockopt failed: %d", static_cast<int>(halvo::net::WinsockFromErrno(errno)));
    return true;
  }
  if (family == kWinAfInet6) {
    ipv6_mreq request{};
    std::memcpy(&request.ipv6mr_multiaddr, m_addr.addr + 8, 16);
    uint32_t scope = 0;
    std::memcpy(&scope, m_addr.addr + 24, 4);
    request.ipv6mr_interface = scope;
    if (setsockopt(static_cast<int>(m_addr.sock), IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request) != 0) {
      clerror("JoinMulticastGroup: setsockopt failed: %d", static_cast<int>(halvo::net::WinsockFromErrno(errno)));
      return false;
    }
    const int hops = 7;
    if (setsockopt(static_cast<int>(m_addr.sock), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops) != 0)
      clerror("SetMulticastTtl: setsockopt failed: %d", static_cast<int>(halvo::net::WinsockFromErrno(errno)));
    return true;
  }
  return false;
}

// If joining or attaching fails, the socket stays in the record and a further Open is refused
// until Close is called. A port picked by the system is not written back into the record's
// address.
bool clRtpAddr::Open(halvo::net::UdpCompletion routine, halvo::net::UdpReceiveAhead ahead) {
  if (HasSocket()) return false;
  if (!IsMulticast()) {
    m_addr.sock = AllocateSocket(m_addr.addr, PORT_ANY);
  } else {
    sRTPAddrInfo local{};
    if (!RtpLocalAddrAt(0, &local)) return false;
    // Linux hands a group's datagrams to sockets bound to the group (or to
    // any address), never to one bound to an interface's own address: the
    // socket is bound to the group and its port, and the group joined on
    // the interface of the library's local address.
    m_addr.sock = AllocateSocket(m_addr.addr, PORT_ANY);
    if (!HasSocket()) return false;
    if (!JoinGroup(local.addr)) return false;  // the socket stays for the caller to close
  }
  if (!HasSocket()) return false;
  if (routine == nullptr) return true;
  return halvo::net::UdpBind(static_cast<int>(m_addr.sock), routine, ahead);
}

bool clRtpAddr::Close() {
  if (HasSocket()) CloseSocket(m_addr.sock);
  m_addr.sock = kRtpInvalidSocket;
  return true;
}

// Here and in SockType 0 means read only, so neither can be set back to 0.
int clRtpAddr::Flags(int v) {
  if (v != 0) m_addr.ai.ai_flags = v;
  return m_addr.ai.ai_flags;
}

// 32 means read only. The family is kept twice, in ai_family and in the first two address bytes,
// and both must change together because JoinGroup goes by the bytes. Values are Winsock's, so IPv6
// is 23.
int clRtpAddr::Family(int v) {
  if (v != 32) {
    m_addr.ai.ai_family = v;
    const uint16_t word = static_cast<uint16_t>(v);
    std::memcpy(m_addr.addr, &word, sizeof word);
  }
  return m_addr.ai.ai_family;
}

int clRtpAddr::SockType(int v) {
  if (v != 0) m_addr.ai.ai_socktype = v;
  return m_addr.ai.ai_socktype;
}

// 256 means read only, which leaves 0 available as a value to store.
int clRtpAddr::Protocol(int v) {
  if (v != 256) m_addr.ai.ai_protocol = v;
  return m_addr.ai.ai_protocol;
}

uint16_t clRtpAddr::Port(uint16_t port) {
  if (port != 0) WinSockAddrSetPort(m_addr.addr, port);
  return WinSockAddrPort(m_addr.addr);
}

// Only the low 16 bits count: "70000" sets 4464, while "65536" and text without a leading number
// give 0 and leave the port as it was. Null returns 0, not the current port.
uint16_t clRtpAddr::Port(const char* text) {
  if (text == nullptr) return 0;
  const unsigned long value = std::strtoul(text, nullptr, 10);
  if ((value & 0xFFFF) != 0) Port(static_cast<uint16_t>(value & 0xFFFF));
  return WinSockAddrPort(m_addr.addr);
}

clRtpAddr& clRtpAddr::Addr(uint64_t sock) {
  RtpAddrGetFromSocket(sock, &m_addr);
  PointAtSelf();
  return *this;
}

// The socket handle is copied as well, so both records then name the same socket; the pool flag is
// left alone.
clRtpAddr& clRtpAddr::Addr(const sRTPAddrInfo* record) {
  if (record != nullptr) {
    std::memcpy(&m_addr, record, sizeof m_addr);
    PointAtSelf();
  }
  return *this;
}

clRtpAddr& clRtpAddr::Addr(const char* text) {
  if (text != nullptr) StringToRtpAddr(text, &m_addr);
  PointAtSelf();
  return *this;
}

// The port is applied after the text, so an explicit port wins over one the text may have set.
clRtpAddr& clRtpAddr::Addr(const char* text, const char* port) {
  Addr(text);
  if (port != nullptr) Port(port);
  return *this;
}

clRtpAddr& clRtpAddr::Addr(const char* text, uint16_t port) {
  Addr(text);
  Port(port);
  return *this;
}

}  // namespace RTP
