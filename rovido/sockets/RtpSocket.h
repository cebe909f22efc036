#pragma once
// The UDP socket of a stream endpoint: allocation with a port parity rule,
// closing, and clRtpAddr, an address record that owns its socket and binds
// it to the completion pool (platform/net/CompletionUdp.h).
#include <cstdint>

#include "platform/net/CompletionUdp.h"
#include "rovido/base/Export.h"
#include "rovido/records/RtpAddrInfo.h"

enum PORTTYPE : int { PORT_ANY = 0, PORT_EVEN = 1, PORT_ODD = 2 };

// Attempts AllocateSocket makes before it gives up (binding keeps failing, or
// the system keeps handing out ports of the wrong parity).
inline constexpr int kRtpSocketAttempts = 64;

// A UDP socket bound to sockAddr (a 128-byte address in the records' form),
// or to the first local address when null. The invalid socket with the
// Winsock error as the thread's last error on failure (10048 for a given
// port in use).
ROVIDO_API uint64_t AllocateSocket(const void* sockAddr, int portType, bool unused = false);
// False for the invalid socket or 0; otherwise closes it (outstanding
// operations complete with 995) and makes the handle invalid.
ROVIDO_API bool CloseSocket(uint64_t& sock);

extern "C" {
ROVIDO_API uint64_t _AllocateSocket(const void* sockAddr, int portType);
ROVIDO_API bool _CloseSocket(uint64_t* sock);
}

namespace RTP {

class ROVIDO_API clRtpAddr {
 public:
  clRtpAddr() { Clean(); }
  explicit clRtpAddr(const sRTPAddrInfo* record);
  // A copy names the same socket: only one of the two may close it.
  clRtpAddr(const clRtpAddr& other);
  clRtpAddr& operator=(const clRtpAddr& other);

  void Clean();
  // Opens the socket (unicast, or bound and joined to the record's group)
  // and binds it to the completion pool with routine (and the look-ahead of
  // its receives, when given). False when a socket is already open (nothing
  // changes) or anything failed.
  bool Open(halvo::net::UdpCompletion routine, halvo::net::UdpReceiveAhead ahead = nullptr);
  bool Close();

  int Flags(int v);
  int Family(int v);
  int SockType(int v);
  int Protocol(int v);
  uint16_t Port(uint16_t port);
  uint16_t Port(const char* text);
  bool IsMulticast() const { return m_addr.multicast == 1; }
  clRtpAddr& Addr(uint64_t sock);
  clRtpAddr& Addr(const sRTPAddrInfo* record);
  clRtpAddr& Addr(const char* text);
  clRtpAddr& Addr(const char* text, const char* port);
  clRtpAddr& Addr(const char* text, uint16_t port);
  bool IsFromPool() const { return m_fromPool; }
  void SetFromPool(bool fromPool) { m_fromPool = fromPool; }

  sRTPAddrInfo* Record() { return &m_addr; }
  const sRTPAddrInfo* Record() const { return &m_addr; }
  uint64_t Socket() const { return m_addr.sock; }
  bool HasSocket() const { return m_addr.sock != kRtpInvalidSocket && m_addr.sock != 0; }

 private:
  void PointAtSelf() { m_addr.ai.ai_addr = m_addr.addr; }
  // Joins the record's group on the interface that holds interfaceAddr (an
  // address in the Winsock form; null or another family: the system's choice).
  bool JoinGroup(const uint8_t* interfaceAddr = nullptr);

  sRTPAddrInfo m_addr;  // first, so the object can stand for its record
  bool m_fromPool = false;
};

}  // namespace RTP
