// The provider slot: a retire waits for every use held, and a use taken
// after the retire began finds no provider.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <thread>

#include "provider/core/CQuenfelTSP.h"
#include "provider/core/ProviderSlot.h"

namespace {

using namespace std::chrono_literals;

// The slot never touches the provider it holds: a marker address stands for
// one, and is taken back out of the retired pointer without a delete.
alignas(std::max_align_t) unsigned char g_Marker[1];
CQuenfelTSP* Marker() { return reinterpret_cast<CQuenfelTSP*>(g_Marker); }

TEST(ProviderSlot, RetireWaitsForTheUseHeld) {
  ProviderSlot slot;
  std::future<CQuenfelTSP*> retired;
  {
    ProviderSlot::Use use = slot.AcquireOrCreate([] { return std::unique_ptr<CQuenfelTSP>(Marker()); });
    ASSERT_EQ(use.get(), Marker());
    retired = std::async(std::launch::async, [&slot] { return slot.Retire().release(); });
    // The retire has taken the provider out of the slot: new uses find none...
    while (!slot.Empty()) std::this_thread::yield();
    EXPECT_FALSE(slot.Acquire());
    // ...but it does not return while this use lives.
    EXPECT_EQ(retired.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(use.get(), Marker());
  }
  ASSERT_EQ(retired.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(retired.get(), Marker());
}

TEST(ProviderSlot, RetireOfAnIdleSlotReturnsAtOnce) {
  ProviderSlot slot;
  { ProviderSlot::Use use = slot.AcquireOrCreate([] { return std::unique_ptr<CQuenfelTSP>(Marker()); }); }
  EXPECT_EQ(slot.Retire().release(), Marker());
  EXPECT_TRUE(slot.Empty());
  EXPECT_EQ(slot.Retire().release(), nullptr);
}

}  // namespace
