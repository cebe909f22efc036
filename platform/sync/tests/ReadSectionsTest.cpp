#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/sync/ReadMostlyIndex.h"
#include "platform/sync/ReadSections.h"

namespace {

using halvo::sync::ReadMostlyIndex;
using halvo::sync::ReadSections;

struct Object {
  explicit Object(uint32_t k) : key(k) {}
  uint32_t key;
};

TEST(ReadMostlyIndex, FindsWhatWasSetAndNothingAfterItWasCleared) {
  ReadSections sections;
  ReadMostlyIndex<Object> index(sections);
  Object zero(0), high(0xFFFFFFFFu), other(7);
  EXPECT_EQ(index.Find(0), nullptr);
  index.Set(0, &zero);
  index.Set(0xFFFFFFFFu, &high);
  index.Set(7, &other);
  EXPECT_EQ(index.Find(0), &zero);
  EXPECT_EQ(index.Find(0xFFFFFFFFu), &high);
  EXPECT_EQ(index.Find(7), &other);
  EXPECT_EQ(index.Find(8), nullptr);
  index.Set(7, &zero);  // a key named again names the newer object
  EXPECT_EQ(index.Find(7), &zero);
  index.Set(7, nullptr);
  EXPECT_EQ(index.Find(7), nullptr);
  index.Set(9, nullptr);  // clearing an unknown key changes nothing
  EXPECT_EQ(index.Find(9), nullptr);
  EXPECT_EQ(index.Find(0), &zero);
}

TEST(ReadMostlyIndex, KeepsEveryEntryAcrossGrowthAndManyClearedKeys) {
  ReadSections sections;
  ReadMostlyIndex<Object> index(sections);
  std::vector<std::unique_ptr<Object>> objects;
  for (uint32_t k = 0; k < 5000; ++k) objects.push_back(std::make_unique<Object>(k));
  // Growth: ids of lines numbered one after another from a base.
  for (uint32_t k = 0; k < 3000; ++k) index.Set(1000 + k, objects[k].get());
  // Clear and renumber many times: cleared keys fill cells until a rebuild.
  for (uint32_t k = 3000; k < 5000; ++k) {
    index.Set(1000 + k - 3000, nullptr);
    index.Set(1000 + k, objects[k].get());
  }
  for (uint32_t k = 0; k < 2000; ++k) EXPECT_EQ(index.Find(1000 + k), nullptr) << k;
  for (uint32_t k = 2000; k < 5000; ++k) ASSERT_EQ(index.Find(1000 + k), objects[k].get()) << k;
}

// Reserved room: one rebuild to the smallest table that keeps the reserved
// keys under three quarters of it (20,000 keys: 32,768 cells, where growth
// one key at a time builds every table from 64 cells up), entries kept.
TEST(ReadMostlyIndex, ReservedRoomTakesTheKeysWithoutAnotherRebuild) {
  struct Case {
    size_t before;   // keys set first
    size_t reserve;  // then reserved
    size_t cells;    // the table after the reserve, and after the keys
  };
  const Case cases[] = {
      {0, 20000, 32768}, {0, 48, 64}, {0, 49, 128}, {40, 8, 64}, {40, 9, 128}, {1000, 20000, 32768},
  };
  for (const Case& c : cases) {
    ReadSections sections;
    ReadMostlyIndex<Object> index(sections);
    std::vector<std::unique_ptr<Object>> objects;
    const size_t total = c.before + c.reserve;
    for (uint32_t k = 0; k < total; ++k) objects.push_back(std::make_unique<Object>(k));
    for (uint32_t k = 0; k < c.before; ++k) index.Set(k, objects[k].get());
    index.Reserve(c.reserve);
    EXPECT_EQ(index.Cells(), c.cells) << c.before << " + " << c.reserve;
    for (uint32_t k = uint32_t(c.before); k < total; ++k) index.Set(k, objects[k].get());
    EXPECT_EQ(index.Cells(), c.cells) << c.before << " + " << c.reserve;
    for (uint32_t k = 0; k < total; ++k) ASSERT_EQ(index.Find(k), objects[k].get()) << k;
  }
}

// The allocator given makes every table, one block of cells each, and takes
// back every block it made.
std::vector<size_t> g_allocatedCells;
size_t g_freedCells = 0;
template <class T>
struct CountingAllocator {
  using value_type = T;
  CountingAllocator() = default;
  template <class U>
  CountingAllocator(const CountingAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    g_allocatedCells.push_back(n);
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) noexcept {
    g_freedCells += n;
    std::allocator<T>().deallocate(p, n);
  }
};

TEST(ReadMostlyIndex, TablesComeFromTheAllocatorGiven) {
  g_allocatedCells.clear();
  g_freedCells = 0;
  {
    ReadSections sections;
    ReadMostlyIndex<Object, CountingAllocator> index(sections);
    Object one(1);
    index.Set(1, &one);
    index.Reserve(20000);
    EXPECT_EQ(index.Find(1), &one);
    EXPECT_EQ(g_allocatedCells, (std::vector<size_t>{64, 32768}));
    EXPECT_EQ(g_freedCells, 64u);
  }
  EXPECT_EQ(g_freedCells, 64u + 32768u);
}

TEST(ReadSections, WaitForReadersReturnsOnlyOnceAnEarlierSectionHasEnded) {
  ReadSections sections;
  sections.WaitForReaders();  // none: returns at once
  std::atomic<bool> entered{false}, release{false}, left{false}, waiting{false}, waited{false};
  std::thread reader([&] {
    {
      const ReadSections::Section section(sections);
      entered = true;
      while (!release) std::this_thread::yield();
      left = true;
    }
  });
  while (!entered) std::this_thread::yield();
  std::thread writer([&] {
    waiting = true;
    sections.WaitForReaders();
    // Whenever it returns, the reader's section is over.
    EXPECT_TRUE(left.load());
    waited = true;
  });
  while (!waiting) std::this_thread::yield();
  for (int i = 0; i < 1000 && !waited; ++i) std::this_thread::yield();
  EXPECT_FALSE(waited.load());
  release = true;
  writer.join();
  reader.join();
  EXPECT_TRUE(waited.load());
}

// Readers look objects up and read them while a writer replaces them and
// deletes each replaced one once the readers have left: the address sanitizer
// build sees any read of a deleted object, the race detector any unordered one.
TEST(ReadSections, ObjectsReplacedUnderReadersAreNeverReadAfterTheyGo) {
  ReadSections sections;
  ReadMostlyIndex<Object> index(sections);
  constexpr uint32_t kKeys = 16;
  std::vector<Object*> current(kKeys);
  for (uint32_t k = 0; k < kKeys; ++k) index.Set(k, current[k] = new Object(k));
  constexpr int kReaders = 3;
  constexpr uint32_t kRounds = 2000;
  std::atomic<bool> stop{false};
  std::atomic<int> reading{0};
  std::atomic<uint64_t> reads{0}, wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      for (uint32_t i = uint32_t(r); !stop; ++i) {
        {
          const ReadSections::Section section(sections);
          const Object* o = index.Find(i % kKeys);
          if (o == nullptr || o->key != i % kKeys) ++wrong;
        }
        ++reads;
        if (i == uint32_t(r)) ++reading;  // its first read
      }
    });
  }
  // A loaded machine may not run the readers for a while: the writer starts
  // once each has read, and goes on past its rounds until they have read
  // again while it replaced objects.
  while (reading.load() < kReaders) std::this_thread::yield();
  const uint64_t readsBefore = reads.load();
  for (uint32_t round = 0; round < kRounds || reads.load() <= readsBefore; ++round) {
    const uint32_t k = round % kKeys;
    Object* old = current[k];
    index.Set(k, current[k] = new Object(k));
    // Growth and rebuilds under the readers too.
    index.Set(kKeys + round % kRounds, old);
    index.Set(kKeys + round % kRounds, nullptr);
    sections.WaitForReaders();
    delete old;
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  for (Object* o : current) delete o;
  EXPECT_EQ(wrong.load(), 0u);
  EXPECT_GT(reads.load(), readsBefore);
}

}  // namespace
