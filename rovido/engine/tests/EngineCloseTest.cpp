#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/tests/FreeUdpPorts.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/timers/TestClock.h"
#include "rovido/base/LibraryState.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/engine/Engine.h"
#include "rovido/engine/LocalAddrTable.h"
#include "rovido/engine/RtpApi.h"
#include "rovido/engine/RtpGlobals.h"
#include "rovido/net/Adapters.h"
#include "rovido/shared/PortPool.h"
#include "rovido/timers/HighResTimer.h"

namespace {

class EngineCloseTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    ASSERT_NE(StringToRtpAddr("127.0.0.1", &loopback), nullptr);
  }
  void TearDown() override {
    RtpEngineClose();
    FreshRootTest::TearDown();
  }
  // A port range no other program holds, chosen at the first ask and kept
  // while the engine holds it.
  unsigned short FirstPort() {
    if (firstPort_ == 0) firstPort_ = halvo::testing::FreePortBlock(10);
    return firstPort_;
  }
  unsigned short firstPort_ = 0;
  sRTPAddrInfo loopback{};
};

// A deferred deletion stand-in: a one-shot record due long after the close,
// which notes whether it ran and whether another thread could take the
// library lock meanwhile.
struct DeferredProbe : RTP::Internal::_clTimerCallback {
  DeferredProbe() : _clTimerCallback(1000, &Run, false) { Elapsed(1000); }
  static void Run(RTP::Internal::_clTimerCallback* record) {
    auto* self = static_cast<DeferredProbe*>(record);
    std::thread([self] {
      self->lockFree = RtpGlobalLock().TryEnter();
      if (self->lockFree) RtpGlobalLock().Leave();
    }).join();
    ++self->ran;
  }
  std::atomic<int> ran{0};
  std::atomic<bool> lockFree{false};
};

struct Session : clRtpEngineSession {
  void CloseFromEngine() override {
    ++closes;
    if (probe != nullptr) {
      EXPECT_EQ(RtpTimerAddCallback(probe), 0);
    }
  }
  std::atomic<int> closes{0};
  DeferredProbe* probe = nullptr;
};

}  // namespace

TEST_F(EngineCloseTest, ClosingRunsTheDeferredDeletionsAtOnceWithoutTheLibraryLock) {
  halvo::timers::TestClock clock;
  ASSERT_TRUE(RtpEngineOpen(FirstPort(), 4, &loopback));
  ASSERT_TRUE(RtpTimersStart());
  DeferredProbe probes[3];
  Session sessions[3];
  for (int i = 0; i < 3; ++i) {
    sessions[i].probe = &probes[i];
    RtpSessionListAdd(&sessions[i]);
  }
  // The clock never moves: a close that waited on it, or left the records
  // to timers it stopped, would not free what was closed.
  std::future<bool> closed = std::async(std::launch::async, [] { return RtpEngineClose(); });
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(closed.get());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sessions[i].closes.load(), 1);
    EXPECT_EQ(probes[i].ran.load(), 1) << "deferred deletion " << i;
    EXPECT_TRUE(probes[i].lockFree.load()) << "the close held the library lock over deletion " << i;
  }
  EXPECT_FALSE(RovIdoLibraryIsOpen());
  EXPECT_FALSE(RtpEngineIsOpen());
}

TEST_F(EngineCloseTest, LocalAddressRules) {
  ASSERT_TRUE(RtpEngineOpen(FirstPort(), 4, &loopback));
  EXPECT_TRUE(RtpEngineSrtpReady());  // the SRTP library was initialised with the first open
  EXPECT_EQ(RtpLocalAddrCount(), 1);
  EXPECT_EQ(RtpLocalAddrFamily(), kRtpTableFromGivenAddr);
  sRTPAddrInfo probe{};
  ASSERT_TRUE(RtpLocalAddrAt(0, &probe));
  EXPECT_TRUE(RtpLocalAddrIsKnown(&probe));
  RtpAddrSetPort(&probe, FirstPort() + 2);
  EXPECT_TRUE(RtpLocalAddrIsUsable(&probe));
  RtpAddrSetPort(&probe, FirstPort() + 8);  // past the pool's range
  EXPECT_FALSE(RtpLocalAddrIsUsable(&probe));
  sRTPAddrInfo multicast{};
  ASSERT_NE(StringToRtpAddr("239.1.2.3", &multicast), nullptr);
  EXPECT_TRUE(RtpLocalAddrIsUsable(&multicast));  // whatever its port
  sRTPAddrInfo other{};
  ASSERT_NE(StringToRtpAddr("127.0.0.9", &other), nullptr);
  EXPECT_FALSE(RtpLocalAddrIsKnown(&other));
  clRtpAddr* stream = RtpLocalAddrForStream(nullptr, true);
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(stream->fromPool);
  EXPECT_EQ(RtpAddrGetPort(&stream->addr), FirstPort());
  RtpPortGiveBack(RtpAddrGetPort(&stream->addr));
  delete stream;
}

TEST_F(EngineCloseTest, NoAddressNoOpen) {
  ASSERT_FALSE(RtpEngineOpenByFamily(FirstPort(), 4, 99));
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_NO_ADDRESS);
  EXPECT_FALSE(RtpEngineIsOpen());
  EXPECT_FALSE(RtpEngineClose());
  EXPECT_EQ(_RtpGetLastError(), RTP_ERR_NOT_OPEN);
}

namespace {

// The host's adapters as a test describes them (documentation addresses,
// never contacted).
std::vector<RtpAdapter> StandInAdapters() {
  RtpAdapter ethernet;
  ethernet.name = "eth-test";
  ethernet.type = RTP_IF_TYPE_ETHERNET;
  ethernet.up = true;
  ethernet.ipv4Index = 2;
  ethernet.ipv6Index = 2;
  for (const char* text : {"192.0.2.10", "2001:db8::10", "fe80::10"}) {
    sRTPAddrInfo a{};
    if (StringToRtpAddr(text, &a) != nullptr) ethernet.unicast.emplace_back(a.addr, a.addr + sizeof a.addr);
  }
  return {ethernet};
}

class EngineTableTest : public EngineCloseTest {
 protected:
  void SetUp() override {
    EngineCloseTest::SetUp();
    RtpSetAdapterSourceForTest(StandInAdapters);
  }
  void TearDown() override {
    _RovIdoClose();
    RtpSetAdapterSourceForTest({});
    _RovIdoEnableLinkLocalAddrs(true);
    EngineCloseTest::TearDown();
  }
  static std::string Entry(int index) {
    sRTPAddrInfo a{};
    char text[128] = "";
    if (!RtpLocalAddrAt(index, &a) || RtpAddrToString(&a, false, text, sizeof text) == nullptr) return "-";
    return text;
  }
};

}  // namespace

TEST_F(EngineTableTest, WithoutTheKeyTheDefaultsAndTheHostsAddresses) {
  ASSERT_EQ(_RovIdoOpenDefault(), 1) << _RtpGetLastError();
  EXPECT_EQ(_RtpPortsFirst(), 50004);
  EXPECT_EQ(_RtpPortsAll(), 200);
  EXPECT_EQ(RtpLocalAddrFamily(), 0);
  ASSERT_EQ(RtpLocalAddrCount(), 3);
  EXPECT_EQ(Entry(0), "192.0.2.10");
  sRTPAddrInfo first{};
  ASSERT_TRUE(RtpLocalAddrAt(0, &first));
  EXPECT_EQ(RtpAddrGetPort(&first), 65535);
  // A switch changed while open rebuilds the table at once.
  _RovIdoEnableLinkLocalAddrs(false);
  EXPECT_EQ(RtpLocalAddrCount(), 2);
  _RovIdoEnableLinkLocalAddrs(true);
  EXPECT_EQ(RtpLocalAddrCount(), 3);
}

TEST_F(EngineTableTest, ByFamily) {
  ASSERT_EQ(_RovIdoOpen2(FirstPort(), 4, 23, nullptr), 1) << _RtpGetLastError();
  EXPECT_EQ(RtpLocalAddrFamily(), 23);
  ASSERT_EQ(RtpLocalAddrCount(), 2);
  EXPECT_EQ(Entry(0), "2001:db8::10");
  sRTPAddrInfo out{};
  EXPECT_EQ(_RovIdoGetFirstAddrByFamily(2, &out), nullptr);
  EXPECT_EQ(_RovIdoGetFirstAddrByFamily(23, &out), &out);
}
