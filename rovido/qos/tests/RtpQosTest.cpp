#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <unistd.h>

#include "rovido/qos/RtpQos.h"
#include "rovido/records/RtpAddrInfo.h"

namespace {

struct Socket {
  explicit Socket(int domain) : fd(socket(domain, SOCK_DGRAM, 0)) {}
  ~Socket() {
    if (fd >= 0) close(fd);
  }
  int Option(int level, int option) const {
    int v = -1;
    socklen_t n = sizeof v;
    EXPECT_EQ(getsockopt(fd, level, option, &v, &n), 0);
    return v;
  }
  int fd;
};

}  // namespace

TEST(RtpQos, DscpGoesAboveTheEcnBitsOfIpv4AndIpv6) {
  struct Case { int domain, family, level, option; DWORD value; int before, after; } cases[] = {
      {AF_INET, 2, IPPROTO_IP, IP_TOS, 46, 0x00, 0xB8},
      {AF_INET, 2, IPPROTO_IP, IP_TOS, 46, 0xFC, 0xB8},   // stale DSCP bits are replaced
      {AF_INET, 2, IPPROTO_IP, IP_TOS, 46 + 64, 0x00, 0xB8},  // only six bits count
      {AF_INET, 2, IPPROTO_IP, IP_TOS, 0, 0x20, 0x00},
      {AF_INET6, 23, IPPROTO_IPV6, IPV6_TCLASS, 46, 0x00, 0xB8},
      {AF_INET6, 23, IPPROTO_IPV6, IPV6_TCLASS, 26, 0x01, 0x69},  // the ECN bits stay
  };
  for (const auto& c : cases) {
    Socket s(c.domain);
    ASSERT_GE(s.fd, 0);
    ASSERT_EQ(setsockopt(s.fd, c.level, c.option, &c.before, sizeof c.before), 0);
    // Linux keeps the IPv4 ECN bits out of IP_TOS reads; compare the DSCP part there.
    const int before = s.Option(c.level, c.option);
    EXPECT_EQ(RtpQosMarkSocket(s.fd, c.family, c.value), kRtpQosMarked);
    EXPECT_EQ(s.Option(c.level, c.option), (before & 0x03) | (c.after & ~0x03)) << c.value << " " << c.before;
  }
}

TEST(RtpQos, UnknownFamiliesAndBadSocketsAreLeftUnmarked) {
  Socket s(AF_INET);
  EXPECT_EQ(RtpQosMarkSocket(s.fd, 0, 46), kRtpQosNoFlow);
  EXPECT_EQ(RtpQosMarkSocket(-1, 2, 46), kRtpQosNoFlow);
  EXPECT_EQ(RtpQosMarkSocket(int64_t{1} << 40, 2, 46), kRtpQosNoFlow);
  const int closed = dup(s.fd);
  close(closed);
  EXPECT_EQ(RtpQosMarkSocket(closed, 2, 46), kRtpQosNoFlow);
  EXPECT_EQ(s.Option(IPPROTO_IP, IP_TOS), 0);
}

TEST(RtpQos, OpenTwiceKeepsOneStateAndNothingIsEverRemoved) {
  EXPECT_TRUE(_RtpQosOpen());
  EXPECT_TRUE(_RtpQosOpen());
  EXPECT_TRUE(RtpQosIsOpen());
  EXPECT_FALSE(_RtpQosRemoveSocket(3, kRtpQosNoFlow));
  EXPECT_FALSE(_RtpQosRemoveSocket(3, kRtpQosMarked));
  _RtpQosClose();
  EXPECT_FALSE(RtpQosIsOpen());
  _RtpQosClose();
}

TEST(RtpQos, TheKernelSendsTheMarkingOnTheWire) {
  // A datagram over loopback from a marked socket; the receiver asks the
  // kernel for the type-of-service byte it arrived with.
  Socket receiver(AF_INET), sender(AF_INET);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(receiver.fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  socklen_t length = sizeof to;
  ASSERT_EQ(getsockname(receiver.fd, reinterpret_cast<sockaddr*>(&to), &length), 0);
  const int on = 1;
  ASSERT_EQ(setsockopt(receiver.fd, IPPROTO_IP, IP_RECVTOS, &on, sizeof on), 0);
  sRTPAddrInfo destination{};
  destination.addr[0] = 2;  // the record's IPv4 family number
  EXPECT_EQ(_RtpQosAddSocket(sender.fd, &destination, 46), kRtpQosMarked);
  EXPECT_EQ(_RtpQosAddSocket(sender.fd, nullptr, 46), kRtpQosNoFlow);
  const char payload[4] = {'r', 't', 'p', '!'};
  ASSERT_EQ(sendto(sender.fd, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 4);
  char data[16];
  char control[64];
  iovec io{data, sizeof data};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ASSERT_EQ(recvmsg(receiver.fd, &message, 0), 4);
  int tos = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) tos = *reinterpret_cast<unsigned char*>(CMSG_DATA(c));
  EXPECT_EQ(tos, 0xB8);  // DSCP 46 (expedited forwarding)
}
