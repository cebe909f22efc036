#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/timers/TestClock.h"
#include "rovido/base/LibraryState.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/handles/HandleMap.h"
#include "rovido/engine/Engine.h"
#include "rovido/engine/LocalAddrTable.h"
#include "rovido/engine/RtpApi.h"
#include "rovido/shared/PortPool.h"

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
  static unsigned short FirstPort() { return static_cast<unsigned short>(33000 + (getpid() % 500) * 40); }
  sRTPAddrInfo loopback{};
};

struct Session : clRtpEngineSession {
  void CloseFromEngine() override { ++closes; }
  std::atomic<int> closes{0};
};

}  // namespace

TEST_F(EngineCloseTest, ClosingWaitsForDeletionsWithoutHoldingTheLibraryLock) {
  halvo::timers::TestClock clock;
  ASSERT_TRUE(RtpEngineOpen(FirstPort(), 4, &loopback));
  Session sessions[3];
  for (auto& s : sessions) RtpSessionListAdd(&s);
  const uint64_t start = clock.NowMs();
  std::future<bool> closed = std::async(std::launch::async, [] { return RtpEngineClose(); });
  // Three sessions: 1500 ms for their deferred deletions.
  ASSERT_TRUE(clock.AwaitWaitUntil(start + 1500));
  for (auto& s : sessions) EXPECT_EQ(s.closes.load(), 1);
  EXPECT_FALSE(RovIdoLibraryIsOpen());  // new objects are refused meanwhile
  // Pool threads looking up handles are not held up by the wait.
  ASSERT_TRUE(RtpGlobalLock().TryEnter());
  RtpGlobalLock().Leave();
  EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock.Advance(1500);
  EXPECT_TRUE(closed.get());
  EXPECT_FALSE(RtpEngineIsOpen());
}

TEST_F(EngineCloseTest, TenSessionsWaitAtMostTwoAndAHalfSeconds) {
  halvo::timers::TestClock clock;
  ASSERT_TRUE(RtpEngineOpen(FirstPort(), 4, &loopback));
  Session sessions[10];
  for (auto& s : sessions) RtpSessionListAdd(&s);
  std::future<bool> closed = std::async(std::launch::async, [] { return RtpEngineClose(); });
  ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + 2500));
  clock.Advance(2500);
  EXPECT_TRUE(closed.get());
}

TEST_F(EngineCloseTest, LocalAddressRules) {
  ASSERT_TRUE(RtpEngineOpen(FirstPort(), 4, &loopback));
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
