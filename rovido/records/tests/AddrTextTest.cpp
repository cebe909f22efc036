#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "rovido/base/trace/Trace.h"
#include "rovido/records/RtpAddrInfo.h"

namespace {

std::vector<std::string> gLines;
void Sink(int, const char* text) { gLines.emplace_back(text); }

TEST(AddrTextTest, TextFormsBothWays) {
  struct Case {
    const char* in;
    const char* out;
    uint16_t family;
    uint16_t port;
  } cases[] = {
      {"127.0.0.1:5004", "127.0.0.1:5004", 2, 5004},
      {"10.1.2.3", "10.1.2.3", 2, 0},
      {"::1", "::1", 23, 0},
      {"[::1]:5004", "[::1]:5004", 23, 5004},
      {"[fe80::1%3]:16384", "[fe80::1%3]:16384", 23, 16384},
      {"2001:db8::7", "2001:db8::7", 23, 0},
  };
  for (const auto& c : cases) {
    uint8_t addr[128];
    ASSERT_EQ(StringToSockAddr(c.in, addr), addr) << c.in;
    uint16_t family;
    std::memcpy(&family, addr, 2);
    EXPECT_EQ(family, c.family) << c.in;
    char text[64];
    EXPECT_EQ(SockAddrToString(addr, text, sizeof text), text);
    EXPECT_STREQ(text, c.out);
    sRTPAddrInfo* a = StringToRtpAddr(c.in, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(RtpAddrGetPort(a), c.port);
    EXPECT_EQ(a->ai.ai_addrlen, 128u);
    char bare[64];
    ASSERT_NE(RtpAddrToString(a, false, bare, sizeof bare), nullptr);
    EXPECT_EQ(std::string(bare).find(std::to_string(c.port) + "]"), std::string::npos);
    EXPECT_EQ(RtpAddrGetPort(a), c.port) << "the port is put back after a text without it";
    RtpAddrFree(a);
  }
}

TEST(AddrTextTest, UnreadableTextIsTracedAndRefused) {
  _RovIdoTraceSet(Sink);
  gLines.clear();
  for (const char* bad : {"", "1.2.3", "1.2.3.4:70000", "[::1", "[::1]x", "host.example", "::1%x", "1.2.3.4:"}) {
    EXPECT_EQ(StringToSockAddr(bad, nullptr), nullptr) << bad;
  }
  ASSERT_FALSE(gLines.empty());
  EXPECT_EQ(gLines[1], "[error]   StringToAddrInfo: error 10022 while converting 1.2.3");
  uint8_t given[128];
  EXPECT_EQ(StringToSockAddr(nullptr, given), given) << "a null text gives the address back unchanged";
  EXPECT_EQ(StringToRtpAddr(nullptr, nullptr), nullptr);
}

TEST(AddrTextTest, SmallBufferGetsANewText) {
  uint8_t addr[128];
  StringToSockAddr("192.168.100.200:65535", addr);
  char small[4];
  char* text = SockAddrToString(addr, small, sizeof small);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(text, small);
  EXPECT_STREQ(text, "192.168.100.200:65535");
  FreeIpString(text);
  text = SockAddrToString(addr, nullptr, 0);
  EXPECT_STREQ(text, "192.168.100.200:65535");
  FreeIpString(text);
  char noPort[32];
  EXPECT_STREQ(SockAddrPortToString(addr, false, noPort, sizeof noPort), "192.168.100.200");
  EXPECT_EQ(SockAddrToString(nullptr, noPort, sizeof noPort), nullptr);
  uint8_t unknown[128] = {9};
  _RovIdoTraceLevelSet(4);
  gLines.clear();
  EXPECT_EQ(SockAddrToString(unknown, noPort, sizeof noPort), nullptr);
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0], "[debug]   SockAddrToString: error 10022 while converting ???");
  EXPECT_EQ(SockAddrInToString(addr, 8, noPort, sizeof noPort), nullptr) << "shorter than its family needs";
  EXPECT_STREQ(SockAddrInToString(addr, 16, noPort, sizeof noPort), "192.168.100.200:65535");
  _RovIdoTraceLevelSet(0);
}

TEST(AddrTextTest, AddrInfoListsAreCopiedDeeply) {
  ADDRINFOA* a = StringToAddrInfo("10.0.0.1:7");
  ADDRINFOA* b = StringToAddrInfo2("[::1]:9");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->ai_addrlen, 128u);
  EXPECT_EQ(a->ai_family, 2);
  EXPECT_EQ(b->ai_addrlen, 28u);
  EXPECT_EQ(b->ai_family, 23);
  char name[] = "host";
  a->ai_canonname = strdup(name);
  a->ai_next = b;
  ADDRINFOA* copy = CopyIpList(a);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->ai_addr, a->ai_addr);
  EXPECT_NE(copy->ai_canonname, a->ai_canonname);
  EXPECT_STREQ(copy->ai_canonname, "host");
  ASSERT_NE(copy->ai_next, nullptr);
  EXPECT_EQ(copy->ai_next->ai_next, nullptr);
  char text[64];
  EXPECT_STREQ(AddrInfoToString(copy->ai_next, text, sizeof text), "[::1]:9");
  sRTPAddrInfo r{};
  RtpAddrGetFromAddrInfo(copy, &r);
  EXPECT_STREQ(RtpAddrPortToString(&r, text, sizeof text), "10.0.0.1:7");
  FreeAddrInfoList(a);
  FreeAddrInfoList(copy);
  EXPECT_EQ(CopyIpList(nullptr), nullptr);
  EXPECT_EQ(StringToAddrInfo("nonsense"), nullptr);
}

}  // namespace
