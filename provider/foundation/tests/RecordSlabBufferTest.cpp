// A run of records gathered into one vector: small runs on the heap, a run
// past the bound in whole 2 MB blocks aligned to their size, every record
// intact across each growth (heap to blocks, blocks to larger blocks), and
// the blocks unmapped when the run goes.
#include "provider/foundation/RecordSlabBuffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using halvo::RecordSlabBuffer;

// The size of a gathered device record.
struct Record {
  uint32_t id = 0;
  char text[180] = {};
};
using Records = std::vector<Record, halvo::RecordSlabBufferAllocator<Record>>;

bool Mapped(const void* p) {
  unsigned char resident = 0;
  return ::mincore(const_cast<void*>(p), 1, &resident) == 0 || errno != ENOMEM;
}

TEST(RecordSlabBuffer, BlockLengthsAreWhole2MBBlocks) {
  const struct {
    size_t bytes, length;
  } cases[] = {
      {1, 2u << 20}, {256u << 10, 2u << 20}, {2u << 20, 2u << 20}, {(2u << 20) + 1, 4u << 20}, {5u << 20, 6u << 20},
  };
  for (const auto& c : cases) EXPECT_EQ(RecordSlabBuffer::Length(c.bytes), c.length) << c.bytes;
}

TEST(RecordSlabBuffer, ARunGrowsFromTheHeapIntoAlignedBlocksAndKeepsEveryRecord) {
  Records run;
  size_t heapGrowths = 0, mappedGrowths = 0;
  const Record* last = nullptr;
  for (uint32_t i = 0; i < 20000; ++i) {
    Record r;
    r.id = i;
    std::snprintf(r.text, sizeof r.text, "record %u", i);
    run.push_back(r);
    if (run.data() == last) continue;
    last = run.data();
    const bool large = run.capacity() * sizeof(Record) >= RecordSlabBuffer::kMappedFrom;
    if (large) {
      ++mappedGrowths;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(run.data()) % RecordSlabBuffer::kBlockBytes, 0u) << run.capacity();
    } else {
      ++heapGrowths;
    }
  }
  EXPECT_GT(heapGrowths, 1u);
  EXPECT_GT(mappedGrowths, 1u);  // every doubling past the bound maps anew
  for (uint32_t i = 0; i < run.size(); ++i) {
    ASSERT_EQ(run[i].id, i);
    char expected[32];
    std::snprintf(expected, sizeof expected, "record %u", i);
    ASSERT_STREQ(run[i].text, expected);
  }
}

TEST(RecordSlabBuffer, ARunsBlocksGoWithIt) {
  const void* block = nullptr;
  {
    Records run(RecordSlabBuffer::kMappedFrom / sizeof(Record) + 1);
    block = run.data();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % RecordSlabBuffer::kBlockBytes, 0u);
    EXPECT_TRUE(Mapped(block));
    Records moved = std::move(run);  // storage handed over, not copied
    EXPECT_EQ(moved.data(), block);
  }
  EXPECT_FALSE(Mapped(block));
}

}  // namespace
