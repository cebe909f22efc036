#pragma once
// One datagram from a test socket with the traffic class it arrived with, so
// tests can check how our senders mark what they send.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace halvo::testing {

// Receives into *data (resized to what came, empty on failure) and returns
// recvmsg's result. *trafficClass is the IPv4 type of service or the IPv6
// traffic class, -1 when the socket reported neither (ask for them with
// IP_RECVTOS / IPV6_RECVTCLASS).
inline ssize_t ReceiveWithTrafficClass(int fd, std::vector<uint8_t>* data, int* trafficClass) {
  char control[128];
  iovec iov{data->data(), data->size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(fd, &msg, 0);
  data->resize(n > 0 ? static_cast<size_t>(n) : 0);
  *trafficClass = -1;
  if (n < 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) *trafficClass = *CMSG_DATA(c);
    if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_TCLASS) {
      int value = 0;
      std::memcpy(&value, CMSG_DATA(c), sizeof value);
      *trafficClass = value;
    }
  }
  return n;
}

}  // namespace halvo::testing
