#include <gtest/gtest.h>

#include "platform/net/WinsockError.h"
#include "rovido/base/RtpError.h"
#include "rovido/records/WinSockAddr.h"
#include "rovido/sockets/RtpSocket.h"

using RTP::clRtpAddr;

namespace {
void Ignore(uint32_t, uint32_t, halvo::net::UdpOperation*) {}
int LastError() {
  int e = 0;
  RtpErrorGetInto(&e);
  return e;
}
}  // namespace

TEST(RtpSocket, GivenPortInUseGivesInvalidSocketAnd10048) {
  clRtpAddr a;
  a.Addr("127.0.0.1", static_cast<uint16_t>(0));
  uint64_t first = AllocateSocket(a.Record()->addr, PORT_ANY);
  ASSERT_NE(first, kRtpInvalidSocket);
  sRTPAddrInfo bound{};
  ASSERT_NE(RtpAddrGetFromSocket(first, &bound), nullptr);
  EXPECT_EQ(AllocateSocket(bound.addr, PORT_ANY), kRtpInvalidSocket);
  EXPECT_EQ(LastError(), 10048);
  EXPECT_TRUE(CloseSocket(first));
  EXPECT_EQ(first, kRtpInvalidSocket);
  EXPECT_FALSE(CloseSocket(first));
}

TEST(RtpSocket, ParityRuleIsKept) {
  clRtpAddr a;
  a.Addr("127.0.0.1", static_cast<uint16_t>(0));
  for (int type : {PORT_EVEN, PORT_ODD}) {
    uint64_t s = AllocateSocket(a.Record()->addr, type);
    ASSERT_NE(s, kRtpInvalidSocket);
    sRTPAddrInfo bound{};
    ASSERT_NE(RtpAddrGetFromSocket(s, &bound), nullptr);
    EXPECT_EQ(RtpAddrGetPort(&bound) % 2, type == PORT_EVEN ? 0 : 1);
    CloseSocket(s);
  }
}

TEST(RtpSocket, GivenPortOfWrongParityFailsAfterBoundedAttempts) {
  clRtpAddr probe;
  probe.Addr("127.0.0.1", static_cast<uint16_t>(0));
  uint64_t s = AllocateSocket(probe.Record()->addr, PORT_ANY);
  sRTPAddrInfo bound{};
  RtpAddrGetFromSocket(s, &bound);
  const uint16_t port = RtpAddrGetPort(&bound);
  CloseSocket(s);
  clRtpAddr a;
  a.Addr("127.0.0.1", port);
  EXPECT_EQ(AllocateSocket(a.Record()->addr, port % 2 == 0 ? PORT_ODD : PORT_EVEN), kRtpInvalidSocket);
}

TEST(RtpSocket, OpenTwiceKeepsTheFirstSocketAndCloseAlwaysSucceeds) {
  clRtpAddr a;
  EXPECT_TRUE(a.Close());
  EXPECT_EQ(a.Socket(), kRtpInvalidSocket);
  a.Addr("127.0.0.1", static_cast<uint16_t>(0));
  ASSERT_TRUE(a.Open(&Ignore));
  const uint64_t first = a.Socket();
  EXPECT_FALSE(a.Open(&Ignore));
  EXPECT_EQ(a.Socket(), first);
  EXPECT_TRUE(a.Close());
  EXPECT_EQ(a.Socket(), kRtpInvalidSocket);
}

TEST(RtpSocket, AccessorsReadWithTheirMagicValues) {
  clRtpAddr a;
  a.Addr("127.0.0.1", static_cast<uint16_t>(5004));
  const int family = a.Family(32);
  EXPECT_EQ(a.Family(32), family);
  a.Protocol(17);
  EXPECT_EQ(a.Protocol(256), 17);
  EXPECT_EQ(a.Protocol(0), 0);
  EXPECT_EQ(a.Port("0"), 5004);
  EXPECT_EQ(a.Port(static_cast<uint16_t>(0)), 5004);
  EXPECT_EQ(a.Port("6000"), 6000);
  EXPECT_EQ(a.Port(static_cast<const char*>(nullptr)), 0);
  clRtpAddr copy(a.Record());
  EXPECT_EQ(copy.Port(static_cast<uint16_t>(0)), 6000);
  EXPECT_EQ(copy.Record()->ai.ai_addr, copy.Record()->addr);
}
