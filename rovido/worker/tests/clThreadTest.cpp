#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/WinError.h"
#include "platform/timers/TestClock.h"
#include "rovido/worker/clThread.h"

using namespace RTP;

namespace {

constexpr UINT kPing = WM_USER + 1;
constexpr UINT kStop = WM_USER + 2;   // OnMessage answers false
constexpr UINT kBlock = WM_USER + 3;  // OnMessage waits on the gate
constexpr UINT kSelfStop = WM_USER + 4;

// A worker that records what reaches it; the test waits on its counters.
class Recorder : public clThread {
 public:
  explicit Recorder(int period = -1) : clThread(period, false) {}
  ~Recorder() override { StopThread(INFINITE); }

  bool OnMessage(UINT message, WPARAM first, LPARAM) override {
    if (message == kBlock) {
      blocked.set_value();
      gate.wait();
    }
    if (message == kSelfStop) selfStopResult = StopThread(INFINITE) ? 1 : 0;
    lastFirst = first;
    Bump(messages);
    return message != kStop;
  }
  bool OnTimer(DWORD elapsed) override {
    lastElapsed = elapsed;
    Bump(timers);
    return useBaseTimer ? clThread::OnTimer(elapsed) : true;
  }
  DWORD Logic() override {
    exitCode = clThread::Logic();
    ended = true;
    return exitCode;
  }
  bool WaitFor(std::atomic<int>& counter, int value) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return counter.load() >= value; });
  }

  std::atomic<int> messages{0}, timers{0}, selfStopResult{-1};
  std::atomic<WPARAM> lastFirst{0};
  std::atomic<DWORD> lastElapsed{0}, exitCode{1234};
  std::atomic<bool> ended{false}, useBaseTimer{false};
  std::promise<void> blocked;
  std::shared_future<void> gate;

 private:
  void Bump(std::atomic<int>& counter) {
    std::lock_guard<std::mutex> guard(lock);
    ++counter;
    changed.notify_all();
  }
  std::mutex lock;
  std::condition_variable changed;
};

}  // namespace

TEST(clThread, StartTwiceKeepsOneThreadAndStopGivesExitCodeZero) {
  Recorder worker;
  EXPECT_EQ(worker.GetState(), ThreadIdle);
  ASSERT_TRUE(worker.StartThread());
  const DWORD id = worker.GetThreadId();
  EXPECT_TRUE(worker.StartThread2());
  EXPECT_EQ(worker.GetThreadId(), id);
  EXPECT_TRUE(worker.IsStarted());
  EXPECT_TRUE(worker.SendMessageA(kPing, 9, 0));
  ASSERT_TRUE(worker.WaitFor(worker.messages, 1));
  EXPECT_EQ(worker.lastFirst.load(), 9u);
  EXPECT_TRUE(worker.StopThread(10000));
  EXPECT_TRUE(worker.ended.load());
  EXPECT_EQ(worker.exitCode.load(), 0u);
  EXPECT_EQ(worker.GetState(), ThreadIdle);
  EXPECT_EQ(worker.GetThreadHandle(), nullptr);
  EXPECT_FALSE(worker.SendMessageA(kPing, 0, 0));
  EXPECT_TRUE(worker.StopThread(10000));  // nothing to stop
}

TEST(clThread, TimerRunsAtItsPeriodUntilStopped) {
  halvo::timers::TestClock clock;
  Recorder worker;
  ASSERT_TRUE(worker.StartThread());
  EXPECT_TRUE(worker.SetTimer(100));
  for (int round = 1; round <= 3; ++round) {
    // The loop waits one period from its last wake-up.
    ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + 100));
    clock.Advance(100);
    ASSERT_TRUE(worker.WaitFor(worker.timers, round));
    EXPECT_EQ(worker.lastElapsed.load(), 100u);
  }
  EXPECT_TRUE(worker.StopTimer());
  EXPECT_EQ(worker.GetPeriod(), -1);
  worker.SendMessageA(kPing, 0, 0);  // the loop has taken the new period once this is through
  ASSERT_TRUE(worker.WaitFor(worker.messages, 1));
  clock.Advance(1000);
  worker.SendMessageA(kPing, 0, 0);
  ASSERT_TRUE(worker.WaitFor(worker.messages, 2));
  EXPECT_EQ(worker.timers.load(), 3);
  worker.StopThread(INFINITE);
}

TEST(clThread, BaseTimerHandlerSwitchesTheTimerOff) {
  halvo::timers::TestClock clock;
  Recorder worker(50);
  worker.useBaseTimer = true;
  ASSERT_TRUE(worker.StartThread());
  ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + 50));
  clock.Advance(50);
  ASSERT_TRUE(worker.WaitFor(worker.timers, 1));
  worker.SendMessageA(kPing, 0, 0);
  ASSERT_TRUE(worker.WaitFor(worker.messages, 1));
  EXPECT_EQ(worker.GetPeriod(), -1);
  clock.Advance(500);
  worker.SendMessageA(kPing, 0, 0);
  ASSERT_TRUE(worker.WaitFor(worker.messages, 2));
  EXPECT_EQ(worker.timers.load(), 1);
  worker.StopThread(INFINITE);
}

TEST(clThread, FalseFromOnMessageEndsTheBatchAsATerminate) {
  Recorder worker;
  std::promise<void> release;
  worker.gate = release.get_future().share();
  ASSERT_TRUE(worker.StartThread());
  auto blocked = worker.blocked.get_future();
  worker.SendMessageA(kBlock, 0, 0);
  blocked.wait();
  // Queued while the worker is busy: one batch.
  worker.SendMessageA(kStop, 0, 0);
  worker.SendMessageA(kPing, 77, 0);
  release.set_value();
  HANDLE handle = worker.GetThreadHandle();
  ASSERT_NE(handle, nullptr);
  for (int i = 0; i < 100000 && !worker.ended.load(); ++i) std::this_thread::yield();
  worker.StopThread(10000);
  EXPECT_TRUE(worker.ended.load());
  EXPECT_EQ(worker.messages.load(), 2);  // kBlock and kStop; kPing became the terminate
  EXPECT_EQ(worker.exitCode.load(), 77u);
}

TEST(clThread, StopTimesOutOnABusyWorkerButStillWaitsBeforeTheEnd) {
  halvo::timers::TestClock clock;
  auto worker = std::make_unique<Recorder>();
  std::promise<void> release;
  worker->gate = release.get_future().share();
  ASSERT_TRUE(worker->StartThread());
  auto blocked = worker->blocked.get_future();
  worker->SendMessageA(kBlock, 0, 0);
  blocked.wait();
  std::future<bool> stopped = std::async(std::launch::async, [&] { return worker->StopThread(20); });
  ASSERT_TRUE(clock.AwaitWaitUntil(clock.NowMs() + 20));
  clock.Advance(20);
  EXPECT_FALSE(stopped.get());
  EXPECT_EQ(worker->GetThreadHandle(), nullptr);
  EXPECT_FALSE(worker->ended.load());
  release.set_value();
  worker.reset();  // waits for the thread: no use of a freed object
}

TEST(clThread, StopFromTheWorkerItselfDoesNotWait) {
  Recorder worker;
  ASSERT_TRUE(worker.StartThread());
  worker.SendMessageA(kSelfStop, 0, 0);
  ASSERT_TRUE(worker.WaitFor(worker.messages, 1));
  EXPECT_EQ(worker.selfStopResult.load(), 1);
  EXPECT_TRUE(worker.StopThread(10000));
  EXPECT_TRUE(worker.ended.load());
  // It can be started again.
  ASSERT_TRUE(worker.StartThread());
  worker.SendMessageA(kPing, 0, 0);
  ASSERT_TRUE(worker.WaitFor(worker.messages, 2));
}

TEST(clThread, WindowPostsReachOnMessage) {
  Recorder worker;
  ASSERT_TRUE(worker.StartThread(true));
  // The window is made on the worker; wait until a thread message is through.
  worker.SendMessageA(kPing, 1, 0);
  ASSERT_TRUE(worker.WaitFor(worker.messages, 1));
  HWND window = worker.GetWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(clThread::SendMessageA(0, window, kPing, 42, 0));
  ASSERT_TRUE(worker.WaitFor(worker.messages, 2));
  EXPECT_EQ(worker.lastFirst.load(), 42u);
  EXPECT_FALSE(clThread::SendMessageA(0, nullptr, kPing, 0, 0));
  worker.StopThread(10000);
  EXPECT_EQ(worker.GetWindow(), nullptr);
  EXPECT_FALSE(clThread::SendMessageA(0, window, kPing, 0, 0));  // destroyed with the loop
}
