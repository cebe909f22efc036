#pragma once
// The destination port of a datagram sent to an IPv4 or IPv6 address (0
// for anything else): what the benches' sendto hooks file a send under.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace halvo::bench {

inline uint16_t DestinationPort(const sockaddr* to, socklen_t length) {
  if (to == nullptr) return 0;
  if (to->sa_family == AF_INET && length >= sizeof(sockaddr_in))
    return ntohs(reinterpret_cast<const sockaddr_in*>(to)->sin_port);
  if (to->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6))
    return ntohs(reinterpret_cast<const sockaddr_in6*>(to)->sin6_port);
  return 0;
}

}  // namespace halvo::bench
