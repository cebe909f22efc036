// The provider's consumer threads (event and worker), on the test clock:
// nothing here waits for time, so the clock never moves and no timed wait
// may begin.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/timers/TestClock.h"
#include "provider/core/ProviderQueueThread.h"

namespace {

// Every thread in these tests shares these texts; no expectation here compares them.
const ProviderQueueThreadTexts kTexts = {"test",   "Test::Entry()", "Test::Loop()", "Test::Drain()",
                                         "Test::Start()", "Test::Stop()", "Test thread exiting."};

// Atomic because producers construct items on their own threads while the consumer may be deleting
// others.
std::atomic<int> g_Live{0};

// Counts itself in and out of g_Live, so an item nobody deleted shows as a count above zero at
// TearDown.
class Item : public CTapiApiObject {
 public:
  explicit Item(int32_t id) : CTapiApiObject(id) { ++g_Live; }
  ~Item() override { --g_Live; }
};

// Records what the thread dispatched and lets a test wait for a count.
class Recorder {
 public:
  void Add(int32_t id) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Seen.push_back(id);
    m_Changed.notify_all();
  }
  // Waits in real time, not on the test clock. The count is checked before sleeping, so items
  // recorded earlier are not missed; false means 20 seconds passed without reaching it.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> guard(m_Lock);
    return m_Changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_Seen.size() >= count; });
  }
  // Returns a copy taken under the lock, so a test can walk it while the thread still records.
  std::vector<int32_t> Seen() {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Seen;
  }

 private:
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  std::vector<int32_t> m_Seen;
};

class QueueThreadTest : public ::testing::Test {
 protected:
  // Runs after the test body's locals, the thread object included, are gone but while the queue
  // member still exists: an item left in the queue therefore counts as live and fails the test.
  void TearDown() override {
    EXPECT_TRUE(clock.WaitDeadlines().empty());
    EXPECT_EQ(g_Live.load(), 0);
  }
  halvo::timers::TestClock clock;
  CTapiApiQueue queue;
  Recorder recorder;
};

TEST_F(QueueThreadTest, EachProducersItemsArriveInTheirOrder) {
  ProviderQueueThread thread(queue, kTexts, [this](CTapiApiObject* item) { recorder.Add(item->GetApiID()); });
  ASSERT_TRUE(thread.Start());
  constexpr int kProducers = 4;
  constexpr int kItems = 500;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([this, p] {
      // The id carries both producer and position, which works while kItems stays below 10000:
      // producer 2's fourth item is 20003.
      for (int i = 0; i < kItems; ++i) queue.AddTail(new Item(p * 10000 + i));
    });
  }
  for (auto& t : producers) t.join();
  ASSERT_TRUE(recorder.WaitFor(kProducers * kItems));
  // One entry per producer, so it must grow with kProducers. Starting at -1 makes 0 the first
  // position expected; id 20003 then requires last[2] to be 2. Interleaving between producers is
  // not checked.
  int last[kProducers] = {-1, -1, -1, -1};
  for (int32_t id : recorder.Seen()) {
    const int p = id / 10000;
    EXPECT_EQ(id % 10000, last[p] + 1);
    last[p] = id % 10000;
  }
  EXPECT_EQ(thread.Stop(), 0u);
}

TEST_F(QueueThreadTest, AnItemAppendedDuringTheDrainIsDispatchedInIt) {
  ProviderQueueThread thread(queue, kTexts, [this](CTapiApiObject* item) {
    recorder.Add(item->GetApiID());
    if (item->GetApiID() == 1) queue.AddTail(new Item(3));
  });
  queue.AddTail(new Item(1));
  queue.AddTail(new Item(2));
  // Drained on this thread, as the thread does on a wake-up: the item
  // appended by the first dispatch comes after the second.
  thread.Drain();
  EXPECT_EQ(recorder.Seen(), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(QueueThreadTest, AThrowingDispatchIsCaughtAndTheNextItemServed) {
  ProviderQueueThread thread(queue, kTexts, [this](CTapiApiObject* item) {
    // Recorded before the throw, so item 7 counts too and the wait for two ends only if the thread
    // survived to serve item 8.
    recorder.Add(item->GetApiID());
    if (item->GetApiID() == 7) throw std::runtime_error("worker failed");
  });
  ASSERT_TRUE(thread.Start());
  queue.AddTail(new Item(7));
  queue.AddTail(new Item(8));
  ASSERT_TRUE(recorder.WaitFor(2));
  EXPECT_EQ(recorder.Seen(), (std::vector<int32_t>{7, 8}));
  thread.Stop();
}

TEST_F(QueueThreadTest, StopJoinsWhileProducersRunAndEveryItemIsDeletedOnce) {
  std::atomic<bool> inDispatch{false};
  std::atomic<bool> release{false};
  ProviderQueueThread thread(queue, kTexts, [&](CTapiApiObject* item) {
    // Item 0 parks the thread inside its dispatch until release is set, so the producer starts
    // while the consumer is busy.
    if (item->GetApiID() == 0) {
      inDispatch = true;
      while (!release) std::this_thread::yield();
    }
  });
  ASSERT_TRUE(thread.Start());
  queue.AddTail(new Item(0));
  while (!inDispatch) std::this_thread::yield();
  std::atomic<bool> stopProducing{false};
  std::thread producer([&] {
    for (int i = 1; !stopProducing; ++i) queue.AddTail(new Item(i));
  });
  std::thread stopper([&] { EXPECT_EQ(thread.Stop(), 0u); });
  // Must come before the join: Stop waits for the thread, which spins in item 0 until this is set.
  release = true;
  stopper.join();
  EXPECT_FALSE(thread.Running());
  // Set only after the stop has finished, so the producer keeps appending throughout it. Joining
  // the producer next ensures that nothing arrives once the queue has been found empty.
  stopProducing = true;
  producer.join();
  // Items appended after the stop stay with the queue's owner.
  while (!queue.IsEmpty()) delete queue.RemoveHead();
}

TEST_F(QueueThreadTest, StopWithoutAThreadAnswersZeroTwice) {
  ProviderQueueThread thread(queue, kTexts, [](CTapiApiObject*) {});
  EXPECT_EQ(thread.Stop(), 0u);
  EXPECT_EQ(thread.Stop(), 0u);
  ASSERT_TRUE(thread.Start());
  EXPECT_EQ(thread.Stop(), 0u);
  EXPECT_EQ(thread.Stop(), 0u);
}

TEST_F(QueueThreadTest, SetUpRunsOnTheThreadBeforeAnyItem) {
  // A default id stands for no thread, so the dispatch can tell whether set-up has already stored
  // its own.
  std::atomic<std::thread::id> setUpThread{};
  std::atomic<std::thread::id> dispatchThread{};
  std::atomic<bool> setUpFirst{false};
  ProviderQueueThread thread(
      queue, kTexts,
      [&](CTapiApiObject* item) {
        dispatchThread = std::this_thread::get_id();
        setUpFirst = setUpThread.load() != std::thread::id();
        // Comes last, so both stores above are done when the test's wait returns.
        recorder.Add(item->GetApiID());
      },
      [&] { setUpThread = std::this_thread::get_id(); });
  // Queued before the start, so an item is already waiting when the thread begins and a dispatch
  // ahead of set-up would be noticed.
  queue.AddTail(new Item(5));
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_TRUE(setUpFirst);
  EXPECT_EQ(setUpThread.load(), dispatchThread.load());
  EXPECT_NE(setUpThread.load(), std::this_thread::get_id());
  thread.Stop();
}

TEST_F(QueueThreadTest, AnItemRunsNowOnlyWhileTheThreadRunsIdleWithNothingQueued) {
  std::atomic<bool> inDispatch{false};
  std::atomic<bool> release{false};
  ProviderQueueThread thread(queue, kTexts, [&](CTapiApiObject* item) {
    recorder.Add(item->GetApiID());
    if (item->GetApiID() == 0) {
      inDispatch = true;
      while (!release) std::this_thread::yield();
    }
  });
  // Records the id only if the queue runs the callback; the final list thus also shows that
  // refused calls 100, 102 and 103 ran nothing.
  auto runNow = [&](int32_t id) {
    return queue.RunNowIfIdle([&] { recorder.Add(id); });
  };
  EXPECT_FALSE(runNow(100)) << "before the thread starts";
  ASSERT_TRUE(thread.Start());
  // The thread allows it once it waits; until then the call is refused.
  while (!runNow(101)) std::this_thread::yield();
  queue.AddTail(new Item(0));
  while (!inDispatch) std::this_thread::yield();
  EXPECT_FALSE(runNow(102)) << "while the thread is inside an item";
  release = true;
  ASSERT_TRUE(recorder.WaitFor(2));
  thread.Stop();
  EXPECT_FALSE(runNow(103)) << "after the thread stopped";
  EXPECT_EQ(recorder.Seen(), (std::vector<int32_t>{101, 0}));
}

TEST_F(QueueThreadTest, NothingRunsNowPastAnItemQueuedBeforeIt) {
  {
    // With no thread in this test, it takes the consumer's role itself to allow immediate runs.
    // The block gives the role back before RunNowIfIdle is called.
    const auto role = queue.TakeConsumerRole();
    queue.AllowRunNow(true);
  }
  queue.AddTail(new Item(1));
  EXPECT_FALSE(queue.RunNowIfIdle([&] { recorder.Add(2); }));
  // Taken out by hand, so the test deletes it, or g_Live would stay at one.
  delete queue.RemoveHead();
  EXPECT_TRUE(queue.RunNowIfIdle([&] { recorder.Add(3); }));
  EXPECT_EQ(recorder.Seen(), (std::vector<int32_t>{3}));
}

TEST_F(QueueThreadTest, AnItemQueuedWhileOneRunsNowIsDispatchedAfterIt) {
  ProviderQueueThread thread(queue, kTexts, [this](CTapiApiObject* item) { recorder.Add(item->GetApiID()); });
  ASSERT_TRUE(thread.Start());
  bool ran = false;
  // Refused until the thread is idle; the callback runs only in the accepted attempt, so 1 and 3
  // are recorded once.
  while (!ran) {
    ran = queue.RunNowIfIdle([&] {
      recorder.Add(1);
      // The thread wakes for it and waits for the role, which this run holds.
      queue.AddTail(new Item(2));
      // Gives the woken thread a chance to run; if it did not wait for the role, the order could
      // become 1, 2, 3.
      std::this_thread::yield();
      recorder.Add(3);
    });
  }
  ASSERT_TRUE(recorder.WaitFor(3));
  EXPECT_EQ(recorder.Seen(), (std::vector<int32_t>{1, 3, 2}));
  thread.Stop();
}

}  // namespace
