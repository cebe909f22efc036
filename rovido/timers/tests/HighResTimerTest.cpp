#include <gtest/gtest.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <set>
#include <string>
#include <thread>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/threadpool/ThreadPool.h"
#include "rovido/timers/HighResTimer.h"
#include "platform/timers/TestClock.h"

using namespace RTP::Internal;

namespace {

// Every test runs on the test clock: a tick is a 4 ms advance.
class HighResTimerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    RtpTimersStop();
    RovIdoSetNmbTimersMax(4);
    halvo::ProcessThreadPool().Drain();
  }
  // Moves the clock by ms and waits for the records it made due.
  void Advance(uint64_t ms) {
    clock.Advance(ms);
    halvo::ProcessThreadPool().Drain();
  }
  halvo::timers::TestClock clock;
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
  _clHighResTimer byRule;  // max(4, device minimum of 1)
  EXPECT_EQ(byRule.Resolution(), 4u);
  EXPECT_EQ(byRule.Resolution(2), 2u);
  EXPECT_EQ(byRule.Resolution(5000000), 1000000u);  // capped at the device maximum
  EXPECT_EQ(byRule.Resolution(0), 1000000u);        // 0 reads
  byRule.ResolutionDefault();
  EXPECT_EQ(byRule.Resolution(), 4u);
}

TEST_F(HighResTimerTest, NewRecordRunsAtTheFirstTickAndLeavesTheList) {
  _clHighResTimer timer(4);
  ASSERT_TRUE(timer.Start());
  Counting record(20);
  ASSERT_TRUE(timer.AddTimerCallback(&record));
  EXPECT_FALSE(timer.AddTimerCallback(&record));  // one list at a time
  EXPECT_EQ(timer.GetCallbacksNmb(), 1u);
  EXPECT_EQ(record.Timer(), &timer);
  Advance(4);
  EXPECT_EQ(record.runs.load(), 1);
  EXPECT_EQ(timer.GetCallbacksNmb(), 0u);
  EXPECT_EQ(record.Timer(), nullptr);
  EXPECT_EQ(record.Elapsed(), 16);  // period 20 + (0 - 4)
  EXPECT_EQ(timer.Elapsed(), 4u);   // the step of the last tick
  Advance(4);
  EXPECT_EQ(record.runs.load(), 1);  // not inserted again: not run again
}

// Periodic records due at the same tick that list themselves again run in
// the same order every time, so each keeps its offset from the tick.
TEST_F(HighResTimerTest, RecordsDueTogetherKeepTheirOrderTickAfterTick) {
  struct Ordered : _clTimerCallback {
    Ordered(int id, _clHighResTimer* timer, std::mutex* lock, std::vector<int>* order)
        : _clTimerCallback(20, &Ordered::Run, true), id(id), timer(timer), lock(lock), order(order) {}
    static void Run(_clTimerCallback* self) {
      auto* me = static_cast<Ordered*>(self);
      {
        std::lock_guard<std::mutex> guard(*me->lock);
        me->order->push_back(me->id);
      }
      me->Elapsed(20);
      me->timer->AddTimerCallback(me);
    }
    int id;
    _clHighResTimer* timer;
    std::mutex* lock;
    std::vector<int>* order;
  };
  _clHighResTimer timer(4);
  ASSERT_TRUE(timer.Start());
  std::mutex lock;
  std::vector<int> order;
  std::vector<std::unique_ptr<Ordered>> records;
  for (int id = 0; id < 5; ++id) records.push_back(std::make_unique<Ordered>(id, &timer, &lock, &order));
  for (auto& r : records) ASSERT_TRUE(timer.AddTimerCallback(r.get()));
  // All five run at the first tick (one work item, in list order) and list
  // themselves again; then two more turns of 20 ms.
  for (int tick = 0; tick < 11; ++tick) Advance(4);
  timer.Stop();
  for (auto& r : records) timer.RemoveTimerCallback(r.get());
  halvo::ProcessThreadPool().Drain();
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(order.size(), 15u);
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], static_cast<int>(i % 5)) << i;
}

TEST_F(HighResTimerTest, PeriodTwentyOnAFourMillisecondTimerCarriesTheOvershoot) {
  _clHighResTimer timer(4);
  ASSERT_TRUE(timer.Start());
  Counting record(20, &timer);
  record.Elapsed(2);
  timer.AddTimerCallback(&record);
  Advance(4);  // 2 - 4 = -2: due
  EXPECT_EQ(record.runs.load(), 1);
  EXPECT_EQ(record.Elapsed(), 18);  // the next run 18 ms later
  std::vector<int> runsAfterTick;
  for (int i = 0; i < 10; ++i) {
    Advance(4);
    runsAfterTick.push_back(record.runs.load());
  }
  // 18 -> 14, 10, 6, 2, -2 (run, 18) -> 14, 10, 6, 2, -2 (run)
  EXPECT_EQ(runsAfterTick, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2, 2, 3}));
  timer.RemoveTimerCallback(&record);
}

TEST_F(HighResTimerTest, RecordDueBeyondOneTurnOfTheSlotsWaitsItsFullTime) {
  _clHighResTimer timer(4);
  ASSERT_TRUE(timer.Start());
  Counting record(20);
  record.Elapsed(2000);  // 500 ticks: the slots hold 256
  ASSERT_TRUE(timer.AddTimerCallback(&record));
  Advance(4 * 256);
  Advance(4 * 243);
  EXPECT_EQ(record.runs.load(), 0);
  EXPECT_EQ(timer.GetCallbacksNmb(), 1u);
  Advance(4);  // the 500th tick
  EXPECT_EQ(record.runs.load(), 1);
  EXPECT_EQ(record.Elapsed(), 20);  // no overshoot
  EXPECT_EQ(timer.GetCallbacksNmb(), 0u);
}

TEST_F(HighResTimerTest, RemovedOrReplacedRecordsKeepWhatIsLeftOfTheirTime) {
  // Ticks by hand on a timer that is not started.
  _clHighResTimer timer(4);
  auto tick = [&timer](int n) {
    for (int i = 0; i < n; ++i) timer.hrQUeuedTimerCallback();
    halvo::ProcessThreadPool().Drain();
  };
  Counting removed(20);
  removed.Elapsed(20);
  ASSERT_TRUE(timer.AddTimerCallback(&removed));
  tick(2);
  ASSERT_TRUE(timer.RemoveTimerCallback(&removed));
  EXPECT_EQ(removed.Elapsed(), 12);  // 20 - 2 * 4
  // A new step places listed records by the time they have left: 12 ms is
  // six 2-ms ticks.
  Counting listed(20);
  listed.Elapsed(12);
  ASSERT_TRUE(timer.AddTimerCallback(&listed));
  EXPECT_EQ(timer.Resolution(2), 2u);
  tick(5);
  EXPECT_EQ(listed.runs.load(), 0);
  tick(1);
  EXPECT_EQ(listed.runs.load(), 1);
  EXPECT_EQ(listed.Elapsed(), 20);
  EXPECT_EQ(removed.runs.load(), 0);
}

TEST_F(HighResTimerTest, RecordTakenOutOfItsSlotLeavesTheOthersTheirOrderAndTheirLap) {
  struct Named : _clTimerCallback {
    Named(char name, std::vector<char>* order) : _clTimerCallback(20, &Named::Run, false), name(name), order(order) {}
    static void Run(_clTimerCallback* self) {
      auto* me = static_cast<Named*>(self);
      me->order->push_back(me->name);  // one work item: the records run one after another
    }
    char name;
    std::vector<char>* order;
  };
  // Ticks by hand on a timer that is not started.
  _clHighResTimer timer(4);
  auto tick = [&timer](int n) {
    for (int i = 0; i < n; ++i) timer.hrQUeuedTimerCallback();
    halvo::ProcessThreadPool().Drain();
  };
  std::vector<char> order;
  Named a('a', &order), lap('L', &order), b('b', &order), c('c', &order), lap2('M', &order), d('d', &order);
  for (Named* r : {&a, &b, &c}) r->Elapsed(4);
  for (Named* r : {&lap, &lap2}) r->Elapsed(4 + 256 * 4);  // the same slot, one turn of the slots later
  for (Named* r : {&a, &lap, &b, &c, &lap2}) ASSERT_TRUE(timer.AddTimerCallback(r));
  ASSERT_TRUE(timer.RemoveTimerCallback(&b));
  d.Elapsed(4);
  ASSERT_TRUE(timer.AddTimerCallback(&d));
  EXPECT_EQ(timer.GetCallbacksNmb(), 5u);
  tick(1);
  EXPECT_EQ(order, (std::vector<char>{'a', 'c', 'd'}));
  EXPECT_EQ(timer.GetCallbacksNmb(), 2u);
  // A record that waited out the tick in its slot is found there when taken out.
  ASSERT_TRUE(timer.RemoveTimerCallback(&lap2));
  EXPECT_EQ(lap2.Elapsed(), 256 * 4);
  // Listed again, the removed record keeps what it had left and runs alone.
  EXPECT_EQ(b.Elapsed(), 4);
  ASSERT_TRUE(timer.AddTimerCallback(&b));
  tick(1);
  EXPECT_EQ(order, (std::vector<char>{'a', 'c', 'd', 'b'}));
  tick(254);
  EXPECT_EQ(order.size(), 4u);
  tick(1);  // the 257th tick
  EXPECT_EQ(order, (std::vector<char>{'a', 'c', 'd', 'b', 'L'}));
  EXPECT_EQ(timer.GetCallbacksNmb(), 0u);
}

TEST_F(HighResTimerTest, StartingTwiceFailsAndStopEndsTheTicks) {
  _clHighResTimer timer(4);
  EXPECT_TRUE(timer.Start());
  EXPECT_FALSE(timer.Start());  // "MM Timer started already."
  Counting record(4, &timer);
  timer.AddTimerCallback(&record);
  Advance(4);
  Advance(4);
  EXPECT_EQ(record.runs.load(), 2);
  EXPECT_TRUE(timer.Stop());
  EXPECT_FALSE(timer.Stop());
  Advance(40);
  EXPECT_EQ(record.runs.load(), 2);  // no tick after the stop
  timer.RemoveTimerCallback(&record);
  _clHighResTimer queued(4, QueueTimer);
  EXPECT_TRUE(queued.Start());
  EXPECT_FALSE(queued.Start());
  EXPECT_NE(queued.TimerHandle(), 0u);
  EXPECT_TRUE(queued.Stop());
  EXPECT_EQ(queued.TimerHandle(), 0u);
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
  clock.Advance(4);  // queued, not yet run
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
  clock.Advance(4);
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
  EXPECT_NE(LibraryTimer(0).TimerId(), 0u);
  EXPECT_NE(LibraryTimer(1).TimerId(), 0u);
  EXPECT_EQ(LibraryTimer(2).TimerId(), 0u);
  EXPECT_EQ(clock.TimerCount(), 2u);
  RtpTimersStop();
  EXPECT_EQ(clock.TimerCount(), 0u);
  // Only timer 2 running: every pick is timer 2 and the cursor ends just past it.
  ASSERT_TRUE(LibraryTimer(2).Start(4));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(RtpTimerGetNext(), &LibraryTimer(2));
    EXPECT_EQ(RtpTimerCursor(), 3);
  }
  EXPECT_EQ(RtpTimerAddCallback(&record), 0);
  EXPECT_EQ(record.Timer(), &LibraryTimer(2));
  EXPECT_EQ(RtpTimerAddCallback(&record), 16301);  // already in a list
  // Records on the library timers run on the pool like any other.
  Advance(4);
  EXPECT_EQ(record.runs.load(), 1);
  RtpTimersStop();
}

// A tick that comes late (its thread held up for three ticks' time) runs the
// records of the ticks it missed, and a periodic record keeps its schedule.
TEST_F(HighResTimerTest, LateTickMakesGoodTheTicksItMissed) {
  _clHighResTimer timer(4);
  ASSERT_TRUE(timer.Start());
  Counting second(20), third(20), periodic(20, &timer);
  second.Elapsed(8);
  third.Elapsed(12);
  periodic.Elapsed(20);
  ASSERT_TRUE(timer.AddTimerCallback(&second));
  ASSERT_TRUE(timer.AddTimerCallback(&third));
  ASSERT_TRUE(timer.AddTimerCallback(&periodic));
  clock.Jump(12);  // one late tick at 12 ms in place of those at 4, 8 and 12
  halvo::ProcessThreadPool().Drain();
  EXPECT_EQ(second.runs.load(), 1);
  EXPECT_EQ(third.runs.load(), 1);
  EXPECT_EQ(periodic.runs.load(), 0);
  clock.Jump(10);  // 22 ms: the tick of 20 ms made good late
  halvo::ProcessThreadPool().Drain();
  EXPECT_EQ(periodic.runs.load(), 1);
  Advance(17);  // 39 ms
  EXPECT_EQ(periodic.runs.load(), 1);
  Advance(1);  // 40 ms: on its schedule, not slipped by the missed ticks
  EXPECT_EQ(periodic.runs.load(), 2);
  // Tick by tick: a record inserts itself again from its own run on a pool
  // thread, so a single jump could finish its catch-up before that.
  for (int tick = 0; tick < 10; ++tick) Advance(4);  // 80 ms
  EXPECT_EQ(periodic.runs.load(), 4);
  timer.RemoveTimerCallback(&periodic);
}

TEST_F(HighResTimerTest, PhasedTimerTicksThatMuchAfterWholePeriods) {
  _clHighResTimer timer(4);
  ASSERT_TRUE(timer.Start(4, 2));
  Counting record(4, &timer);
  ASSERT_TRUE(timer.AddTimerCallback(&record));
  Advance(5);
  EXPECT_EQ(record.runs.load(), 0);
  Advance(1);  // 6 ms
  EXPECT_EQ(record.runs.load(), 1);
  Advance(3);
  EXPECT_EQ(record.runs.load(), 1);
  Advance(1);  // 10 ms
  EXPECT_EQ(record.runs.load(), 2);
  timer.RemoveTimerCallback(&record);
}

// A record inserted for a time runs at the first tick at or after it (the
// next tick when that time has passed), on a timer whose ticks fall 1 ms
// after whole periods; and it learns when the tick that ran it was due.
TEST_F(HighResTimerTest, RecordInsertedForATimeRunsAtTheFirstTickAtOrAfterIt) {
  struct Case {
    int64_t dueUs;  // from the start
    uint64_t runsAtMs;
  };
  // Ticks at 1 ms after the start (tick 0, already past), then 5, 9, 13, ...
  const Case cases[] = {
      {9000, 9},   // on a tick
      {9001, 13},  // a microsecond past it waits for the next
      {6500, 9},   // between ticks
      {1000, 5},   // the tick already past: the next
      {-3000, 5},  // long past: the next
      {60000, 61}, // fifteen ticks ahead
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dueUs);
    _clHighResTimer timer(4);
    const uint64_t startMs = clock.NowMs();
    ASSERT_TRUE(timer.Start(4, 1));
    Counting record(20);
    const uint64_t dueNs = static_cast<uint64_t>(static_cast<int64_t>(startMs * 1000000) + c.dueUs * 1000);
    ASSERT_TRUE(timer.AddTimerCallbackAt(&record, dueNs));
    EXPECT_FALSE(timer.AddTimerCallbackAt(&record, dueNs));  // one list at a time
    uint64_t ranAt = 0;
    while (ranAt == 0 && clock.NowMs() < startMs + 80) {
      Advance(1);
      if (record.runs.load() != 0) ranAt = clock.NowMs() - startMs;
    }
    EXPECT_EQ(ranAt, c.runsAtMs);
    EXPECT_EQ(record.FiredAtNs(), (startMs + c.runsAtMs) * 1000000);
    EXPECT_EQ(timer.TickTimeNs(1), (startMs + 5) * 1000000);
    timer.Stop();
  }
}

// A periodic record that asks for its next turn one period after the tick
// that ran it was due keeps its schedule when the pool runs it only after
// the next tick: no shift by a whole tick, and a 30 ms period on a 4 ms
// timer averages 30 ms exactly.
TEST_F(HighResTimerTest, RecordOnItsOwnScheduleIsNotMovedByARunHeldUpPastTheNextTick) {
  struct Scheduled : _clTimerCallback {
    Scheduled(int period, _clHighResTimer* timer) : _clTimerCallback(period, &Scheduled::Run, true), timer(timer) {}
    static void Run(_clTimerCallback* self) {
      auto* me = static_cast<Scheduled*>(self);
      me->ran.push_back(me->FiredAtNs() / 1000000);
      if (me->due == 0) me->due = me->FiredAtNs();
      me->due += uint64_t{static_cast<unsigned>(me->Resolution())} * 1000000;
      me->timer->AddTimerCallbackAt(me, me->due);
    }
    _clHighResTimer* timer;
    uint64_t due = 0;
    std::vector<uint64_t> ran;  // written by one run at a time, read after Drain
  };
  for (int period : {20, 30}) {
    SCOPED_TRACE(period);
    _clHighResTimer timer(4);
    const uint64_t start = clock.NowMs();
    ASSERT_TRUE(timer.Start());
    Scheduled record(period, &timer);
    ASSERT_TRUE(timer.AddTimerCallback(&record));
    Advance(4);  // first run at start + 4
    // Each later turn's tick is held up until the tick after it is due as
    // well, so the record lists itself again only after that tick.
    for (int turn = 1; turn <= 6; ++turn) {
      const uint64_t next = start + 4 + static_cast<uint64_t>(period * turn);
      const uint64_t tick = start + (next - start + 3) / 4 * 4;
      clock.AdvanceTo(tick - 1);
      halvo::ProcessThreadPool().Drain();
      clock.Jump(tick + 4 - clock.NowMs());
      halvo::ProcessThreadPool().Drain();
    }
    timer.Stop();
    timer.RemoveTimerCallback(&record);
    std::vector<uint64_t> expected;
    for (int turn = 0; turn <= 6; ++turn) {
      const uint64_t next = 4 + static_cast<uint64_t>(period * turn);
      expected.push_back(start + (next + 3) / 4 * 4);
    }
    EXPECT_EQ(record.ran, expected);
  }
}

// The library's timers tick a millisecond apart, not all at one instant.
TEST_F(HighResTimerTest, LibraryTimersTickApart) {
  ASSERT_TRUE(RtpTimersStart());
  std::vector<std::unique_ptr<Counting>> records;
  for (int i = 0; i < kLibraryTimers; ++i) {
    records.push_back(std::make_unique<Counting>(4));
    ASSERT_TRUE(LibraryTimer(i).AddTimerCallback(records.back().get()));
  }
  for (int ms = 4; ms < 4 + kLibraryTimers; ++ms) {
    Advance(ms == 4 ? 4 : 1);
    for (int i = 0; i < kLibraryTimers; ++i) EXPECT_EQ(records[i]->runs.load(), i <= ms - 4 ? 1 : 0) << ms << " " << i;
  }
  RtpTimersStop();
}

// Periodic records inserted together fill the ticks of their period evenly
// once the next tick is crowded; a few still all run at the next tick.
TEST_F(HighResTimerTest, SpreadInsertionSharesCrowdedTicksOut) {
  _clHighResTimer timer(4);  // ticked by hand
  auto runsPerTick = [&timer](std::vector<std::unique_ptr<Counting>>& records, int ticks) {
    std::vector<int> perTick;
    int before = 0;
    for (int t = 0; t < ticks; ++t) {
      timer.hrQUeuedTimerCallback();
      halvo::ProcessThreadPool().Drain();
      int total = 0;
      for (auto& r : records) total += r->runs.load();
      perTick.push_back(total - before);
      before = total;
    }
    return perTick;
  };
  std::vector<std::unique_ptr<Counting>> few;
  for (int i = 0; i < 3; ++i) {
    few.push_back(std::make_unique<Counting>(20));
    ASSERT_TRUE(timer.AddTimerCallbackSpread(few.back().get(), 20));
  }
  EXPECT_FALSE(timer.AddTimerCallbackSpread(few.back().get(), 20));  // one list at a time
  EXPECT_EQ(runsPerTick(few, 5), (std::vector<int>{3, 0, 0, 0, 0}));
  std::vector<std::unique_ptr<Counting>> many;
  for (int i = 0; i < 40; ++i) {
    many.push_back(std::make_unique<Counting>(20));
    ASSERT_TRUE(timer.AddTimerCallbackSpread(many.back().get(), 20));
  }
  EXPECT_EQ(timer.GetCallbacksNmb(), 40u);
  // A tick takes one more only while it carries at most four more than the
  // emptiest of the five: 40 end up within five of each other.
  EXPECT_EQ(runsPerTick(many, 6), (std::vector<int>{9, 9, 9, 9, 4, 0}));
  EXPECT_EQ(timer.GetCallbacksNmb(), 0u);
}

// Records marked to run first (sending pumps) go to the pool ahead of the
// others due at the same tick, whatever their place in the list, and ahead
// of work queued in the pool before the tick. One pool thread is let
// through at a time, so the pool's order is the run order.
TEST_F(HighResTimerTest, RecordsMarkedToRunFirstGoToThePoolAheadOfTheirTickAndOfQueuedWork) {
  struct Noted : _clTimerCallback {
    Noted(int id, std::mutex* lock, std::vector<int>* order)
        : _clTimerCallback(20, &Noted::Run, true), id(id), lock(lock), order(order) {}
    static void Run(_clTimerCallback* self) {
      auto* me = static_cast<Noted*>(self);
      std::lock_guard<std::mutex> guard(*me->lock);
      me->order->push_back(me->id);
    }
    int id;
    std::mutex* lock;
    std::vector<int>* order;
  };
  // Every pool thread held by a work item until let go, one at a time.
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    unsigned held = 0, letGo = 0;
  } gate;
  const unsigned threads = halvo::ProcessThreadPool().ThreadCount();
  ASSERT_GE(threads, 1u);
  for (unsigned i = 0; i < threads; ++i) {
    ASSERT_TRUE(halvo::ProcessThreadPool().Submit([&gate] {
      std::unique_lock<std::mutex> guard(gate.lock);
      const unsigned me = gate.held++;
      gate.changed.notify_all();
      gate.changed.wait(guard, [&] { return gate.letGo > me; });
    }));
  }
  {
    std::unique_lock<std::mutex> guard(gate.lock);
    ASSERT_TRUE(gate.changed.wait_for(guard, std::chrono::seconds(20), [&] { return gate.held == threads; }));
  }
  _clHighResTimer timer(4);  // ticked by hand
  std::mutex lock;
  std::vector<int> order;
  std::vector<std::unique_ptr<Noted>> records;
  // Listed as: 0 (plain), 1 (first), 2, 3 (first), 4, 5 (first).
  for (int id = 0; id < 6; ++id) {
    records.push_back(std::make_unique<Noted>(id, &lock, &order));
    records.back()->SetRunsFirst(id % 2 == 1);
    ASSERT_TRUE(timer.AddTimerCallback(records.back().get()));
  }
  ASSERT_TRUE(halvo::ProcessThreadPool().Submit([&] {
    std::lock_guard<std::mutex> guard(lock);
    order.push_back(-1);
  }));
  timer.hrQUeuedTimerCallback();
  {
    std::lock_guard<std::mutex> guard(gate.lock);
    gate.letGo = 1;  // one thread free: it takes the items in the pool's order
    gate.changed.notify_all();
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (order.size() == records.size() + 1 || std::chrono::steady_clock::now() > end) break;
    }
    std::this_thread::yield();
  }
  {
    std::lock_guard<std::mutex> guard(gate.lock);
    gate.letGo = threads;
    gate.changed.notify_all();
  }
  halvo::ProcessThreadPool().Drain();
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(order, (std::vector<int>{1, 3, 5, -1, 0, 2, 4}));
}

// The records of a crowded tick go out to more than one pool thread: the
// first thread's records wait until a second thread runs some of the others.
TEST_F(HighResTimerTest, CrowdedTickRunsOnMoreThanOneThread) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
  if (CPU_COUNT(&cpus) < 2 || halvo::ProcessThreadPool().ThreadCount() < 2)
    GTEST_SKIP() << "one processor or one pool thread: nothing to share out";
  struct Meeting : _clTimerCallback {
    explicit Meeting(Meeting* shared = nullptr) : _clTimerCallback(20, &Meeting::Run, false), place(shared) {}
    static void Run(_clTimerCallback* self) {
      Meeting& at = *static_cast<Meeting*>(self)->place;
      std::unique_lock<std::mutex> guard(at.lock);
      at.threads.insert(std::this_thread::get_id());
      at.met.notify_all();
      at.met.wait_for(guard, std::chrono::seconds(20), [&] { return at.threads.size() >= 2; });
    }
    Meeting* place;
    std::mutex lock;
    std::condition_variable met;
    std::set<std::thread::id> threads;
  };
  Meeting place;
  _clHighResTimer timer(4);  // ticked by hand
  std::vector<std::unique_ptr<Meeting>> records;
  for (int i = 0; i < 64; ++i) {
    records.push_back(std::make_unique<Meeting>(&place));
    ASSERT_TRUE(timer.AddTimerCallback(records.back().get()));
  }
  timer.hrQUeuedTimerCallback();
  halvo::ProcessThreadPool().Drain();
  std::lock_guard<std::mutex> guard(place.lock);
  EXPECT_GE(place.threads.size(), 2u);
}

// A record handed to the pool is in no timer's list and is not free either:
// every timer refuses it until its turn has run, then it may be listed again.
TEST_F(HighResTimerTest, QueuedRecordIsRefusedByEveryTimerUntilItRuns) {
  halvo::ThreadPool& pool = halvo::ProcessThreadPool();
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<unsigned> held{0};
  for (unsigned i = 0; i < pool.ThreadCount(); ++i)
    ASSERT_TRUE(pool.Submit([&, gate] {
      ++held;
      gate.wait();
    }));
  while (held.load() < pool.ThreadCount()) std::this_thread::yield();
  _clHighResTimer first(4), second(4);  // ticked by hand
  Counting record(20);
  ASSERT_TRUE(first.AddTimerCallback(&record));
  first.hrQUeuedTimerCallback();  // queued behind the held threads
  EXPECT_EQ(record.Timer(), nullptr);
  EXPECT_FALSE(first.AddTimerCallback(&record));
  EXPECT_FALSE(second.AddTimerCallback(&record));
  EXPECT_FALSE(second.AddTimerCallbackSpread(&record, 20));
  EXPECT_FALSE(second.AddTimerCallbackAt(&record, 0));
  EXPECT_EQ(first.GetCallbacksNmb() + second.GetCallbacksNmb(), 0u);
  release.set_value();
  pool.Drain();
  EXPECT_EQ(record.runs.load(), 1);
  EXPECT_TRUE(second.AddTimerCallback(&record));
  EXPECT_EQ(record.Timer(), &second);
}

// While a record of a work item runs, the next record's look-ahead is called
// with the owner it was given, before that record runs; the first record of
// the item has none called ahead of it.
TEST_F(HighResTimerTest, NextRecordsLookAheadIsCalledBeforeItRuns) {
  static std::mutex lock;
  static std::vector<std::string> log;
  struct Logged : _clTimerCallback {
    explicit Logged(std::string name) : _clTimerCallback(20, &Logged::Run, false), name(std::move(name)) {
      SetPrefetcher(&Logged::Ahead, &this->name);
    }
    static void Run(_clTimerCallback* self) {
      std::lock_guard<std::mutex> guard(lock);
      log.push_back("run " + static_cast<Logged*>(self)->name);
    }
    static void Ahead(const void* owner) {
      std::lock_guard<std::mutex> guard(lock);
      log.push_back("ahead " + *static_cast<const std::string*>(owner));
    }
    std::string name;
  };
  log.clear();
  _clHighResTimer timer(4);  // ticked by hand: three records, one work item
  Logged a("a"), b("b"), c("c");
  for (Logged* r : {&a, &b, &c}) ASSERT_TRUE(timer.AddTimerCallback(r));
  timer.hrQUeuedTimerCallback();
  halvo::ProcessThreadPool().Drain();
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(log, (std::vector<std::string>{"ahead b", "run a", "ahead c", "run b", "run c"}));
}

// Many periodic records listing themselves again each turn on a running
// timer, destroyed one by one while their turns go on: a record's
// destruction returns only when its callback is not running, and it never
// runs after (the sanitizer builds also check nothing reads a freed record).
TEST_F(HighResTimerTest, RecordDestroyedByItsOwnCallbackEndsItsTurnWithoutWaiting) {
  _clHighResTimer timer(4);
  ASSERT_TRUE(timer.Start());
  // Records that free themselves in their run, among records that go on
  // (one work item holds them all): each destruction must not wait for the
  // turn it is in, and the turns after it still run.
  static std::atomic<int> freed{0};
  freed = 0;
  const auto freeSelf = [](_clTimerCallback* self) {
    delete self;
    ++freed;
  };
  constexpr int kEach = 8;
  std::vector<std::unique_ptr<Counting>> going;
  for (int i = 0; i < kEach; ++i) {
    ASSERT_TRUE(timer.AddTimerCallback(new _clTimerCallback(4, freeSelf, false)));
    going.push_back(std::make_unique<Counting>(4, &timer));
    ASSERT_TRUE(timer.AddTimerCallback(going.back().get()));
  }
  Advance(4);
  Advance(4);
  EXPECT_EQ(freed.load(), kEach);
  for (const auto& record : going) EXPECT_EQ(record->runs.load(), 2);
  for (auto& record : going) record.reset();  // not waiting for a turn that ended
}

TEST_F(HighResTimerTest, RecordsDestroyedWhileTheirTurnsGoOnNeverRunAfter) {
  // Listed again under the timer's lock, or for a time (pushed and placed later).
  static bool byTime;
  for (bool forATime : {false, true}) {
    SCOPED_TRACE(forATime ? "for a time" : "by period");
    byTime = forATime;
    _clHighResTimer timer(4);
    ASSERT_TRUE(timer.Start());
    constexpr int kRecords = 200;
    // Plain records (a derived part would be gone before the base's destructor
    // waits), told apart by address; the table is written before any runs.
    static _clTimerCallback* table[kRecords];
    static std::atomic<bool> gone[kRecords];
    static std::atomic<int> late{0};
    static _clHighResTimer* again;
    again = &timer;
    late = 0;
    const auto turn = [](_clTimerCallback* self) {
      const int id = static_cast<int>(std::find(table, table + kRecords, self) - table);
      if (id == kRecords || gone[id].load()) ++late;
      if (byTime) again->AddTimerCallbackAt(self, self->FiredAtNs() + 4000000);
      else again->AddTimerCallback(self);
    };
    std::vector<std::unique_ptr<_clTimerCallback>> records;
    for (int i = 0; i < kRecords; ++i) {
      gone[i] = false;
      records.push_back(std::make_unique<_clTimerCallback>(4, turn, true));
      table[i] = records.back().get();
    }
    for (auto& r : records) ASSERT_TRUE(timer.AddTimerCallback(r.get()));
    std::atomic<bool> stop{false};
    std::atomic<int> ticks{0};
    std::thread ticker([&] {
      while (!stop.load()) {
        clock.Advance(4);
        ++ticks;
        std::this_thread::yield();
      }
    });
    for (int i = 0; i < kRecords; ++i) {
      // A tick between two destructions, so the others' turns are under way.
      const int seen = ticks.load();
      while (ticks.load() == seen) std::this_thread::yield();
      const int id = (i * 7) % kRecords;  // not in the order listed
      records[static_cast<size_t>(id)].reset();
      gone[id] = true;
    }
    stop = true;
    ticker.join();
    halvo::ProcessThreadPool().Drain();
    EXPECT_EQ(late.load(), 0);
    EXPECT_EQ(timer.GetCallbacksNmb(), 0u);
  }
}

// A record that lists itself again for a time from its callback is listed
// from then on, while its callback still goes on (handing work back, say):
// a tick due meanwhile takes it (its next turn waits for this one to end),
// and a removal meanwhile takes it out for good.
TEST_F(HighResTimerTest, RecordListedAgainForATimeByItsCallbackIsListedWhileTheCallbackGoesOn) {
  struct Held : _clTimerCallback {
    explicit Held(_clHighResTimer* t) : _clTimerCallback(20, &Held::Run, true), timer(t) {}
    static void Run(_clTimerCallback* self) {
      auto* me = static_cast<Held*>(self);
      const bool first = me->runs.fetch_add(1) == 0;
      if (me->inside.exchange(true)) me->overlapped = true;
      me->timer->AddTimerCallbackAt(me, me->FiredAtNs() + 20000000);
      if (first) {
        me->listed.set_value();
        me->release.get_future().wait();
      }
      me->inside = false;
    }
    _clHighResTimer* timer;
    std::atomic<int> runs{0};
    std::atomic<bool> inside{false}, overlapped{false};
    std::promise<void> listed, release;
  };
  const struct {
    const char* name;
    bool removedInTheWindow;
    int runs;  // after the callback was let go and another period passed
  } cases[] = {{"kept", false, 2}, {"removed", true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    _clHighResTimer timer(4);
    ASSERT_TRUE(timer.Start());
    Held record(&timer);
    ASSERT_TRUE(timer.AddTimerCallback(&record));
    clock.Advance(4);
    record.listed.get_future().wait();  // its first turn inserted it, and holds
    EXPECT_EQ(record.Timer(), &timer);
    EXPECT_EQ(timer.GetCallbacksNmb(), 1u);
    EXPECT_FALSE(timer.AddTimerCallback(&record));  // one list at a time
    if (c.removedInTheWindow) {
      EXPECT_TRUE(timer.RemoveTimerCallback(&record));
      EXPECT_EQ(record.Timer(), nullptr);
    }
    clock.Advance(20);  // its next turn is due while the first still holds
    EXPECT_EQ(timer.GetCallbacksNmb(), 0u);
    record.release.set_value();
    halvo::ProcessThreadPool().Drain();
    EXPECT_EQ(record.runs.load(), c.runs);
    Advance(4);
    EXPECT_EQ(record.runs.load(), c.runs);
    EXPECT_FALSE(record.overlapped.load());
    timer.Stop();
    timer.RemoveTimerCallback(&record);
  }
}

// Records that list themselves again for a time and are then destroyed in
// the same work item, by their own callback or by a later record's, are
// taken out without waiting for a turn; the others run on (the sanitizer
// builds check nothing reads a freed record).
TEST_F(HighResTimerTest, RecordsDestroyedAfterListingThemselvesAgainForATimeNeverRunAgain) {
  _clHighResTimer timer(4);
  ASSERT_TRUE(timer.Start());
  static _clHighResTimer* again;
  again = &timer;
  static std::atomic<int> runs{0};
  runs = 0;
  struct Record : _clTimerCallback {
    Record() : _clTimerCallback(20, &Record::Run, true) {}
    static void Run(_clTimerCallback* self) {
      auto* me = static_cast<Record*>(self);
      ++runs;
      EXPECT_TRUE(again->AddTimerCallbackAt(me, me->FiredAtNs() + 20000000));
      EXPECT_FALSE(again->AddTimerCallbackAt(me, me->FiredAtNs() + 20000000));  // one list at a time
      if (me->victim != nullptr) delete std::exchange(me->victim, nullptr);
      if (me->freeSelf) delete me;
    }
    Record* victim = nullptr;
    bool freeSelf = false;
  };
  // Listed in this order, due at one tick: one work item runs them in turn.
  Record kept, killer;
  auto* victim = new Record;
  auto* selfFreeing = new Record;
  selfFreeing->freeSelf = true;
  killer.victim = victim;
  for (Record* r : {&kept, victim, &killer, selfFreeing}) ASSERT_TRUE(timer.AddTimerCallback(r));
  Advance(4);
  EXPECT_EQ(runs.load(), 4);
  EXPECT_EQ(timer.GetCallbacksNmb(), 2u);
  Advance(20);
  EXPECT_EQ(runs.load(), 6);
  timer.Stop();
  EXPECT_TRUE(timer.RemoveTimerCallback(&kept));
  EXPECT_TRUE(timer.RemoveTimerCallback(&killer));
}

// A record with a pool home runs on that home's thread while the thread is
// free (work goes to homes while the pool watches a descriptor).
TEST_F(HighResTimerTest, RecordsWithAHomeRunOnThatPoolThread) {
  halvo::ThreadPool& pool = halvo::ProcessThreadPool();
  const int threads = static_cast<int>(pool.ThreadCount());
  if (threads < 2) GTEST_SKIP() << "one pool thread: every record is at home";
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  const uint64_t watch = pool.Watch(fd, EPOLLIN, [](uint32_t) {});
  ASSERT_NE(watch, 0u);
  struct AtHome : _clTimerCallback {
    explicit AtHome(int home) : _clTimerCallback(4, &AtHome::Run, false), wanted(home) { SetHome(home); }
    static void Run(_clTimerCallback* self) {
      auto* me = static_cast<AtHome*>(self);
      me->ranOn = halvo::ProcessThreadPool().ThreadIndex();
    }
    int wanted;
    std::atomic<int> ranOn{-2};
  };
  // A loaded machine may hold a pool thread up long enough for another to
  // step in (its home is then served elsewhere, as it should be): the best
  // of several ticks is judged, a few milliseconds apart so that they do not
  // all fall in one time slice taken by other programs (five in a row fell
  // short on two cores running three suites).
  size_t bestAtHome = 0, total = 0;
  for (int attempt = 0; attempt < 40 && (total == 0 || bestAtHome * 4 < total * 3); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    _clHighResTimer timer(4);  // ticked by hand
    std::vector<std::unique_ptr<AtHome>> records;
    for (int i = 0; i < 40 * threads; ++i) {
      records.push_back(std::make_unique<AtHome>(i % threads));
      ASSERT_TRUE(timer.AddTimerCallback(records.back().get()));
    }
    timer.hrQUeuedTimerCallback();
    pool.Drain();
    size_t atHome = 0;
    for (const auto& r : records) {
      ASSERT_GE(r->ranOn.load(), 0) << "a record did not run on the pool";
      if (r->ranOn.load() == r->wanted) ++atHome;
    }
    total = records.size();
    bestAtHome = std::max(bestAtHome, atHome);
  }
  EXPECT_GE(bestAtHome * 4, total * 3) << bestAtHome << " of " << total << " at home";
  EXPECT_TRUE(pool.Unwatch(watch));
  close(fd);
}
