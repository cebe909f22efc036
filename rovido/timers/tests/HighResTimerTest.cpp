#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <vector>

#include "platform/threadpool/ThreadPool.h"
#include "rovido/timers/HighResTimer.h"
#include "rovido/timers/PeriodicSource.h"

using namespace RTP::Internal;

namespace {

// Ticks only when the test says so.
class ManualSource : public PeriodicSource {
 public:
  bool Caps(unsigned& minimum, unsigned& maximum) override {
    minimum = deviceMinimum;
    maximum = 1000;
    return capsWork;
  }
  uint32_t Start(unsigned period, std::function<void()> tick) override {
    if (refuse) return 0;
    const uint32_t id = next++;
    ticks[id] = std::move(tick);
    periods[id] = period;
    return id;
  }
  void Stop(uint32_t id) override { ticks.erase(id); }
  void Tick(uint32_t id) {
    ticks.at(id)();
    halvo::ProcessThreadPool().Drain();
  }

  unsigned deviceMinimum = 1;
  bool capsWork = true;
  bool refuse = false;
  uint32_t next = 1;
  std::map<uint32_t, std::function<void()>> ticks;
  std::map<uint32_t, unsigned> periods;
};

class HighResTimerTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SetTimerSource(&source); }
  void TearDown() override {
    RtpTimersStop();
    RovIdoSetNmbTimersMax(4);
    halvo::ProcessThreadPool().Drain();
    SetTimerSource(previous_);
  }
  ManualSource source;

 private:
  PeriodicSource* previous_ = nullptr;
};

// A record that counts its runs and, when asked, inserts itself again.
struct Counting : _clTimerCallback {
  explicit Counting(int period, _clHighResTimer* again = nullptr)
      : _clTimerCallback(period, &Counting::Run, true), reinsert(again) {}
  static void Run(_clTimerCallback* self) {
    auto* me = static_cast<Counting*>(self);
    ++me->runs;
    if (me->reinsert != nullptr) me->reinsert->AddTimerCallback(me);
  }
  std::atomic<int> runs{0};
  _clHighResTimer* reinsert;
};

}  // namespace

TEST_F(HighResTimerTest, ResolutionFollowsTheDeviceLimits) {
  source.deviceMinimum = 10;
  _clHighResTimer byRule;  // max(4, minimum)
  EXPECT_EQ(byRule.Resolution(), 10u);
  source.deviceMinimum = 1;
  _clHighResTimer fine;
  EXPECT_EQ(fine.Resolution(), 4u);
  EXPECT_EQ(fine.Resolution(2), 2u);
  EXPECT_EQ(fine.Resolution(5000), 1000u);  // capped at the maximum
  source.capsWork = false;
  EXPECT_EQ(fine.Resolution(7), 1000u);  // unknown limits keep the old value
}

TEST_F(HighResTimerTest, NewRecordRunsAtTheFirstTickAndLeavesTheList) {
  _clHighResTimer timer(4);
  ASSERT_TRUE(timer.Start());
  Counting record(20);
  ASSERT_TRUE(timer.AddTimerCallback(&record));
  EXPECT_FALSE(timer.AddTimerCallback(&record));  // one list at a time
  EXPECT_EQ(timer.GetCallbacksNmb(), 1u);
  EXPECT_EQ(record.Timer(), &timer);
  source.Tick(timer.TimerId());
  EXPECT_EQ(record.runs.load(), 1);
  EXPECT_EQ(timer.GetCallbacksNmb(), 0u);
  EXPECT_EQ(record.Timer(), nullptr);
  EXPECT_EQ(record.Elapsed(), 16);  // period 20 + (0 - 4)
  EXPECT_EQ(timer.Elapsed(), 4u);   // the step of the last tick
  source.Tick(timer.TimerId());
  EXPECT_EQ(record.runs.load(), 1);  // not inserted again: not run again
}

TEST_F(HighResTimerTest, PeriodTwentyOnAFourMillisecondTimerCarriesTheOvershoot) {
  _clHighResTimer timer(4);
  ASSERT_TRUE(timer.Start());
  Counting record(20, &timer);
  record.Elapsed(2);
  timer.AddTimerCallback(&record);
  source.Tick(timer.TimerId());  // 2 - 4 = -2: due
  EXPECT_EQ(record.runs.load(), 1);
  EXPECT_EQ(record.Elapsed(), 18);  // the next run 18 ms later
  std::vector<int> runsAfterTick;
  for (int i = 0; i < 10; ++i) {
    source.Tick(timer.TimerId());
    runsAfterTick.push_back(record.runs.load());
  }
  // 18 -> 14, 10, 6, 2, -2 (run, 18) -> 14, 10, 6, 2, -2 (run)
  EXPECT_EQ(runsAfterTick, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2, 2, 3}));
  timer.RemoveTimerCallback(&record);
}

TEST_F(HighResTimerTest, StartingTwiceOrWithoutResolutionFails) {
  _clHighResTimer timer(4);
  EXPECT_TRUE(timer.Start());
  EXPECT_FALSE(timer.Start());  // "MM Timer started already."
  EXPECT_TRUE(timer.Stop());
  EXPECT_FALSE(timer.Stop());
  source.capsWork = false;
  _clHighResTimer noResolution(0);
  EXPECT_FALSE(noResolution.Start());
  source.capsWork = true;
  source.refuse = true;
  EXPECT_FALSE(timer.Start());
  EXPECT_EQ(timer.TimerId(), 0u);
  source.refuse = false;
  _clHighResTimer queued(4, QueueTimer);
  EXPECT_TRUE(queued.Start());
  EXPECT_FALSE(queued.Start());
  EXPECT_NE(queued.TimerHandle(), 0u);
  EXPECT_TRUE(queued.Stop());
}

TEST_F(HighResTimerTest, RecordDestroyedWhileQueuedIsNeverRun) {
  _clHighResTimer timer(4);
  ASSERT_TRUE(timer.Start());
  // Hold every pool thread so that the tick's work item waits.
  halvo::ThreadPool& pool = halvo::ProcessThreadPool();
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<unsigned> held{0};
  for (unsigned i = 0; i < pool.ThreadCount(); ++i)
    pool.Submit([&, gate] {
      ++held;
      gate.wait();
    });
  while (held.load() < pool.ThreadCount()) std::this_thread::yield();
  auto record = std::make_unique<Counting>(20);
  Counting* raw = record.get();
  timer.AddTimerCallback(raw);
  source.ticks.at(timer.TimerId())();  // queued, not yet run
  EXPECT_EQ(timer.GetCallbacksNmb(), 0u);
  record.reset();
  release.set_value();
  pool.Drain();
  // Nothing ran and nothing read the freed record (the sanitizer build checks the latter).
  SUCCEED();
}

TEST_F(HighResTimerTest, DestroyingARecordWaitsForItsRunningCallback) {
  _clHighResTimer timer(4);
  ASSERT_TRUE(timer.Start());
  static std::promise<void>* entered;
  static std::shared_future<void> gate;
  static std::atomic<bool> finished;
  std::promise<void> enteredPromise, release;
  entered = &enteredPromise;
  gate = release.get_future().share();
  finished = false;
  auto record = std::make_unique<_clTimerCallback>(20, [](_clTimerCallback*) {
    entered->set_value();
    gate.wait();
    finished = true;
  });
  timer.AddTimerCallback(record.get());
  source.ticks.at(timer.TimerId())();
  enteredPromise.get_future().wait();
  std::thread destroyer([&] {
    record.reset();
    EXPECT_TRUE(finished.load());
  });
  release.set_value();
  destroyer.join();
}

TEST_F(HighResTimerTest, LibrarySetPicksRunningTimersInTurn) {
  EXPECT_EQ(RtpTimerAddCallback(nullptr), 16004);
  Counting record(20);
  EXPECT_EQ(RtpTimerAddCallback(&record), 16300);  // none running
  EXPECT_EQ(RovIdoSetNmbTimersMax(7), 4);
  EXPECT_EQ(RovIdoSetNmbTimersMax(0), 4);
  EXPECT_EQ(RovIdoSetNmbTimersMax(2), 2);
  ASSERT_TRUE(RtpTimersStart());
  EXPECT_EQ(source.ticks.size(), 2u);
  for (const auto& [id, period] : source.periods) EXPECT_EQ(period, 4u);
  RtpTimersStop();
  EXPECT_TRUE(source.ticks.empty());
  // Only timer 2 running: every pick is timer 2 and the cursor ends just past it.
  ASSERT_TRUE(LibraryTimer(2).Start(4));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(RtpTimerGetNext(), &LibraryTimer(2));
    EXPECT_EQ(RtpTimerCursor(), 3);
  }
  EXPECT_EQ(RtpTimerAddCallback(&record), 0);
  EXPECT_EQ(record.Timer(), &LibraryTimer(2));
  EXPECT_EQ(RtpTimerAddCallback(&record), 16301);  // already in a list
  RtpTimersStop();
  source.refuse = true;
  EXPECT_FALSE(RtpTimersStart());
}

TEST(SystemTimerSource, TicksUntilStopped) {
  PeriodicSource& source = TimerSource();
  std::atomic<int> ticks{0};
  std::promise<void> three;
  const uint32_t id = source.Start(1, [&] {
    if (++ticks == 3) three.set_value();
  });
  ASSERT_NE(id, 0u);
  three.get_future().wait();
  source.Stop(id);
  const int after = ticks.load();
  EXPECT_GE(after, 3);
  source.Stop(id);  // unknown ids are ignored
  EXPECT_EQ(ticks.load(), after);  // none after the stop returned
}
