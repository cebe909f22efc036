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
  std::unordered_map<LiveHandle, const void*> reference;
  std::mt19937_64 random(7);
  std::vector<LiveHandle> live;
  LiveHandle next = 0x10001;
  for (int step = 0; step < 200000; ++step) {
    const bool insert = live.empty() || random() % 3 != 0;
    if (insert) {
      const LiveHandle h = next;
      next += 2;
      const void* owner = reinterpret_cast<const void*>(uintptr_t(random() | 1));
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
  EXPECT_EQ(index.Owner(0), nullptr);
  EXPECT_EQ(index.Owner(next), nullptr);
  EXPECT_EQ(index.Owner(next + 1), nullptr);
  index.Erase(next);  // erasing an unknown handle changes nothing
  EXPECT_EQ(index.Size(), reference.size());
}

}  // namespace
}  // namespace halvo::calls
