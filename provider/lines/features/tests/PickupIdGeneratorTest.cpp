// Pickup-group line ids: the count down, the wrap, reuse after removal and
// exhaustion, on a small range and at the real range's ends.
#include <gtest/gtest.h>

#include <set>

#include "provider/lines/features/PickupIdGenerator.h"

namespace {

using halvo::features::PickupIdGenerator;

TEST(PickupIdGenerator, CountsDownWrapsAndSkipsIdsInUse) {
  PickupIdGenerator ids(10, 13);
  std::set<DWORD> used;
  auto inUse = [&](DWORD id) { return used.count(id) != 0; };
  const DWORD expected[] = {13, 12, 11, 10};
  for (DWORD e : expected) {
    const DWORD id = ids.Next(inUse);
    EXPECT_EQ(id, e);
    used.insert(id);
  }
  // Every id in use: none to give.
  EXPECT_EQ(ids.Next(inUse), 0u);
  // A removed line's id comes back; the turn goes on from the last one issued.
  used.erase(12);
  EXPECT_EQ(ids.Next(inUse), 12u);
  used.insert(12);
  used.erase(13);
  used.erase(11);
  EXPECT_EQ(ids.Next(inUse), 11u);
  EXPECT_EQ(ids.Next(inUse), 13u);  // past the bottom, wrapped to the top
}

TEST(PickupIdGenerator, ARangeOfOneAndTheRealEnds) {
  PickupIdGenerator one(5, 5);
  EXPECT_EQ(one.Next([](DWORD) { return false; }), 5u);
  EXPECT_EQ(one.Next([](DWORD) { return true; }), 0u);

  PickupIdGenerator real;
  EXPECT_EQ(real.Next([](DWORD) { return false; }), 0xFFFFFFFFu);
  EXPECT_EQ(real.Next([](DWORD) { return false; }), 0xFFFFFFFEu);
  // Only the bottom of the range is free: it is found, across the wrap.
  EXPECT_EQ(real.Next([](DWORD id) { return id != PickupIdGenerator::kLowest; }), PickupIdGenerator::kLowest);
  EXPECT_EQ(real.Next([](DWORD) { return false; }), 0xFFFFFFFFu);
}

}  // namespace
