// The growable array of call slots: no slots until first used, then the
// initial count, then whole steps up to the maximum.
#include "provider/calls/CGrowableArray.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(GrowableArray, HoldsNoSlotsUntilFirstUsedThenTheInitialCount) {
  CGrowableArray<std::shared_ptr<int>> array(3, 20, nullptr, 5);
  EXPECT_EQ(array.Count(), 0);
  EXPECT_EQ(array.highestIndexUsed(), -1);
  EXPECT_EQ(array[0], nullptr);
  EXPECT_EQ(array.Count(), 3);
  EXPECT_EQ(array.highestIndexUsed(), 0);
}

TEST(GrowableArray, GrowsByWholeStepsFromTheInitialCountAndNeverPastTheMaximum) {
  struct Case {
    int32_t firstIndex;
    int32_t count;
  };
  // As an array made with its initial slots would grow: 3, then 8, 13, ...
  for (const Case& c : {Case{2, 3}, Case{3, 8}, Case{7, 8}, Case{8, 13}, Case{19, 20}}) {
    CGrowableArray<int> array(3, 20, -1, 5);
    EXPECT_EQ(array[c.firstIndex], -1) << c.firstIndex;
    EXPECT_EQ(array.Count(), c.count) << c.firstIndex;
  }
  CGrowableArray<int> array(3, 20, -1, 5);
  EXPECT_THROW(array[20], ArrayException);
  EXPECT_THROW(array[-1], ArrayException);
  EXPECT_EQ(array.Count(), 0);
}

TEST(GrowableArray, ARefillKeepsTheSlotsAndEmptiesThem) {
  CGrowableArray<int> array(3, 20, 0, 5);
  array[4] = 7;
  array.Refill();
  EXPECT_EQ(array.Count(), 8);
  EXPECT_EQ(array.Peek(4), 0);
  EXPECT_EQ(array.highestIndexUsed(), -1);
}

}  // namespace
