// The queued items' storage: blocks kept by size and handed out again, and a
// steady stream of events from the socket to the provider's queue that costs
// no heap allocation per event. This binary counts every operator new.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/base/tests/CountedOperatorNew.h"
#include "provider/cti/session/queue/ApiQueue.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/cti/session/queue/ItemPool.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimFrames.h"

namespace {
std::atomic<size_t>& g_News = halvo::test::g_CountedNews;
}  // namespace

namespace {

using namespace std::chrono_literals;
using halvo::session::AllocateItem;
using halvo::session::FreeItem;
using halvo::session::KeptItemBlocks;

TEST(ItemPool, AFreedBlockIsHandedOutAgainForItemsOfItsSize) {
  struct Case {
    size_t size;
    size_t sameClassSize;  // another size the same block serves
    bool kept;
  };
  const Case cases[] = {
      {1, 64, true},
      {65, 128, true},
      {5504, 5504 - 63, true},
      {8192, 8192 - 63, true},
      {8193, 8193, false},  // larger items come from the heap each time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const size_t keptBefore = KeptItemBlocks(c.size);
    void* first = AllocateItem(c.size);
    std::memset(first, 0xA5, c.size);
    FreeItem(first, c.size);
    EXPECT_EQ(KeptItemBlocks(c.size), keptBefore + (c.kept ? 1 : 0));
    const size_t newsBefore = g_News.load();
    void* again = AllocateItem(c.sameClassSize);
    if (c.kept) {
      EXPECT_EQ(again, first);
      EXPECT_EQ(g_News.load(), newsBefore);
      EXPECT_EQ(KeptItemBlocks(c.size), keptBefore);
    } else {
      EXPECT_EQ(g_News.load(), newsBefore + 1);
    }
    // The whole block is the caller's.
    std::memset(again, 0x5A, c.sameClassSize);
    FreeItem(again, c.sameClassSize);
  }
}

TEST(ItemPool, ItemsOfAllSizesAreDeletedIntoThePoolAndReused) {
  // Deleted through the base, as the event thread does: the block goes to the
  // class of the item's own size.
  CTapiApiObject* add = new CTapiApiInternalAddDevice;
  CTapiApiObject* lost = new CTapiApiInternalLostConnectionEvent;
  const size_t addKept = KeptItemBlocks(sizeof(CTapiApiInternalAddDevice));
  delete add;
  delete lost;
  EXPECT_EQ(KeptItemBlocks(sizeof(CTapiApiInternalAddDevice)), addKept + 1);
  const size_t newsBefore = g_News.load();
  CTapiApiObject* again = new CTapiApiInternalAddDevice;
  EXPECT_EQ(g_News.load(), newsBefore);
  EXPECT_EQ(again, add);
  delete again;
}

TEST(ItemPool, BlocksFreedOnAnotherThreadAreHandedOutAgain) {
  // The event thread frees what the receive thread allocated.
  constexpr size_t kSize = 4000, kBlocks = 64;
  std::vector<void*> earlier;  // blocks kept before: out of the way
  while (KeptItemBlocks(kSize) > 0) earlier.push_back(AllocateItem(kSize));
  std::vector<void*> blocks;
  for (size_t i = 0; i < kBlocks; ++i) blocks.push_back(AllocateItem(kSize));
  std::thread([&] {
    for (void* b : blocks) FreeItem(b, kSize);
  }).join();
  EXPECT_EQ(KeptItemBlocks(kSize), kBlocks);
  std::vector<void*> again;
  again.reserve(kBlocks);
  const size_t newsBefore = g_News.load();
  for (size_t i = 0; i < kBlocks; ++i) again.push_back(AllocateItem(kSize));
  EXPECT_EQ(g_News.load(), newsBefore);
  std::sort(blocks.begin(), blocks.end());
  std::vector<void*> sorted = again;
  std::sort(sorted.begin(), sorted.end());
  for (void* b : sorted) EXPECT_TRUE(std::binary_search(blocks.begin(), blocks.end(), b));
  for (void* b : again) FreeItem(b, kSize);
  for (void* b : earlier) FreeItem(b, kSize);
}

TEST(ItemPool, AQueueThatKeepsItsLengthAllocatesNoNodes) {
  CTapiApiQueue queue;
  for (int i = 0; i < 16; ++i) queue.AddTail(new CTapiApiInternalRemoveParkDNs);
  while (!queue.IsEmpty()) delete queue.RemoveHead();
  const size_t newsBefore = g_News.load();
  for (int round = 0; round < 100; ++round) {
    for (int i = 0; i < 16; ++i) queue.AddTail(new CTapiApiInternalRemoveParkDNs);
    while (!queue.IsEmpty()) delete queue.RemoveHead();
  }
  EXPECT_EQ(g_News.load(), newsBefore);
}

// Holds the provider's consumer while closed, so that a whole burst waits in
// the queue at once.
class ConsumerGate {
 public:
  void Close() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Open = false;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Open = true;
    }
    m_Changed.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Changed.wait(lock, [this] { return m_Open; });
  }

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  bool m_Open = true;
};

// A session against the simulator whose provider's consumer passes a gate
// for every item, and bursts of call-state events written back to back.
class CallStateStream : public ::testing::Test {
 protected:
  void SetUp() override {
    provider.onItem = [this](CTapiApiObject*) { gate.Pass(); };
    parlowsim::Scenario s;
    s.checkCredentials = true;
    s.expectedUser = u"alice";
    s.expectedPassword = "secret";
    ASSERT_TRUE(sim.Start("127.0.0.1", 0, s));
    provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
    ASSERT_EQ(provider.Create(15000), 0u);
    ASSERT_EQ(provider.GetCtiInterface()->ctiConnect(), 1);
  }

  // The allocations while a burst of n goes from the socket to the consumer
  // and is freed. whole: the gate stays closed until the receive thread has
  // queued every event (a request after them is answered), so that the
  // whole burst waits in the queue at once.
  size_t Burst(int n, bool whole) {
    constexpr uint32_t kCallStateChangedEvent = 85;
    constexpr uint32_t kFixedPart = 432;
    const std::vector<uint8_t> one =
        parlowsim::MessageBuilder(kCallStateChangedEvent, kFixedPart).Word(32, 1).Word(40, 1).Word(48, 4).Finish();
    std::vector<uint8_t> bytes;
    for (int i = 0; i < n; ++i) bytes.insert(bytes.end(), one.begin(), one.end());
    const uint64_t target = provider.m_Consumed.load() + uint64_t(n);
    const size_t before = g_News.load();
    if (whole) gate.Close();
    sim.SendToAll(bytes);
    CtiGlobalCallHandle handle;
    const DWORD sent = provider.GetCtiInterface()->SendAllocateGlobalCallHandleRequest(&handle);
    gate.Open();
    EXPECT_EQ(sent, 0u);
    EXPECT_TRUE(halvo::test::FakeProvider::WaitFor([&] { return provider.m_Consumed.load() >= target; }, 20s));
    return g_News.load() - before;
  }

  ConsumerGate gate;  // outlives the provider, whose consumer passes it
  parlowsim::ParlowSimServer sim;
  halvo::test::FakeProvider provider;
};

// All queued before the consumer takes the first: once a burst of that size
// has been through, a burst of ten times the size of a small one costs no
// more allocations.
TEST_F(CallStateStream, EventsIntoTheQueueAllocateNothingPerEvent) {
  Burst(2000, true);
  const size_t small = Burst(200, true);
  const size_t large = Burst(2000, true);
  // The consumer's record of what it saw grows now and then, and the request
  // costs its own; an allocation per event would add thousands.
  EXPECT_LT(large, small + 100) << "small burst " << small << ", large burst " << large;
}

// To a consumer that keeps pace, so that it empties the queue again and
// again and has to be woken: the wake-ups come once per run of events read
// together and allocate nothing, so a burst ten times as large costs no more
// allocations. The first burst waits whole, so that the pools and the
// queue's nodes hold what any later burst can need at once.
TEST_F(CallStateStream, EventsToAConsumerThatKeepsPaceAllocateNothingPerEvent) {
  provider.recordApiIds = false;
  Burst(2000, true);
  const size_t small = Burst(200, false);
  const size_t large = Burst(2000, false);
  // The request costs its own few; one allocation per wake-up would add dozens.
  EXPECT_LE(large, small + 10) << "small burst " << small << ", large burst " << large;
}

}  // namespace
