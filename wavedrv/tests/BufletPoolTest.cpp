/*
 * Drives a fixed-size buffer pool through its allocate, free and append calls, checking the free
 * count and the links of each chain it hands out.
 */
#include "wavedrv/queue/BufletPool.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvo::wavedrv {
namespace {

TEST(BufletPoolTest, HandsOutEveryBufletThenNoneUntilOneReturns) {
  BufletPool pool(128, 12);
  ASSERT_EQ(pool.Status(), STATUS_SUCCESS);
  std::vector<buflet*> taken;
  for (int i = 0; i < 128; ++i) {
    buflet* b = pool.BflAllocBuf(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->owner, &pool);
    EXPECT_EQ(b->data, reinterpret_cast<uint8_t*>(b) + sizeof(buflet));
    b->data[11] = 0xEE;  // all 12 data bytes are usable
    taken.push_back(b);
  }
  EXPECT_EQ(pool.BflAllocBuf(1), nullptr);
  pool.BflFreeBuf(taken.back());
  EXPECT_NE(pool.BflAllocBuf(1), nullptr);
}

TEST(BufletPoolTest, ChainsAreAllOrNothingAndSigned) {
  BufletPool pool(4, 12);
  buflet* two = pool.BflAllocBuf(2);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->signature, kBufletSignature);
  EXPECT_EQ(two->next->signature, 0u);
  EXPECT_EQ(two->next->next, nullptr);
  // Two of the four buflets are out, so a request for 3 is one too many; a partial grant would
  // show as a free count below 2.
  EXPECT_EQ(pool.BflAllocBuf(3), nullptr);
  EXPECT_EQ(pool.FreeCount(), 2u) << "a refused request takes nothing";
}

TEST(BufletPoolTest, FreeFirstReturnsTheRestAndAddAppends) {
  BufletPool pool(8, 12);
  buflet* chain = pool.BflAllocBuf(3);
  buflet* second = chain->next;
  // Five of the eight are free here; freeing the first link makes it 6, while the other two stay
  // with the caller.
  const uint32_t before = pool.FreeCount();
  EXPECT_EQ(pool.BflFreeFirstBuf(chain), second);
  EXPECT_EQ(pool.FreeCount(), before + 1);
  EXPECT_EQ(pool.BflFreeFirstBuf(nullptr), nullptr);

  buflet* head = nullptr;
  buflet* a = pool.BflAllocBuf(1);
  pool.BflAddBuf(&head, a);
  EXPECT_EQ(head, a);
  buflet* b = pool.BflAllocBuf(1);
  pool.BflAddBuf(&head, b);
  buflet* c = pool.BflAllocBuf(1);
  pool.BflAddBuf(&head, c);
  // The third append has to walk past a and b to reach the end.
  EXPECT_EQ(head->next->next, c);
}

}  // namespace
}  // namespace halvo::wavedrv
