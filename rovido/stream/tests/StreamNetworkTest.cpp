// Streams over IPv6, to and from a multicast group, and with a DSCP mark,
// all on loopback.
#include <netinet/in.h>

#include "platform/net/tests/ReceiveTrafficClass.h"
#include "rovido/stream/tests/StreamFixture.h"

namespace streamtest {
namespace {

// A UDP socket of either family on loopback, which also reports the traffic
// class of what it receives.
class NetPeer {
 public:
  // Binds with the port left at zero, so the kernel picks a free one and parallel runs don't
  // collide. A failed socket or bind isn't reported here; it shows in Ok(), which the IPv6 probe
  // reads.
  explicit NetPeer(int family) : family_(family) {
    fd_ = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (family == AF_INET6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      // Without this option the kernel attaches no traffic class to received datagrams, and
      // Receive would report -1. IPv4 needs its own option, IP_RECVTOS, below.
      setsockopt(fd_, IPPROTO_IPV6, IPV6_RECVTCLASS, &on, sizeof on);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &on, sizeof on);
    }
    socklen_t len = sizeof addr_;
    // Reads back the port the kernel chose; Record() would otherwise hand out port 0.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr_), &len);
  }
  ~NetPeer() { close(fd_); }
  NetPeer(const NetPeer&) = delete;
  NetPeer& operator=(const NetPeer&) = delete;

  bool Ok() const { return ok_; }
  // This peer's address in the form the stream functions take, for use as a stream's remote.
  sRTPAddrInfo Record() const {
    sRTPAddrInfo r{};
    SysToWinSockAddr(reinterpret_cast<const sockaddr*>(&addr_),
                     family_ == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in), r.addr);
    // The record uses Windows numbering, where AF_INET6 is 23 (10 on Linux), so family_ can't be
    // copied in as it is. The lengths 28 and 16 are the sizes of the two Windows address
    // structures.
    r.ai.ai_family = family_ == AF_INET6 ? 23 : 2;
    r.ai.ai_socktype = 2;
    r.ai.ai_protocol = 17;
    r.ai.ai_addrlen = family_ == AF_INET6 ? 28 : 16;
    r.ai.ai_addr = r.addr;
    r.sock = kRtpInvalidSocket;
    return r;
  }
  // The next datagram within a real-time guard, with the traffic class it
  // arrived with (-1 when none was reported); empty when none came.
  std::vector<uint8_t> Receive(int* trafficClass = nullptr, int guardMs = 5000) {
    if (trafficClass != nullptr) *trafficClass = -1;
    pollfd p{fd_, POLLIN, 0};
    // A timeout gives 0 and an error -1; both come back as an empty vector, with the class still
    // at the -1 set above.
    if (::poll(&p, 1, guardMs) != 1) return {};
    std::vector<uint8_t> data(4096);
    int received = -1;
    halvo::testing::ReceiveWithTrafficClass(fd_, &data, &received);
    if (trafficClass != nullptr) *trafficClass = received;
    return data;
  }
  void SendTo(const sockaddr_storage& to, socklen_t length, const std::vector<uint8_t>& data) {
    sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), length);
  }
  int Fd() const { return fd_; }

 private:
  int family_;
  int fd_ = -1;
  bool ok_ = false;
  sockaddr_storage addr_{};
};

// Tries a real bind to ::1, which fails where IPv6 is turned off, so that the tests can skip
// instead of fail. The probe's socket is closed again on return.
bool Ipv6LoopbackUsable() {
  NetPeer probe(AF_INET6);
  return probe.Ok();
}

class NetworkTest : public StreamTest {
 protected:
  // Reopens the library on ::1, with a session and a connection.
  void ReopenOnIpv6() {
    ASSERT_TRUE(_RovIdoClose());
    // Both handles belonged to the library just closed, so they are cleared before the reopening.
    session = conn = nullptr;
    sRTPAddrInfo v6{};
    ASSERT_NE(StringToRtpAddr("::1", &v6), nullptr);
    OpenLibraryOn(v6);
  }
  // Opens a sender on conn and queues its audio before the start, so the first packet times
  // already have something to send. One write is 320 bytes: 160 samples of 16 bits, or 20 ms at 8
  // kHz.
  void* StartSender(const sRTPAddrInfo& remote, int writes) {
    void* tx = _RtpStreamOpen(conn, 2, &kAlaw, 20, &kPcm, 20, &Deliveries::Callback, &remote);
    // The ASSERT macros need a function returning void, so this one records the failure and
    // returns null; callers must check for that.
    EXPECT_NE(tx, nullptr) << LastError();
    if (tx == nullptr) return nullptr;
    for (int i = 0; i < writes; ++i) EXPECT_TRUE(_RtpStreamWriteEx(tx, pcm.data(), 320, nullptr, nullptr));
    EXPECT_TRUE(_RtpStreamStart(tx)) << LastError();
    return tx;
  }
  static int SocketOf(void* stream) { return static_cast<int>(Object(stream)->Local()->sock); }
  std::vector<uint8_t> pcm = std::vector<uint8_t>(320, 0x10);
};

TEST_F(NetworkTest, Ipv6SenderReachesAPeerOnLoopback) {
  if (!Ipv6LoopbackUsable()) GTEST_SKIP() << "no IPv6 on the loopback interface (::1 cannot be bound)";
  ReopenOnIpv6();
  NetPeer peer(AF_INET6);
  void* tx = StartSender(peer.Record(), 3);
  ASSERT_NE(tx, nullptr);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(getsockname(SocketOf(tx), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  EXPECT_EQ(bound.ss_family, AF_INET6);
  // Three packet times of 20 ms, one for each write queued.
  Tick(60);
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> packet = peer.Receive();
    // The 12 bytes are an RTP header without CSRC entries; the 160 are one A-law byte for each
    // sample written.
    ASSERT_EQ(packet.size(), 12u + 160u) << "packet " << i;
    EXPECT_EQ(packet[0], 0x80);
    // The mask leaves out the marker bit, which shares this byte with the payload type.
    EXPECT_EQ(packet[1] & 0x7F, 8);  // A-law
  }
}

TEST_F(NetworkTest, Ipv6ReceiverTakesPacketsFromAPeerOnLoopback) {
  if (!Ipv6LoopbackUsable()) GTEST_SKIP() << "no IPv6 on the loopback interface (::1 cannot be bound)";
  ReopenOnIpv6();
  void* rx = OpenReceiver();
  ASSERT_NE(rx, nullptr) << LastError();
  ASSERT_TRUE(_RtpStreamStart(rx)) << LastError();
  sockaddr_storage to{};
  socklen_t toLength = 0;
  // The port is known once the stream has started, so the address is read after that and converted
  // to the system's layout for sendto.
  ASSERT_TRUE(WinToSysSockAddr(_RtpStreamAddrLocalGet(rx)->addr, &to, &toLength));
  ASSERT_EQ(to.ss_family, AF_INET6);
  NetPeer peer(AF_INET6);
  // Sequence numbers 70 to 74: 70, 71 and 72 go to probation, which leaves 73 and 74 for the count
  // of two below.
  for (uint16_t i = 0; i < 5; ++i)
    peer.SendTo(to, toLength, RtpPacket(static_cast<uint16_t>(70 + i), i * 160u, 9, std::vector<uint8_t>(160, 0xD5)));
  // The first three are held back by probation.
  EXPECT_TRUE(AwaitTrue([&] { return Object(rx)->PacketsQueued() >= 2; })) << Object(rx)->PacketsQueued();
}

struct DscpCase {
  const char* name;
  int family;
  uint32_t dscp;
};

class DscpTest : public NetworkTest, public ::testing::WithParamInterface<DscpCase> {};

TEST_P(DscpTest, SendingSocketCarriesTheMark) {
  const DscpCase& c = GetParam();
  if (c.family == AF_INET6) {
    if (!Ipv6LoopbackUsable()) GTEST_SKIP() << "no IPv6 on the loopback interface (::1 cannot be bound)";
    ReopenOnIpv6();
  }
  NetPeer peer(c.family);
  sRTPAddrInfo remote = peer.Record();
  // The mark travels in the remote's record, so it must be set before the stream is opened with
  // it.
  remote.dscp = c.dscp;
  void* tx = StartSender(remote, 2);
  ASSERT_NE(tx, nullptr);
  int value = -1;
  socklen_t length = sizeof value;
  if (c.family == AF_INET6)
    ASSERT_EQ(getsockopt(SocketOf(tx), IPPROTO_IPV6, IPV6_TCLASS, &value, &length), 0);
  else
    ASSERT_EQ(getsockopt(SocketOf(tx), IPPROTO_IP, IP_TOS, &value, &length), 0);
  // DSCP is the upper six bits of the traffic class byte, above two ECN bits: 46 becomes 184, and
  // 10 becomes 40.
  EXPECT_EQ(value, static_cast<int>(c.dscp << 2));
  // And the kernel puts it on the packets: the peer sees it.
  Tick(40);
  int received = -1;
  ASSERT_FALSE(peer.Receive(&received).empty());
  EXPECT_EQ(received, static_cast<int>(c.dscp << 2));
}

// The names become part of the test names, so they must be unique and hold no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Marks, DscpTest,
                         ::testing::Values(DscpCase{"Ipv4Expedited", AF_INET, 46}, DscpCase{"Ipv4Af11", AF_INET, 10},
                                           DscpCase{"Ipv6Expedited", AF_INET6, 46}),
                         [](const ::testing::TestParamInfo<DscpCase>& info) { return info.param.name; });

TEST_F(NetworkTest, ReceiverInAMulticastGroupTakesItsPackets) {
  // A group of the administratively scoped range, sent with TTL 0 through
  // the loopback interface: nothing leaves the machine.
  const uint16_t port = static_cast<uint16_t>(FirstPort() + 40);
  // The last octet runs from 1 to 200, so test processes running side by side mostly get different
  // groups: process 1234 gives 34 + 1 = 35.
  const std::string group = "239.255.77." + std::to_string(getpid() % 200 + 1);
  sRTPAddrInfo local{};
  ASSERT_NE(StringToRtpAddr(group.c_str(), &local), nullptr);
  RtpAddrSetPort(&local, port);
  local.multicast = 1;
  void* rx = OpenReceiver();
  ASSERT_NE(rx, nullptr);
  ASSERT_TRUE(_RtpStreamAddrLocalSet(rx, &local));
  // A refused start is taken as the machine not allowing the join, and skips the test.
  if (!_RtpStreamStart(rx))
    GTEST_SKIP() << "this machine does not let a socket join " << group << " on the loopback interface (error "
                 << LastError() << ")";
  NetPeer peer(AF_INET);
  const in_addr loopbackIf{htonl(INADDR_LOOPBACK)};
  const int on = 1, ttl = 0;
  // Names the interface to send on; otherwise the routing table would choose it, and the group's
  // packets might miss loopback.
  ASSERT_EQ(setsockopt(peer.Fd(), IPPROTO_IP, IP_MULTICAST_IF, &loopbackIf, sizeof loopbackIf), 0);
  // With TTL 0 the packets stay on this host, so the receiver hears them through this local loop
  // or not at all.
  ASSERT_EQ(setsockopt(peer.Fd(), IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof on), 0);
  ASSERT_EQ(setsockopt(peer.Fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl), 0);
  sockaddr_storage to{};
  auto& to4 = reinterpret_cast<sockaddr_in&>(to);
  to4.sin_family = AF_INET;
  to4.sin_port = htons(port);
  inet_pton(AF_INET, group.c_str(), &to4.sin_addr);
  for (uint16_t i = 0; i < 5; ++i)
    peer.SendTo(to, sizeof to4, RtpPacket(static_cast<uint16_t>(300 + i), i * 160u, 5, std::vector<uint8_t>(160, 0xD5)));
  // Of 300 to 304, the first three are held back by probation, so 303 and 304 make the two.
  EXPECT_TRUE(AwaitTrue([&] { return Object(rx)->PacketsQueued() >= 2; })) << Object(rx)->PacketsQueued();
}

}  // namespace
}  // namespace streamtest
