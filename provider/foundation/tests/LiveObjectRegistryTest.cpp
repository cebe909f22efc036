/*
 * Checks a registry that gives out a handle for an object on Add, returns a shared pointer to it
 * from Find, and forgets it on Remove. Handles that are stale, foreign or made up must find
 * nothing, and Add must give distinct handles when several threads call it at once.
 */
#include "provider/foundation/LiveObjectRegistry.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

struct Thing {
  explicit Thing(int v) : value(v) {}
  int value;
};

TEST(LiveObjectRegistry, StaleForeignAndMadeUpHandlesAreNotFound) {
  halvo::LiveObjectRegistry<Thing> things;
  halvo::LiveObjectRegistry<int> others;
  const halvo::LiveHandle first = things.Add(std::make_shared<Thing>(1));
  const halvo::LiveHandle foreign = others.Add(std::make_shared<int>(7));
  ASSERT_NE(things.Find(first), nullptr);
  EXPECT_EQ(things.Find(first)->value, 1);

  ASSERT_NE(things.Remove(first), nullptr);
  // A new object may well be built at the freed address; the old handle
  // must still find nothing.
  const halvo::LiveHandle second = things.Add(std::make_shared<Thing>(2));
  EXPECT_NE(second, first);
  EXPECT_EQ(things.Find(first), nullptr);
  EXPECT_EQ(things.Find(foreign), nullptr);
  EXPECT_EQ(things.Find(0), nullptr);
  EXPECT_EQ(things.Find(1), nullptr);
  // A second Remove of the same handle returns null and must leave the later object alone, which
  // the size of 1 below confirms.
  EXPECT_EQ(things.Remove(first), nullptr);
  EXPECT_EQ(things.Size(), 1u);
}

TEST(LiveObjectRegistry, AFoundObjectOutlivesItsRemoval) {
  halvo::LiveObjectRegistry<Thing> things;
  const halvo::LiveHandle handle = things.Add(std::make_shared<Thing>(5));
  // This second owner is taken before the removal, so Remove can drop the registry's entry without
  // destroying the object.
  std::shared_ptr<Thing> held = things.Find(handle);
  things.Remove(handle);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->value, 5);
  EXPECT_EQ(things.Find(handle), nullptr);
}

TEST(LiveObjectRegistry, HandlesAreUniqueAcrossThreads) {
  halvo::LiveObjectRegistry<Thing> things;
  // Sized before the threads start, so each thread appends to its own vector through a reference
  // that stays valid, without a lock.
  std::vector<std::vector<halvo::LiveHandle>> perThread(4);
  std::vector<std::thread> threads;
  for (auto& out : perThread) {
    threads.emplace_back([&things, &out] {
      for (int i = 0; i < 1000; ++i) out.push_back(things.Add(std::make_shared<Thing>(i)));
    });
  }
  for (auto& t : threads) t.join();
  std::set<halvo::LiveHandle> all;
  for (const auto& out : perThread) all.insert(out.begin(), out.end());
  EXPECT_EQ(all.size(), 4000u);
  EXPECT_EQ(things.Size(), 4000u);
}

}  // namespace
