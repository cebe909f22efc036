// The UDP endpoints on real loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/net/tests/ReceiveTrafficClass.h"
#include "wavedrv/tests/LoopbackUdp.h"
#include "wavedrv/transport/UdpPortTable.h"

namespace halvo::wavedrv {
namespace {

// On a little-endian host this is stored as the bytes 7F 00 00 01, so it goes into s_addr as it
// is; passing it through htonl would reverse it.
constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 in network order on this host

// A far end for the units under test. It owns its descriptor and closes it when destroyed, so it
// must not be copied: two copies would close the same descriptor.
class Peer {
 public:
  explicit Peer(uint16_t port = 0) {
    fd_ = testing::BindLoopbackUdp(port, &port_);
    EXPECT_GE(fd_, 0);
    // A receive gives up after five seconds and returns -1, so a datagram that never comes fails
    // the test instead of hanging it.
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Peer() { close(fd_); }
  uint16_t Port() const { return port_; }
  void SendTo(uint16_t port, size_t length, uint8_t fill = 0x11) {
    std::vector<uint8_t> data(length, fill);
    const sockaddr_in a = testing::LoopbackAddress(port);
    sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }
  // Receives one datagram and the type-of-service byte it carried.
  ssize_t ReceiveWithTos(std::vector<uint8_t>* out, int* tos) {
    // The kernel hands over the type-of-service byte as ancillary data only while this option is
    // on, so it has to be set ahead of the receive.
    const int on = 1;
    setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &on, sizeof on);
    out->resize(2048);
    const ssize_t n = halvo::testing::ReceiveWithTrafficClass(fd_, out, tos);
    return n;
  }
  ssize_t Receive(std::vector<uint8_t>* out) {
    out->resize(2048);
    const ssize_t n = recv(fd_, out->data(), out->size(), 0);
    if (n >= 0) out->resize(static_cast<size_t>(n));
    return n;
  }

 private:
  int fd_;
  uint16_t port_;
};

uint16_t FreePort() { return testing::FreeUdpPort(); }

// Sockets that only count what binds.
class RecordingPortsForCount : public UdpPorts {
 public:
  // Success without a socket lets a test open a TdiXfer and feed it through OnDatagram by hand,
  // with no network and no waiting.
  NTSTATUS Bind(TdiXfer*, uint16_t, uint32_t, bool) override { return STATUS_SUCCESS; }
  void Unbind(TdiXfer*) override {}
  bool Send(TdiXfer*, const uint8_t*, size_t, const sockaddr_in&) override { return true; }
  void SetDscp(TdiXfer*, uint32_t) override {}
};

// Waits (in real time, bounded) until the endpoint holds count packets.
bool AwaitPackets(TdiXfer& endpoint, uint32_t count) {
  // 500 rounds of 10 ms give about five seconds. More packets than count also pass, so a test that
  // needs the exact number has to check it separately.
  for (int i = 0; i < 500; ++i) {
    if (endpoint.GetTdiPktCount() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(TransportTest, TakesDatagramsOnlyFromTheConfiguredRemotesHost) {
  UdpPortTable table;
  TdiXfer receiver(table, false);
  Peer remote, remotesOtherPort;
  const uint16_t port = FreePort();
  ASSERT_EQ(receiver.OpenAddress(port, 0, remote.Port(), kLoopback, 0, true), STATUS_SUCCESS);
  // A stranger: another host (127.0.0.2 on loopback).
  const int stranger = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(stranger, 0);
  // The port stays 0, so bind picks one; what sets this sender apart is its host address.
  sockaddr_in elsewhere{};
  elsewhere.sin_family = AF_INET;
  elsewhere.sin_addr.s_addr = htonl(0x7F000002);
  ASSERT_EQ(bind(stranger, reinterpret_cast<const sockaddr*>(&elsewhere), sizeof elsewhere), 0);
  // Both datagrams to be refused carry 0xEE and go out ahead of the good ones, so either of them,
  // if let in, would show up in the check of the first buffer.
  const std::vector<uint8_t> strangers(172, 0xEE);
  const sockaddr_in to = testing::LoopbackAddress(port);
  sendto(stranger, strangers.data(), strangers.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  close(stranger);
  remote.SendTo(port, 600, 0xEE);  // longer than a buffer: refused
  remote.SendTo(port, 172, 0x01);
  remotesOtherPort.SendTo(port, 172, 0x02);  // the far end sending from its other port
  ASSERT_TRUE(AwaitPackets(receiver, 2));
  TdiBuffer* first = receiver.GetTdiPktBuffer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->length, 172u);
  EXPECT_EQ(first->data[0], 0x01) << "neither the stranger's nor the oversize datagram got in";
  // A buffer taken from the packet list must be handed back, or the free count after the close
  // would fall short of kTdiBufferCount.
  receiver.PutTdiFreeBuffer(first);
  TdiBuffer* second = receiver.GetTdiPktBuffer();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->data[0], 0x02);
  receiver.PutTdiFreeBuffer(second);
  EXPECT_EQ(receiver.GetTdiPktCount(), 0u);
  receiver.CloseAddress();
  EXPECT_EQ(receiver.GetTdiFreeCount(), kTdiBufferCount);
}

TEST(TransportTest, TenBuffersHoldTenDatagramsAndCloseReturnsThem) {
  RecordingPortsForCount ports;
  TdiXfer receiver(ports, false);
  ASSERT_EQ(receiver.OpenAddress(20000, 0, 40000, kLoopback, 0, true), STATUS_SUCCESS);
  // The sender's host has to match the remote given to OpenAddress, so that the eleventh datagram
  // is refused for want of a buffer and not for its source.
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(40000);
  from.sin_addr.s_addr = kLoopback;
  const uint8_t data[172] = {};
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(receiver.OnDatagram(data, sizeof data, from)) << i;
  EXPECT_FALSE(receiver.OnDatagram(data, sizeof data, from)) << "the eleventh";
  EXPECT_EQ(receiver.GetTdiPktCount(), 10u);
  // All ten buffers are still queued here, so the close itself has to move them back to the free
  // list.
  receiver.CloseAddress();
  EXPECT_EQ(receiver.GetTdiPktCount(), 0u);
  EXPECT_EQ(receiver.GetTdiFreeCount(), kTdiBufferCount);
  EXPECT_FALSE(receiver.OnDatagram(data, sizeof data, from)) << "nothing while closed";
}

TEST(TransportTest, TwoUnitsOnOnePortShareOneSocketAndOnlyTheSenderMarksDscp) {
  UdpPortTable table;
  TdiXfer receiver(table, false), sender(table, true);
  Peer remote;
  const uint16_t port = FreePort();
  ASSERT_EQ(receiver.OpenAddress(port, 0, remote.Port(), kLoopback, 46, true), STATUS_SUCCESS);
  ASSERT_EQ(sender.OpenAddress(port, 0, remote.Port(), kLoopback, 46, true), STATUS_SUCCESS);
  EXPECT_EQ(table.SocketCount(), 1u);
  TdiXfer exclusive(table, true);
  // The two opens above pass true as the last argument and share the socket; false on a port
  // already in use is refused.
  EXPECT_EQ(exclusive.OpenAddress(port, 0, remote.Port(), kLoopback, 0, false), STATUS_ADDRESS_ALREADY_EXISTS);

  // A buffer goes from the free list to the packet list, and SendDatagram sends it and frees it
  // again.
  TdiBuffer* b = sender.GetTdiFreeBuffer(20);
  ASSERT_NE(b, nullptr);
  std::fill(b->data, b->data + 20, 0x42);
  sender.PutTdiPktBuffer(b);
  EXPECT_EQ(sender.SendDatagram(), STATUS_SUCCESS);
  std::vector<uint8_t> got;
  int tos = 0;
  ASSERT_EQ(remote.ReceiveWithTos(&got, &tos), 20);
  EXPECT_EQ(got[0], 0x42);
  // DSCP fills the upper six bits of the byte: 46 * 4 = 184, with the two low bits zero.
  EXPECT_EQ(tos, 184) << "DSCP 46 in the type-of-service byte";
  EXPECT_EQ(sender.GetTdiFreeCount(), kTdiBufferCount) << "a sent buffer returns to the free list";

  // The remote's reply reaches the receiving unit through the shared socket.
  remote.SendTo(port, 30);
  EXPECT_TRUE(AwaitPackets(receiver, 1));
  // The socket lasts until its last user closes: the count stays 1 after the sender and drops to 0
  // after the receiver.
  sender.CloseAddress();
  EXPECT_EQ(table.SocketCount(), 1u);
  receiver.CloseAddress();
  EXPECT_EQ(table.SocketCount(), 0u);
}

TEST(TransportTest, PortUnreachableIsReportedOnceWhenArmed) {
  UdpPortTable table;
  TdiXfer sender(table, true);
  const uint16_t closed = FreePort();  // nobody listens there
  const uint16_t port = FreePort();
  ASSERT_EQ(sender.OpenAddress(port, 0, closed, kLoopback, 0, true), STATUS_SUCCESS);
  std::atomic<int> reports{0};
  const auto sendOne = [&] {
    TdiBuffer* b = sender.GetTdiFreeBuffer(12);
    sender.PutTdiPktBuffer(b);
    sender.SendDatagram();
  };
  // This is the sender's own remote address, so the silence below comes from the event not being
  // armed yet, not from a foreign address.
  sockaddr_in offender{};
  offender.sin_family = AF_INET;
  offender.sin_port = htons(closed);
  offender.sin_addr.s_addr = kLoopback;
  sender.OnPortUnreachable(offender);  // disarmed: calls nothing
  EXPECT_EQ(reports, 0);
  sender.EnableIcmpEvent([&] { ++reports; });
  for (int i = 0; i < 3; ++i) {
    sendOne();
    // Each send waits up to a second (100 times 10 ms) for the first report. Once it has come, the
    // remaining sends go out without waiting, and the count must still be 1.
    for (int w = 0; w < 100 && reports == 0; ++w) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(reports, 1);
}

}  // namespace
}  // namespace halvo::wavedrv
