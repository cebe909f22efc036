// Status records of the driver reaching the sinks of their instances, and the
// status thread's start and end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/com/ObjectSupport.h"
#include "wavesrv/control/WaveServerState.h"
#include "wavesrv/tests/FakeSystem.h"
#include "wavesrv/tests/WaveFixture.h"

namespace halvo::wavesrv::testing {
namespace {

using namespace halvo::wavedrv;

// A sink that frees itself with its last reference: a call after that is a
// use after free the sanitizer reports.
class OwnedSink final : public com::SingleInterfaceObject<IQuenfelWaveEvent, IID_IQuenfelWaveEvent> {
 public:
  explicit OwnedSink(std::atomic<int>* alive) : alive_(alive) { ++*alive_; }
  HRESULT Status(LONG, QuenfelNTWaveInOut, QuenfelNTWaveStatus) override {
    calls_.fetch_add(1);
    return S_OK;
  }

 private:
  ~OwnedSink() override { --*alive_; }
  std::atomic<int>* alive_;
  std::atomic<int> calls_{0};
};

class StatusTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    WriteInstances({2, 2});
    system_ = FourCardSystem();
    state_ = WaveServerState::Build(system_);
  }
  void TearDown() override {
    state_->Shutdown();
    FreshRootTest::TearDown();
  }
  void StartListener() {
    ASSERT_EQ(state_->DetectSilence(1, 0, QWS_SILENCE_DETECT_PACKETS, 200, 0), S_OK);
    ASSERT_TRUE(state_->StatusThreadRunning());
  }
  // Starts instance 1's input stream; the control codes the driver was sent for it.
  std::vector<DWORD> StartInput() {
    system_->ClearRequests();
    EXPECT_EQ(state_->Start(1, 0, kDirectionIn, 0, 4000, 0x0100007F, 4002, 20, 7, 46, sRTPInfo{}), S_OK);
    std::vector<DWORD> codes;
    for (const auto& c : system_->Commands()) codes.push_back(c.code);
    return codes;
  }
  std::shared_ptr<FakeSystem> system_;
  std::shared_ptr<WaveServerState> state_;
};

TEST_F(StatusTest, RecordsReachTheSinkOfTheCardsInstance) {
  RecordingSink first, second;
  ASSERT_EQ(state_->AddSink(1, &first), S_OK);
  ASSERT_EQ(state_->AddSink(2, &second), S_OK);
  EXPECT_EQ(second.Refs(), 2u) << "the server holds a reference on the sink";
  StartListener();
  struct Record {
    uint32_t card, direction, status;
  } records[] = {
      {2, 0, QWS_SILENCE_ON},        // instance 2, index 1
      {9, 0, QWS_SILENCE_ON},        // no such card: ignored
      {0xFFFFFFFF, 1, QWS_WAVE_OPEN},  // no such card: ignored
      {1, 1, QWS_PORT_UNREACHABLE},  // instance 1, index 0, output
      {3, 0, QWS_SILENCE_OFF},       // instance 2, index 0
      {0, 5, QWS_WAVE_CLOSE},        // a direction other than 1 is the input's
  };
  for (const auto& r : records) system_->PostStatus(r.card, r.direction, r.status);
  ASSERT_TRUE(second.WaitForCalls(2));
  ASSERT_TRUE(first.WaitForCalls(2));
  EXPECT_EQ(second.Calls(), (std::vector<StatusCall>{{1, QWS_WAVE_IN, QWS_SILENCE_ON}, {0, QWS_WAVE_IN, QWS_SILENCE_OFF}}));
  EXPECT_EQ(first.Calls(),
            (std::vector<StatusCall>{{0, QWS_WAVE_OUT, QWS_PORT_UNREACHABLE}, {1, QWS_WAVE_IN, QWS_WAVE_CLOSE}}));
  ASSERT_EQ(state_->RemoveSink(2), S_OK);
  EXPECT_EQ(second.Refs(), 1u) << "removing gives the reference back";
  system_->PostStatus(2, 0, QWS_SILENCE_ON);
  system_->PostStatus(1, 1, QWS_WAVE_OPEN);
  ASSERT_TRUE(first.WaitForCalls(3));
  EXPECT_EQ(second.Calls().size(), 2u) << "a removed sink hears nothing more";
  state_->Shutdown();
  EXPECT_EQ(first.Refs(), 1u) << "the end of the state releases the sinks";
}

TEST_F(StatusTest, SinksRemovedWhileRecordsArriveAreNeverCalledAfterTheirEnd) {
  std::atomic<int> alive{0};
  StartListener();
  std::atomic<bool> stop{false};
  std::thread driver([&] {
    while (!stop) {
      system_->PostStatus(0, 0, QWS_SILENCE_ON);
      system_->Drained(1000);
    }
  });
  for (int i = 0; i < 300; ++i) {
    auto* sink = new OwnedSink(&alive);
    ASSERT_EQ(state_->AddSink(1, sink), S_OK);
    sink->Release();  // the server's reference is the only one left
    ASSERT_EQ(state_->RemoveSink(1), S_OK);
  }
  stop = true;
  driver.join();
  state_->Shutdown();
  EXPECT_EQ(alive, 0);
}

// The driver's host ends and comes back (its unit restarts it on failure),
// twice: the listener went with the driver each time, and the server adds
// it again to the one that came back, whose records then reach the sinks.
TEST_F(StatusTest, TheListenerIsAddedAgainWheneverTheDriverComesBack) {
  RecordingSink first;
  ASSERT_EQ(state_->AddSink(1, &first), S_OK);
  StartListener();
  const auto adds = [&] {
    size_t n = 0;
    for (const auto& c : system_->Commands()) n += c.code == IOCTL_KV_CTRL_ADD_LISTENER ? 1 : 0;
    return n;
  };
  ASSERT_EQ(adds(), 1u);
  for (size_t restart = 1; restart <= 2; ++restart) {
    system_->StopDriver();
    system_->StartDriver();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (adds() < 1 + restart && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(adds(), 1 + restart) << "restart " << restart;
    system_->PostStatus(1, 1, QWS_PORT_UNREACHABLE);  // instance 1's output
    ASSERT_TRUE(first.WaitForCalls(restart)) << "restart " << restart;
  }
  state_->Shutdown();
  EXPECT_EQ(system_->Commands().back().code, IOCTL_KV_CTRL_REMOVE_LISTENER);
}

// A stream started on a driver that restarted before the status thread
// looked: the start itself adds the listener to the new driver first, so
// that what the stream reports right after it starts is not dropped.
TEST_F(StatusTest, AStartOnARestartedDriverAddsTheListenerBeforeTheStartGoesOut) {
  RecordingSink first;
  ASSERT_EQ(state_->AddSink(1, &first), S_OK);
  StartListener();
  ASSERT_TRUE(system_->HoldStatusThread());
  system_->StopDriver();
  system_->StartDriver();
  EXPECT_EQ(StartInput(), (std::vector<DWORD>{IOCTL_KV_CTRL_ADD_LISTENER, IOCTL_KV_TDI_START}));
  // The start to the same driver adds nothing more, and the status thread,
  // let go, adds no second listener and hears the new driver's records.
  ASSERT_EQ(state_->Start(1, 0, kDirectionIn, 0, 4000, 0x0100007F, 4002, 20, 7, 46, sRTPInfo{}), S_OK);
  system_->ResumeStatusThread();
  system_->PostStatus(1, 0, QWS_SILENCE_ON);  // instance 1's input index 0
  ASSERT_TRUE(first.WaitForCalls(1));
  size_t adds = 0;
  for (const auto& c : system_->Commands()) adds += c.code == IOCTL_KV_CTRL_ADD_LISTENER ? 1 : 0;
  EXPECT_EQ(adds, 1u);
  state_->Shutdown();
}

// The driver restarts between the server's look at it and the start, which
// then reaches the new driver: the listener follows right after the start.
TEST_F(StatusTest, ADriverThatRestartsAsAStartGoesOutGetsTheListenerRightAfter) {
  StartListener();
  ASSERT_TRUE(system_->HoldStatusThread());
  bool restarted = false;
  system_->beforeControl = [&](DWORD code) {
    if (code != IOCTL_KV_TDI_START || std::exchange(restarted, true)) return;
    system_->StopDriver();
    system_->StartDriver();
  };
  EXPECT_EQ(StartInput(), (std::vector<DWORD>{IOCTL_KV_TDI_START, IOCTL_KV_CTRL_ADD_LISTENER}));
  system_->beforeControl = nullptr;
  system_->ResumeStatusThread();
}

TEST_F(StatusTest, ShutdownRemovesTheListenerAndJoinsTheThread) {
  StartListener();
  state_->Shutdown();
  EXPECT_FALSE(state_->StatusThreadRunning());
  const auto commands = system_->Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back().code, IOCTL_KV_CTRL_REMOVE_LISTENER);
  EXPECT_EQ(commands.back().device, "\\\\.\\TapiCtrl0");
  EXPECT_EQ(state_->DetectSilence(1, 0, 0, 100, 0), E_FAIL) << "no listener after the end";
}

// A sink that does not return: the end waits for the thread only so long,
// and the thread keeps the state alive until it ends.
TEST_F(StatusTest, ShutdownWithAThreadStuckInASinkReturnsAndTheThreadEndsLater) {
  class BlockingSink final : public IQuenfelWaveEvent {
   public:
    HRESULT QueryInterface(const IID& iid, void** object) override {
      *object = static_cast<IQuenfelWaveEvent*>(this);
      return iid == IID_IQuenfelWaveEvent || iid == IID_IUnknown ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Status(LONG, QuenfelNTWaveInOut, QuenfelNTWaveStatus) override {
      std::unique_lock guard(lock);
      entered = true;
      changed.notify_all();
      changed.wait(guard, [this] { return released; });
      return S_OK;
    }
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, released = false;
  } sink;
  ASSERT_EQ(state_->AddSink(1, &sink), S_OK);
  StartListener();
  system_->PostStatus(0, 0, QWS_SILENCE_ON);
  {
    std::unique_lock guard(sink.lock);
    ASSERT_TRUE(sink.changed.wait_for(guard, std::chrono::seconds(10), [&] { return sink.entered; }));
  }
  std::weak_ptr<WaveServerState> watched = state_;
  state_->Shutdown(/*stopWaitMs=*/50);
  state_.reset();
  EXPECT_FALSE(watched.expired()) << "the stuck thread still holds the state";
  {
    std::lock_guard guard(sink.lock);
    sink.released = true;
  }
  sink.changed.notify_all();
  // The thread ends once the sink returns, and lets the state go with it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!watched.expired() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(watched.expired()) << "the thread ended and released the state";
  state_ = WaveServerState::Build(system_);  // for TearDown
}

}  // namespace
}  // namespace halvo::wavesrv::testing
