#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "rovido/base/RtpError.h"
#include "rovido/tsp/TspApi.h"
#include "rovido/tsp/TspLayer.h"

namespace {
class TspFrameTest : public halvo::testing::FreshRootTest {
 protected:
  void TearDown() override {
    _TspApiClose();
    FreshRootTest::TearDown();
  }
};
}  // namespace

TEST_F(TspFrameTest, NullArgumentsAreRefusedBeforeTheRecordMutex) {
  ASSERT_TRUE(InitTspApiLayer(2));
  ASSERT_EQ(_TspIdRegister(7), 7u);
  std::promise<void> held, release;
  std::thread holder([&] {
    TspIdLock lock;  // another holder of the records, as another process would be
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  auto refused = std::async(std::launch::async, [] {
    return std::make_tuple(_TspIdLocalCodecSet(7, nullptr), _TspIdRemoteCodecGet(7, nullptr),
                           _TspIdLocalAddrPortGet(7, nullptr, 1), _TspIdRemoteAddrPortGet(7, nullptr));
  });
  const bool answered = refused.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release.set_value();
  holder.join();
  ASSERT_TRUE(answered) << "waited for the record mutex";
  const auto [a, b, c, d] = refused.get();
  for (uint32_t rc : {a, b, c, d}) EXPECT_EQ(rc, static_cast<uint32_t>(TSP_ERR_PARAM_INVALID));
}

TEST_F(TspFrameTest, ARecordCopyIsStoredOnlyWhenTheWorkSucceeded) {
  ASSERT_TRUE(InitTspApiLayer(2));
  ASSERT_EQ(_TspIdRegister(7), 7u);
  EXPECT_EQ(TspWithRecord(7, true, [](sTspIdRecord& r) {
              r.rcvOn.dwDscp = 9;
              RtpErrorSet(RTP_ERR_NO_PORT);
            }),
            static_cast<uint32_t>(RTP_ERR_NO_PORT));
  uint32_t dscp = 1;
  RtpErrorSet(0);  // the exported calls clear it before their frame
  EXPECT_EQ(TspWithRecord(7, false, [&](sTspIdRecord& r) { dscp = r.rcvOn.dwDscp; }), 0u);
  EXPECT_EQ(dscp, 0u);
  EXPECT_EQ(TspWithRecord(7, true, [](sTspIdRecord& r) { r.rcvOn.dwDscp = 9; }), 0u);
  EXPECT_EQ(TspWithRecord(7, false, [&](sTspIdRecord& r) { dscp = r.rcvOn.dwDscp; }), 0u);
  EXPECT_EQ(dscp, 9u);
  EXPECT_EQ(TspWithRecord(8, false, [](sTspIdRecord&) {}), static_cast<uint32_t>(TSP_ERR_ID_NOT_FOUND));
}
