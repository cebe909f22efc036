#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "rovido/records/MediaParams.h"
#include "rovido/records/RtpAddrInfo.h"

namespace {

// A record with tail fields set, so tests can see they survive.
void FillTail(sRTPAddrInfo* a) {
  a->sock = 77;
  a->multicast = 1;
  a->dscp = 46;
  a->srtp.dwAlgId = 1;
  a->sil.mode = 2;
  a->pcktMs = 20;
}

void ExpectTail(const sRTPAddrInfo* a) {
  EXPECT_EQ(a->sock, 77u);
  EXPECT_EQ(a->multicast, 1u);
  EXPECT_EQ(a->dscp, 46u);
  EXPECT_EQ(a->srtp.dwAlgId, 1u);
  EXPECT_EQ(a->sil.mode, 2);
  EXPECT_EQ(a->pcktMs, 20u);
}

TEST(MediaParamsTest, SrtpLengthsFromOutsideAreClamped) {
  sRTPInfo2 info{};
  info.wKeyLength = 16;
  info.wSaltLength = 14;
  EXPECT_FALSE(RtpSrtpWanted(info)) << "algorithm 0 means no SRTP whatever the lengths";
  EXPECT_EQ(RtpSrtpKeyBytes(info), 16u);
  EXPECT_EQ(RtpSrtpSaltBytes(info), 14u);
  info.wKeyLength = 0xFFFF;
  info.wSaltLength = 17;
  EXPECT_EQ(RtpSrtpKeyBytes(info), 16u);
  EXPECT_EQ(RtpSrtpSaltBytes(info), 16u);
  struct Case {
    int dir;
    bool in, out;
  } cases[] = {{1, true, false}, {2, false, true}, {3, true, true}, {4, false, false}, {7, true, true}, {0, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(RtpDirHasIn(c.dir), c.in) << c.dir;
    EXPECT_EQ(RtpDirHasOut(c.dir), c.out) << c.dir;
  }
}

TEST(RtpAddrTest, FreshRecordHasNoAddressPointer) {
  sRTPAddrInfo* a = RtpAddrGet();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(RtpAddrGetPort(a), 0);
  EXPECT_EQ(RtpAddrSetPort(a, 5004), 0);
  EXPECT_EQ(a->addr[2], 0);
  EXPECT_EQ(RtpAddrGetPort(nullptr), 0);
  FillTail(a);
  RtpAddrClear(a);
  EXPECT_EQ(a->ai.ai_addr, nullptr);
  EXPECT_EQ(a->pcktMs, 0u);
  EXPECT_EQ(RtpAddrClear(nullptr), nullptr);
  RtpAddrFree(a);
}

TEST(RtpAddrTest, SetByTableOfSizes) {
  sRTPAddrInfo a{};
  FillTail(&a);
  const uint8_t v4[4] = {192, 168, 1, 2};
  ASSERT_EQ(RtpAddrSetBy(&a, v4, 4, 0), &a);
  EXPECT_EQ(a.ai.ai_family, 2);
  EXPECT_EQ(a.ai.ai_socktype, 2);
  EXPECT_EQ(a.ai.ai_protocol, 17);
  EXPECT_EQ(a.ai.ai_addrlen, 128u);
  EXPECT_EQ(a.ai.ai_addr, a.addr);
  const uint8_t expectV4[8] = {2, 0, 0, 0, 192, 168, 1, 2};
  EXPECT_EQ(std::memcmp(a.addr, expectV4, 8), 0);
  EXPECT_EQ(RtpAddrSetPort(&a, 5004), 5004);
  EXPECT_EQ(a.addr[2], 0x13);
  EXPECT_EQ(a.addr[3], 0x8C);
  ExpectTail(&a);

  // 16 bytes that begin 02 00: a sockaddr_in, port and all.
  uint8_t sin[16] = {2, 0, 0x1F, 0x90, 10, 0, 0, 1};
  ASSERT_EQ(RtpAddrSetBy(&a, sin, 16, 0), &a);
  EXPECT_EQ(RtpAddrGetPort(&a), 8080);
  EXPECT_EQ(a.addr[4], 10);
  // Other 16 bytes: an IPv6 address, port 0 unless kept.
  uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8};
  v6[15] = 1;
  ASSERT_EQ(RtpAddrSetBy(&a, v6, 16, 0), &a);
  EXPECT_EQ(a.ai.ai_family, 23);
  EXPECT_EQ(RtpAddrGetPort(&a), 0);
  EXPECT_EQ(std::memcmp(a.addr + 8, v6, 16), 0);
  RtpAddrSetPort(&a, 4000);
  ASSERT_EQ(RtpAddrSetBy(&a, v6, 16, 1), &a);
  EXPECT_EQ(RtpAddrGetPort(&a), 4000);
  // An IPv6 address beginning 02 00 reads as a sockaddr_in (the size-16 rule).
  uint8_t odd[16] = {2, 0};
  RtpAddrSetBy(&a, odd, 16, 0);
  EXPECT_EQ(a.ai.ai_family, 2);

  // 28: a sockaddr_in6 copied whole.
  uint8_t sin6[28] = {23, 0, 0x13, 0x8C};
  sin6[23] = 1;
  ASSERT_EQ(RtpAddrSetBy(&a, sin6, 28, 0), &a);
  EXPECT_EQ(a.ai.ai_family, 23);
  EXPECT_EQ(RtpAddrGetPort(&a), 5004);

  // 48: an addrinfo whose address is copied up to its length.
  uint8_t other[128] = {2, 0, 0, 9, 1, 2, 3, 4};
  ADDRINFOA info{};
  info.ai_family = 2;
  info.ai_addrlen = 16;
  info.ai_addr = other;
  ASSERT_EQ(RtpAddrSetBy(&a, &info, 48, 0), &a);
  EXPECT_EQ(a.ai.ai_addr, a.addr);
  EXPECT_EQ(a.ai.ai_addrlen, 16u);
  EXPECT_EQ(RtpAddrGetPort(&a), 9);
  info.ai_addrlen = 4096;  // refused length: the address stays clear
  ASSERT_EQ(RtpAddrSetBy(&a, &info, 48, 0), &a);
  EXPECT_EQ(a.addr[4], 0);

  // 128: the storage whole.
  ASSERT_EQ(RtpAddrSetBy(&a, other, 128, 0), &a);
  EXPECT_EQ(a.ai.ai_family, 2);
  EXPECT_EQ(a.addr[7], 4);

  // Any other size clears the address part and fails; the tail survives.
  EXPECT_EQ(RtpAddrSetBy(&a, other, 8, 0), nullptr);
  EXPECT_EQ(a.addr[4], 0);
  EXPECT_EQ(a.ai.ai_family, 0);
  ExpectTail(&a);
  EXPECT_EQ(RtpAddrSetBy(nullptr, other, 4, 0), nullptr);
  EXPECT_EQ(RtpAddrSetBy(&a, nullptr, 4, 0), nullptr);
  EXPECT_EQ(RtpAddrSetBy(&a, other, 0, 0), nullptr);
}

TEST(RtpAddrTest, ReverseConversionChecksFamilyAndPointer) {
  sRTPAddrInfo a{};
  const uint8_t v4[4] = {127, 0, 0, 1};
  RtpAddrSetBy(&a, v4, 4, 0);
  RtpAddrSetPort(&a, 5004);
  uint8_t out[128];
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(AddrSetByRtpAddr(out, 4, &a, 0), out);
  EXPECT_EQ(std::memcmp(out, v4, 4), 0);
  EXPECT_EQ(AddrSetByRtpAddr(out, 28, &a, 0), nullptr) << "IPv4 record, IPv6 size";
  std::memset(out, 0xEE, sizeof out);
  out[2] = 0x12;
  out[3] = 0x34;
  EXPECT_EQ(AddrSetByRtpAddr(out, 16, &a, 1), out);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[2], 0x12) << "the output's port kept";
  EXPECT_EQ(out[4], 127);
  EXPECT_EQ(AddrSetByRtpAddr(out, 16, &a, 0), out);
  EXPECT_EQ(out[3], 0x8C);

  sRTPAddrInfo moved;
  std::memcpy(&moved, &a, sizeof a);
  EXPECT_EQ(AddrSetByRtpAddr(out, 128, &moved, 0), nullptr) << "ai_addr points into the old record";
  ASSERT_TRUE(RtpAddrCopy(&moved, &a));
  EXPECT_EQ(AddrSetByRtpAddr(out, 128, &moved, 0), out);
  EXPECT_FALSE(RtpAddrCopy(nullptr, &a));

  uint8_t v6[16] = {0};
  v6[15] = 1;
  RtpAddrSetBy(&a, v6, 16, 0);
  EXPECT_EQ(AddrSetByRtpAddr(out, 4, &a, 0), nullptr) << "IPv6 record, IPv4 size";
  EXPECT_EQ(AddrSetByRtpAddr(out, 16, &a, 0), out);
  EXPECT_EQ(std::memcmp(out, v6, 16), 0);
  EXPECT_EQ(AddrSetByRtpAddr(out, 5, &a, 0), nullptr);
}

TEST(RtpAddrTest, RecordsFromSocketsAndAddresses) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in bind4{};
  bind4.sin_family = AF_INET;
  bind4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&bind4), sizeof bind4), 0);
  socklen_t len = sizeof bind4;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bind4), &len);
  sRTPAddrInfo* a = RtpAddrGetFromSocket(static_cast<uint64_t>(fd), nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->ai.ai_family, 2);
  EXPECT_EQ(a->ai.ai_socktype, 2);
  EXPECT_EQ(RtpAddrGetPort(a), ntohs(bind4.sin_port));
  EXPECT_EQ(a->addr[4], 127);
  RtpAddrFree(a);
  close(fd);
  EXPECT_EQ(RtpAddrGetFromSocket(kRtpInvalidSocket, nullptr), nullptr);

  uint8_t sin6[128] = {23, 0, 0, 80};
  sin6[23] = 1;
  sRTPAddrInfo b{};
  FillTail(&b);
  ASSERT_EQ(RtpAddrGetFromSockAddr(sin6, &b), &b);
  EXPECT_EQ(b.ai.ai_family, 23);
  EXPECT_EQ(b.pcktMs, 0u) << "the whole record is zeroed first";
  EXPECT_EQ(RtpAddrGetPort(&b), 80);
  EXPECT_EQ(RtpAddrGetFromSockAddr(nullptr, &b), nullptr);

  ADDRINFOA info{};
  info.ai_flags = 4;
  info.ai_family = 23;
  info.ai_addrlen = 28;
  info.ai_addr = sin6;
  FillTail(&b);
  ASSERT_EQ(RtpAddrGetFromAddrInfo(&info, &b), &b);
  EXPECT_EQ(b.ai.ai_flags, 4);
  EXPECT_EQ(b.ai.ai_addr, b.addr);
  EXPECT_EQ(RtpAddrGetPort(&b), 80);
  ExpectTail(&b);
}

TEST(RtpAddrTest, ValidAddresses) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"0.0.0.0", false}, {"255.255.255.255", false}, {"10.0.0.1", true}, {"::", false}, {"::1", true}};
  for (const auto& c : cases) {
    uint8_t addr[128];
    ASSERT_NE(StringToSockAddr(c.text, addr), nullptr) << c.text;
    EXPECT_EQ(IsValidAddress(addr), c.valid) << c.text;
  }
  uint8_t unknown[128] = {1, 0, 0, 0, 1, 1, 1, 1};
  EXPECT_FALSE(IsValidAddress(unknown));
  EXPECT_FALSE(IsValidAddress(nullptr));
}

}  // namespace
