// The provider slot: a retire waits for every use held, and a use taken
// after the retire began finds no provider.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <thread>

#include "platform/sync/ReadSections.h"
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

// The exports' lock-free way reads the provider inside a read section
// without a use: the retire does not return while such a section lives.
TEST(ProviderSlot, RetireWaitsForAReadSectionThatSawTheProvider) {
  ProviderSlot slot;
  { ProviderSlot::Use use = slot.AcquireOrCreate([] { return std::unique_ptr<CQuenfelTSP>(Marker()); }); }
  std::future<CQuenfelTSP*> retired;
  {
    const halvo::sync::ReadSections::Section section(halvo::sync::ProviderReadSections());
    ASSERT_EQ(slot.PeekInSection(), Marker());
    retired = std::async(std::launch::async, [&slot] { return slot.Retire().release(); });
    while (!slot.Empty()) std::this_thread::yield();
    EXPECT_EQ(slot.PeekInSection(), nullptr);  // later sections find none
    EXPECT_EQ(retired.wait_for(300ms), std::future_status::timeout);
  }
  ASSERT_EQ(retired.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(retired.get(), Marker());
  const halvo::sync::ReadSections::Section later(halvo::sync::ProviderReadSections());
  EXPECT_EQ(slot.PeekInSection(), nullptr);
}

TEST(ProviderSlot, RetireOfAnIdleSlotReturnsAtOnce) {
  ProviderSlot slot;
  { ProviderSlot::Use use = slot.AcquireOrCreate([] { return std::unique_ptr<CQuenfelTSP>(Marker()); }); }
  EXPECT_EQ(slot.Retire().release(), Marker());
  EXPECT_TRUE(slot.Empty());
  EXPECT_EQ(slot.Retire().release(), nullptr);
}

}  // namespace
