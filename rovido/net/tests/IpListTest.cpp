#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rovido/base/trace/Trace.h"
#include "rovido/net/Adapters.h"
#include "rovido/net/IpList.h"

namespace {

std::vector<uint8_t> Addr(const char* text) {
  std::vector<uint8_t> stored(128);
  EXPECT_NE(StringToSockAddr(text, stored.data()), nullptr) << text;
  return stored;
}

RtpAdapter Adapter(const char* name, uint32_t type, bool up, std::vector<const char*> addrs) {
  RtpAdapter a;
  a.name = name;
  a.type = type;
  a.up = up;
  static uint32_t next = 2;
  uint32_t index = next++;
  for (const char* text : addrs) {
    a.unicast.push_back(Addr(text));
    if (std::string(text).find(':') == std::string::npos) {
      a.ipv4Index = index;
    } else {
      a.ipv6Index = index;
    }
  }
  return a;
}

std::vector<std::string> Texts(ADDRINFOA* list) {
  std::vector<std::string> out;
  for (ADDRINFOA* n = list; n; n = n->ai_next) {
    char text[80];
    out.push_back(AddrInfoToString(n, text, sizeof text) ? text : "?");
  }
  FreeAddrInfoList(list);
  return out;
}

class IpListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RtpSetAdapterSourceForTest([] {
      return std::vector<RtpAdapter>{
          Adapter("lo", RTP_IF_TYPE_LOOPBACK, true, {"127.0.0.1", "::1"}),
          Adapter("eth0", RTP_IF_TYPE_ETHERNET, true, {"192.0.2.10", "fe80::1%2", "2001:db8::10"}),
          Adapter("down0", RTP_IF_TYPE_ETHERNET, false, {"198.51.100.1"}),
          Adapter("sit0", RTP_IF_TYPE_TUNNEL, true, {"2001:db8:1::1"}),
          Adapter("dummy0", RTP_IF_TYPE_OTHER, true, {"169.254.7.7", "127.0.0.9"}),
          Adapter("noaddr", RTP_IF_TYPE_ETHERNET, true, {}),
      };
    });
  }
  void TearDown() override {
    RtpSetAdapterSourceForTest(nullptr);
    RtpSetLinkLocalAddrsEnabled(true);
    RtpSetTunnelAddrsEnabled(true);
  }
};

TEST_F(IpListTest, LocalListsFollowTheSwitches) {
  EXPECT_EQ(Texts(GetIpList(nullptr, "1234", 3, 0, 2, 17)),
            (std::vector<std::string>{"192.0.2.10", "fe80::1%2", "2001:db8::10", "2001:db8:1::1", "169.254.7.7",
                                      "127.0.0.9"}));
  EXPECT_EQ(Texts(_GetIp4ListUdpLocalN(5004)), (std::vector<std::string>{"192.0.2.10", "169.254.7.7", "127.0.0.9"}));
  EXPECT_EQ(Texts(_GetIp6ListUdpLocalS(nullptr)),
            (std::vector<std::string>{"fe80::1%2", "2001:db8::10", "2001:db8:1::1"}));
  RtpSetLinkLocalAddrsEnabled(false);
  EXPECT_EQ(Texts(GetIpList(nullptr, "1234", 3, 0, 2, 17)),
            (std::vector<std::string>{"192.0.2.10", "2001:db8::10", "2001:db8:1::1"}));
  RtpSetTunnelAddrsEnabled(false);
  EXPECT_EQ(Texts(GetIpListUdpLocal(23, nullptr)), (std::vector<std::string>{"2001:db8::10"}));
  EXPECT_EQ(GetLocalIpListByAdapters(5), nullptr);
}

TEST_F(IpListTest, LocalEntriesAreUdpWithTheirOwnLengthAndNoPort) {
  ADDRINFOA* list = _GetIp4ListTcpLocalN(8080);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->ai_socktype, 2);
  EXPECT_EQ(list->ai_protocol, 17);
  EXPECT_EQ(list->ai_addrlen, 16u);
  EXPECT_EQ(list->ai_family, 2);
  sRTPAddrInfo r{};
  RtpAddrGetFromAddrInfo(list, &r);
  EXPECT_EQ(RtpAddrGetPort(&r), 0);
  FreeAddrInfoList(list);
  list = _GetIp6ListUdpLocalN(0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->ai_addrlen, 28u);
  EXPECT_EQ(list->ai_family, 23);
  FreeAddrInfoList(list);
}

TEST_F(IpListTest, AdapterInformationFallback) {
  EXPECT_EQ(GetLocalIpListByAdapterInfos(23), nullptr);
  EXPECT_EQ(Texts(GetLocalIpListByAdapterInfos(0)), (std::vector<std::string>{"192.0.2.10", "198.51.100.1", "0.0.0.0"}));
  ADDRINFOA* list = GetLocalIpListByAdapterInfos(2);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->ai_addrlen, 128u);
  FreeAddrInfoList(list);
}

TEST(IpListHostTest, ResolutionAndBestLocalAddressOnLoopback) {
  static std::vector<std::string> lines;
  _RovIdoTraceSet([](int, const char* t) { lines.emplace_back(t); });
  lines.clear();
  EXPECT_EQ(GetIpList("", "80", 0, 0, 2, 17), nullptr);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("[error]   GetIpList: invalid parameter host: ", 0), 0u);
  EXPECT_EQ(Texts(GetIp4ListUdp("127.0.0.1", "5004", 0)), std::vector<std::string>{"127.0.0.1:5004"});
  EXPECT_EQ(Texts(_GetIp6ListUdpN("::1", 5004, 0)), std::vector<std::string>{"[::1]:5004"});
  EXPECT_EQ(GetIpList("no such host.invalid", "80", 0, 0, 2, 17), nullptr);
  // The host's own adapters: no loopback address among the local list.
  for (const std::string& text : Texts(GetIpList(nullptr, nullptr, 1, 2, 2, 17))) EXPECT_NE(text, "127.0.0.1");
  std::vector<std::string> best = Texts(GetBestLocalIpFor("127.0.0.1", 2));
  ASSERT_FALSE(best.empty());
  EXPECT_EQ(best[0], "127.0.0.1");
  EXPECT_EQ(GetBestLocalIpFor(static_cast<const char*>(nullptr), 2), nullptr);
}

}  // namespace
