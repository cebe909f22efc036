// The input unit's capture ring: order across its wrap, whole periods lost
// when full, and the gap told with the first bytes after it.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "wavedrv/queue/CaptureRing.h"

namespace halvo::wavedrv {
namespace {

std::vector<uint8_t> Period(uint8_t first, size_t length) {
  std::vector<uint8_t> p(length);
  std::iota(p.begin(), p.end(), first);
  return p;
}

TEST(CaptureRingTest, BytesComeOutInTheirOrderAcrossTheWrap) {
  CaptureRing ring;
  ring.Reset(10);
  std::vector<uint8_t> out;
  uint8_t next = 0;
  // Periods of 4 taken in pieces of 3 and 5: the ring's ends move round it many times.
  for (int round = 0; round < 20; ++round) {
    const auto p = Period(next, 4);
    next = static_cast<uint8_t>(next + 4);
    ASSERT_TRUE(ring.Push(p.data(), p.size()));
    uint8_t piece[5];
    bool gap = false;
    const size_t n = ring.Pop(piece, round % 2 == 0 ? 3 : 5, &gap);
    EXPECT_FALSE(gap);
    out.insert(out.end(), piece, piece + n);
  }
  std::vector<uint8_t> rest(ring.Size());
  bool gap = false;
  ring.Pop(rest.data(), rest.size(), &gap);
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(out, Period(0, 80));
  EXPECT_EQ(ring.LostBytes(), 0u);
}

TEST(CaptureRingTest, APeriodThatDoesNotFitIsLostWholeAndTheGapIsToldOnce) {
  CaptureRing ring;
  ring.Reset(8);
  const auto a = Period(0, 4), b = Period(4, 4), c = Period(8, 4), d = Period(12, 4);
  ASSERT_TRUE(ring.Push(a.data(), 4));
  ASSERT_TRUE(ring.Push(b.data(), 4));
  EXPECT_FALSE(ring.Push(c.data(), 4)) << "full: lost";
  EXPECT_EQ(ring.LostBytes(), 4u);
  uint8_t out[6];
  bool gap = false;
  ASSERT_EQ(ring.Pop(out, 6, &gap), 6u);
  EXPECT_FALSE(gap) << "these were recorded before the loss";
  EXPECT_EQ(ring.TakeReportedLoss(), 0u);
  ASSERT_TRUE(ring.Push(d.data(), 4));
  ASSERT_EQ(ring.Pop(out, 6, &gap), 6u);
  EXPECT_TRUE(gap) << "the bytes after the lost period";
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{6, 7, 12, 13, 14, 15}));
  EXPECT_EQ(ring.TakeReportedLoss(), 4u);
  EXPECT_EQ(ring.TakeReportedLoss(), 0u) << "told once";
}

}  // namespace
}  // namespace halvo::wavedrv
