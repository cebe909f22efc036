// The compact index of live call handles agrees with a plain map through any
// sequence of inserts and erases, across growth and probe-run repairs.
#include "provider/calls/CallHandleIndex.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

namespace halvo::calls {
namespace {

TEST(CallHandleIndex, AgreesWithAMapThroughRandomInsertsAndErases) {
  CallHandleIndex index;
  std::unordered_map<LiveHandle, uint32_t> reference;
  std::mt19937_64 random(7);
  std::vector<LiveHandle> live;
  LiveHandle next = 0x10001;
  for (int step = 0; step < 200000; ++step) {
    const bool insert = live.empty() || random() % 3 != 0;
    if (insert) {
      const LiveHandle h = next;
      next += 2;
      const uint32_t owner = uint32_t(random() | 1);
      index.Insert(h, owner);
      reference[h] = owner;
      live.push_back(h);
    } else {
      const size_t i = size_t(random() % live.size());
      index.Erase(live[i]);
      reference.erase(live[i]);
      live[i] = live.back();
      live.pop_back();
    }
    if (step % 997 == 0) {
      ASSERT_EQ(index.Size(), reference.size());
      for (const auto& [h, owner] : reference) ASSERT_EQ(index.Owner(h), owner) << step;
    }
  }
  for (const auto& [h, owner] : reference) EXPECT_EQ(index.Owner(h), owner);
  // Never-issued, erased and zero handles find nothing.
  EXPECT_EQ(index.Owner(0), 0u);
  EXPECT_EQ(index.Owner(next), 0u);
  EXPECT_EQ(index.Owner(next + 1), 0u);
  // An even value next to a live handle is not that handle.
  ASSERT_FALSE(reference.empty());
  EXPECT_EQ(index.Owner(reference.begin()->first - 1), 0u);
  index.Erase(next);  // erasing an unknown handle changes nothing
  EXPECT_EQ(index.Size(), reference.size());
}

TEST(CallHandleIndex, HandlesBeyondTheCompactRangeAreKeptExactly) {
  CallHandleIndex index;
  const LiveHandle high = (LiveHandle(1) << 40) + 0x10001;
  const LiveHandle low = 0x10001;  // the same low bits
  index.Insert(high, 5);
  index.Insert(low, 6);
  EXPECT_EQ(index.Owner(high), 5u);
  EXPECT_EQ(index.Owner(low), 6u);
  index.Erase(high);
  EXPECT_EQ(index.Owner(high), 0u);
  EXPECT_EQ(index.Owner(low), 6u);
}

}  // namespace
}  // namespace halvo::calls
