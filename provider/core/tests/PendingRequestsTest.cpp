// The one completion authority's list: a claim succeeds once, racing claims
// find one winner, a link-loss sweep leaves requests whose export is still
// running to that export.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "provider/core/requests/PendingRequests.h"

namespace {

TEST(PendingRequests, ClaimOnceThenNothing) {
  PendingRequests p;
  EXPECT_TRUE(p.Add(5));
  EXPECT_TRUE(p.Add(5));  // one request of an id at a time: still one entry
  EXPECT_EQ(p.Size(), 1u);
  EXPECT_TRUE(p.Claim(5));
  EXPECT_FALSE(p.Claim(5));
  EXPECT_FALSE(p.Claim(6));
}

TEST(PendingRequests, InternalIdsAreNeverRecorded) {
  PendingRequests p;
  EXPECT_FALSE(p.Add(0));
  EXPECT_FALSE(p.Add(0xFFFFFFFF));
  EXPECT_EQ(p.Size(), 0u);
  EXPECT_FALSE(p.Claim(0));
  EXPECT_FALSE(p.Claim(0xFFFFFFFF));
}

TEST(PendingRequests, SweepTakesOnlyReturnedIds) {
  PendingRequests p;
  p.Add(1);
  p.Add(2);
  p.Add(3);
  p.MarkReturned(1);
  p.MarkReturned(3);
  p.MarkReturned(9);  // not pending: nothing
  const std::vector<DWORD> swept = p.ClaimAllReturned();
  EXPECT_EQ(swept, (std::vector<DWORD>{1, 3}));
  EXPECT_TRUE(p.Contains(2));
  EXPECT_FALSE(p.Contains(1));
  EXPECT_TRUE(p.ClaimAllReturned().empty());
}

TEST(PendingRequests, RacingCompletionsFindOneWinnerEach) {
  constexpr DWORD kIds = 2000;
  PendingRequests p;
  for (DWORD id = 1; id <= kIds; ++id) {
    p.Add(id);
    if (id % 2) p.MarkReturned(id);
  }
  std::vector<std::atomic<int>> wins(kIds + 1);
  auto claimer = [&](bool reverse) {
    for (DWORD i = 1; i <= kIds; ++i) {
      const DWORD id = reverse ? kIds + 1 - i : i;
      if (p.Claim(id)) wins[id].fetch_add(1);
    }
  };
  std::thread a(claimer, false);
  std::thread b(claimer, true);
  std::thread sweeper([&] {
    for (DWORD id : p.ClaimAllReturned()) wins[id].fetch_add(1);
  });
  a.join();
  b.join();
  sweeper.join();
  for (DWORD id = 1; id <= kIds; ++id) EXPECT_EQ(wins[id].load(), 1) << id;
  EXPECT_EQ(p.Size(), 0u);
}

}  // namespace
