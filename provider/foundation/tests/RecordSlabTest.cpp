// Records carved from 2 MB blocks: every slot distinct, aligned and inside an
// aligned block, a new block only when the last is full, freed slots used
// again first, objects made through the allocator built and destroyed once,
// concurrent users never handed the same slot, map nodes and owned parts of
// records in slots of their own size.
#include "provider/foundation/RecordSlab.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using halvo::RecordSlab;
using halvo::RecordSlabAllocator;

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(RecordSlab, SlotsAreDistinctAlignedAndFillABlockBeforeTheNext) {
  using Slab = RecordSlab<808, 16>;
  static_assert(Slab::kSlotBytes == 816);
  const size_t perBlock = Slab::kBlockBytes / Slab::kSlotBytes;  // 2,570
  Slab slab;
  std::vector<void*> slots;
  std::set<uintptr_t> blocks;
  for (size_t i = 0; i < perBlock + 1; ++i) {
    void* p = slab.Allocate();
    ASSERT_EQ(Address(p) % 16, 0u) << i;
    std::memset(p, 0xA5, Slab::kSlotBytes);  // the whole slot is ours to write
    slots.push_back(p);
    blocks.insert(Address(p) & ~(uintptr_t(Slab::kBlockBytes) - 1));
  }
  EXPECT_EQ(std::set<void*>(slots.begin(), slots.end()).size(), slots.size());
  EXPECT_EQ(slab.BlockCount(), 2u);
  EXPECT_EQ(slab.LiveCount(), perBlock + 1);
  EXPECT_EQ(blocks.size(), 2u);
  // Every slot lies wholly inside its block.
  for (void* p : slots) {
    const uintptr_t block = Address(p) & ~(uintptr_t(Slab::kBlockBytes) - 1);
    EXPECT_LE(Address(p) + Slab::kSlotBytes, block + Slab::kBlockBytes);
  }
}

TEST(RecordSlab, FreedSlotsAreUsedAgainBeforeAnyNewOne) {
  using Slab = RecordSlab<184, 16>;
  Slab slab;
  std::vector<void*> first;
  for (int i = 0; i < 100; ++i) first.push_back(slab.Allocate());
  for (int i = 0; i < 100; i += 2) slab.Free(first[size_t(i)]);
  EXPECT_EQ(slab.LiveCount(), 50u);
  std::set<void*> freed;
  for (int i = 0; i < 100; i += 2) freed.insert(first[size_t(i)]);
  std::set<void*> again;
  for (int i = 0; i < 50; ++i) again.insert(slab.Allocate());
  EXPECT_EQ(again, freed);
  // The next one is new: just past the hundredth.
  EXPECT_EQ(slab.Allocate(), static_cast<char*>(first[99]) + Slab::kSlotBytes);
  EXPECT_EQ(slab.BlockCount(), 1u);
}

// The blocks go with the slab only when no record is alive: a record's last
// owner may free it after the slab is gone (a late release at unload).
TEST(RecordSlab, BlocksGoWithTheSlabOnlyWhenNoRecordIsAlive) {
  using Slab = RecordSlab<64, 16>;
  auto slab = std::make_unique<Slab>();
  void* freed = slab->Allocate();
  slab->Free(freed);
  void* block = reinterpret_cast<void*>(Address(freed) & ~(uintptr_t(Slab::kBlockBytes) - 1));
  slab.reset();
  EXPECT_NE(::msync(block, 4096, MS_ASYNC), 0) << "an empty slab's block is still mapped";

  slab = std::make_unique<Slab>();
  auto* alive = static_cast<char*>(slab->Allocate());
  slab.reset();
  std::memset(alive, 1, Slab::kSlotBytes);  // still mapped: no fault
  void* kept = reinterpret_cast<void*>(Address(alive) & ~(uintptr_t(Slab::kBlockBytes) - 1));
  EXPECT_EQ(::msync(kept, 4096, MS_ASYNC), 0);
  ::munmap(kept, Slab::kBlockBytes);
}

struct Counted : std::enable_shared_from_this<Counted> {
  static inline int alive = 0;
  explicit Counted(int v) : value(v) { ++alive; }
  ~Counted() { --alive; }
  int value;
  char body[700] = {};
};

TEST(RecordSlab, SharedObjectsLiveInTheSlabAndAreDestroyedOnce) {
  std::vector<std::shared_ptr<Counted>> held;
  for (int i = 0; i < 10; ++i) held.push_back(std::allocate_shared<Counted>(RecordSlabAllocator<Counted>(), i));
  EXPECT_EQ(Counted::alive, 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(held[size_t(i)]->value, i);
    EXPECT_EQ(held[size_t(i)]->shared_from_this(), held[size_t(i)]);
  }
  // Object and counts share one slot: consecutive objects are one slot apart.
  const ptrdiff_t step = reinterpret_cast<char*>(held[1].get()) - reinterpret_cast<char*>(held[0].get());
  EXPECT_GE(size_t(step < 0 ? -step : step), sizeof(Counted));
  EXPECT_LT(size_t(step < 0 ? -step : step), sizeof(Counted) + 64);
  std::weak_ptr<Counted> watch = held[3];
  held.clear();
  EXPECT_EQ(Counted::alive, 0);
  EXPECT_TRUE(watch.expired());
}

TEST(RecordSlab, ConcurrentUsersNeverShareASlot) {
  using Slab = RecordSlab<136, 16>;
  Slab slab;
  constexpr int kThreads = 4, kRounds = 2000;
  std::vector<std::vector<void*>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&slab, &kept, t] {
      for (int i = 0; i < kRounds; ++i) {
        void* p = slab.Allocate();
        std::memset(p, t, Slab::kSlotBytes);
        if (i % 2) {
          slab.Free(p);
        } else {
          kept[size_t(t)].push_back(p);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<void*> all;
  for (int t = 0; t < kThreads; ++t) {
    for (void* p : kept[size_t(t)]) {
      EXPECT_EQ(*static_cast<unsigned char*>(p), t);  // nobody else wrote it
      all.insert(p);
    }
  }
  EXPECT_EQ(all.size(), size_t(kThreads) * kRounds / 2);
}

// A map's nodes: one slot each of the slab of the node's size, given back on
// erase. (The node is the standard library's red-black tree node.)
TEST(RecordSlab, MapNodesTakeSlotsAndGiveThemBack) {
  using Map = halvo::RecordSlabMap<uint32_t, std::shared_ptr<Counted>>;
  using Node = std::_Rb_tree_node<Map::value_type>;
  auto& slab = RecordSlab<sizeof(Node), 16>::Instance();
  const size_t before = slab.LiveCount();
  {
    Map map;
    for (uint32_t id = 0; id < 300; ++id) map.emplace(id, std::make_shared<Counted>(int(id)));
    EXPECT_EQ(slab.LiveCount(), before + 300);
    for (uint32_t id = 0; id < 300; id += 3) map.erase(id);
    EXPECT_EQ(slab.LiveCount(), before + 200);
    Map copy = map;  // a copy's nodes are slots too
    EXPECT_EQ(slab.LiveCount(), before + 400);
    for (const auto& [id, counted] : copy) EXPECT_EQ(counted->value, int(id));
  }
  EXPECT_EQ(slab.LiveCount(), before);
  EXPECT_EQ(Counted::alive, 0);
}

struct Throwing {
  explicit Throwing(bool fail) {
    if (fail) throw std::runtime_error("refused");
    ++alive;
  }
  ~Throwing() { --alive; }
  static inline int alive = 0;
  char body[120] = {};
};

TEST(RecordSlab, UniqueObjectsAreBuiltAndDestroyedOnceInTheirSlot) {
  auto& slab = RecordSlab<sizeof(Throwing), 16>::Instance();
  const size_t before = slab.LiveCount();
  {
    halvo::RecordSlabUnique<Throwing> a = halvo::MakeRecordSlabUnique<Throwing>(false);
    halvo::RecordSlabUnique<Throwing> b = halvo::MakeRecordSlabUnique<Throwing>(false);
    EXPECT_EQ(Throwing::alive, 2);
    EXPECT_EQ(slab.LiveCount(), before + 2);
    const ptrdiff_t step = reinterpret_cast<char*>(b.get()) - reinterpret_cast<char*>(a.get());
    constexpr size_t kSlot = RecordSlab<sizeof(Throwing), 16>::kSlotBytes;
    EXPECT_EQ(size_t(step < 0 ? -step : step) % kSlot, 0u);
    // A constructor that throws gives its slot back and builds nothing.
    EXPECT_THROW(halvo::MakeRecordSlabUnique<Throwing>(true), std::runtime_error);
    EXPECT_EQ(slab.LiveCount(), before + 2);
    EXPECT_EQ(Throwing::alive, 2);
  }
  EXPECT_EQ(Throwing::alive, 0);
  EXPECT_EQ(slab.LiveCount(), before);
}

}  // namespace
