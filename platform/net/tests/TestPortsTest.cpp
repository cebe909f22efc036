// The test helpers that give test programs their loopback ports, read a
// capture's packet time and what a socket has not yet read.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/net/tests/CaptureReport.h"
#include "platform/net/tests/FreeUdpPorts.h"
#include "platform/net/tests/UdpReceiveQueue.h"

namespace halvo::testing {
namespace {

// Whether a process other than this one could claim the port now.
bool OtherProcessCanClaim(uint16_t port) {
  const pid_t child = fork();
  if (child == 0) _exit(port_claims::Claim(port) ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(TestPorts, AClaimedBlockIsNoOtherProcesssAndLiesInTheTestRange) {
  const uint16_t first = FreePortBlock(10);
  ASSERT_NE(first, 0);
  EXPECT_EQ(first % 2, 0);
  EXPECT_GE(first, kPortBlocksLow);
  EXPECT_LE(first + 10, kPortBlocksHigh);
  for (uint16_t p = first; p < first + 10; ++p) EXPECT_FALSE(OtherProcessCanClaim(p)) << p;
  // A peer's pair is claimed alike.
  const uint16_t pair = FreePortPair();
  ASSERT_NE(pair, 0);
  EXPECT_FALSE(OtherProcessCanClaim(pair));
  EXPECT_FALSE(OtherProcessCanClaim(pair + 1));
}

TEST(TestPorts, PairsAreNeverHandedOutTwiceBlocksComeBackOnceIdle) {
  const uint16_t a = FreePortPair(), b = FreePortPair();
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_NE(a, b) << "the first pair's peer may not have bound it yet";
  const uint16_t block = FreePortBlock(6);
  EXPECT_EQ(FreePortBlock(6), block) << "none of its ports is bound";
  // While a port of it is bound, the block is in use: another comes.
  uint16_t bound = 0;
  const int fd = [&] {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(block + 3));
    bound = bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 ? block + 3 : 0;
    return s;
  }();
  ASSERT_NE(bound, 0);
  const uint16_t other = FreePortBlock(6);
  EXPECT_NE(other, block);
  EXPECT_NE(other, 0);
  close(fd);
  EXPECT_EQ(FreePortBlock(6), block);
}

// A capture's "time sequence-number" lines for packets sent on a schedule
// of periodMs, each packet late by lateMs[i % size].
std::string Capture(unsigned packets, double periodMs, const std::vector<double>& lateMs, unsigned firstSeq = 1000,
                    unsigned skipEvery = 0) {
  std::string text = "a line tshark prints that is no packet\n";
  for (unsigned i = 0; i < packets; ++i) {
    if (skipEvery != 0 && i % skipEvery == skipEvery - 1) continue;  // not captured
    const double t = (i * periodMs + lateMs[i % lateMs.size()]) / 1000.0;
    char line[64];
    std::snprintf(line, sizeof line, "%.6f\t%u\n", t, (firstSeq + i) & 0xFFFF);
    text += line;
  }
  return text;
}

TEST(CaptureReport, PacketTimeIsThePaceOfTheScheduleNotTheGapsBetweenNeighbours) {
  struct Row {
    const char* name;
    std::string capture;
    double expectedMs;
  } rows[] = {
      {"on time", Capture(100, 20, {0}), 20},
      // A late packet and the ones sent behind it at once: the gaps between
      // neighbours run from 0.2 to 60 ms, with a median well below 20.
      {"late and bunched", Capture(100, 20, {0, 40, 20.2, 0.4, 0, 0, 35, 15.2, 0, 12, 0}), 20},
      {"sequence numbers wrap", Capture(100, 20, {0, 3, 0, 7}, 65500), 20},
      {"packets missing from the capture", Capture(100, 20, {0, 5}, 1000, 7), 20},
      // Stalled for 300 ms, then catching up a packet every 4 ms.
      {"a long stall", [] {
         std::vector<double> late(51, 0);
         for (int i = 20; i < 36; ++i) late[i] = std::max(0.0, 300 - (i - 20) * 16.0);
         return Capture(51, 20, late);
       }(), 20},
      {"a sender at the wrong pace", Capture(100, 16, {0, 2}), 16},
      {"a slow sender", Capture(100, 30, {0}), 30},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    double onTime = 0;
    EXPECT_NEAR(PacketTime(row.capture, &onTime) * 1000, row.expectedMs, 0.05);
    EXPECT_GE(onTime, 0.1);
  }
  // Later and later, then on time once in twenty: too few on the line to
  // tell the sender's pace.
  std::vector<double> sawtooth;
  for (int i = 0; i < 20; ++i) sawtooth.push_back(i * 10.0);
  double onTime = 1;
  PacketTime(Capture(100, 20, sawtooth), &onTime);
  EXPECT_LT(onTime, 0.1);
  EXPECT_EQ(PacketTime("no packets at all\n"), 0);
  EXPECT_EQ(PacketTime(Capture(10, 20, {0})), 0) << "too few packets";
}

// Datagrams a socket holds count until it reads them, in either family.
TEST(TestPorts, TheReceiveQueueOfAPortHoldsWhatItsSocketHasNotRead) {
  for (const int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    const uint16_t port = FreePortPair();
    ASSERT_NE(port, 0);
    const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto& a = reinterpret_cast<sockaddr_in&>(address);
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof a;
    } else {
      auto& a = reinterpret_cast<sockaddr_in6&>(address);
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_addr = in6addr_loopback;
      length = sizeof a;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      close(fd);
      ASSERT_EQ(family, AF_INET6) << "loopback IPv4 can always be bound";
      continue;  // a machine without IPv6 loopback
    }
    EXPECT_EQ(UdpReceiveQueued(port), 0u);
    const std::vector<char> datagram(100, 'x');
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address), length), 100);
    EXPECT_GE(UdpReceiveQueued(port), 300u);
    EXPECT_EQ(UdpReceiveQueued(port + 1), 0u) << "another port's queue is not this one's";
    char buffer[200];
    for (int i = 0; i < 3; ++i) ASSERT_EQ(recv(fd, buffer, sizeof buffer, MSG_DONTWAIT), 100);
    EXPECT_EQ(UdpReceiveQueued(port), 0u);
    close(fd);
  }
}

}  // namespace
}  // namespace halvo::testing
